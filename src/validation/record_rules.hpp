// The small readers and rules behind the work-item, evidence-run,
// verification and adopter checks, exposed so that each can be tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "types/work_item.hpp"
#include "validation/context.hpp"

namespace vantorel::validation {

// An optional "+" or "-" followed by one or more ASCII digits, as a signed
// 64-bit integer; nothing for any other text or a value that does not fit.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// ---- Work items -------------------------------------------------------------

// Whether the item needs a preflight marker under the owners file's
// "preflight" member (`config`; any JSON value).
bool preflight_required(const types::WorkItem& item, const json::Value& config);

// The criterion id ("AC-1") at the start of a README line's bold text, or
// nothing when the text does not start with one.
std::optional<std::string_view> criterion_id_in_bold(std::string_view bold);

// The checkbox marks a README gives its criteria: id -> true for "[x]", false
// for "[ ]"; a later line for the same id replaces an earlier one.
std::vector<std::pair<std::string, bool>> readme_checkbox_marks(std::string_view readme);

// Checks the README's checkboxes of the item in `directory` against its
// criteria; findings go on `record_path`.
void check_readme_checkboxes(ValidationContext& context, const std::filesystem::path& directory,
                             const types::WorkItem& item, const std::filesystem::path& record_path);

// ---- Evidence runs ----------------------------------------------------------

// Seconds since 1970-01-01T00:00:00 UTC of "YYYY-MM-DDThh:mm:ss[.f](Z|+hh:mm|-hh:mm)";
// nothing when the text does not have that form.
std::optional<std::int64_t> parse_timestamp(std::string_view text);

// A run file's name up to its last "." (the whole name without one; the empty
// text for a name that is not UTF-8).
std::string evidence_run_stem(const std::filesystem::path& file);

// ---- Verification contract --------------------------------------------------

// The text between double quotes with backslash escapes for quotes,
// backslashes, control and invisible characters ("\u{7f}").
std::string quoted_form(std::string_view text);

// Whether a step's working directory stays inside the repository: judged as
// text the same way on every platform ("/" and "\" separate, a leading
// separator or a drive prefix is refused, ".." may not climb above the root),
// then resolved against the root so a link leading out is refused too.
bool cwd_within_repository(const ValidationContext& context, std::string_view cwd);

// The cross-field rules of a verification contract, each an error on
// `contract_path`, added to the context as it is found.
void check_verification_profiles(ValidationContext& context, const json::Value& contract,
                                 const std::filesystem::path& contract_path);

// ---- Adopter fleet ----------------------------------------------------------

// An adopter's `repository` lowered (ASCII) with one trailing ".git" removed.
std::string remote_identity(const json::Value& adopter);
// Every CR LF pair of `bytes` as a single LF; a lone CR stays.
std::string normalize_line_endings(std::string_view bytes);

}  // namespace vantorel::validation
