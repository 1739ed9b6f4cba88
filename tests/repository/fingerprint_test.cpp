/*
 * Checks how repository paths are turned into fingerprints, how files are read without leaving the
 * root, and how the recorded facts become a plan token. A fingerprint is a digest and a kind, or
 * nothing when the path does not resolve. The tests build real files, links and FIFOs in a
 * temporary directory and compare the answers with digests computed here from the expected bytes.
 * The token tests then fix the byte stream behind a token, because facts and repository identity
 * must be laid out the same way each time for tokens to be comparable.
 */
#include "repository/fingerprint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest/sha256.hpp"
#include "repo_fixture.hpp"
#include "repository/paths.hpp"
#include "types/plan_token.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using types::PathFingerprint;
using types::ReadFact;

// SHA-256 of no bytes. An empty file and a directory without files share it, so the kind is what
// tells them apart.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Turns the 64 hex digits back into 32 bytes, two digits at a time: "e3" becomes the byte 0xe3.
// The directory stream holds digests in this raw form, so hex text there would give another
// result.
std::string raw_digest(std::string_view bytes) {
  const std::string hex = digest::sha256_hex(bytes);
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return raw;
}

PathFingerprint file_print(std::string_view content) { return {digest::sha256_hex(content), "file"}; }

TEST(Fingerprint, StatesOfAPath) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  write_file(root / "empty", "");
  write_file(root / "abc", "abc");
  fs::create_directory(root / "emptydir");
  fs::create_symlink(root / "abc", root / "link-to-file");
  fs::create_symlink(root / "nowhere", root / "dangling");
  // Opening a FIFO for reading normally waits for a writer, so code that opened it here would hang
  // the test.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  // An empty expected value means that nothing is there; a dangling link counts the same as a
  // missing path.
  struct Case {
    fs::path path;
    std::optional<PathFingerprint> expected;
  } cases[] = {
      {root / "missing", std::nullopt},
      {root / "dangling", std::nullopt},
      {root / "empty", PathFingerprint{kEmptyDigest, "file"}},
      {root / "abc", file_print("abc")},
      {root / "link-to-file", file_print("abc")},
      {root / "emptydir", PathFingerprint{kEmptyDigest, "directory"}},
      {root / "fifo", PathFingerprint{"special", "other"}},  // never opened, so never blocks
  };
  // One function is given the root and the other is not; for paths that stay inside the root they
  // must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(path_fingerprint(root, c.path), c.expected) << c.path;
    EXPECT_EQ(fingerprint_path(c.path), c.expected) << c.path;
  }
}

TEST(Fingerprint, DirectoryDigestStreamsEveryFileBelowIt) {
  TempDir tmp;
  const fs::path dir = tmp / "d";
  write_file(dir / "a.txt", "1");
  write_file(dir / "sub" / "b", "2");
  write_file(dir / ".git" / "x", "3");              // nothing is skipped by name
  fs::create_symlink(dir / "a.txt", dir / "link");  // links add nothing
  fs::create_directory_symlink(dir / "sub", dir / "sublink");
  // For each file the stream holds its full path and then its raw digest, with no separator. The
  // order is by path: ".git" comes first because '.' sorts before letters, then "a.txt", then
  // "sub/b".
  const std::string stream = (dir / ".git" / "x").string() + raw_digest("3") + (dir / "a.txt").string() +
                             raw_digest("1") + (dir / "sub" / "b").string() + raw_digest("2");
  const PathFingerprint expected{digest::sha256_hex(stream), "directory"};
  EXPECT_EQ(path_fingerprint(tmp.path(), dir), expected);

  const std::vector<fs::path> listed = {dir / ".git" / "x", dir / "a.txt", dir / "sub" / "b"};
  EXPECT_EQ(list_files_recursive(dir), listed);

  // The same content under another name, or in another place, differs.
  fs::rename(dir / "a.txt", dir / "c.txt");
  EXPECT_NE(path_fingerprint(tmp.path(), dir), expected);
  // The old name is put back so that the next check differs by the directory's place alone. The
  // stream holds full paths, so moving the directory changes the digest although its content is
  // the same.
  fs::rename(dir / "c.txt", dir / "a.txt");
  fs::rename(dir, tmp / "moved");
  EXPECT_NE(path_fingerprint(tmp.path(), tmp / "moved"), expected);
}

// Every way a path can resolve, through the one-call open below the root and
// through the check by path where that one cannot answer: the same answers.
TEST(Fingerprint, ConfinedOpensAnswerLikeTheCheckByPath) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  write_file(root / "inside.txt", "in");
  write_file(tmp / "outside" / "secret.txt", "secret");
  fs::create_directories(root / "sub");
  fs::create_symlink("inside.txt", root / "relative");
  // This link climbs above the root and comes back in. Where it ends decides the answer, so it
  // reads as inside.
  fs::create_symlink("../repo/inside.txt", root / "out-and-back");
  fs::create_symlink("../outside/secret.txt", root / "relative-leak");
  fs::create_symlink(root / "sub" / ".." / "inside.txt", root / "absolute-inside");
  // /proc/self/root is a Linux link to the process's root directory, so this absolute path ends at
  // the outside file although its text names neither the root nor "..".
  fs::create_symlink("/proc/self/root" + (tmp / "outside" / "secret.txt").string(), root / "magic");
  // Mode 0000 grants no access, yet the expected answer is about the type of the file and not
  // about permission.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0000), 0);
  fs::create_symlink("../inside.txt", root / "sub" / "up");
  // Resolved from sub, the first ".." gives the root and the second its parent, so the link ends
  // outside.
  fs::create_symlink("../../outside/secret.txt", root / "sub" / "escape");
  write_file(root / "sub" / "own.txt", "own");
  using Kind = FileReadError::Kind;
  struct Case {
    fs::path path;
    std::optional<std::string> content;
    // Applies to rows that expect an error; rows with content leave it at the default and it is
    // not looked at.
    Kind error = Kind::Io;
  } cases[] = {
      {root / "inside.txt", "in"},
      {root / "sub" / ".." / "inside.txt", "in"},
      {root / "relative", "in"},
      {root / "out-and-back", "in"},
      {root / "absolute-inside", "in"},
      {root / "relative-leak", std::nullopt, Kind::OutsideRoot},
      {root / "sub" / ".." / ".." / "outside" / "secret.txt", std::nullopt, Kind::OutsideRoot},
      {root / "magic", std::nullopt, Kind::OutsideRoot},
      {root / "fifo", std::nullopt, Kind::NotRegularFile},
      {root / "sub", std::nullopt, Kind::NotRegularFile},
      {root / "missing", std::nullopt, Kind::Io},
  };
  for (const Case& c : cases) {
    auto read = read_repository_file(root, c.path);
    if (c.content) {
      ASSERT_TRUE(read.ok()) << c.path << ": " << read.error().text();
      EXPECT_EQ(*read, *c.content) << c.path;
      // The digest must come from the same bytes as the read, so both functions have to resolve
      // links alike.
      EXPECT_EQ(path_fingerprint(root, c.path), file_print(*c.content)) << c.path;
    } else {
      ASSERT_FALSE(read.ok()) << c.path;
      EXPECT_EQ(read.error().kind, c.error) << c.path;
    }
  }
  EXPECT_EQ(read_repository_file(root, root / "missing").error().text(), "No such file or directory (os error 2)");
  // The projection's way, one directory open at a time, agrees with the
  // fingerprint by path, links leading out of their directory included.
  const ConfinedRoot confined(root);
  // One ConfinedRoot serves all the names. "sub/own.txt" comes again at the end, after names in
  // the root and in sub, so an answer that depended on the directory opened before would show.
  for (const char* relative : {"inside.txt", "sub/own.txt", "sub/up", "sub/escape", "relative", "absolute-inside",
                               "relative-leak", "magic", "fifo", "sub", "missing", "sub/missing", "sub/own.txt"})
    EXPECT_EQ(confined.fingerprint_below(relative), path_fingerprint(root, root / relative)) << relative;
  // The loop proves agreement only; these two lines fix the answers themselves, so both ways
  // cannot be wrong together on them.
  EXPECT_EQ(path_fingerprint(root, root / "fifo"), (PathFingerprint{"special", "other"}));
  EXPECT_EQ(path_fingerprint(root, root / "missing"), std::nullopt);
}

TEST(Fingerprint, LinksNeverLeadAReadOutsideTheRoot) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  write_file(root / "inside.txt", "in");
  write_file(tmp / "outside" / "secret.txt", "secret");
  fs::create_symlink(tmp / "outside" / "secret.txt", root / "leak");
  fs::create_directory_symlink(tmp / "outside", root / "leakdir");
  fs::create_symlink(root / "inside.txt", root / "alias");

  // A link to an outside file still counts as present, but its digest is the word "unreadable" and
  // nothing of its content.
  EXPECT_EQ(path_fingerprint(root, root / "leak"), (PathFingerprint{"unreadable", "file"}));
  // The linked directory does hold a file, yet the digest is that of an empty stream, so its
  // content does not count.
  EXPECT_EQ(path_fingerprint(root, root / "leakdir"), (PathFingerprint{kEmptyDigest, "directory"}));
  EXPECT_EQ(path_fingerprint(root, root / "alias"), file_print("in"));

  auto leak = read_repository_file(root, root / "leak");
  ASSERT_FALSE(leak.ok());
  EXPECT_EQ(leak.error().kind, FileReadError::Kind::OutsideRoot);
  // The link is in the middle of the path here, so checking just the last component would not be
  // enough.
  EXPECT_EQ(read_repository_file(root, root / "leakdir" / "secret.txt").error().kind, FileReadError::Kind::OutsideRoot);
  EXPECT_EQ(*read_repository_file(root, root / "alias"), "in");
}

TEST(Fingerprint, ConfinedReadErrors) {
  TempDir tmp;
  write_file(tmp / "ten", "0123456789");
  auto missing = read_repository_file(tmp.path(), tmp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  auto dir = read_repository_file(tmp.path(), tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().kind, FileReadError::Kind::NotRegularFile);
  // The last argument is the largest size allowed, itself included: ten bytes fail with a limit of
  // 5 and pass with a limit of 10.
  auto big = read_repository_file(tmp.path(), tmp / "ten", 5);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(), "File too large (os error 27)");
  EXPECT_EQ(*read_repository_file(tmp.path(), tmp / "ten", 10), "0123456789");
}

TEST(Fingerprint, LargeFilesAreHashedInPieces) {
  TempDir tmp;
  std::string content;
  // The letters repeat every 26 bytes, which does not divide a power of two, so pieces of such a
  // size begin at different letters and swapping them would change the digest.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  write_file(tmp / "big", content);
  auto digest = hash_repository_file(tmp.path(), tmp / "big");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest::to_hex(*digest), digest::sha256_hex(content));
}

TEST(ReadFacts, OneFactPerDisplayPathInPathOrder) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  write_file(root / "b", "b");
  write_file(root / "a", "a");
  // Five paths give four facts, since "./b" and "b" share one display path. The root is shown as
  // "<root>" and comes first because '<' sorts before letters.
  const auto facts = compute_read_facts(root, {root / "b", root / "a", root / "." / "b", root / "missing", root});
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[0].path, "<root>");
  EXPECT_EQ(facts[1], (ReadFact{"a", file_print("a")}));
  EXPECT_EQ(facts[2], (ReadFact{"b", file_print("b")}));
  EXPECT_EQ(facts[3], (ReadFact{"missing", std::nullopt}));

  const PathFingerprint present{"d", "file"};
  // When a path occurs twice the first fact stays: "b" keeps its absent state and the later
  // present one is dropped.
  const auto unique = types::sort_unique_read_facts({{"b", std::nullopt}, {"a", std::nullopt}, {"b", present}});
  EXPECT_EQ(unique, (std::vector<ReadFact>{{"a", std::nullopt}, {"b", std::nullopt}}));
}

TEST(PlanToken, ByteLayoutOfTheWorkedExample) {
  types::RepositoryIdentity identity{"C:/repo", "C:/repo/.git", std::nullopt, false};
  const std::vector<ReadFact> facts = {{"README.md", PathFingerprint{"unreadable", "file"}}, {"VERSION", std::nullopt}};
  std::string stream;
  types::write_plan_token_stream(facts, identity, [&](std::string_view bytes) { stream.append(bytes); });
  // Writes the length as eight bytes, highest first, and then the text: "C:/repo" gives seven zero
  // bytes, 0x07 and its seven characters. Only the lowest byte is filled in, so the helper holds
  // for texts under 256 bytes.
  auto counted = [](std::string_view text) {
    std::string out(7, '\0');
    out.push_back(static_cast<char>(text.size()));
    return out + std::string(text);
  };
  // The length 23 is given because the tag ends in a zero byte, at which a plain C string would
  // stop. An absent optional path is written as an empty counted text, and the flag as one byte.
  // In sum: 23 + 15 + 20 + 8 + 1 for the identity, then 17 + 7 + 18 + 12 for the first fact and 15
  // + 6 for the second, which makes 142.
  const std::string expected = std::string("vantorel-plan-token-v1\0", 23) + counted("C:/repo") +
                               counted("C:/repo/.git") + counted("") + std::string(1, '\0') + counted("README.md") +
                               "present" + counted("unreadable") + counted("file") + counted("VERSION") + "absent";
  EXPECT_EQ(stream.size(), 142u);
  EXPECT_EQ(stream, expected);
  // Fixed values, so a change in layout that was also made in the expected stream above would
  // still be noticed.
  EXPECT_EQ(types::plan_token(facts, identity), "85440e2881daac2ab683e03e722c99bb30c5db688dc8643f494e5e2e19e19f2c");
  EXPECT_EQ(types::plan_token({}, types::RepositoryIdentity{}),
            "71ff9019d12e5855cc484ef53abdd6e1ef71743e3fec3a11c5f250748de8a2ce");
}

TEST(PlanToken, WhatChangesTheToken) {
  const types::RepositoryIdentity base{"/r", std::nullopt, std::nullopt, false};
  types::RepositoryIdentity empty_common = base;
  // An empty path and an absent one are written alike, so the token cannot tell them apart.
  empty_common.git_common_dir = "";
  types::RepositoryIdentity linked = base;
  linked.is_linked_worktree = true;
  const std::vector<ReadFact> facts = {{"a", std::nullopt}, {"b", PathFingerprint{kEmptyDigest, "file"}}};
  // plan_token takes the facts in the order given and does not sort them, so callers must order
  // them first to get a stable token.
  const std::vector<ReadFact> swapped = {facts[1], facts[0]};

  const std::string token = types::plan_token(facts, base);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(types::plan_token(facts, empty_common), token);
  EXPECT_NE(types::plan_token(facts, linked), token);
  EXPECT_NE(types::plan_token(swapped, base), token);
}

TEST(PlanToken, DigestHex) {
  digest::Sha256Digest digest{};
  digest[0] = 0x00;
  digest[1] = 0x0f;
  digest[2] = 0xf0;
  digest[31] = 0xab;
  // Bytes 0 to 2 give "000ff0", with the leading zero of 0x0f kept; bytes 3 to 30 are 28 zero
  // bytes, hence 56 zeros; the last byte gives "ab".
  EXPECT_EQ(digest::to_hex(digest), "000ff0" + std::string(56, '0') + "ab");
}

}  // namespace
}  // namespace vantorel::repository
