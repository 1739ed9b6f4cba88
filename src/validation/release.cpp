// Checks 1 to 5: refused governance surfaces, VERSION, RELEASE_LABEL, the
// README's release line and the AGENTS.md contracts.
#include <array>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "repository/paths.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

struct RefusedSurface {
  std::string_view path;
  std::string_view description;
};

// The array size is written out, so a new surface needs the count raised along with its entry.
constexpr std::array<RefusedSurface, 3> kRefusedSurfaces = {{
    {"governance/admission-policy.json", "WI050 admission/enforcement records"},
    {"governance/operator-authority.json", "WI050 operator authority records"},
    {"governance/repository-registration.json", "WI050 repository registration records"},
}};

constexpr std::array<std::string_view, 3> kAuditCompanions = {"README.md", "inventory.md", "alignment-report.md"};

// Metadata that cannot be had counts as no file, so callers see one answer for an absent path, a
// failed lookup and a path of another type.
bool regular_file_at(const fs::path& path) {
  auto meta = platform::metadata(path);
  return meta && meta->type == platform::FileType::File;
}

bool directory_at(const fs::path& path) {
  auto meta = platform::metadata(path);
  return meta && meta->type == platform::FileType::Directory;
}

// A null pointer gives the empty text, which lets callers pass the result of loaded_text without a
// test of their own.
std::string trimmed(const std::string* text) {
  return text ? std::string(json::trim_unicode(*text)) : std::string();
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Splits on '.' and checks each identifier; numeric pre-release identifiers
// may not carry a leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty identifier comes from a leading, doubled or trailing dot. For "rc." the second
    // round starts at the end of the text, finds no dot and gets an empty piece, so the text is
    // refused.
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // With the rule on, "01" is refused while "0" and "0a" pass: a single zero is a plain number,
    // and a letter makes the identifier alphanumeric. Build metadata is checked with the rule off,
    // so "001" is accepted there.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// Splits at the first dash, then at the first plus after it. "2.3.0-rc.1+build.5" gives the base
// "2.3.0", the pre-release "rc.1" and the build part "build.5". The build part is checked but not
// returned. Later dashes stay in the pre-release, as in "1.0.0-a-b", whose pre-release is "a-b".
std::optional<ReleaseLabel> parse_release_label(std::string_view label) {
  const std::size_t dash = label.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view base = label.substr(0, dash);
  const std::string_view rest = label.substr(dash + 1);
  const std::size_t plus = rest.find('+');
  // Without a plus the position is npos, and substr then takes the whole rest.
  const std::string_view prerelease = rest.substr(0, plus);
  if (!is_semantic_version(base) || prerelease.empty()) return std::nullopt;
  if (!valid_identifiers(prerelease, true)) return std::nullopt;
  // A plus with nothing after it is refused, because the empty build part fails as an empty
  // identifier.
  if (plus != std::string_view::npos && !valid_identifiers(rest.substr(plus + 1), false)) return std::nullopt;
  return ReleaseLabel{std::string(base), std::string(prerelease)};
}

// The presence of a regular file is enough for an error; its content is never looked at. A
// directory of the same name is passed over.
void check_governance_records(ValidationContext& context) {
  for (const RefusedSurface& surface : kRefusedSurfaces) {
    const fs::path file = layout_path(context, surface.path);
    if (!regular_file_at(file)) continue;
    push_diagnostic(context, error_at(context, "unsupported.semantic-surface",
                                      "unsupported Rust semantics: " + std::string(surface.description) +
                                          " are outside WI053",
                                      file));
  }
}

// A file the load's bound kept from being read is an error: nothing in it
// was judged, so the repository cannot be said to be valid (and a record
// cannot hide its own faults by growing past the bound).
void check_load_bound(ValidationContext& context) {
  // The messages below get their sizes by a right shift, which drops any remainder. These
  // assertions stop the build if a changed limit would make the printed number too small.
  static_assert(repository::kMaxLoadedBytes % (std::uint64_t{1} << 30) == 0, "the message names whole GiB");
  static_assert(repository::kFixedFileShare % (std::uint64_t{1} << 20) == 0, "the message names whole MiB");
  // Both messages are static, so they are built on the first call and reused for every file and
  // every later call.
  static const std::string listed = "not read: one load holds at most " +
                                    std::to_string(repository::kMaxLoadedBytes >> 30) +
                                    " GiB of such files and of what they parse to, and this file would pass it; "
                                    "nothing in it was checked";
  static const std::string fixed = "not read: a fixed file is read within " +
                                   std::to_string(repository::kFixedFileShare >> 20) +
                                   " MiB of its bytes and of what they parse to, and this one would pass it; "
                                   "nothing in it was checked";
  for (const fs::path& file : context.records.beyond_load_bound) {
    const bool fixed_file = repository::is_fixed_file(context.root(), file);
    push_diagnostic(context, error_at(context, "load.bound-met", fixed_file ? fixed : listed, file));
  }
}

// Three cases leave no text: one that could not be read is reported as such, an absent file is
// reported as missing, and any other presence ends without a finding here.
void check_version(ValidationContext& context) {
  const fs::path file = layout_path(context, "VERSION");
  const std::string* text = loaded_text(context, "VERSION");
  if (text == nullptr) {
    if (report_unreadable_text(context, "VERSION", "version.unreadable")) return;
    if (text_presence(context, file) == Presence::Absent)
      push_diagnostic(context, error_at(context, "version.missing", "missing VERSION file", file));
    return;
  }
  // Trimming lets the file end in a newline without failing the version test.
  const std::string version = trimmed(text);
  if (!is_semantic_version(version)) {
    push_diagnostic(context, error_at(context, "version.invalid",
                                      "VERSION '" + version + "' must be semantic (MAJOR.MINOR.PATCH)", file));
  }
}

// Judges the label's form first and its base against VERSION second, so a malformed label gets one
// error and no mismatch on top.
void check_release_label(ValidationContext& context) {
  const std::string* text = loaded_text(context, "RELEASE_LABEL");
  if (text == nullptr) {
    // The label is optional, but one that is there is judged or said unread.
    report_unreadable_text(context, "RELEASE_LABEL", "release-label.unreadable");
    return;
  }
  const fs::path file = layout_path(context, "RELEASE_LABEL");
  // Against a version the load's bound left unread, or that could not be
  // read, the label is not judged: the version's own error says why.
  if (text_presence(context, layout_path(context, "VERSION")) == Presence::Unread) return;
  if (context.records.why_unreadable(layout_path(context, "VERSION")) != nullptr) return;
  const std::string label = trimmed(text);
  // With no VERSION text this is empty. A well-formed label then still gets the mismatch error,
  // since its base cannot be empty.
  const std::string version = trimmed(loaded_text(context, "VERSION"));
  const std::optional<ReleaseLabel> parsed = parse_release_label(label);
  if (!parsed) {
    push_diagnostic(context, error_at(context, "release-label.invalid",
                                      "RELEASE_LABEL '" + label +
                                          "' must be a SemVer pre-release of VERSION "
                                          "(MAJOR.MINOR.PATCH-prerelease[+build], e.g. 2.3.0-rc.1)",
                                      file));
    return;
  }
  // Only the base is compared: "2.3.0-rc.1" fits VERSION "2.3.0", whatever its pre-release or
  // build part says.
  if (parsed->base != version) {
    push_diagnostic(context, error_at(context, "release-label.version-mismatch",
                                      "RELEASE_LABEL base '" + parsed->base + "' must equal VERSION '" + version + "'",
                                      file));
  }
}

// Works on the first "current release **" in the README. Without that phrase, or without the
// closing asterisks, there is nothing to compare and the check ends quietly. A version mismatch
// does not stop the link test that follows.
void check_release_surface(ValidationContext& context) {
  const std::string* readme = loaded_text(context, "README.md");
  const std::string* version_text = loaded_text(context, "VERSION");
  // A README that is there but could not be read may advertise any release.
  if (readme == nullptr) report_unreadable_text(context, "README.md", "release-surface.unreadable");
  if (readme == nullptr || version_text == nullptr) return;
  const fs::path file = layout_path(context, "README.md");
  const std::string_view text = *readme;

  constexpr std::string_view kReleaseLead = "current release **";
  const std::size_t lead = text.find(kReleaseLead);
  if (lead == std::string_view::npos) return;
  const std::size_t start = lead + kReleaseLead.size();
  const std::size_t close = text.find("**", start);
  if (close == std::string_view::npos) return;
  const std::string advertised(text.substr(start, close - start));
  const std::string version = trimmed(version_text);
  // The advertised text is compared exactly as it stands between the asterisks, while VERSION is
  // trimmed. A space inside the bold text is therefore a mismatch.
  if (advertised != version) {
    push_diagnostic(context, error_at(context, "release-surface.version-mismatch",
                                      "README advertises release '" + advertised + "' but VERSION is '" + version +
                                          "'; update the release line together with VERSION",
                                      file));
  }

  // The search for a link starts just past the closing asterisks and takes the first "](" in the
  // rest of the README, with no limit to the same line. From "](CHANGELOG.md#v2)" the link is
  // "CHANGELOG.md#v2".
  const std::string_view after = text.substr(close + 2);
  const std::size_t open = after.find("](");
  if (open == std::string_view::npos) return;
  const std::size_t end = after.find(')', open + 2);
  if (end == std::string_view::npos) return;
  const std::string_view link = after.substr(open + 2, end - (open + 2));
  // Web addresses and other schemes are never tested.
  if (link.find(':') != std::string_view::npos) return;
  // The fragment is cut off because it names a place within the file: "CHANGELOG.md#v2" is looked
  // up as "CHANGELOG.md". The error message still shows the whole link.
  const std::string_view target = link.substr(0, link.find('#'));
  // The target must be a regular file inside the repository: one reached only
  // by leaving the root (through "..", an absolute path or a link) counts as
  // missing, so the README cannot vouch for files elsewhere on the machine.
  // A NUL byte cannot be part of a file name: such a link names nothing.
  const std::optional<fs::path> resolved = target.find('\0') == std::string_view::npos
                                               ? repository::resolve_within_root(context.root(), target)
                                               : std::nullopt;
  if (!resolved || !regular_file_at(*resolved)) {
    push_diagnostic(context, error_at(context, "release-surface.link-missing",
                                      "release changelog link does not resolve: " + std::string(link), file));
  }
}

// Collects the directories of the registered contracts, not the files, so check_contracts matches
// a contract by its folder alone. An absent or unparsed registry gives an empty set, which makes
// every nested contract look unregistered unless the caller rules that case out.
std::set<fs::path> registered_contract_dirs(const ValidationContext& context) {
  std::set<fs::path> dirs;
  const std::optional<repository::SourceRecord>& registry = context.records.audit_registry;
  const json::Value* doc = registry ? registry->document() : nullptr;
  if (doc == nullptr) return dirs;
  for (const json::Value* scope : json_array_items(*doc, "scopes")) {
    const json::Value* contract = scope->get("contract");
    if (!contract || !contract->is_string()) continue;
    // The joined path is normalized before its parent is taken, since the set is later searched
    // with plain path equality and a different spelling of the same folder would not match.
    const fs::path normalized = repository::normalize_path(context.root() / fs::path(*contract->as_string()));
    fs::path parent = normalized.parent_path();
    dirs.insert(parent.empty() ? fs::path(".") : parent);
  }
  return dirs;
}

// The root contract must be among the loaded records. Nested ones must be registered, and where
// they have an _audit directory it must be complete.
void check_contracts(ValidationContext& context) {
  const fs::path root_contract = layout_path(context, "AGENTS.md");
  bool root_found = false;
  for (const repository::SourceRecord& contract : context.records.contracts)
    if (contract.path == root_contract) root_found = true;
  if (!root_found) {
    push_diagnostic(context, error_at(context, "contract.root-missing", "missing root AGENTS.md", context.root()));
  }

  const std::set<fs::path> registered = registered_contract_dirs(context);
  // Of a registry the load's bound left unread nothing is known: no contract
  // is said to be missing from it.
  const bool registry_unread = context.records.fixed_file_unread(types::RecordKind::AuditRegistry);
  for (const repository::SourceRecord& contract : context.records.contracts) {
    const fs::path dir = contract.path.parent_path();
    // Leaving here also skips the companion test, so an _audit directory beside the root contract
    // is not examined.
    if (dir == context.root()) continue;  // the root contract needs no registration
    if (!registry_unread && registered.count(dir) == 0) {
      push_diagnostic(context, error_at(context, "contract.unregistered",
                                        "nested contract is not registered in audits/registry.json", contract.path));
    }
    const fs::path audit = dir / "_audit";
    // The directory is optional; only once it exists must it hold all the companion files. An
    // unregistered contract gets this test too, as its error does not end the round.
    if (!directory_at(audit)) continue;
    for (std::string_view companion : kAuditCompanions) {
      // Each absent companion is its own error, placed on the contract rather than on the path
      // that is not there.
      if (regular_file_at(audit / fs::path(std::string(companion)))) continue;
      push_diagnostic(context, error_at(context, "contract.audit-companion-incomplete",
                                        "incomplete _audit companion, missing _audit/" + std::string(companion),
                                        contract.path));
    }
  }
}

}  // namespace vantorel::validation
