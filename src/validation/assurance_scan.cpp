// Scanners of assurance evidence text. Each is linear in its input: the
// keyword search restarts just after a rejected occurrence, and the digit
// runs never re-read a consumed byte.
#include "validation/assurance_scan.hpp"

#include <array>
#include <cstring>
#include <span>

#include "json/text.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace {

// Begin lines of PKCS#8, PKCS#1 RSA and OpenSSH private keys, as their
// formats write them.
constexpr std::array<std::string_view, 3> kPrivateKeyMarkers{
    "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN RSA PRIVATE KEY-----",
    "-----BEGIN OPENSSH PRIVATE KEY-----",
};
constexpr std::array<std::string_view, 4> kSecretKeywords{"password", "secret", "api_key", "access_token"};
constexpr std::array<std::string_view, 8> kIdentityLabels{
    "patient_id",          "medical_record_number", "mrn", "passport_number", "social_security_number", "ssn",
    "bank_account_number", "routing_number",
};
constexpr std::array<std::string_view, 4> kSecretQueryNames{"token", "api_key", "password", "secret"};

bool is_word_byte(char c) { return is_ascii_digit(c) || is_ascii_letter(c) || c == '_'; }
// The length of the white-space character at `at`, or 0. The text is valid
// UTF-8 (artifact_text made sure), so decoding cannot run off its end.
std::size_t whitespace_length(std::string_view text, std::size_t at) {
  std::size_t next = at;
  const char32_t c = json::next_code_point(text, next);
  return json::is_unicode_whitespace(c) ? next - at : 0;
}

// The first occurrence of `needle` at or after `from`. The C library's
// search skips ahead where a plain find would compare at every byte of a
// text made of the needle's first letter.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  const void* found = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data());
}

bool any_keyword_assigned(std::string_view text, std::span<const std::string_view> keywords) {
  const std::string lowered = ascii_lowered(text);
  for (std::string_view keyword : keywords)
    if (keyword_assignment_present(lowered, keyword)) return true;
  return false;
}

}  // namespace

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string_view> artifact_text(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos || !json::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string_view> private_key_marker(std::string_view text) {
  for (std::string_view marker : kPrivateKeyMarkers)
    if (find_bytes(text, marker, 0) != std::string_view::npos) return marker;
  return std::nullopt;
}

bool keyword_assignment_present(std::string_view lowered, std::string_view keyword) {
  if (keyword.empty()) return false;
  std::size_t search = 0;
  while (search < lowered.size()) {
    const std::size_t at = find_bytes(lowered, keyword, search);
    if (at == std::string_view::npos) return false;
    const bool boundary = at == 0 || !is_word_byte(lowered[at - 1]);
    if (boundary) {
      std::size_t p = at + keyword.size();
      while (p < lowered.size() && (lowered[p] == ' ' || lowered[p] == '\t')) ++p;
      if (p < lowered.size() && (lowered[p] == '=' || lowered[p] == ':')) {
        while (p < lowered.size() && (lowered[p] == '=' || lowered[p] == ':')) ++p;
        while (p < lowered.size()) {
          const std::size_t n = whitespace_length(lowered, p);
          if (n == 0) break;
          p += n;
        }
        if (p < lowered.size()) return true;
      }
    }
    search = at + keyword.size();
  }
  return false;
}

bool secret_assignment_present(std::string_view text) { return any_keyword_assigned(text, kSecretKeywords); }
bool identity_label_present(std::string_view text) { return any_keyword_assigned(text, kIdentityLabels); }

bool luhn_valid(std::string_view digits) {
  int sum = 0;
  bool doubled = false;
  for (std::size_t i = digits.size(); i-- > 0;) {
    int d = digits[i] - '0';
    if (doubled) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

bool cardholder_number_present(std::string_view text) {
  std::size_t p = 0;
  char digits[20];
  while (p < text.size()) {
    if (!is_ascii_digit(text[p])) {
      ++p;
      continue;
    }
    std::size_t count = 0;
    while (p < text.size()) {
      const char c = text[p];
      if (is_ascii_digit(c)) {
        digits[count++] = c;
        ++p;
        if (count == 20) break;
      } else if (c == ' ' || c == '-') {
        ++p;
      } else {
        break;
      }
    }
    if (count >= 13 && count <= 19 && luhn_valid(std::string_view(digits, count))) return true;
  }
  return false;
}

bool url_userinfo_credentials(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = uri.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  return authority.substr(0, at).find(':') != std::string_view::npos;
}

bool query_param_is_secret(std::string_view pair) {
  const std::size_t eq = pair.find('=');
  const std::string_view name = pair.substr(0, eq);
  const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
  if (value.empty()) return false;
  const std::string lowered = ascii_lowered(name);
  for (std::string_view secret : kSecretQueryNames)
    if (lowered == secret) return true;
  return false;
}

bool url_secret_query_param(std::string_view uri) {
  const std::size_t question = uri.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = uri.substr(question + 1);
  query = query.substr(0, query.find('#'));
  for (;;) {
    const std::size_t amp = query.find('&');
    if (query_param_is_secret(query.substr(0, amp))) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

std::vector<types::Diagnostic> scan_evidence_content(std::string_view text, std::string_view mapping_id) {
  using types::Diagnostic;
  const std::string mapping = "mapping '" + std::string(mapping_id) + "' evidence artifact ";
  std::vector<Diagnostic> out;
  if (std::optional<std::string_view> marker = private_key_marker(text)) {
    out.push_back(Diagnostic::error("assurance.evidence-private-key-material",
                                    mapping + "contains a private-key marker ('" + std::string(*marker) +
                                        "'); private-key material must never be committed as evidence"));
  }
  if (secret_assignment_present(text)) {
    out.push_back(Diagnostic::warning(
        "assurance.evidence-secret-like-content",
        mapping + "contains a secret-assignment-shaped pattern (e.g. password=/secret=/api_key=/access_token=); "
                  "potential secret/credential material, not a confirmed classification"));
  }
  if (cardholder_number_present(text)) {
    out.push_back(Diagnostic::warning(
        "assurance.evidence-cardholder-shaped-content",
        mapping + "contains a Luhn-valid, 13-19 digit sequence shaped like a primary account number; potential "
                  "cardholder-data-shaped evidence, not a confirmed PCI scope determination"));
  }
  if (identity_label_present(text)) {
    out.push_back(Diagnostic::warning(
        "assurance.evidence-restricted-identity-shaped-content",
        mapping + "contains a high-signal health/identity/financial label (e.g. "
                  "patient_id/ssn/passport_number/bank_account_number); potential restricted health/identity "
                  "evidence, not a confirmed classification"));
  }
  return out;
}

}  // namespace vantorel::validation
