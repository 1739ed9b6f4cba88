// Checks 4 to 9: acceptance criteria, audit findings, contracts, frozen
// surfaces, provenance and related work. They read only the loaded records and
// the root; none touches the file system or the graph.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "analysis/analysis.hpp"
#include "analysis/message_text.hpp"
#include "types/glob.hpp"

namespace vantorel::analysis {

namespace {

namespace fs = std::filesystem;
using types::RecordRef;

// A string member of a JSON object, or null.
const std::string* string_member(const json::Value& value, std::string_view key) {
  // A member that is absent and one that is not a string both come back as null, so a caller that
  // must tell them apart has to use `get` itself, as the scope lookup below does.
  const json::Value* member = value.get(key);
  return member ? member->as_string() : nullptr;
}

using Components = std::vector<std::string>;

// Appends the "/"-separated components of `text` to `out`, resolving "." and
// ".." lexically (nothing is read). ".." at the top of an absolute path stays
// there, as it does on disk.
void append_resolved(Components& out, std::string_view text) {
  std::size_t start = 0;
  // `<=` rather than `<` gives the text after the last slash its own pass, even when it is empty.
  // For "a/b" the passes start at 0 and 2, then start becomes 4 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      // `out` may already hold the root's components, so ".." can climb out of the root here;
      // candidate_target checks for that afterwards.
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      // Leading, doubled and trailing slashes give empty parts, which are dropped: "/a//b/" and
      // "/a/b" both become [a, b].
      out.emplace_back(part);
    }
    start = end + 1;
  }
}

// generic_string() separates with "/" on every platform, the one separator append_resolved splits
// on. The leading slash leaves no trace in the result, so the path must already be absolute for
// comparisons to mean anything.
Components absolute_components(const fs::path& absolute) {
  Components out;
  append_resolved(out, absolute.generic_string());
  return out;
}

// Comparing whole components keeps "/r/src" from being a prefix of "/r/src2". The size test must
// come first, because this form of std::equal would otherwise read past the end of `whole`.
bool has_prefix(const Components& whole, const Components& prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Where a candidate path lands below the root, as absolute components: the
// path is joined to the root (an absolute path replaces it) and "." and ".."
// are resolved. Nothing when it lands outside the root, so that "../x" or
// "src/../../x" never falls under a contract by the letters of its prefix.
std::optional<Components> candidate_target(const Components& root, std::string_view path) {
  Components target;
  if (path.empty() || path.front() != '/') target = root;
  append_resolved(target, path);
  // The test runs on the resolved result, not on each step. With root [r], "src/../../x" goes
  // through [r, src], [r] and [] to [x] and is refused, while "../r/a" leaves and comes back as
  // [r, a] and is accepted.
  if (!has_prefix(target, root)) return std::nullopt;
  return target;
}

}  // namespace

void analyze_criteria(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings) {
  for (const ParsedWorkItem& p : context.work_items) {
    // Without a candidate id the criteria of every loaded work item are checked; with one, only
    // those of the item that has it, and none when no item does.
    if (query.candidate_id && *query.candidate_id != p.item.id) continue;
    for (const types::AcceptanceCriterion& criterion : p.item.acceptance_criteria) {
      // Only two cases report: pending, and satisfied with an empty evidence list. A criterion in
      // any other state passes silently.
      if (criterion.state == "pending") {
        findings.add(constraint_finding(AnalysisKind::Evidence, "criteria.pending",
                                        quoted("acceptance criterion ", criterion.id, " is pending"), {p.reference()},
                                        "satisfy or explicitly waive the criterion with evidence"));
      } else if (criterion.state == "satisfied" && criterion.evidence.empty()) {
        findings.add(constraint_finding(AnalysisKind::Evidence, "criteria.evidence-missing",
                                        quoted("satisfied criterion ", criterion.id, " has no evidence"),
                                        {p.reference()}, "link a concrete evidence run"));
      }
    }
  }
}

void analyze_audit_findings(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings) {
  // These are views into the query's own strings, so nothing is copied and the query must outlive
  // the loop.
  std::vector<std::string_view> scopes;
  if (query.owner_scope) scopes.push_back(*query.owner_scope);
  for (const std::string& s : query.affected_scopes) scopes.push_back(s);

  for (const repository::SourceRecord& record : context.repository.records().audit_findings) {
    const json::Value* document = record.document();
    if (document == nullptr) continue;
    const std::string* state = string_member(*document, "state");
    // A missing or non-string state counts as unresolved, so only an exact "resolved" or "closed"
    // silences a finding.
    if (state && (*state == "resolved" || *state == "closed")) continue;
    // A "scope" key decides even when its value is not a text: "path" is
    // consulted only when there is no "scope" at all.
    const json::Value* scope_value = document->get("scope");
    if (scope_value == nullptr) scope_value = document->get("path");
    const std::string* scope_text = scope_value ? scope_value->as_string() : nullptr;
    const std::string_view scope = scope_text ? std::string_view(*scope_text) : std::string_view();

    // With no scopes in the query every unresolved finding is relevant. Otherwise a query scope
    // covers itself and what lies below it: "src/io" covers "src/io/file" but neither "src/iox"
    // nor its parent "src". The size test also keeps the index into `scope` in range.
    const bool relevant = scopes.empty() || std::any_of(scopes.begin(), scopes.end(), [&](std::string_view s) {
                            return scope == s ||
                                   (scope.size() > s.size() && scope.starts_with(s) && scope[s.size()] == '/');
                          });
    if (!relevant) continue;
    findings.add(constraint_finding(
        AnalysisKind::Finding, "finding.unresolved",
        quoted("unresolved audit finding ", record.reference.id, " is relevant to the candidate scope"),
        {record.reference}, "resolve or explicitly account for the finding before completion"));
  }
}

void analyze_contracts(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings) {
  const auto& contracts = context.repository.records().contracts;
  if (query.candidate_paths.empty() || contracts.empty()) return;
  // The root and the contract directories are split once, before the loops, since each candidate
  // path is compared with every contract.
  const Components root = absolute_components(context.repository.repository().root());
  std::vector<Components> directories;
  directories.reserve(contracts.size());
  // directories[i] belongs to contracts[i]; the loop below relies on the two keeping the same
  // order and length.
  for (const repository::SourceRecord& contract : contracts)
    directories.push_back(absolute_components(contract.path.parent_path()));

  for (const std::string& path : query.candidate_paths) {
    const std::optional<Components> target = candidate_target(root, path);
    if (!target) continue;
    for (std::size_t i = 0; i < contracts.size(); ++i) {
      // A contract governs the directory it lies in and everything beneath. With root /r, a
      // contract in /r/src applies to "src/a.cpp", which resolves to [r, src, a.cpp]. Contracts in
      // nested directories each add their own finding.
      if (!has_prefix(*target, directories[i])) continue;
      findings.add(fact_finding(
          AnalysisKind::Contract, "contract.applicable",
          message_of({"contract '", contracts[i].reference.path, "' applies to candidate path '", path, "'"}),
          {contracts[i].reference}));
    }
  }
}

void analyze_frozen_surfaces(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings) {
  const auto& frozen = context.repository.records().frozen_surface;
  if (!frozen) return;
  const json::Value* document = frozen->document();
  if (document == nullptr) return;
  const json::Value* protected_value = document->get("protected");
  const json::Array* entries = protected_value ? protected_value->as_array() : nullptr;
  // Without an array under "protected" there is nothing to match against, and the check ends with
  // no finding.
  if (entries == nullptr) return;

  for (const std::string& path : query.candidate_paths) {
    for (const json::Value& entry : *entries) {
      const std::string* glob_text = string_member(entry, "glob");
      const std::string_view glob = glob_text ? std::string_view(*glob_text) : std::string_view();
      // Matching goes on after a hit, so a path that falls under two globs gets two findings, each
      // with its own entry's reason.
      if (!types::glob_matches(glob, path)) continue;
      const std::string* reason = string_member(entry, "reason");
      findings.add(constraint_finding(
          AnalysisKind::FrozenSurface, "frozen.intersection",
          message_of({"candidate path '", path, "' intersects frozen surface '", glob, "': ",
                      reason ? std::string_view(*reason) : std::string_view("protected path")}),
          {frozen->reference}, "obtain governed operator approval before apply"));
    }
  }
}

void analyze_provenance(const AnalysisContext& /*context*/, const AnalysisQuery& query, Findings& findings) {
  if (!query.status || *query.status != "completed") return;
  // An absent provenance is taken as "concrete", so a completed candidate that doesn't state one
  // gets only the fact below, not the constraint.
  const std::string_view provenance = query.provenance ? std::string_view(*query.provenance) : "concrete";
  if (provenance != "concrete") {
    findings.add(constraint_finding(AnalysisKind::Provenance, "provenance.completed",
                                    "completed work must use concrete provenance", {candidate_reference(query)},
                                    "ratchet provenance before completing the work item"));
  }
  // Added for every completed candidate, whether or not the constraint above was.
  findings.add(fact_finding(AnalysisKind::Provenance, "provenance.completion",
                            "completion requires post-state validation and complete evidence",
                            {candidate_reference(query)}));
}

void analyze_related_work(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings) {
  if (query.affected_scopes.empty()) return;
  // The set holds views of the query's strings, which must stay unchanged while it is in use.
  // Scopes match here only when equal; unlike in the audit check, a parent scope does not cover
  // its children.
  const std::unordered_set<std::string_view> scopes(query.affected_scopes.begin(), query.affected_scopes.end());
  for (const ParsedWorkItem& p : context.work_items) {
    // The owner scope or any one affected scope is enough, and an item sharing several scopes
    // still yields a single finding.
    const bool related = scopes.contains(p.item.owner_scope) ||
                         std::any_of(p.item.affected_scopes.begin(), p.item.affected_scopes.end(),
                                     [&](const std::string& s) { return scopes.contains(s); });
    if (!related) continue;
    // Filled in by hand because the two finding helpers make only facts and constraints, and
    // neither sets `related_records`, which a suggestion must carry.
    AnalysisFinding f;
    f.kind = AnalysisKind::RelatedWork;
    f.classification = FindingClassification::Suggestion;
    f.code = "related.explicit-scope";
    f.message = quoted("work item ", p.item.id, " is structurally related through an explicit scope");
    f.basis = {p.reference()};
    f.related_records = {p.item.id};
    findings.add(std::move(f));
  }
}

}  // namespace vantorel::analysis
