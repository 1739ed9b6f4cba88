/*
 * Turns raw bytes printed by git into callbacks, counts, maps and paths. ComparisonReader keeps
 * state between calls, because its output arrives in pieces; the free functions each read a
 * complete output in one call. read_runs_in_head stacks two of them: for_each_batch_answer splits
 * the answers, then for_each_tree_entry walks the trees inside them. The views handed to callbacks
 * point into the caller's buffer, so that buffer must outlive whatever keeps them.
 */
#include "repository/history_output.hpp"

#include <algorithm>
#include <charconv>

#include "json/text.hpp"
#include "repository/git.hpp"

namespace vantorel::repository {

namespace {

// The closing slash matters: "evidence/runs-old/a" does not match.
constexpr std::string_view kRunsPrefix = "evidence/runs/";

}  // namespace

// Joins the piece to the tail the last call left, consumes whole fields, and stores the new tail
// along with the flags, so a cut inside a field, or between a raw line and its path, loses
// nothing.
bool ComparisonReader::take(std::string_view piece, Compared compared) {
  pending_.append(piece);
  std::string_view rest = pending_;
  bool readable = true;
  while (readable && !rest.empty()) {
    // A path may itself begin with a line feed, so one ends the commit only while no path is due.
    if (!path_follows_ && rest.front() == '\n') {
      // The echoed line: the commit is done.
      rest.remove_prefix(1);
      // The callback may move the paths out of `added_`; clearing both members afterwards starts
      // the next commit from a known state.
      readable = compared(named_, added_);
      named_.clear();
      added_.clear();
      continue;
    }
    const std::size_t end = rest.find('\0');
    // No member has changed for this field yet, so the next call can scan it again from its start.
    if (end == std::string_view::npos) break;  // the field goes on in the next piece
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (path_follows_) {
      path_follows_ = false;
      if (adds_run_ && field.substr(0, kRunsPrefix.size()) == kRunsPrefix) added_.push_back(json::utf8_lossy(field));
      continue;
    }
    if (!field.empty() && field.front() == ':') {
      // ":<old mode> <new mode> <old id> <new id> <status>"
      path_follows_ = true;
      // Cleared before the line is parsed: each early `continue` below then still consumes the
      // path that follows, but adds nothing.
      adds_run_ = false;
      std::vector<std::string_view> parts;
      std::string_view line = field.substr(1);
      while (!line.empty()) {
        const std::size_t blank = line.find(' ');
        parts.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) break;
        line.remove_prefix(blank + 1);
      }
      if (parts.size() != 5) continue;
      std::uint32_t mode = 0;
      const std::string_view new_mode = parts[1];
      const auto [mode_end, ec] = std::from_chars(new_mode.data(), new_mode.data() + new_mode.size(), mode, 8);
      if (ec != std::errc() || mode_end != new_mode.data() + new_mode.size()) continue;
      // The status must be exactly one letter. New mode 100644 masked with 0170000 gives 0100000,
      // a regular file; 120000 stays 0120000, a link, and is not counted.
      adds_run_ = (parts[4] == "A" || parts[4] == "T") && (mode & kTypeBits) == kRegularFile;
      continue;
    }
    // A commit's name, once for the commit and before its changes.
    if (!is_object_name(field) || !named_.empty() || !added_.empty()) {
      readable = false;
      break;
    }
    named_ = std::string(field);
  }
  // `rest` is a view of the end of `pending_`, so the difference in size is what was consumed: 100
  // bytes held with 30 unread erases 70. Erasing inside the loop would invalidate the views.
  pending_.erase(0, pending_.size() - rest.size());
  return readable;
}

void for_each_batch_answer(std::string_view output,
                           FunctionRef<void(std::string_view name, std::string_view type, std::string_view bytes)> f,
                           BatchAnswers answers) {
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    if (feed == std::string_view::npos) break;
    const std::string_view header = output.substr(0, feed);
    output.remove_prefix(feed + 1);
    // "<name> <type> <size>", or "<input> missing" (no bytes follow).
    const std::size_t last_blank = header.rfind(' ');
    // Searched from the right, since the input echoed before "missing" may hold blanks: "HEAD:./a
    // b missing" gives the input "HEAD:./a b".
    if (last_blank == std::string_view::npos) continue;
    const std::string_view last = header.substr(last_blank + 1);
    if (last == "missing" || last == "ambiguous") {
      const std::string_view input = header.substr(0, last_blank);
      if (!input.empty()) f(input, last, {});
      continue;
    }
    const std::size_t first_blank = header.find(' ');
    if (first_blank == last_blank) continue;
    const std::string_view name = header.substr(0, first_blank);
    const std::string_view type = header.substr(first_blank + 1, last_blank - first_blank - 1);
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), size);
    // Without a size the next header cannot be located, so reading ends here instead of taking
    // object bytes for headers.
    if (ec != std::errc() || end != last.data() + last.size()) break;
    std::string_view bytes;
    if (answers == BatchAnswers::WithBytes) {
      // Checked first because substr would quietly shorten the bytes: a size of 12 with 5 bytes
      // left must not pass as a whole object.
      if (size > output.size()) break;
      bytes = output.substr(0, size);
      output.remove_prefix(size);
      if (!output.empty() && output.front() == '\n') output.remove_prefix(1);
    }
    // git names every object it prints; a header without a name is none.
    if (!name.empty() && type.find(' ') == std::string_view::npos) f(name, type, bytes);
  }
}

namespace {

// Calls `f` with each line of a raw commit's header: its lines end at a
// line feed or a NUL byte, the header at its first empty line. A
// continuation line (a signature's) begins with a blank.
void for_each_header_line(std::string_view commit, FunctionRef<void(std::string_view)> f) {
  while (!commit.empty()) {
    // The length 2 is given explicitly; built from the literal alone, the view would stop at the
    // NUL and search for line feeds only.
    const std::size_t line_end = commit.find_first_of(std::string_view("\n\0", 2));
    const std::string_view line = commit.substr(0, line_end);
    // Stopping here keeps the commit's message out, where a line may also begin with "committer ".
    if (line.empty()) break;
    commit = line_end == std::string_view::npos ? std::string_view() : commit.substr(line_end + 1);
    f(line);
  }
}

}  // namespace

std::size_t committer_lines(std::string_view commit) {
  static constexpr std::string_view kCommitter = "committer ";
  std::size_t lines = 0;
  for_each_header_line(commit, [&](std::string_view line) {
    if (line.substr(0, kCommitter.size()) == kCommitter) ++lines;
  });
  return lines;
}

// `commit` holds the name still waiting for its time while `time_follows` is set. With A and B for
// two names, "commit A", "commit B", "1700000000" gives A none and B 1700000000. A name listed
// twice keeps its last result.
std::map<std::string, std::optional<std::int64_t>, std::less<>> parse_formatted_times(std::string_view output) {
  static constexpr std::string_view kCommit = "commit ";
  std::map<std::string, std::optional<std::int64_t>, std::less<>> times;
  std::string_view commit;
  bool time_follows = false;
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    const std::string_view line = output.substr(0, feed);
    output = feed == std::string_view::npos ? std::string_view() : output.substr(feed + 1);
    // rev-list prints no line for a commit whose time it read as none:
    // the next commit's follows at once (a time is digits alone).
    if (line.substr(0, kCommit.size()) == kCommit && is_object_name(line.substr(kCommit.size()))) {
      if (time_follows) times.insert_or_assign(std::string(commit), std::nullopt);
      commit = line.substr(kCommit.size());
      time_follows = true;
      continue;
    }
    if (!time_follows) continue;
    time_follows = false;
    std::optional<std::int64_t> told;
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), seconds);
    // from_chars accepts a minus sign, hence the explicit test. "12x" fails because parsing stops
    // before the end, and a number beyond 64 bits fails through `ec`.
    if (!line.empty() && line.front() != '-' && ec == std::errc() && end == line.data() + line.size())
      told = seconds;
    times.insert_or_assign(std::string(commit), told);
  }
  // The output may end right after a name; that commit is recorded without a time.
  if (time_follows) times.insert_or_assign(std::string(commit), std::nullopt);
  return times;
}

void for_each_tree_entry(std::string_view tree, std::size_t hash_bytes, FunctionRef<void(const TreeEntry&)> f) {
  // Each entry: its mode in octal digits, a blank, its name, a NUL, then
  // the object's id in raw bytes.
  while (!tree.empty()) {
    const std::size_t blank = tree.find(' ');
    const std::size_t nul = tree.find('\0', blank == std::string_view::npos ? 0 : blank);
    // The id may contain NUL or blank bytes, so it is taken by length, not searched for. With
    // 20-byte ids, "100644 a.json" has its blank at 6 and its NUL at 13, and the entry spans 34
    // bytes. The subtraction cannot wrap, as it is reached only once a NUL was found.
    if (blank == std::string_view::npos || nul == std::string_view::npos || tree.size() - (nul + 1) < hash_bytes)
      break;
    TreeEntry entry;
    const std::string_view mode = tree.substr(0, blank);
    const auto [end, ec] = std::from_chars(mode.data(), mode.data() + mode.size(), entry.mode, 8);
    if (mode.empty() || ec != std::errc() || end != mode.data() + mode.size()) break;
    entry.name = tree.substr(blank + 1, nul - blank - 1);
    entry.id = tree.substr(nul + 1, hash_bytes);
    f(entry);
    tree.remove_prefix(nul + 1 + hash_bytes);
  }
}

bool holds_a_graft(std::string_view text, std::size_t hex_digits) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // Whether `line` begins with an object name; if so, drops it.
  const auto take_name = [&](std::string_view& line) {
    // The size test comes first, so the range given to all_of stays inside the line.
    if (line.size() < hex_digits || !std::all_of(line.begin(), line.begin() + hex_digits, hex)) return false;
    line.remove_prefix(hex_digits);
    return true;
  };
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || !take_name(line)) continue;
    bool whole = true;
    // Each round takes exactly one blank and one name, so two blanks in a row fail. With 40
    // digits, a line of 81 characters can hold two names; a run of 64 digits fails at its 41st
    // character. A single name skips the loop and counts as a graft.
    while (!line.empty() && whole) {
      whole = blank(line.front());
      line.remove_prefix(1);
      whole = whole && take_name(line);
    }
    if (whole) return true;
  }
  return false;
}

RunsInHead read_runs_in_head(std::string_view answers, std::size_t hash_bytes) {
  struct Answer {
    std::string_view type;
    std::string_view bytes;
  };
  std::vector<Answer> read;
  for_each_batch_answer(answers, [&](std::string_view, std::string_view type, std::string_view bytes) {
    read.push_back({type, bytes});
  });
  RunsInHead runs;
  const auto blocked = [&](RunsInHead::Blocked why, std::string_view at) {
    runs.blocked = why;
    runs.at = std::string(at);
  };
  // Three questions were asked, and a missing object still yields an answer, so another count
  // means the output is incomplete. That is reported as blocked, not as an absence of runs.
  if (read.size() != 3) {
    blocked(RunsInHead::Blocked::Lacking, ".");
    return runs;
  }
  if (read[0].type != "tree") return runs;  // the root's directory is not in HEAD
  // Finds `name` in the tree `bytes`: its mode and id.
  const auto entry_of = [&](std::string_view bytes, std::string_view name) {
    std::optional<std::pair<std::uint32_t, std::string_view>> found;
    for_each_tree_entry(bytes, hash_bytes, [&](const TreeEntry& entry) {
      if (entry.name == name) found.emplace(entry.mode, entry.id);
    });
    return found;
  };
  // Whether the step to `at` is a directory to go on into; none where it
  // leaves this repository's files, or its tree cannot be read.
  const auto step = [&](std::string_view parent_tree, std::string_view name, std::string_view at,
                        const Answer& there) -> std::optional<bool> {
    // The parent's entry decides what stands at the name; the answer's type then shows whether the
    // object could be read. A directory entry without a tree answer is therefore lacking, not
    // absent.
    auto entry = entry_of(parent_tree, name);
    if (!entry) return false;
    const std::uint32_t type = entry->first & kTypeBits;
    if (type == kDirectory) {
      if (there.type == "tree") return true;
      blocked(RunsInHead::Blocked::Lacking, at);
      return std::nullopt;
    }
    if (type == kRegularFile) return false;
    blocked(RunsInHead::Blocked::Elsewhere, at);
    runs.mode = entry->first;
    if (type == kSymbolicLink && there.type == "blob") runs.target = std::string(there.bytes);
    if (type == kSubmodule) runs.id = std::string(entry->second);
    return std::nullopt;
  };
  std::optional<bool> into = step(read[0].bytes, "evidence", "evidence", read[1]);
  // None and false both end here; `blocked` tells the caller which it was. The second step relies
  // on this check, since it reads the bytes of read[1] as a tree.
  if (!into || !*into) return runs;
  into = step(read[1].bytes, "runs", "evidence/runs", read[2]);
  if (!into || !*into) return runs;
  for_each_tree_entry(read[2].bytes, hash_bytes, [&](const TreeEntry& entry) {
    // Counted before the filter, so `entries` can exceed the files and non-files together.
    ++runs.entries;
    const std::uint32_t type = entry.mode & kTypeBits;
    if (type == kDirectory || entry.name.empty()) return;
    // Built with the same prefix and conversion as the paths in ComparisonReader::take, so both
    // come in one form.
    std::string path = std::string(kRunsPrefix) + json::utf8_lossy(entry.name);
    if (type == kRegularFile)
      runs.files.insert(std::move(path));
    else
      runs.not_files.emplace(std::move(path), entry.mode);
  });
  return runs;
}

// Relies on lines of fixed width: with 40 digits each takes 41 bytes, so 82 bytes are two commits.
// Empty output gives 0, not none, and a last line without its line feed fails the remainder test.
std::optional<std::size_t> listed_commits(std::string_view output, std::size_t name_digits) {
  const std::size_t line_bytes = name_digits + 1;
  if (output.size() % line_bytes != 0) return std::nullopt;
  for (std::size_t at = 0; at < output.size(); at += line_bytes)
    if (output[at + name_digits] != '\n' || !is_object_name(output.substr(at, name_digits))) return std::nullopt;
  return output.size() / line_bytes;
}

}  // namespace vantorel::repository
