// Check 18: the adopter fleet "governance/adopters.json": its schema, unique
// adopter ids and remote identities, and every overlay file a vendored
// consumption lays over the upstream file: inside the repository, readable
// when loaded, and pinned by the digest of its LF-normalised bytes.
#include "digest/sha256.hpp"
#include "repository/paths.hpp"
#include "validation/checks.hpp"
#include "validation/record_rules.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// Judges the optional adopter fleet record and reports what it finds through push_diagnostic.
// check_adopters parses the record, runs the schema over it, compares ids and normalised remote
// identities across the whole fleet, and then walks the overlay entries of vendored consumptions.
// A finding in one step does not stop the next; only an absent record, a null document or a
// missing adopters array ends the check early. Overlay bytes come from context.records rather than
// from disk, so the records must be loaded beforehand.
bool all_unique(const std::vector<std::string>& texts) {
  std::set<std::string_view> seen;
  for (const std::string& text : texts)
    if (!seen.insert(text).second) return false;
  return true;
}

void check_overlay_file(ValidationContext& context, const json::Value& file, const fs::path& adopters_path) {
  const std::string overlay(string_member(file, "overlay_path"));
  // Resolving comes first, so a path leading out of the repository is reported and its content is
  // never looked up.
  const std::optional<fs::path> resolved = repository::resolve_within_root(context.root(), overlay);
  if (!resolved) {
    push_diagnostic(context, error_at(context, "adopters.overlay-path-escape",
                                      "vendored overlay path escapes the repository: " + overlay, adopters_path));
    return;
  }
  // The content as the loader read it, keyed by the same resolved path.
  const std::string* content = context.records.overlay_content(*resolved);
  // Null content has two cases: a path the records list as unread is passed over here without a
  // finding, and any other is reported as missing.
  if (content == nullptr) {
    if (!context.records.unread(*resolved)) {
      push_diagnostic(context, error_at(context, "adopters.overlay-missing",
                                        "vendored overlay is unreadable: " + overlay, adopters_path));
    }
    return;
  }
  // Both CRLF and LF checkouts of one overlay give the same digest, because line endings are
  // normalised before hashing. The comparison with the pin is exact text.
  if (digest::sha256_hex(normalize_line_endings(*content)) != string_member(file, "overlay_sha256")) {
    push_diagnostic(context, error_at(context, "adopters.overlay-checksum-mismatch",
                                      "vendored overlay checksum drift: " + overlay, adopters_path));
  }
}

}  // namespace

std::string remote_identity(const json::Value& adopter) {
  std::string identity(string_member(adopter, "repository"));
  // Lower-casing is ASCII only and runs before the suffix test, so "Team/Repo.GIT" and "team/repo"
  // both become "team/repo". One suffix at most is removed: "repo.git.git" becomes "repo.git".
  for (char& c : identity)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::string_view kGitSuffix = ".git";
  if (std::string_view(identity).ends_with(kGitSuffix)) identity.resize(identity.size() - kGitSuffix.size());
  return identity;
}

std::string normalize_line_endings(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A carriage return is dropped only directly before a line feed. A lone one, or one that ends
    // the input, is kept, so CR CR LF becomes CR LF.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

void check_adopters(ValidationContext& context) {
  const std::optional<repository::SourceRecord>& record = context.records.adopters;
  if (!record) return;  // the fleet record is optional
  const fs::path file = layout_path(context, "governance/adopters.json");
  const json::Value* doc =
      judged_document(context, *record, "adopters.unreadable", "governance/adopters.json is not valid JSON");
  if (doc == nullptr) return;
  validate_against_schema(context, *doc, "adopter-fleet.schema.json", file);

  const json::Value* adopters_value = doc->get("adopters");
  const json::Array* adopters = adopters_value ? adopters_value->as_array() : nullptr;
  if (adopters == nullptr) return;

  std::vector<std::string> ids;
  std::vector<std::string> identities;
  for (const json::Value& adopter : *adopters) {
    ids.emplace_back(string_member(adopter, "id"));
    identities.push_back(remote_identity(adopter));
  }
  // all_unique stops at the first repeat, so each list gives at most one finding, however many
  // adopters collide.
  if (!all_unique(ids))
    push_diagnostic(context, error_at(context, "adopters.duplicate-id", "adopter ids must be unique", file));
  if (!all_unique(identities)) {
    push_diagnostic(
        context, error_at(context, "adopters.duplicate-repository", "adopter remote identities must be unique", file));
  }

  for (const json::Value& adopter : *adopters) {
    const json::Value* consumption = adopter.get("consumption");
    if (consumption == nullptr || string_member(*consumption, "type") != "vendored") continue;
    const json::Value* files = consumption->get("files");
    if (files == nullptr || !files->is_array()) continue;
    for (const json::Value& entry : *files->as_array())
      if (string_member(entry, "mode") == "overlay") check_overlay_file(context, entry, file);
  }
}

}  // namespace vantorel::validation
