// Check 16: the verification contract "governance/verification.json". The
// engine never runs its steps; it checks that the default profile exists, that
// complete coverage names its platforms, that step ids are unique within a
// profile, that working directories stay inside the repository and that
// commands use only the known placeholders.
#include <array>
#include <cstdio>

#include "json/text.hpp"
#include "repository/paths.hpp"
#include "repository/source_record.hpp"
#include "types/finding_bounds.hpp"
#include "validation/checks.hpp"
#include "validation/record_rules.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kKnownPlaceholders = {"{python}", "{vantorel}", "{root}"};

// Characters a reader could not see or that would reshape the message.
bool shown_as_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string quoted_form(std::string_view text) {
  // Texts from a parsed JSON document are valid UTF-8; anything else is
  // repaired first so that decoding cannot run past the end.
  const std::string repaired = json::is_valid_utf8(text) ? std::string() : json::utf8_lossy(text);
  if (!repaired.empty()) text = repaired;
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = json::next_code_point(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (shown_as_escape(c)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

bool cwd_within_repository(const ValidationContext& context, std::string_view cwd) {
  // Judged as text on every platform so a contract means the same everywhere:
  // a drive prefix or a root is refused before any component.
  if (cwd.size() >= 2 && is_ascii_letter(cwd[0]) && cwd[1] == ':') return false;
  if (!cwd.empty() && is_separator(cwd[0])) return false;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= cwd.size()) {
    std::size_t end = start;
    while (end < cwd.size() && !is_separator(cwd[end])) ++end;
    const std::string_view component = cwd.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  // A directory inside the repository may be a link leading out of it.
  return repository::resolve_within_root(context.root(), cwd).has_value();
}

void check_verification_profiles(ValidationContext& context, const json::Value& contract,
                                 const fs::path& contract_path) {
  const json::Value* profiles_value = contract.get("profiles");
  const json::Object* profiles = profiles_value ? profiles_value->as_object() : nullptr;
  if (profiles == nullptr) return;
  // Each goes through the door as it is found: a profile of a million steps
  // makes a million findings, of which an answer lists a few.
  auto error = [&](std::string_view code, std::string message) {
    push_diagnostic(context, error_at(context, std::string(code), std::move(message), contract_path));
  };

  if (const json::Value* name = contract.get("default_profile"); name && name->is_string()) {
    if (!profiles->contains(*name->as_string())) {
      error("verification.default-profile-missing",
            "default_profile " + quoted_form(*name->as_string()) + " does not name a declared verification profile");
    }
  }

  for (const json::Member& member : *profiles) {
    const std::string profile_name = quoted_form(member.key);
    const json::Value& profile = member.value;
    if (string_member(profile, "coverage") == "complete") {
      const json::Value* platforms = profile.get("required_platforms");
      if (platforms == nullptr || !platforms->is_array() || platforms->as_array()->empty()) {
        error("verification.complete-coverage-missing-required-platforms",
              "profile " + profile_name +
                  " declares coverage 'complete' but does not declare required_platforms; a complete profile must "
                  "state which platforms are required for the contract to be honestly satisfied");
      }
    }
    const json::Value* steps = profile.get("steps");
    if (steps == nullptr || !steps->is_array()) continue;
    std::set<std::string, std::less<>> step_ids;
    for (const json::Value& step : *steps->as_array()) {
      if (!step.is_object()) continue;
      const std::string_view id = string_member(step, "id");
      const std::string step_name = quoted_form(id);
      if (!step_ids.emplace(id).second) {
        error("verification.step-duplicate", "profile " + profile_name + " contains duplicate step id " + step_name);
      }
      const json::Value* cwd_value = step.get("cwd");
      const std::string_view cwd =
          cwd_value && cwd_value->is_string() ? std::string_view(*cwd_value->as_string()) : ".";
      if (!cwd_within_repository(context, cwd)) {
        error("verification.cwd-escape", "profile " + profile_name + " step " + step_name +
                                             " cwd must stay inside the repository: " + quoted_form(cwd));
      }
      const json::Value* argv = step.get("argv");
      if (argv == nullptr || !argv->is_array()) continue;
      for (const json::Value& element : *argv->as_array()) {
        const std::string* text = element.as_string();
        if (text == nullptr || text->empty() || text->front() != '{' || text->back() != '}') continue;
        if (std::find(kKnownPlaceholders.begin(), kKnownPlaceholders.end(), *text) != kKnownPlaceholders.end())
          continue;
        error("verification.placeholder-unknown",
              "profile " + profile_name + " step " + step_name + " uses unknown placeholder " + quoted_form(*text));
      }
    }
  }
}

void check_verification_contract(ValidationContext& context) {
  // The contract is optional: an absent one gives nothing. One that is there
  // is judged, and what keeps it from being judged (a byte that is not
  // UTF-8, a size past the read limit, a read that fails) is an error: a
  // contract cannot hide its faults behind one bad byte.
  const std::optional<repository::SourceRecord>& record = context.records.verification;
  if (!record) return;
  const json::Value* contract = record->document();
  if (contract == nullptr) {
    judged_document(context, *record, "verification.json-invalid",
                    "verification contract is not valid JSON: " + record->json.error());
    return;
  }
  validate_against_schema(context, *contract, "verification-profile.schema.json", record->path);
  check_verification_profiles(context, *contract, record->path);
}

}  // namespace vantorel::validation
