// The byte-level scanners that look into assurance evidence: signs of
// private keys, secrets, card numbers and identity labels in artifact text,
// and of credentials in external reference URIs. Pure functions of text; they
// never report what they matched, only that something matched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/diagnostic.hpp"

namespace vantorel::validation {

// The largest artifact or documentation file that is looked into.
inline constexpr std::uint64_t kInspectionLimitBytes = 262144;

// The bytes as text; nothing when they hold a zero byte or are not UTF-8.
std::optional<std::string_view> artifact_text(std::string_view bytes);

// The first private-key begin line, in its fixed list order, found in `text`.
std::optional<std::string_view> private_key_marker(std::string_view text);
bool secret_assignment_present(std::string_view text);
bool cardholder_number_present(std::string_view text);
bool identity_label_present(std::string_view text);

// `keyword` followed by an assignment in `lowered` (text already ASCII-lowered).
bool keyword_assignment_present(std::string_view lowered, std::string_view keyword);
// The Luhn check of a list of ASCII digits.
bool luhn_valid(std::string_view digits);

bool url_userinfo_credentials(std::string_view uri);
bool url_secret_query_param(std::string_view uri);
bool query_param_is_secret(std::string_view pair);

// The findings of the four scanners over one artifact's text, in scanner
// order, without paths. Messages name the mapping and, for a key, the marker
// line; never the matched content.
std::vector<types::Diagnostic> scan_evidence_content(std::string_view text, std::string_view mapping_id);

// ASCII letters lowered, every other byte unchanged.
std::string ascii_lowered(std::string_view text);

}  // namespace vantorel::validation
