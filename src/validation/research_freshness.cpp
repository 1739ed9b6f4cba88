// Research claim freshness: the policy document, the verification window of
// at most 30 days, the deadline against today, and a register that covers
// exactly the Markdown documents directly under "research/".
#include <algorithm>
#include <set>

#include "repository/paths.hpp"
#include "validation/research.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// Checks that the research claims were verified recently enough and that their register names the
// research documents exactly. check_claim_freshness turns the dates into day numbers and compares
// them as integers, then compares the registered paths with those research_markdown_files finds
// among the loaded texts. Findings add up across the policy, date and coverage checks; only a
// malformed `claim_freshness` or `documents` member ends the check early.
constexpr std::int64_t kWindowDays = 30;

// Day counts make the window plain addition across month ends: 2024-02-20 plus 30 days is
// 2024-03-21, leap day included.
std::optional<std::int64_t> day_number(std::string_view text) {
  const std::optional<CivilDate> date = parse_iso_date(text);
  if (!date) return std::nullopt;
  return days_from_civil(date->year, date->month, date->day);
}

// A set iterates in sorted order, so the message reads the same on each run for the same items.
std::string joined_parts(std::string_view label, const std::set<std::string>& items) {
  std::string out(label);
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out += ", ";
    out += item;
    first = false;
  }
  return out;
}

}  // namespace

std::optional<CivilDate> parse_iso_date(std::string_view text) {
  // The fixed offsets below rely on this test, as they index the text and subtract '0' without
  // checks of their own.
  if (!is_iso_date(text)) return std::nullopt;
  // For "2024-03-09" the three calls read 2024, 3 and 9, stepping over the dashes at offsets 4 and
  // 7.
  const auto number = [&](std::size_t at, std::size_t length) {
    std::int64_t value = 0;
    for (std::size_t k = at; k < at + length; ++k) value = value * 10 + (text[k] - '0');
    return value;
  };
  return CivilDate{number(0, 4), number(5, 2), number(8, 2)};
}

std::vector<std::string> research_markdown_files(const repository::GovernanceRecords& records,
                                                 const repository::RepositoryHandle& handle) {
  // Paths order component by component, so everything below research/ is one
  // contiguous run of the map's keys.
  const fs::path directory = handle.root() / "research";
  std::vector<std::string> out;
  for (auto it = records.texts.lower_bound(directory); it != records.texts.end(); ++it) {
    const fs::path& path = it->first;
    if (!repository::is_within(path, directory)) break;
    // A file in a deeper folder is skipped and does not stop the loop, because files directly
    // under research/ can still follow it in key order.
    if (path.parent_path() != directory || path.extension() != ".md") continue;
    out.push_back(repository::display_path(handle.root(), path));
  }
  // The map orders by path component, which can differ from the byte order of the display texts,
  // so they are sorted again; unique also needs equal texts side by side.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void check_claim_freshness(ResearchTrace& trace, std::string_view today) {
  const json::Value* freshness = trace.metadata.get("claim_freshness");
  if (freshness == nullptr || !freshness->is_object()) {
    trace.metadata_error("research.freshness-invalid", "metadata field 'claim_freshness' must be an object");
    return;
  }

  const std::string_view policy = string_member(*freshness, "policy");
  // An empty policy is simply missing; research_path_exists is not asked.
  if (policy.empty() || !research_path_exists(trace, policy)) {
    trace.metadata_error("research.freshness-policy-missing",
                         "research claim freshness policy must name an existing file");
  }

  const std::string_view review_text = string_member(*freshness, "review_by");
  const std::optional<std::int64_t> verified = day_number(string_member(*freshness, "verified_on"));
  if (!verified)
    trace.metadata_error("research.freshness-date-invalid", "claim_freshness.verified_on must be an ISO date");
  const std::optional<std::int64_t> review = day_number(review_text);
  if (!review) trace.metadata_error("research.freshness-date-invalid", "claim_freshness.review_by must be an ISO date");
  // The comparisons need both dates. When one is unreadable, its own finding stands and the others
  // are not guessed at.
  if (verified && review) {
    // The three tests are independent, so a deadline before its verification date can also be
    // reported as expired.
    if (*review < *verified)
      trace.metadata_error("research.freshness-order-invalid",
                           "research claim review deadline precedes its verification date");
    // Exactly 30 days passes: verified on 2024-05-01, a deadline of 2024-05-31 is accepted and
    // 2024-06-01 is not.
    if (*review > *verified + kWindowDays)
      trace.metadata_error("research.freshness-window-exceeded",
                           "research claim review deadline exceeds the 30-day policy maximum");
    // The review day itself is not expired; an unreadable today skips the test.
    if (const std::optional<std::int64_t> now = day_number(today); now && *review < *now)
      trace.metadata_error("research.freshness-expired",
                           "research claim freshness expired on " + std::string(review_text) +
                               "; re-verify the registered documents and advance the contract");
  }

  const json::Value* documents_member = freshness->get("documents");
  const json::Array* documents = documents_member ? documents_member->as_array() : nullptr;
  // An absent or non-array member gives false, which guards the dereferences below. An empty list
  // gives true and goes on, so the research files then show up as missing.
  const bool all_strings = documents && std::all_of(documents->begin(), documents->end(),
                                                    [](const json::Value& v) { return v.is_string(); });
  if (!all_strings) {
    trace.metadata_error("research.freshness-documents-invalid", "claim_freshness.documents must be a list of paths");
    return;
  }
  std::set<std::string> registered;
  for (const json::Value& document : *documents) registered.insert(*document.as_string());
  // The set drops repeats, so the sizes differ exactly when some text occurs twice. Coverage is
  // still checked, on the set without repeats.
  if (registered.size() != documents->size())
    trace.metadata_error("research.freshness-documents-duplicate",
                         "claim_freshness.documents must not contain duplicates");

  const std::vector<std::string> files_list = research_markdown_files(trace.records, trace.handle);
  const std::set<std::string> files(files_list.begin(), files_list.end());
  std::set<std::string> missing, unexpected;
  // set_difference needs both ranges in the same order, which the two sets supply. Paths compare
  // as text, so another spelling of a registered file counts as one missing and one unexpected
  // path.
  std::set_difference(files.begin(), files.end(), registered.begin(), registered.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(registered.begin(), registered.end(), files.begin(), files.end(),
                      std::inserter(unexpected, unexpected.end()));
  // Both directions share one finding, as in "missing research/a.md; unexpected research/b.md".
  std::vector<std::string> parts;
  if (!missing.empty()) parts.push_back(joined_parts("missing ", missing));
  if (!unexpected.empty()) parts.push_back(joined_parts("unexpected ", unexpected));
  if (!parts.empty())
    trace.metadata_error("research.freshness-coverage-incomplete",
                         "research claim freshness coverage is incomplete: " + join_texts(parts, "; "));
}

}  // namespace vantorel::validation
