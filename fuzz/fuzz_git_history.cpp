// Reads arbitrary bytes as git's answers about a repository's history: the
// changes diff-tree prints (a commit's name, then each change's raw line
// and its path, each NUL-ended, and the line it echoes at each commit's
// end), read whole and in pieces; the answers cat-file prints (raw commits,
// trees, missing objects), how git's log reads a commit's header (through
// its encoding), the times rev-list formats, a raw tree and a
// grafts file, what HEAD's tree holds at the runs, a listing of commits,
// and git's words on its error stream. Every addition is keyed by a name
// under "evidence/runs/" and names a commit by a full object name, alike
// however the bytes come; every formatted time is one whose digits the
// bytes hold; every tree entry lies within the tree's bytes; every run read
// from HEAD's tree is a path under "evidence/runs/"; a listing's count is
// whole lines; a reason made of git's words is bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repository/committer_times.hpp"
#include "repository/git_history.hpp"
#include "repository/history_output.hpp"
#include "repository/git_reasons.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::repository;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The same additions whether the output comes whole or a byte at a time.
  const auto additions = [&](std::size_t piece) {
    ComparisonReader reader;
    std::string read;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const bool readable =
          reader.take(bytes.substr(at, piece), [&](std::string_view named, std::vector<std::string>& added) {
            for (const std::string& path : added) {
              if (path.rfind("evidence/runs/", 0) != 0) std::abort();
              if (!is_object_name(named) || bytes.find(named) == std::string_view::npos) std::abort();
            }
            read += std::string(named) + std::to_string(added.size()) + '|';
            return true;
          });
      if (!readable) return read + "unreadable";
    }
    return read;
  };
  if (additions(bytes.size() + 1) != additions(1)) std::abort();

  for (const auto& [commit, time] : parse_formatted_times(bytes))
    if (!is_object_name(commit) || (time && (*time < 0 || bytes.find(std::to_string(*time)) == std::string_view::npos)))
      std::abort();

  for (std::size_t hash_bytes : {20u, 32u}) {
    for_each_tree_entry(bytes, hash_bytes, [&](const TreeEntry& entry) {
      if (entry.id.size() != hash_bytes || entry.name.data() < bytes.data() ||
          entry.id.data() + entry.id.size() > bytes.data() + bytes.size())
        std::abort();
    });
    (void)holds_a_graft(bytes, hash_bytes * 2);
  }

  for_each_batch_answer(bytes, [&](std::string_view name, std::string_view type, std::string_view object) {
    if (name.empty() || bytes.find(name) == std::string_view::npos) std::abort();
    if ((type == "missing" || type == "ambiguous") && !object.empty()) std::abort();
    if (type == "commit" && committer_lines(object) > object.size()) std::abort();
    if (type != "commit") return;
    // git's log reads a commit converted only where it names an encoding;
    // one with an empty line before any NUL and no encoding git converts
    // from is read within its end; the reading is the same every time.
    const HeaderAsGitReadsIt header = header_as_git_log_reads_it(object);
    if (header.converted && object.find("encoding ") == std::string_view::npos) std::abort();
    if (header.committer_line && !header.converted && object.find("committer ") == std::string_view::npos)
      std::abort();
    const std::string_view text = object.substr(0, object.find('\0'));
    if (!header.converted && text.find("encoding ") == std::string_view::npos &&
        text.find("\n\n") != std::string_view::npos && header.past_its_end)
      std::abort();
    const HeaderAsGitReadsIt again = header_as_git_log_reads_it(object);
    if (again.converted != header.converted || again.past_its_end != header.past_its_end ||
        again.committer_line != header.committer_line)
      std::abort();
  });
  for (std::size_t hash_bytes : {20u, 32u}) {
    const RunsInHead runs = read_runs_in_head(bytes, hash_bytes);
    for (const std::string& path : runs.files)
      if (path.rfind("evidence/runs/", 0) != 0) std::abort();
    for (const auto& [path, mode] : runs.not_files)
      if (path.rfind("evidence/runs/", 0) != 0 || (mode & kTypeBits) == kRegularFile) std::abort();
    if (runs.files.size() + runs.not_files.size() > runs.entries) std::abort();
    if (runs.blocked == RunsInHead::Blocked::Elsewhere && runs.id.size() > hash_bytes) std::abort();
    if (std::optional<std::size_t> listed = listed_commits(bytes, hash_bytes * 2))
      if (*listed * (hash_bytes * 2 + 1) != bytes.size()) std::abort();
  }

  // git's words: the reason quotes at most a bounded line of them.
  if (std::optional<GitUnanswered> trouble = object_trouble("/repo", bytes, "reading"))
    if (trouble->reason.size() > 1000 || trouble->remedy.empty()) std::abort();
  if (complaint(bytes).size() > bytes.size() * 3 + 3) std::abort();
  return 0;
}
