// docs/adopting.md is a walkthrough that CI runs: its fenced blocks, in
// document order, make a repository in a new temporary folder and talk to
// the engine there, so the page cannot drift from what the engine does.
//
// Marking (the page states it too, under "How this page is tested"):
// - "file <path>": the block's text is written to that repository path;
// - "shell": the block runs with `sh -e` in the repository, the engine's
//   folder first on the PATH and a fixed git identity;
// - "shell fails": runs the same way and must fail: the page shows a step
//   that a reader would try and that does not work, before the one that does;
// - "output", right after a "shell" block: what that block prints, exactly;
// - "json request": one request, sent from the repository's folder; the next
//   fenced block must be its "json excerpt", which the answer must hold:
//   an excerpt object's members are in the answer's object with matching
//   values, an excerpt list's elements match the answer's at the same places,
//   anything else is equal. The exit code is 0 exactly when "ok" is true;
// - "<language> aside <path>" and "json request aside": a file and a request
//   of a second repository, a new git repository of its own, so that what
//   the page shows beside the walkthrough leaves the walkthrough's
//   repository as it is.
// Any other block is prose. What the prose states beyond the blocks is
// quoted and checked on trees made for it by reference_test.cpp, with the
// reference's statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::docs {
namespace {

namespace fs = std::filesystem;
using graph::testing::read_file;
using graph::testing::run_shell;
using graph::testing::shell_quote;
using graph::testing::TempTree;

const fs::path kDocument = fs::path(VANTOREL_SOURCE_DIR) / "docs" / "adopting.md";
constexpr std::string_view kFileInfo = "file ";
constexpr std::string_view kAsideInfo = " aside ";
constexpr std::string_view kAsideRequest = "json request aside";

struct Block {
  std::size_t line = 0;  // 1-based line of the opening fence
  std::string info;
  std::string content;
};

std::string where(std::size_t line) { return "docs/adopting.md:" + std::to_string(line) + ": "; }

// Every fenced block of the page with its info string and text, in order.
std::vector<Block> fenced_blocks(const std::string& doc) {
  std::vector<Block> blocks;
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < doc.size();) {
    std::size_t end = doc.find('\n', pos);
    if (end == std::string::npos) end = doc.size();
    lines.push_back(std::string_view(doc).substr(pos, end - pos));
    pos = end + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view opening = json::trim_unicode(lines[i]);
    if (!opening.starts_with("```")) continue;
    Block block;
    block.line = i + 1;
    block.info = std::string(json::trim_unicode(opening.substr(3)));
    std::size_t j = i + 1;
    for (; j < lines.size() && json::trim_unicode(lines[j]) != "```"; ++j)
      block.content.append(lines[j]).append("\n");
    EXPECT_LT(j, lines.size()) << where(block.line) << "unclosed code block";
    blocks.push_back(std::move(block));
    i = j;
  }
  return blocks;
}

// Whether `answer` holds what `excerpt` shows; `at` names the first place
// that does not.
bool holds(const json::Value& answer, const json::Value& excerpt, std::string& at) {
  if (const json::Object* shown = excerpt.as_object()) {
    if (!answer.is_object()) return false;
    for (const json::Member& member : *shown) {
      const json::Value* actual = answer.get(member.key);
      at += "/" + member.key;
      if (actual == nullptr || !holds(*actual, member.value, at)) return false;
      at.resize(at.rfind('/'));
    }
    return true;
  }
  if (const json::Array* shown = excerpt.as_array()) {
    const json::Array* actual = answer.as_array();
    if (actual == nullptr || actual->size() < shown->size()) return false;
    for (std::size_t i = 0; i < shown->size(); ++i) {
      at += "/" + std::to_string(i);
      if (!holds((*actual)[i], (*shown)[i], at)) return false;
      at.resize(at.rfind('/'));
    }
    return true;
  }
  return answer == excerpt;
}

const json::Value* path_in(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &value;
  for (std::string_view key : keys)
    if (at != nullptr) at = at->get(key);
  return at;
}

// Writes the block's text to the repository path that ends its info string
// after `prefix` ("file <path>", "<language> aside <path>").
void write_file(const TempTree& repository, const Block& block, std::size_t prefix) {
  const fs::path relative(block.info.substr(prefix));
  ASSERT_TRUE(relative.is_relative() && !relative.empty()) << where(block.line) << block.info;
  for (const fs::path& part : relative) ASSERT_NE(part, "..") << where(block.line) << block.info;
  repository.write(relative.generic_string(), block.content);
}

// Runs the block; what it printed, standard error included.
std::string run_shell_block(const TempTree& repository, const TempTree& scratch, const Block& block, bool must_fail) {
  const fs::path script = scratch.root() / "block.sh";
  const fs::path output = scratch.root() / "block.out";
  scratch.write("block.sh", block.content);
  const std::string engine_dir = fs::path(VANTOREL_ENGINE_PATH).parent_path().string();
  const std::string command = "cd " + shell_quote(repository.root().string()) + " && PATH=" +
                              shell_quote(engine_dir) +
                              ":\"$PATH\" GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 "
                              "GIT_AUTHOR_NAME=adopter GIT_AUTHOR_EMAIL=adopter@example.invalid "
                              "GIT_COMMITTER_NAME=adopter GIT_COMMITTER_EMAIL=adopter@example.invalid sh -e " +
                              shell_quote(script.string()) + " > " + shell_quote(output.string()) + " 2>&1";
  if (must_fail)
    EXPECT_NE(run_shell(command), 0) << where(block.line) << "the shell block was to fail, and did not:\n"
                                     << read_file(output);
  else
    EXPECT_EQ(run_shell(command), 0) << where(block.line) << "the shell block failed:\n" << read_file(output);
  return read_file(output);
}

TEST(AdoptingWalkthrough, RunsAsWrittenOnANewRepository) {
  const std::string doc = read_file(kDocument);
  ASSERT_FALSE(doc.empty()) << kDocument;
  const std::vector<Block> blocks = fenced_blocks(doc);

  TempTree repository;
  TempTree scratch;  // shell scripts and their output, kept out of the repository
  TempTree aside;    // the second repository, for the blocks marked "aside"
  ASSERT_EQ(run_shell("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c init.defaultBranch=main -C " +
                      shell_quote(aside.root().string()) + " init -q"),
            0);
  std::set<std::string> operations;
  bool last_validate_valid = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    const std::size_t aside_file = block.info.find(kAsideInfo);
    if (block.info.starts_with(kFileInfo)) {
      write_file(repository, block, kFileInfo.size());
    } else if (aside_file != std::string::npos) {
      write_file(aside, block, aside_file + kAsideInfo.size());
    } else if (block.info == "shell" || block.info == "shell fails") {
      const std::string printed = run_shell_block(repository, scratch, block, block.info == "shell fails");
      if (block.info == "shell" && i + 1 < blocks.size() && blocks[i + 1].info == "output") {
        ++i;
        EXPECT_EQ(printed, blocks[i].content) << where(blocks[i].line) << "the shell block printed otherwise";
      }
    } else if (block.info == "output") {
      ADD_FAILURE() << where(block.line) << "an output without a shell block before it";
    } else if (block.info == "json excerpt") {
      ADD_FAILURE() << where(block.line) << "an excerpt without a request before it";
    } else if (block.info == "json request" || block.info == kAsideRequest) {
      ASSERT_TRUE(i + 1 < blocks.size() && blocks[i + 1].info == "json excerpt")
          << where(block.line) << "the request has no \"json excerpt\" block right after it";
      const Block& excerpt_block = blocks[++i];
      auto request = json::parse(block.content);
      ASSERT_TRUE(request.ok()) << where(block.line) << "the request is not JSON";
      const json::Value* operation = request->get("operation");
      ASSERT_TRUE(operation != nullptr && operation->is_string()) << where(block.line) << "no operation";
      operations.insert(*operation->as_string());

      const TempTree& where_sent = block.info == kAsideRequest ? aside : repository;
      const testing::EngineRun run = testing::run_engine(block.content, where_sent.root());
      auto answer = json::parse(run.out);
      ASSERT_TRUE(answer.ok()) << where(block.line) << "the engine answered " << run.out << run.err;
      auto excerpt = json::parse(excerpt_block.content);
      ASSERT_TRUE(excerpt.ok()) << where(excerpt_block.line) << "the excerpt is not JSON";
      std::string at;
      EXPECT_TRUE(holds(*answer, *excerpt, at))
          << where(excerpt_block.line) << "the answer differs at " << (at.empty() ? "/" : at)
          << "; the engine answered\n"
          << run.out;
      const json::Value* ok = answer->get("ok");
      const bool answered_ok = ok != nullptr && ok->as_bool() != nullptr && *ok->as_bool();
      EXPECT_EQ(run.exit_code, answered_ok ? 0 : 1) << where(block.line);

      if (*operation->as_string() == "validate" && block.info != kAsideRequest) {
        const json::Value* valid = path_in(*answer, {"result", "valid"});
        last_validate_valid = valid != nullptr && valid->as_bool() != nullptr && *valid->as_bool();
      }
      // A query answers its envelope (not the guidance of a missing or stale
      // graph) with a result.
      if (path_in(*answer, {"result", "query_contract_version"}) != nullptr ||
          std::set<std::string_view>{"graph.orient", "graph.search", "graph.context"}.count(
              *operation->as_string())) {
        const json::Value* result = path_in(*answer, {"result", "result"});
        EXPECT_TRUE(result != nullptr && !result->is_null())
            << where(block.line) << "the query answered no result: " << run.out;
      }
    }
  }

  for (std::string_view step :
       {"validate", "dashboard.write", "graph.build", "graph.orient", "graph.search", "graph.context", "work.create"})
    EXPECT_TRUE(operations.count(std::string(step))) << "the walkthrough never runs \"" << step << "\"";
  EXPECT_TRUE(last_validate_valid) << "the walkthrough's last \"validate\" does not answer valid";
}

}  // namespace
}  // namespace vantorel::docs
