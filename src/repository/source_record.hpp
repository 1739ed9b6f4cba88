// One governance file as loaded: its reference, its absolute path, and its
// parsed content or the text saying why there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"
#include "repository/front_matter.hpp"
#include "types/record_ref.hpp"

namespace vantorel::repository {

// A parsed JSON document, or the read or parse error's text.
using JsonDocument = Result<json::Value, std::string>;
// A front-matter map, or the reason there is none.
using FrontMatterResult = Result<FrontMatter, std::string>;

inline constexpr const char* kNotJsonRecord = "not a JSON record";
inline constexpr const char* kNotMarkdownRecord = "not a Markdown record";
inline constexpr const char* kUnableToReadRecord = "unable to read record";

// A record has one of two forms, fixed by the constructor that made it:
// - a JSON record: `json` holds the document or its error, `text` is absent
//   (but for an evidence run or assurance mapping loaded with texts, whose
//   text the load keeps here for GovernanceRecords::text_of) and
//   `front_matter` is the error "not a Markdown record";
// - a Markdown record: `json` is the error "not a JSON record", `text` is the
//   file's whole UTF-8 content (absent when unreadable) and `front_matter` its
//   front matter (the error "unable to read record" when there is no text).
struct SourceRecord {
  types::RecordRef reference;
  std::filesystem::path path;
  JsonDocument json;
  std::optional<std::string> text;
  FrontMatterResult front_matter;

  // A JSON record made from a document already read.
  static SourceRecord json_record(types::RecordRef reference, std::filesystem::path path, JsonDocument document);
  // A Markdown record: reads `path` whole as UTF-8 text, only when it is a
  // regular file resolving inside `root` (an unreadable file, or one outside,
  // has no text), and parses its front matter.
  static SourceRecord markdown_record(const std::filesystem::path& root, types::RecordRef reference,
                                      std::filesystem::path path);
  // A Markdown record from a text already read (absent when it could not be).
  static SourceRecord markdown_from_text(types::RecordRef reference, std::filesystem::path path,
                                         std::optional<std::string> text);

  // The JSON document, or null when `json` holds an error.
  const ::vantorel::json::Value* document() const { return json.ok() ? &json.value() : nullptr; }
  // The front-matter map, or null when `front_matter` holds an error.
  const FrontMatter* front_matter_map() const { return front_matter.ok() ? &front_matter.value() : nullptr; }
};

// Parses `bytes` as exactly one JSON document (only white space may follow; a
// byte-order mark is not skipped). The error is the reader's text with its
// line and column. Within a load's budget (ReadBudgetScope below) the parsed
// value is charged to it too, and one that would pass what is left is too
// large ("File too large"), as a file would be; such a document spends the
// rest of the budget.
JsonDocument parse_json_document(std::string_view bytes);
// The same for the bytes read from `path`: a parse that meets the load's
// bound notes `path` among the files it refused.
JsonDocument parse_repository_json(const std::filesystem::path& path, std::string_view bytes);

// The most bytes one load holds as texts and records together: the bytes
// read, and the memory of what they parse to. A file is read only up to what
// is left of it: past the total, a further file is too large ("File too
// large"), exactly as a file over the per-file limit is. Once a document's
// parse has met the total, nothing is left for any later file. Without it a
// repository could make one request hold gigabytes (many large files, or
// hard links to one).
//
// The total holds twice, once for each of two kinds of listed reads: the
// bulk documents (evidence runs and assurance mappings, which may hold raw
// samples or whole test reports) draw from a total of their own, so that
// however large they are, the governance records the checks rest on are
// still read whole; the other listed records (work items, decisions,
// policies, contracts, audit findings) and the texts draw from the other.
inline constexpr std::uint64_t kMaxLoadedBytes = 1ull << 30;

// What each fixed file of the layout (the version, the root contracts,
// owners, invariants, the dashboard...: eighteen files) may hold of its own:
// its bytes, at most the per-file limit of 64 MiB, and what they parse to.
// Each fixed file has this share for itself, apart from the totals above and
// from every other fixed file's, so that whatever one of them holds, the
// others and the listed records are read. A record of ordinary shape (about
// six times its bytes while it is parsed) reads up to some 35 MiB, any file up
// to 7 MiB (a list of small numbers, the densest shape, holds up to 32 times
// its bytes while it is parsed); past the share a file is too large, and the
// parse that met it has run no further than the share, which bounds its time
// too.
inline constexpr std::uint64_t kFixedFileShare = 256ull << 20;

// The most one load holds of file bytes and parsed values: the two totals;
// the shares of the seven JSON fixed records; the eleven fixed files read as
// text only (the dashboard among them), 64 MiB each; and the second copies.
// A Markdown record's text is held twice, with its record and as a text: the
// decisions, policies and contracts, up to the governance records' total
// again, and the dashboard and the two root contracts, 64 MiB each. The
// loader's tables are held to it.
inline constexpr std::uint64_t kMostOneLoadHolds = 2 * kMaxLoadedBytes + 7 * kFixedFileShare + 11 * (64ull << 20) +
                                                   kMaxLoadedBytes + 3 * (64ull << 20);

// A running total of what the readers below have read for one load, kept
// apart for the governance records and for the bulk documents (see
// kMaxLoadedBytes), and a share for each fixed file (see kFixedFileShare).
// Which of them a read draws from is the budget's own state, set by a
// Drawing scope at the step that reads: the governance records' total
// outside any.
//
// The bound caps time as well as memory: a document whose parse meets it has
// used all that was left (its parse ran that far before it stopped), so the
// charge stays and every later read of the same kind is refused before a byte
// is read. Were it given back, each further document (say, a hard link to the
// same large file) would be parsed up to the bound again. A fixed file's
// share is its own: what it spends is no other file's, and what it leaves is
// no other file's either.
class ReadBudget {
 public:
  // What a read draws from.
  enum class Total : std::uint8_t {
    // The governance records' total: the listed records but the bulk
    // documents, and the texts.
    Records,
    // The bulk documents' total: the evidence runs and assurance mappings.
    Bulk,
    // A fresh share of kFixedFileShare for one fixed file.
    FixedFileShare,
  };

  // `limit` is the total each kind of listed read has, `fixed_file_share`
  // the share of each fixed file.
  explicit ReadBudget(std::uint64_t limit, std::uint64_t fixed_file_share = kFixedFileShare)
      : records_remaining_(limit), bulk_remaining_(limit), fixed_file_share_(fixed_file_share) {}
  // What is left of the total the budget draws from now.
  std::uint64_t remaining() const { return current_total(); }
  void charge(std::uint64_t bytes) {
    std::uint64_t& left = current_total();
    left = bytes < left ? left - bytes : 0;
  }
  // Charges all that is left: this kind of read has met its bound.
  void exhaust() { current_total() = 0; }
  // The bytes of text parsed within this budget, refused documents
  // included: the work the load's documents have cost.
  std::uint64_t parsed_bytes() const { return parsed_bytes_; }
  void count_parsed(std::uint64_t bytes) { parsed_bytes_ += bytes; }
  // The files not read, or not parsed, because the bound was met (a file
  // over the per-file limit is not among them): in the order met, a file
  // refused twice (as a record, then as a text) listed twice.
  const std::vector<std::filesystem::path>& refused() const { return refused_; }
  void note_refused(std::filesystem::path file) { refused_.push_back(std::move(file)); }

  // Makes every read within `budget` draw from `total` until the scope ends,
  // then from what it drew from before. Opened for Total::FixedFileShare it
  // starts a whole share, whatever the last fixed file left of its own.
  class Drawing {
   public:
    Drawing(ReadBudget& budget, Total total) : budget_(budget), previous_(budget.drawing_) {
      budget_.drawing_ = total;
      if (total == Total::FixedFileShare) budget_.fixed_file_remaining_ = budget_.fixed_file_share_;
    }
    ~Drawing() { budget_.drawing_ = previous_; }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

   private:
    ReadBudget& budget_;
    Total previous_;
  };

 private:
  template <class Budget>
  static auto& total_drawn_by(Budget& budget) {
    return budget.drawing_ == Total::Bulk             ? budget.bulk_remaining_
           : budget.drawing_ == Total::FixedFileShare ? budget.fixed_file_remaining_
                                                      : budget.records_remaining_;
  }
  std::uint64_t& current_total() { return total_drawn_by(*this); }
  std::uint64_t current_total() const { return total_drawn_by(*this); }

  std::uint64_t records_remaining_;
  std::uint64_t bulk_remaining_;
  std::uint64_t fixed_file_share_;
  std::uint64_t fixed_file_remaining_ = 0;
  Total drawing_ = Total::Records;
  std::uint64_t parsed_bytes_ = 0;
  std::vector<std::filesystem::path> refused_;
};

// Makes every reader below read within `budget` and charge what it reads to
// it, on this thread, until the scope ends: the budget a thread's readers use
// is the one thread-local state here. One load installs one budget, so that
// every listing and record reader it calls shares the bound without each
// taking it as an argument.
class ReadBudgetScope {
 public:
  explicit ReadBudgetScope(ReadBudget& budget);
  ~ReadBudgetScope();
  ReadBudgetScope(const ReadBudgetScope&) = delete;
  ReadBudgetScope& operator=(const ReadBudgetScope&) = delete;

 private:
  ReadBudget* previous_;
};

// The budget the readers below draw from on this thread, or null outside a load.
ReadBudget* current_read_budget();

// Every reader below takes the repository root: a file is read only when it
// is a regular file whose real path lies inside the canonical root and that
// is not larger than the repository read limit (a link leading outside, a
// pipe or a device is never read).

// A whole file of the repository as bytes, or the text of why it was not read
// (running out of memory is one more such reason, never a crash).
Result<std::string, std::string> read_repository_bytes(const std::filesystem::path& root,
                                                       const std::filesystem::path& path);
// Reads and parses a JSON file of the repository: the document, the read
// error's text or the parse error's text.
JsonDocument read_json_file(const std::filesystem::path& root, const std::filesystem::path& path);
// The same two through a root opened once for many reads.
class ConfinedRoot;
Result<std::string, std::string> read_repository_bytes(const ConfinedRoot& root, const std::filesystem::path& path);
JsonDocument read_json_file(const ConfinedRoot& root, const std::filesystem::path& path);
// A whole file of the repository as UTF-8 text; absent on any failure or
// invalid UTF-8.
std::optional<std::string> read_repository_text(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vantorel::repository
