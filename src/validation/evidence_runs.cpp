// Check 11: evidence-run records: shape, schema, id against the file name,
// unique ids, the timestamp and its agreement with the commit that recorded
// the file, and the work item the run supports.
#include <array>
#include <map>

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

  std::string_view clock;
  std::int64_t offset = 0;
  if (!rest.empty() && rest.back() == 'Z') {
    clock = rest.substr(0, rest.size() - 1);
  } else {
    const std::size_t sign_at = rest.find_last_of("+-");
    if (sign_at == std::string_view::npos) return std::nullopt;
    clock = rest.substr(0, sign_at);
    const std::string_view zone = rest.substr(sign_at);
    if (zone.size() < 6) return std::nullopt;
    // Byte 3 (the ":") is not examined and anything after byte 5 is ignored.
    const std::optional<std::int64_t> hours = parse_signed_decimal(zone.substr(1, 2));
    const std::optional<std::int64_t> minutes = parse_signed_decimal(zone.substr(4, 2));
    if (!hours || !minutes) return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
  }
  // Fractions of a second are dropped.
  clock = clock.substr(0, clock.find('.'));

  std::array<std::int64_t, 3> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = clock.find(':', start);
    const std::string_view part = clock.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (count == parts.size()) return std::nullopt;
    const std::optional<std::int64_t> value = parse_signed_decimal(part);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != 3) return std::nullopt;
  const auto [hour, minute, second] = parts;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string evidence_run_stem(const fs::path& file) {
  std::string name = file.filename().string();
  if (!json::is_valid_utf8(name)) return {};
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

void check_evidence_runs(ValidationContext& context) {
  // The ids and paths of the records themselves, which outlive the check:
  // a copy of each would cost as much as the record's path again.
  std::map<std::string_view, const fs::path*> id_paths;
  // The runs whose basis asks for a recording commit that git could not
  // give: the first of them (in path order) and how many there are.
  const fs::path* first_unrecorded = nullptr;
  std::size_t unrecorded = 0;
  // The runs with that basis that HEAD holds but no commit of the history
  // adds: the first of them and how many.
  const fs::path* first_hidden = nullptr;
  std::size_t hidden = 0;
  // The runs with that basis whose recording commit is where the history
  // git shows is cut: the first of them, that commit, and how many.
  const fs::path* first_cut = nullptr;
  const repository::EvidenceRecording* first_cut_recording = nullptr;
  std::size_t cut = 0;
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
      if (*basis->as_string() != "git-recording") {
        error("evidence.timestamp-basis-invalid", "timestamp_basis must be 'git-recording' when present");
      } else if (timestamp && context.git.evidence_recordings_unanswered() != nullptr) {
        if (unrecorded++ == 0) first_unrecorded = &file;
      } else if (timestamp) {
        const std::string shown = diagnostic_display_path(context, file);
        const repository::EvidenceRecording* recording = context.git.evidence_recording(shown);
        // A committed run was added by some commit: without its recording the
        // check would pass unchecked. One not committed yet has none to say.
        if (recording == nullptr && context.git.evidence_committed(shown) && hidden++ == 0) first_hidden = &file;
        // Subtracting from the bounded timestamp: a commit time read from the
        // repository may sit at the integer limit, where adding would overflow.
        // Where the history is cut at the commit, an older one may have
        // recorded the run; a run later than the commit that holds it is
        // later than that one too.
        if (recording != nullptr && *timestamp - kClockSkewSeconds > recording->commit_time) {
          error("evidence.timestamp-after-recording",
                "timestamp " + std::to_string(*timestamp) + " is later than its recording commit " +
                    recording->commit_hash +
                    " by more than 5 minutes; evidence timestamps must describe execution no later than the "
                    "recording commit plus the allowed clock-skew tolerance");
        } else if (recording != nullptr && recording->before == repository::HistoryBefore::Cut && cut++ == 0) {
          first_cut = &file;
          first_cut_recording = recording;
        }
      }
    }

    const std::string_view work_item = string_member(*doc, "work_item");
    if (context.work_item_ids.absent(work_item))
      error("evidence.unknown-work-item", "unknown work_item '" + std::string(work_item) + "'");
  }
  // One error for all of them: each would repeat git's reason, and a
  // repository may hold hundreds of thousands of runs.
  const auto which_runs = [](std::size_t count) {
    return count == 1 ? std::string("this run")
                      : "this run and " + std::to_string(count - 1) + " other run" + (count == 2 ? "" : "s");
  };
  if (first_hidden != nullptr) {
    push_diagnostic(context,
                    error_at(context, std::string(kRecordingUnknownCode),
                             "timestamp_basis 'git-recording' of " + which_runs(hidden) +
                                 " cannot be checked against the recording commit: HEAD holds it, but git's log "
                                 "shows no commit that adds it at this path (a grafted history hides it); send "
                                 "the request again once `git log --diff-filter=A -- <path>` in the root shows "
                                 "that commit",
                             *first_hidden));
  }
  if (first_cut != nullptr) {
    const std::string& commit = first_cut_recording->commit_hash;
    const std::string why =
        context.git.evidence_history_shallow()
            ? "git's history is shallow: it begins at commit " + commit +
                  ", which holds the run, so the commit that recorded it is not there; fetch the whole history "
                  "(`git fetch --unshallow` in the root, or a CI checkout with full depth), then send the request "
                  "again"
            : "git's history is grafted: it shows commit " + commit +
                  ", which holds the run, without the parents its object names (a graft in .git/info/grafts), so "
                  "the commit that recorded it is hidden; remove the graft (`git replace --convert-graft-file` "
                  "turns grafts into replacements, which this check does not follow), then send the request again";
    push_diagnostic(context, error_at(context, std::string(kRecordingUnknownCode),
                                      "timestamp_basis 'git-recording' of " + which_runs(cut) +
                                          " cannot be checked against the recording commit: " + why,
                                      *first_cut));
  }
  if (first_unrecorded != nullptr) {
    const repository::GitUnanswered& why = *context.git.evidence_recordings_unanswered();
    push_diagnostic(context, error_at(context, std::string(kRecordingUnknownCode),
                                      "timestamp_basis 'git-recording' of " + which_runs(unrecorded) +
                                          " cannot be checked against the recording commit: " + why.text(),
                                      *first_unrecorded));
  }
}

}  // namespace vantorel::validation
