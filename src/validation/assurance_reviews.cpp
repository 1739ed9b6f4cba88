// Check 14: the review state of assurance mappings. Framework revisions the
// review missed, overdue reviews and drift since the recorded snapshot are
// warnings; a documentation claim basis without the data behind it is an
// error, and strong wording over weak support an advisory warning.
#include "validation/assurance_reviews.hpp"

#include <cstdio>

#include "platform/fs.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "validation/assurance_digest.hpp"
#include "validation/assurance_scan.hpp"
#include "validation/checks.hpp"
#include "validation/record_rules.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// Day counts this far from the epoch still convert to a civil date without
// overflow; a due date beyond them lies far in the future or past.
constexpr std::int64_t kCivilDayLimit = INT64_MAX / 4;

bool has_nonempty_array(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  const json::Array* array = member ? member->as_array() : nullptr;
  return array != nullptr && !array->empty();
}

struct MappingSite {
  const std::string& id;
  const fs::path& path;
};

void check_framework_version(ValidationContext& context, const json::Value& mapping, const MappingSite& site) {
  const json::Value* framework = mapping.get("framework");
  const json::Value* review = mapping.get("review");
  if (framework == nullptr || review == nullptr) return;
  const std::optional<std::string_view> version = optional_string_member(*framework, "version");
  const std::optional<std::string_view> reviewed = optional_string_member(*review, "framework_version_reviewed");
  if (!version || !reviewed || *version == *reviewed) return;
  push_diagnostic(context, warning_at(context, "assurance.review-framework-version-stale",
                                      "mapping '" + site.id + "' framework version '" + std::string(*version) +
                                          "' differs from the reviewed version '" + std::string(*reviewed) +
                                          "'; the review has not accounted for this framework revision",
                                      site.path));
}

void check_review_schedule(ValidationContext& context, const json::Value& mapping, const MappingSite& site,
                           const std::string& today) {
  const json::Value* review = mapping.get("review");
  if (review == nullptr || !review->is_object()) return;
  const std::optional<CivilDate> now = parse_review_date(today);
  if (!now) return;
  std::optional<CivilDate> due;
  if (const std::optional<std::string_view> due_at = optional_string_member(*review, "review_due_at")) {
    due = parse_review_date(*due_at);
  } else {
    const std::optional<std::string_view> reviewed_at = optional_string_member(*review, "reviewed_at");
    const json::Value* interval = review->get("review_interval_days");
    const json::Number* number = interval ? interval->as_number() : nullptr;
    const std::optional<std::int64_t> days = number ? number->as_i64() : std::nullopt;
    if (!reviewed_at || !days) return;
    if (const std::optional<CivilDate> reviewed = parse_review_date(*reviewed_at)) due = add_days(*reviewed, *days);
  }
  if (!due) return;
  if (days_from_civil(due->year, due->month, due->day) >= days_from_civil(now->year, now->month, now->day)) return;
  char date[96];
  std::snprintf(date, sizeof date, "%lld-%02lld-%02lld", static_cast<long long>(due->year),
                static_cast<long long>(due->month), static_cast<long long>(due->day));
  push_diagnostic(
      context, warning_at(context, "assurance.review-overdue",
                          "mapping '" + site.id + "' control review is overdue (due " + date + ", today " + today + ")",
                          site.path));
}

void check_snapshot_drift(ValidationContext& context, const json::Value& mapping, const MappingSite& site,
                          const json::Value& snapshot, DigestResolver& digests) {
  if (!snapshot.is_object()) return;
  if (const std::optional<std::string_view> recorded = optional_string_member(snapshot, "mapping_digest")) {
    const std::string current = mapping_digest(mapping);
    if (*recorded != current) {
      push_diagnostic(
          context, warning_at(context, "assurance.review-mapping-drift",
                              "mapping '" + site.id + "' has changed since its last review snapshot (reviewed digest " +
                                  std::string(*recorded) + ", current digest " + current +
                                  "); re-review and take a fresh snapshot",
                              site.path));
    }
  }
  for (const json::Value* reference : json_array_items(snapshot, "references")) {
    const std::string category(string_member(*reference, "category"));
    const std::string kind(string_member(*reference, "kind"));
    const std::string ref(string_member(*reference, "ref"));
    const std::string recorded(string_member(*reference, "digest"));
    if (recorded == kDigestUnresolvable) continue;
    const std::string current = digests.current_reference_digest(category, kind, ref);
    if (current == recorded) continue;
    const std::string head = "mapping '" + site.id + "' " + category + " reference '" + ref + "' (" + kind + ") ";
    if (current == kDigestAbsent || current == kDigestUnresolvable) {
      push_diagnostic(context, warning_at(context, "assurance.review-reference-missing",
                                          head + "was reviewed but is now " + current, site.path));
    } else {
      push_diagnostic(context, warning_at(context, "assurance.review-reference-drift",
                                          head + "has changed since review (reviewed digest " + recorded +
                                              ", current digest " + current + ")",
                                          site.path));
    }
  }
}

// The declared documentation file's text, lowered, when it can be inspected:
// a regular file inside the root, at most the inspection limit, UTF-8
// without a zero byte. Anything else is passed over silently.
std::optional<std::string> inspectable_documentation(const ValidationContext& context, std::string_view path) {
  const std::optional<fs::path> resolved = repository::resolve_within_root(context.root(), path);
  if (!resolved) return std::nullopt;
  auto meta = platform::metadata(*resolved);
  if (!meta || meta->type != platform::FileType::File || meta->size > kInspectionLimitBytes) return std::nullopt;
  auto bytes = repository::read_repository_file(context.root(), *resolved, kInspectionLimitBytes);
  if (!bytes) return std::nullopt;
  const std::optional<std::string_view> text = artifact_text(*bytes);
  if (!text) return std::nullopt;
  return ascii_lowered(*text);
}

bool strong_wording(std::string_view lowered) {
  for (std::string_view phrase : {"certified", "fully compliant", "complies with", "meets all requirements"})
    if (lowered.find(phrase) != std::string_view::npos) return true;
  return false;
}

void check_documentation_claims(ValidationContext& context, const json::Value& mapping, const MappingSite& site) {
  const bool has_control = has_nonempty_array(mapping, "control_refs");
  const bool has_implementation = has_nonempty_array(mapping, "implementation_refs");
  const bool has_evidence = has_nonempty_array(mapping, "evidence_refs");
  const bool has_gaps = has_nonempty_array(mapping, "gaps");
  const json::Value* attestation = mapping.get("attestation");
  const bool has_attestation = attestation != nullptr && attestation->is_object();
  const bool weak = has_gaps || (!has_evidence && !has_attestation);

  for (const json::Value* documentation : json_array_items(mapping, "documentation_refs")) {
    const std::string_view basis = string_member(*documentation, "claim_basis");
    const std::string_view path = string_member(*documentation, "path");
    bool supported = true;
    if (basis == "control_reference")
      supported = has_control;
    else if (basis == "implementation_reference")
      supported = has_implementation;
    else if (basis == "evidence_reference")
      supported = has_evidence;
    else if (basis == "external_attestation_reference")
      supported = has_attestation;
    if (!supported) {
      push_diagnostic(context, error_at(context, "assurance.documentation-claim-basis-unsupported",
                                        "mapping '" + site.id + "' documentation '" + std::string(path) +
                                            "' declares claim_basis '" + std::string(basis) +
                                            "' but the mapping has no corresponding data to support it",
                                        site.path));
      continue;
    }
    if (!weak) continue;
    const std::optional<std::string> text = inspectable_documentation(context, path);
    if (!text || !strong_wording(*text)) continue;
    push_diagnostic(context,
                    warning_at(context, "assurance.documentation-claim-exceeds-support",
                               "mapping '" + site.id + "' documentation '" + std::string(path) +
                                   "' may claim stronger assurance than this record's evidence/attestation/gap "
                                   "state supports; this is an advisory heuristic over the declared documentation "
                                   "file only, not a legal or classification determination",
                               site.path));
  }
}

}  // namespace

std::optional<CivilDate> parse_review_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  const std::optional<std::int64_t> year = parse_signed_decimal(text.substr(0, 4));
  const std::optional<std::int64_t> month = parse_signed_decimal(text.substr(5, 2));
  const std::optional<std::int64_t> day = parse_signed_decimal(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  return CivilDate{*year, *month, *day};
}

std::optional<CivilDate> add_days(const CivilDate& date, std::int64_t days) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(days_from_civil(date.year, date.month, date.day), days, &sum)) return std::nullopt;
  if (sum > kCivilDayLimit || sum < -kCivilDayLimit) return std::nullopt;
  return civil_from_days(sum);
}

void check_assurance_reviews(ValidationContext& context) {
  if (context.records.assurance_mappings.empty()) return;
  const std::string today = context.today_or_now();
  DigestResolver digests(context);
  for (const repository::SourceRecord& record : context.records.assurance_mappings) {
    const json::Value* mapping = record.document();
    if (mapping == nullptr || !mapping->is_object()) continue;
    const std::string id(string_member(*mapping, "id"));
    const MappingSite site{id, record.path};
    check_framework_version(context, *mapping, site);
    check_review_schedule(context, *mapping, site, today);
    const json::Value* review = mapping->get("review");
    if (review != nullptr && review->is_object()) {
      if (const json::Value* snapshot = review->get("snapshot"))
        check_snapshot_drift(context, *mapping, site, *snapshot, digests);
    }
    check_documentation_claims(context, *mapping, site);
  }
}

}  // namespace vantorel::validation
