// Check 9: every work-item record on its own (JSON, schema, place on disk,
// id, scopes, dates, criteria, preflight marker, provenance, README
// checkboxes). It leaves the records that read as work items and their ids in
// the context for the relation rules (work_relations.cpp) and later checks.
#include <array>
#include <map>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "repository/fingerprint.hpp"
#include "validation/checks.hpp"
#include "validation/record_rules.hpp"
#include "validation/shared.hpp"
#include "validation/work_relations.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// The schema's top-level required list, in its order. A record lacking any of
// them is judged no further, whatever an override schema requires.
constexpr std::array<std::string_view, 9> kWorkItemRequiredFields = {
    "id",      "title",  "status", "owner_scope", "affected_scopes", "depends_on", "acceptance_criteria",
    "created", "updated"};

// Provenance is compared with this value for equality alone, so any other string, a misspelt one
// included, counts as non-concrete.
constexpr std::string_view kConcrete = "concrete";

// A file name as text, or the empty text when it is not valid UTF-8.
std::string name_text(const fs::path& path) {
  std::string name = path.filename().string();
  // The name ends up in a finding's message or is compared with a status or an id. An empty one
  // matches no non-empty value, so an undecodable directory name shows up as a mismatch.
  if (!json::is_valid_utf8(name)) name.clear();
  return name;
}

std::string joined(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (std::string_view part : parts) {
    // The test is on the text gathered so far, so an empty first part would get no separator after
    // it. The field names passed here are not empty: "id" and "title" with ", " give "id, title".
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Evidence-run id -> its provenance ("concrete" unless a string says
// otherwise); a later run with the same id replaces an earlier one.
std::map<std::string, std::string, std::less<>> evidence_provenance_of(const ValidationContext& context) {
  std::map<std::string, std::string, std::less<>> out;
  for (const repository::SourceRecord& run : context.records.evidence_runs) {
    const json::Value* doc = run.document();
    const json::Value* id = doc ? doc->get("id") : nullptr;
    // A run without a readable document or a string id gets no entry, and the lookup in
    // check_work_items does not count a missing entry as non-concrete.
    if (id == nullptr || !id->is_string()) continue;
    const json::Value* provenance = doc->get("provenance");
    out.insert_or_assign(*id->as_string(),
                         provenance && provenance->is_string() ? *provenance->as_string() : std::string(kConcrete));
  }
  return out;
}

const json::Value& empty_object() {
  // Static, because preflight_config_of hands out its address and the caller keeps that pointer
  // for its whole loop.
  static const json::Value value{json::Object()};
  return value;
}

// The owners file's "preflight" member, or an empty object; null when the
// load's bound kept the owners file from being read (nothing is known of it).
const json::Value* preflight_config_of(const ValidationContext& context) {
  // Null and the empty object lead to opposite results. Null makes check_work_items skip the
  // preflight rule; an empty object has neither a switch nor a threshold, so preflight_required
  // answers true for each item.
  if (context.records.fixed_file_unread(types::RecordKind::Scope)) return nullptr;
  const json::Value* owners = context.records.owners ? context.records.owners->document() : nullptr;
  const json::Value* preflight = owners ? owners->get("preflight") : nullptr;
  return preflight ? preflight : &empty_object();
}

// A work item's README of which the load holds no text (nor was it kept
// unread by the load's bound): missing, unless a regular file stands there
// (by its own type, as the load lists files) that could not be read.
void report_readme_without_text(ValidationContext& context, const fs::path& directory) {
  const fs::path readme = directory / "README.md";
  const Result<platform::FileMetadata, platform::OsError> meta = platform::symlink_metadata(readme);
  // The metadata is that of the entry itself, so a symbolic link named README.md is reported as
  // missing even when its target is a file. That finding lies on the directory, while an
  // unreadable README is named by its own path.
  if (!meta || meta->type != platform::FileType::File) {
    push_diagnostic(context, error_at(context, "work.readme-missing", "missing README.md narrative", directory));
    return;
  }
  const std::string problem =
      meta->size > repository::kMaxRepositoryFileBytes
          ? "is larger than the read limit of " + std::to_string(repository::kMaxRepositoryFileBytes) + " bytes"
          : std::string("could not be read as UTF-8 text");
  push_diagnostic(context, error_at(context, "work.readme-unreadable", "README.md narrative " + problem, readme));
}

}  // namespace

// Reads an optional sign and then ASCII digits only; an empty text, a lone sign, a space or a
// value outside the 64-bit range gives nothing. Leading zeros are accepted, so "007" gives 7.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const int digit = c - '0';
    // Tested before the multiplication, since signed overflow is undefined. Division truncates
    // toward zero, which gives the exact lowest value that still has room for the digit: with
    // value -922337203685477580, digit 8 passes and reaches INT64_MIN, while digit 9 makes the
    // bound -922337203685477579 and is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Without a minus sign the text was 9223372036854775808, one more than the largest positive
  // value, and negating it would overflow.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

// The two thresholds are alternatives: reaching either one is enough. With required_from_id 100,
// item "042" is still required to have a marker if it was created after required_from_date.
bool preflight_required(const types::WorkItem& item, const json::Value& config) {
  const json::Value* enabled = config.get("enabled");
  // Only an explicit false switches the rule off; a missing or non-boolean "enabled" leaves it on.
  if (enabled && enabled->is_bool() && !*enabled->as_bool()) return false;

  std::optional<std::uint64_t> from_id;
  if (const json::Value* v = config.get("required_from_id"); v && v->is_number()) {
    const json::Number& n = *v->as_number();
    // A number of another kind is treated as no threshold. If no date is given either, the rule
    // then covers all items instead of none.
    if (n.kind() == json::Number::Kind::Unsigned) from_id = n.raw_u64();
  }
  std::optional<std::string_view> from_date;
  if (const json::Value* v = config.get("required_from_date"); v && v->is_string()) from_date = *v->as_string();
  if (!from_id && !from_date) return true;

  if (from_id) {
    const std::optional<std::int64_t> id = parse_signed_decimal(item.id);
    // The sign is tested before the cast, because a negative id would turn into a huge unsigned
    // number and pass the threshold.
    if (id && *id >= 0 && static_cast<std::uint64_t>(*id) >= *from_id) return true;
  }
  // Compared as text, which orders dates written in the same ISO form. The date itself is
  // excluded, whereas an id equal to its threshold is included.
  return from_date && std::string_view(item.created) > *from_date;
}

// Accepts a letter, further letters or digits, a hyphen and at least one digit, and returns that
// prefix as a view into the caller's text. "AC-12: parser" gives "AC-12"; "AC-" and "12-3" give
// nothing.
std::optional<std::string_view> criterion_id_in_bold(std::string_view bold) {
  if (bold.empty() || !is_ascii_letter(bold[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < bold.size() && (is_ascii_letter(bold[i]) || is_ascii_digit(bold[i]))) ++i;
  if (i == bold.size() || bold[i] != '-') return std::nullopt;
  ++i;
  const std::size_t digits = i;
  while (i < bold.size() && is_ascii_digit(bold[i])) ++i;
  if (i == digits) return std::nullopt;
  // The number must end here, or "AC-12b" would be taken for criterion AC-12. Punctuation, a space
  // or a further hyphen may follow.
  if (i < bold.size() && (is_ascii_letter(bold[i]) || is_ascii_digit(bold[i]) || bold[i] == '_')) return std::nullopt;
  return bold.substr(0, i);
}

// Takes one mark from a line that has a bracket pair before its first bold text: "- [X] **AC-1**
// parser" gives ("AC-1", true). The result is sorted by id, without duplicates.
std::vector<std::pair<std::string, bool>> readme_checkbox_marks(std::string_view readme) {
  std::map<std::string, bool, std::less<>> marks;
  std::size_t start = 0;
  while (start <= readme.size()) {
    std::size_t end = readme.find('\n', start);
    if (end == std::string_view::npos) end = readme.size();
    std::string_view line = readme.substr(start, end - start);
    // Steps past the line break before any of the continues below, so a skipped line still moves
    // the loop on. At the end of the text this makes start exceed the size, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::size_t bold_open = line.find("**");
    if (bold_open == std::string_view::npos) continue;
    const std::string_view head = line.substr(0, bold_open);
    const std::size_t open = head.find('[');
    if (open == std::string_view::npos) continue;
    const std::size_t close = head.find(']', open + 1);
    if (close == std::string_view::npos) continue;
    // Trimming makes "[ ]" and "[]" both an empty mark, meaning unchecked, and "[ x ]" a checked
    // one. Other content, as in "[-]", makes the line no checkbox at all.
    std::string mark(json::trim_unicode(head.substr(open + 1, close - open - 1)));
    for (char& c : mark)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (mark != "x" && !mark.empty()) continue;
    const std::size_t bold_close = line.find("**", bold_open + 2);
    if (bold_close == std::string_view::npos) continue;
    const std::optional<std::string_view> id =
        criterion_id_in_bold(line.substr(bold_open + 2, bold_close - bold_open - 2));
    if (!id) continue;
    // When an id appears on several checkbox lines, the last one decides.
    marks.insert_or_assign(std::string(*id), mark == "x");
  }
  return {marks.begin(), marks.end()};
}

void check_readme_checkboxes(ValidationContext& context, const fs::path& directory, const types::WorkItem& item,
                             const fs::path& record_path) {
  const std::string* readme = context.records.text_of(directory / "README.md");
  if (readme == nullptr) return;  // reported as missing by the caller
  const std::vector<std::pair<std::string, bool>> list = readme_checkbox_marks(*readme);
  // A README without checkbox lines is not judged.
  if (list.empty()) return;
  const std::map<std::string, bool, std::less<>> marks(list.begin(), list.end());
  // Goes from the record to the README only: a checkbox whose id matches no criterion gives no
  // finding. A criterion in a state other than satisfied or pending needs a checkbox, but either
  // mark will do.
  for (const types::AcceptanceCriterion& criterion : item.acceptance_criteria) {
    auto it = marks.find(criterion.id);
    if (it == marks.end()) {
      push_diagnostic(context, error_at(context, "work.readme-checkbox-missing",
                                        "criterion " + criterion.id + " has no checkbox in README", record_path));
    } else if (criterion.state == "satisfied" && !it->second) {
      push_diagnostic(
          context,
          error_at(context, "work.readme-checkbox-mismatch",
                   "criterion " + criterion.id + " is satisfied but its README checkbox is unchecked", record_path));
    } else if (criterion.state == "pending" && it->second) {
      push_diagnostic(context, error_at(context, "work.readme-checkbox-mismatch",
                                        "criterion " + criterion.id + " is pending but its README checkbox is checked",
                                        record_path));
    }
  }
}

// Reads the owner facts and context.evidence_run_ids, so both must be filled before this runs.
// Each record is judged alone in the loop; the relation rules follow once all of them are stored.
void check_work_items(ValidationContext& context, const OwnerFacts& owner_facts) {
  const std::map<std::string, std::string, std::less<>> evidence_provenance = evidence_provenance_of(context);
  const json::Value* preflight_config = preflight_config_of(context);
  std::map<std::string, fs::path, std::less<>> id_paths;

  for (const repository::SourceRecord& record : context.records.work_items) {
    const fs::path& file = record.path;
    const fs::path directory = file.parent_path();
    // The layout is status directory, item directory, record: for
    // "active/012-parser/work-item.json" this is "active", and directory_name below is
    // "012-parser".
    const std::string status_directory = directory.has_parent_path() ? name_text(directory.parent_path()) : "";
    auto error = [&](std::string_view code, std::string message) {
      push_diagnostic(context, error_at(context, std::string(code), std::move(message), file));
    };

    // Steps that end the record: no JSON, no object, required members missing,
    // not readable as a work item.
    const json::Value* doc = judged_document(context, record, "work.json-invalid");
    if (doc == nullptr) continue;
    if (!doc->is_object()) {
      error("work.json-invalid", "expected a JSON object");
      continue;
    }
    std::vector<std::string_view> missing;
    // Tests presence only. A member of the wrong type gets past this point and is left to the
    // schema and to work_item_from_value.
    for (std::string_view field : kWorkItemRequiredFields)
      if (doc->get(field) == nullptr) missing.push_back(field);
    if (!missing.empty()) {
      error("work.fields-missing", "missing fields: " + joined(missing, ", "));
      continue;
    }
    validate_against_schema(context, *doc, "work-item.schema.json", file);
    Result<types::WorkItem, json::Error> read = types::work_item_from_value(*doc);
    if (!read) {
      error("work.record-unreadable", read.error().text());
      continue;
    }
    types::WorkItem item = std::move(read).value();

    // From here on a finding no longer ends the record, so one item can collect several. A status
    // that parse_work_item_status does not know is an error even when the directory has the same
    // name.
    if (item.status != status_directory || !types::parse_work_item_status(item.status)) {
      error("work.status-directory-mismatch",
            "status '" + item.status + "' does not match directory '" + status_directory + "'");
    }

    if (is_ascii_digit_string(item.id, 3)) {
      auto [it, inserted] = id_paths.try_emplace(item.id, file);
      if (inserted) {
        // Only well-formed ids enter this set, in which check_dependencies looks up each
        // dependency.
        context.work_item_ids.insert(item.id);
      } else {
        // The message must be built before the path is replaced, or the record would name itself
        // as the other user of the id.
        error("work.duplicate-id", "duplicate id also used by " + diagnostic_display_path(context, it->second));
        // A third claimant names the second.
        it->second = file;
      }
    } else {
      error("work.id-invalid", "id must contain at least three digits");
    }

    const std::string directory_name = name_text(directory);
    // Without a hyphen find gives npos and substr takes the whole name, so both "012-parser" and
    // "012" fit id "012".
    if (std::string_view(directory_name).substr(0, directory_name.find('-')) != item.id)
      error("work.directory-id-mismatch", "directory prefix must match work-item id");

    if (text_presence(context, directory / "README.md") == Presence::Absent)
      report_readme_without_text(context, directory);

    if (owner_facts.scope_ids.absent(item.owner_scope))
      error("work.unknown-owner-scope", "unknown owner_scope '" + item.owner_scope + "'");
    for (const std::string& scope : item.affected_scopes)
      if (owner_facts.scope_ids.absent(scope))
        error("work.unknown-affected-scope", "unknown affected_scope '" + scope + "'");
    if (!is_iso_date(item.created)) error("work.date-invalid", "created must be an ISO date");
    if (!is_iso_date(item.updated)) error("work.date-invalid", "updated must be an ISO date");

    const bool completed = item.status == "completed";
    // Holds views into the strings of item, so it must not be read after item is moved into
    // work_records at the end of the loop body.
    std::set<std::string_view> criterion_ids;
    for (const types::AcceptanceCriterion& criterion : item.acceptance_criteria) {
      // An empty id is never inserted, so each criterion without one gets its own finding, as does
      // each repeat of an id.
      if (criterion.id.empty() || !criterion_ids.insert(criterion.id).second)
        error("work.criterion-id-invalid", "acceptance criterion IDs must be present and unique");
      if (criterion.state == "satisfied" && criterion.evidence.empty())
        error("work.satisfied-without-evidence", "criterion " + criterion.id + " is satisfied without evidence");
      for (const std::string& evidence : criterion.evidence) {
        if (context.evidence_run_ids.absent(evidence))
          error("work.unknown-evidence",
                "criterion " + criterion.id + " references unknown evidence '" + evidence + "'");
      }
      if (completed && criterion.state == "pending")
        error("work.completed-pending-criterion", "completed item has pending criterion " + criterion.id);
    }

    if (!item.preflight && preflight_config != nullptr && preflight_required(item, *preflight_config)) {
      error("work.preflight-missing",
            "work item requires a preflight marker (enabled via governance/owners.json preflight.enabled)");
    }

    bool rests_on_nonconcrete = false;
    for (const types::AcceptanceCriterion& criterion : item.acceptance_criteria) {
      if (criterion.state != "satisfied") continue;
      // A criterion is non-concrete by its own provenance or by that of any one evidence run.
      // Evidence of an unknown id does not count here; the loop above judges it.
      bool nonconcrete = criterion.provenance != kConcrete;
      for (const std::string& evidence : criterion.evidence) {
        if (nonconcrete) break;
        auto it = evidence_provenance.find(evidence);
        nonconcrete = it != evidence_provenance.end() && it->second != kConcrete;
      }
      if (!nonconcrete) continue;
      rests_on_nonconcrete = true;
      if (completed) {
        error("work.completed-nonconcrete-evidence",
              "completed item criterion " + criterion.id +
                  " rests on non-concrete evidence; ratchet it to concrete before completing (P2)");
      }
    }
    if (completed && item.provenance != kConcrete) {
      error("work.completed-provisional",
            "item provenance '" + item.provenance + "' cannot be completed; ratchet to concrete first (P2)");
    }
    // A completed item is left out because each such criterion was already reported above. An item
    // that itself declares another provenance may rest on non-concrete evidence without a finding.
    if (item.provenance == kConcrete && rests_on_nonconcrete && !completed) {
      error("work.concrete-nonconcrete-evidence",
            "concrete item rests on non-concrete evidence; mark it provisional/inferred or ratchet the evidence (P3)");
    }

    check_readme_checkboxes(context, directory, item, file);
    // Comes last because the move empties item. The record is stored despite findings above, so
    // the relation rules see it too.
    context.work_records.push_back(WorkRecord{file, std::move(item)});
  }

  // These need the finished loop, since a dependency may name an item that is read later. The
  // cycle search leaves out dependencies without a record and relies on the dependency rule to
  // report them.
  check_dependencies(context);
  check_dependency_cycles(context);
  if (owner_facts.enforce_disjoint_active_scopes) check_active_scope_conflicts(context);
}

}  // namespace vantorel::validation
