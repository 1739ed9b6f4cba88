// Check 11: evidence-run records: shape, schema, id against the file name,
// unique ids, the timestamp and its agreement with the commit that recorded
// the file, and the work item the run supports.
#include <array>
#include <map>
#include <vector>

#include "json/text.hpp"
#include "validation/checks.hpp"
#include "validation/record_rules.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kRequiredFields = {"id",       "timestamp", "work_item",  "result",
                                                             "commands", "artifacts", "environment"};

// A recording commit may precede the run's own clock by this much.
constexpr std::int64_t kClockSkewSeconds = 300;

// The runs whose timestamp basis is the recording commit, where git could
// not say which commits recorded them.
constexpr std::string_view kRecordingUnknownCode = "evidence.recording-unknown";

// Two ASCII digits at `at` of `text`, read as a number from 0 to `highest`;
// nothing otherwise (a sign, one digit, a value out of range).
std::optional<std::int64_t> two_digits(std::string_view text, std::size_t at, std::int64_t highest) {
  if (at + 2 > text.size() || !is_ascii_digit(text[at]) || !is_ascii_digit(text[at + 1])) return std::nullopt;
  const std::int64_t value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  if (value > highest) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  std::string_view rest = text.substr(t + 1);
  if (!is_iso_date(date)) return std::nullopt;
  const std::int64_t year = *parse_signed_decimal(date.substr(0, 4));
  const std::int64_t month = *parse_signed_decimal(date.substr(5, 2));
  const std::int64_t day = *parse_signed_decimal(date.substr(8, 2));

  // The clock, "hh:mm:ss", each part two digits.
  if (rest.size() < 8 || rest[2] != ':' || rest[5] != ':') return std::nullopt;
  const std::optional<std::int64_t> hour = two_digits(rest, 0, 23);
  const std::optional<std::int64_t> minute = two_digits(rest, 3, 59);
  const std::optional<std::int64_t> second = two_digits(rest, 6, 59);
  if (!hour || !minute || !second) return std::nullopt;
  rest.remove_prefix(8);
  // A fraction of a second, "." and digits, is dropped.
  if (!rest.empty() && rest.front() == '.') {
    std::size_t digits = 1;
    while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  // The zone: "Z", or "+hh:mm" or "-hh:mm" with an hour up to 23, and
  // nothing after it.
  std::int64_t offset = 0;
  if (rest != "Z") {
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return std::nullopt;
    const std::optional<std::int64_t> hours = two_digits(rest, 1, 23);
    const std::optional<std::int64_t> minutes = two_digits(rest, 4, 59);
    if (!hours || !minutes) return std::nullopt;
    offset = (rest[0] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
  }
  return days_from_civil(year, month, day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::string evidence_run_stem(const fs::path& file) {
  std::string name = file.filename().string();
  if (!json::is_valid_utf8(name)) return {};
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

namespace {

// The git-recording runs whose recording cannot be told, gathered by why:
// one error each reason, at the first such run in path order, for all of
// them (each error would repeat the reason, and a repository may hold
// hundreds of thousands of runs).
class UnknownRecordings {
 public:
  void add(const fs::path& run, repository::GitUnanswered why) {
    std::string text = why.text();
    auto [it, inserted] = runs_.try_emplace(std::move(text), Runs{&run, 0});
    if (inserted) order_.push_back(&it->first);
    ++it->second.count;
  }

  void report(ValidationContext& context) const {
    for (const std::string* why : order_) {
      const Runs& runs = runs_.at(*why);
      const std::string which = runs.count == 1 ? std::string("this run")
                                                : "this run and " + std::to_string(runs.count - 1) + " other run" +
                                                      (runs.count == 2 ? "" : "s");
      push_diagnostic(context, error_at(context, std::string(kRecordingUnknownCode),
                                        "timestamp_basis 'git-recording' of " + which +
                                            " cannot be checked against the recording commit: " + *why,
                                        *runs.first));
    }
  }

 private:
  struct Runs {
    const fs::path* first;
    std::size_t count;
  };
  std::map<std::string, Runs, std::less<>> runs_;
  std::vector<const std::string*> order_;
};

// Compares a git-recording run's timestamp with the commit that recorded it,
// or notes why that commit cannot be told.
void check_recording(ValidationContext& context, const fs::path& file, std::int64_t timestamp,
                     UnknownRecordings& unknown) {
  const repository::RecordingFound found =
      context.git.find_evidence_recording(diagnostic_display_path(context, file));
  switch (found.kind) {
    case repository::RecordingFound::Kind::NotRecorded: return;
    case repository::RecordingFound::Kind::Unknown: unknown.add(file, found.why); return;
    case repository::RecordingFound::Kind::Recorded: break;
  }
  // Subtracting from the bounded timestamp: a commit time read from the
  // repository may sit at the integer limit, where adding would overflow.
  if (timestamp - kClockSkewSeconds <= *found.recording->commit_time) return;
  push_diagnostic(context, error_at(context, "evidence.timestamp-after-recording",
                                    "timestamp " + std::to_string(timestamp) + " is later than its recording commit " +
                                        found.recording->commit_hash +
                                        " by more than 5 minutes; evidence timestamps must describe execution no "
                                        "later than the recording commit plus the allowed clock-skew tolerance",
                                    file));
}

}  // namespace

bool any_git_recording_run(const ValidationContext& context) {
  for (const repository::SourceRecord& record : context.records.evidence_runs) {
    const json::Value* doc = record.document();
    const json::Value* basis = doc != nullptr && doc->is_object() ? doc->get("timestamp_basis") : nullptr;
    if (basis != nullptr && basis->is_string() && *basis->as_string() == "git-recording") return true;
  }
  return false;
}

void check_evidence_runs(ValidationContext& context) {
  // The ids and paths of the records themselves, which outlive the check:
  // a copy of each would cost as much as the record's path again.
  std::map<std::string_view, const fs::path*> id_paths;
  UnknownRecordings unknown;
  for (const repository::SourceRecord& record : context.records.evidence_runs) {
    const fs::path& file = record.path;
    auto error = [&](std::string_view code, std::string message) {
      push_diagnostic(context, error_at(context, std::string(code), std::move(message), file));
    };
    const json::Value* doc = judged_document(context, record, "evidence.json-invalid");
    if (doc == nullptr) continue;
    if (!doc->is_object()) {
      error("evidence.json-invalid", "expected a JSON object");
      continue;
    }
    std::string missing;
    for (std::string_view field : kRequiredFields) {
      if (doc->get(field) != nullptr) continue;
      if (!missing.empty()) missing += ", ";
      missing += field;
    }
    if (!missing.empty()) {
      error("evidence.fields-missing", "missing evidence fields: " + missing);
      continue;
    }
    validate_against_schema(context, *doc, "evidence-run.schema.json", file);

    const std::string_view id = string_member(*doc, "id");
    if (id != evidence_run_stem(file)) error("evidence.id-filename-mismatch", "evidence id must match filename");
    if (auto [it, inserted] = id_paths.try_emplace(id, &file); !inserted) {
      error("evidence.duplicate-id",
            "duplicate evidence id also used by " + diagnostic_display_path(context, *it->second));
      it->second = &file;
    }

    const std::optional<std::int64_t> timestamp = parse_timestamp(string_member(*doc, "timestamp"));
    if (!timestamp) error("evidence.timestamp-invalid", "timestamp must be ISO 8601");

    if (const json::Value* basis = doc->get("timestamp_basis"); basis && basis->is_string()) {
      if (*basis->as_string() != "git-recording")
        error("evidence.timestamp-basis-invalid", "timestamp_basis must be 'git-recording' when present");
      else if (timestamp)
        check_recording(context, file, *timestamp, unknown);
    }

    const std::string_view work_item = string_member(*doc, "work_item");
    if (context.work_item_ids.absent(work_item))
      error("evidence.unknown-work-item", "unknown work_item '" + std::string(work_item) + "'");
  }
  unknown.report(context);
}

}  // namespace vantorel::validation
