// Test support: a durable store whose manifest someone edited by hand to
// pass for the working tree's, as anyone who can commit the store may.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "support/engine_call.hpp"

namespace vantorel::testing {

// The manifest's fingerprint and the `source_digest` of `path` in it.
inline std::pair<std::string, std::string> fingerprint_and_digest(const std::string& manifest_text,
                                                                  const std::string& path) {
  auto manifest = json::parse(manifest_text);
  EXPECT_TRUE(manifest.ok()) << manifest_text;
  if (!manifest.ok()) return {};
  std::string digest;
  if (const json::Value* files = manifest->get("semantic_coverage")->get("per_file"))
    for (const json::Value& file : *files->as_array())
      if (*file.get("relative_path")->as_string() == path) digest = *file.get("source_digest")->as_string();
  EXPECT_FALSE(digest.empty()) << path << " is not in the manifest";
  return {*manifest->get("source_projection_fingerprint")->as_string(), digest};
}

// Gives the manifest of the store under `root` the fingerprint of the tree
// as it is now, and `path` (changed since the store was written) its digest
// now, leaving the shards as they are: the store then passes for the tree's.
// The two values are those a build of a copy of the tree records.
inline void give_manifest_the_trees_fingerprint(const std::filesystem::path& root, const std::string& path) {
  namespace fs = std::filesystem;
  auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  char pattern[] = "/tmp/vantorel-forged-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path copy = fs::path(pattern) / "tree";
  fs::copy(root, copy, fs::copy_options::recursive);
  const Answer built = call("graph.build", copy);
  fs::path manifest_file = root / "zul" / "manifest.json";
  std::string manifest = read(manifest_file);
  const auto [old_fingerprint, old_digest] = fingerprint_and_digest(manifest, path);
  const auto [new_fingerprint, new_digest] = fingerprint_and_digest(read(copy / "zul" / "manifest.json"), path);
  fs::remove_all(pattern);
  ASSERT_EQ(built.exit_code, 0) << built.out;
  for (const auto& [from, to] : {std::pair{old_fingerprint, new_fingerprint}, std::pair{old_digest, new_digest}}) {
    const std::size_t at = manifest.find("\"" + from + "\"");
    ASSERT_NE(at, std::string::npos) << from;
    manifest.replace(at + 1, from.size(), to);
  }
  std::ofstream(manifest_file, std::ios::binary | std::ios::trunc) << manifest;
}

}  // namespace vantorel::testing
