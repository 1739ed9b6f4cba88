// What git prints of the history, read: pure functions of git's output,
// which run no git and say nothing to the user. Every one of them reads
// bytes that a repository's objects decide (a commit's header, a tree's
// entries, the paths a comparison prints), so each takes any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"

namespace vantorel::repository {

// One addition of a regular file under "evidence/runs/" that
// diff-tree printed: the commit and the path (relative to the root).
struct RunAddition {
  std::string commit;
  std::string path;
  bool operator==(const RunAddition&) const = default;
};

// Reads, in pieces as git prints it, the output of `git diff-tree --stdin
// -z --raw` given, for each commit, its name and then an empty line: for a
// commit whose comparison shows changes, diff-tree prints its name and each
// change (its raw line ":<mode> <mode> <id> <id> <status>" and its path,
// each NUL-ended); once done with the commit, it echoes the empty line. A
// piece may end anywhere.
class ComparisonReader {
 public:
  // Called at each commit's end with the name printed for it (empty where
  // it showed no change) and the paths under "evidence/runs/" it adds as
  // regular files (changes of status A, or T, whose new mode is a regular
  // file's), in order; false stops the reading.
  using Compared = FunctionRef<bool(std::string_view named, std::vector<std::string>& added)>;

  // Reads `piece`: false where `compared` stopped the reading, or the
  // output cannot be read (a field where a commit's name or a change must
  // stand that is neither, or a second name for one commit). A raw line
  // that cannot be read adds nothing.
  bool take(std::string_view piece, Compared compared);

 private:
  std::string pending_;  // what was taken and not read yet: a field's start
  std::string named_;
  std::vector<std::string> added_;
  bool path_follows_ = false;  // the next field is a change's path
  bool adds_run_ = false;      // ... of a change that adds a regular file
};

// What `git cat-file` printed: --batch (each object's bytes follow its
// header) or --batch-check (headers only).
enum class BatchAnswers : std::uint8_t { WithBytes, Checked };

// Calls `f` with each answer of `git cat-file --batch`, in order: an
// object's header "<name> <type> <size>", its bytes and a line feed; or a
// line "<input> missing" (or "ambiguous"), given with that word as its
// type and no bytes. A header without a name and anything after a size the
// output does not hold are left out. With --batch-check's answers
// (`Checked`), every header comes with no bytes.
void for_each_batch_answer(std::string_view output,
                           FunctionRef<void(std::string_view name, std::string_view type, std::string_view bytes)> f,
                           BatchAnswers answers = BatchAnswers::WithBytes);

// How many committer lines the header of a raw commit object holds: its
// lines end at a line feed or a NUL byte, the header at its first empty
// line; a line that begins "committer " is one.
std::size_t committer_lines(std::string_view commit);

// What HEAD's tree holds at evidence/runs, read from cat-file's answers
// to "<head>:./", "<head>:./evidence" and "<head>:./evidence/runs" (the
// root's own directory in HEAD, below the top of its work tree too).
struct RunsInHead {
  std::set<std::string, std::less<>> files;  // regular files, as paths below the root
  // What stands at a run's path where it is no regular file (a link, a
  // submodule): its mode.
  std::map<std::string, std::uint32_t, std::less<>> not_files;
  std::size_t entries = 0;  // every entry of the runs directory, directories too

  // Why the runs cannot be read from HEAD's tree, where they cannot: an
  // object the repository lacks on the way, or an entry on the way that is
  // no directory and leads elsewhere (a link, a submodule), at `at`
  // ("." for the root itself, "evidence" or "evidence/runs").
  enum class Blocked : std::uint8_t { No, Lacking, Elsewhere };
  Blocked blocked = Blocked::No;
  std::string at;
  std::uint32_t mode = 0;  // Elsewhere: the entry's mode
  std::string target;      // Elsewhere, a link: its target, as HEAD's object holds it
  std::string id;          // Elsewhere, a submodule: its commit, in raw bytes
};

// The type bits of a tree entry's mode, as git writes them.
inline constexpr std::uint32_t kTypeBits = 0170000;
inline constexpr std::uint32_t kRegularFile = 0100000;
inline constexpr std::uint32_t kDirectory = 0040000;
inline constexpr std::uint32_t kSymbolicLink = 0120000;
inline constexpr std::uint32_t kSubmodule = 0160000;

// Reads cat-file's answers (RunsInHead) whose object ids are `hash_bytes`
// long. The runs directory must be a directory, or not there at all: a
// root, or an evidence entry, that HEAD holds as no directory (a file in
// its place) holds no runs; a link or a submodule at evidence or
// evidence/runs holds runs of another path or another history.
RunsInHead read_runs_in_head(std::string_view answers, std::size_t hash_bytes);

// The commits rev-list listed, one name `name_digits` long per line, if
// that is what `output` is; none otherwise.
std::optional<std::size_t> listed_commits(std::string_view output, std::size_t name_digits);

// The committer times in the output of `git rev-list --no-walk --stdin
// --format=%ct`: a line "commit <name>", then the time git printed, for
// each commit; no line follows where git read no time. A time that is no number of
// seconds git could print (digits, within 64 bits) is none.
std::map<std::string, std::optional<std::int64_t>, std::less<>> parse_formatted_times(std::string_view output);

// One entry of a raw tree object.
struct TreeEntry {
  std::uint32_t mode = 0;  // as written, in octal
  std::string_view name;
  std::string_view id;  // the object's id in raw bytes
};
// Calls `f` with each entry of a raw tree object whose object ids are
// `hash_bytes` long, in its order. A damaged entry ends the reading.
void for_each_tree_entry(std::string_view tree, std::size_t hash_bytes, FunctionRef<void(const TreeEntry&)> f);

// Whether a grafts file's text holds a graft git takes: a line (its
// trailing blanks dropped) that is not empty, does not begin with '#', and
// is an object name followed by none or more blank-led object names, each
// of `hex_digits` hexadecimal digits.
bool holds_a_graft(std::string_view text, std::size_t hex_digits);

}  // namespace vantorel::repository
