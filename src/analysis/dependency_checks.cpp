// Checks 1 to 3: the next free work-item id, scopes, and dependencies.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "analysis/analysis.hpp"
#include "analysis/message_text.hpp"

namespace vantorel::analysis {

namespace {

using types::RecordRef;
using types::WorkItem;

// An id read as a work-item number: an optional "+" then one or more ASCII
// digits, nothing else, within 64 bits. "012" is 12.
std::optional<std::uint64_t> work_number(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string padded_number(std::uint64_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%03llu", static_cast<unsigned long long>(n));
  return buffer;
}

// The owner scope followed by the affected scopes, in request order,
// duplicates kept; empty when the query has no owner scope.
std::vector<std::string_view> candidate_scopes(const AnalysisQuery& query) {
  std::vector<std::string_view> scopes;
  if (!query.owner_scope) return scopes;
  scopes.push_back(*query.owner_scope);
  for (const std::string& s : query.affected_scopes) scopes.push_back(s);
  return scopes;
}

bool is_non_terminal_status(std::string_view status) {
  return status == "proposed" || status == "active" || status == "blocked";
}

bool meets_scopes(const WorkItem& item, const std::unordered_set<std::string_view>& scopes) {
  if (scopes.contains(item.owner_scope)) return true;
  return std::any_of(item.affected_scopes.begin(), item.affected_scopes.end(),
                     [&](const std::string& s) { return scopes.contains(s); });
}

// The first parsed item of each id, looked up in constant time.
std::unordered_map<std::string_view, const ParsedWorkItem*> first_item_by_id(const std::vector<ParsedWorkItem>& items) {
  std::unordered_map<std::string_view, const ParsedWorkItem*> index;
  index.reserve(items.size());
  for (const ParsedWorkItem& p : items) index.try_emplace(p.item.id, &p);
  return index;
}

// Whether some entry of `starts` reaches `target` through `edges`. One
// visited set serves every entry: a node explored without reaching the target
// never will, so the answer equals a fresh search per entry. The explicit
// stack keeps long chains off the call stack.
bool depends_reaches(const std::vector<std::string>& starts, std::string_view target,
                     const std::unordered_map<std::string_view, const std::vector<std::string>*>& edges) {
  std::unordered_set<std::string_view> visited;
  std::vector<std::string_view> stack;
  for (const std::string& start : starts) {
    stack.assign(1, start);
    while (!stack.empty()) {
      const std::string_view current = stack.back();
      stack.pop_back();
      if (current == target) return true;
      if (!visited.insert(current).second) continue;
      auto it = edges.find(current);
      if (it == edges.end()) continue;
      // Reversed so that the first listed prerequisite is explored first.
      for (auto next = it->second->rbegin(); next != it->second->rend(); ++next) stack.push_back(*next);
    }
  }
  return false;
}

}  // namespace

void analyze_next_work_id(const AnalysisContext& context, const AnalysisQuery& /*query*/, Findings& findings) {
  const repository::GovernanceRecords& all = context.repository.records();
  const auto& records = all.work_items;
  std::vector<std::uint64_t> taken;
  std::vector<RecordRef> basis;
  taken.reserve(records.size());
  basis.reserve(records.size());
  // Every record counts, also one whose JSON does not read as a work item:
  // its id is taken all the same.
  for (const repository::SourceRecord& record : records) {
    if (auto n = work_number(record.reference.id)) taken.push_back(*n);
    // One the load's bound left unread may hold the id its directory's name
    // begins with, as a work item's directory is named ("001-count-words").
    if (all.unread(record.path)) {
      const std::string name = record.path.parent_path().filename().string();
      if (auto n = work_number(std::string_view(name).substr(0, name.find('-')))) taken.push_back(*n);
    }
    basis.push_back(record.reference);
  }
  std::sort(taken.begin(), taken.end());
  std::uint64_t next = 1;
  for (std::uint64_t n : taken) {
    if (n == next) ++next;
    else if (n > next) break;
  }
  if (basis.empty()) basis.emplace_back(types::RecordKind::Repository, "repository", "<root>");
  findings.add(fact_finding(AnalysisKind::NextWorkId, "next-work-id",
                            "next available work-item id is " + padded_number(next), std::move(basis)));
}

void analyze_scopes(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings) {
  const std::vector<std::string_view> scopes = candidate_scopes(query);
  if (!query.owner_scope) return;

  const auto& owners = context.repository.records().owners;
  std::unordered_set<std::string_view> declared;
  std::vector<RecordRef> owners_basis;
  if (owners) {
    owners_basis.push_back(owners->reference);
    const json::Value* document = owners->document();
    const json::Value* list = document ? document->get("scopes") : nullptr;
    if (const json::Array* entries = list ? list->as_array() : nullptr) {
      for (const json::Value& entry : *entries) {
        const json::Value* id = entry.get("id");
        if (const std::string* text = id ? id->as_string() : nullptr) declared.insert(*text);
      }
    }
  }
  const repository::GovernanceRecords& records = context.repository.records();
  for (std::string_view s : scopes) {
    // A scope of an owners file the load's bound left unread may be declared.
    if (declared.contains(s) || records.unread_record(types::RecordKind::Scope, s)) continue;
    findings.add(constraint_finding(AnalysisKind::Scope, "scope.unknown",
                                    quoted("candidate references unknown owner/affected scope ", s, ""), owners_basis,
                                    "select a scope declared in governance/owners.json"));
  }

  // The candidate's own stored item is not excluded: it overlaps itself.
  const std::unordered_set<std::string_view> scope_set(scopes.begin(), scopes.end());
  for (const ParsedWorkItem& p : context.work_items) {
    if (!is_non_terminal_status(p.item.status) || !meets_scopes(p.item, scope_set)) continue;
    findings.add(
        constraint_finding(AnalysisKind::Scope, "scope.overlap",
                           quoted("candidate overlaps non-terminal work item ", p.item.id, " in declared scopes"),
                           {p.reference()}, "review the affected scope boundary before activation"));
  }
}

void analyze_dependencies(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings) {
  const std::string cid = candidate_id_of(query);
  const auto by_id = first_item_by_id(context.work_items);
  auto find = [&](std::string_view id) -> const ParsedWorkItem* {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  };

  // 1. The candidate's prerequisites.
  const bool candidate_started = query.status && (*query.status == "active" || *query.status == "blocked");
  for (const std::string& d : query.depends_on) {
    const ParsedWorkItem* prerequisite = find(d);
    if (prerequisite == nullptr) {
      // One the load's bound left unread is there, and nothing is known of it.
      if (context.repository.records().unread_record(types::RecordKind::WorkItem, d)) continue;
      findings.add(constraint_finding(AnalysisKind::Dependency, "dependency.unknown",
                                      quoted("candidate depends on unknown work item ", d, ""),
                                      {candidate_reference(query)}, "use an existing work-item id"));
      continue;
    }
    findings.add(fact_finding(AnalysisKind::Dependency, "dependency.candidate",
                              quoted("candidate depends on work item ", d, ""), {prerequisite->reference()}));
    // The message says "active" for a blocked candidate too.
    if (prerequisite->item.status == "proposed" && candidate_started) {
      findings.add(constraint_finding(AnalysisKind::Dependency, "dependency.lifecycle",
                                      quoted("active candidate depends on proposed work item ", d, ""),
                                      {prerequisite->reference()},
                                      "activate the prerequisite or keep the candidate proposed"));
    }
  }

  // 2. Relations the stored item with the candidate's id already has.
  for (const graph::GraphEdge* edge : graph::work_item_dependency_edges(context.graph, cid)) {
    findings.add(fact_finding(AnalysisKind::Dependency, "dependency.forward",
                              "dependency edge " + edge->from + " -> " + edge->to + " is source-backed",
                              {edge->source}));
  }

  // 3. Stored items that depend on the candidate, once per listing.
  for (const ParsedWorkItem& p : context.work_items) {
    for (const std::string& d : p.item.depends_on) {
      if (d != cid) continue;
      findings.add(fact_finding(AnalysisKind::Dependency, "dependency.reverse",
                                quoted("work item ", p.item.id, " depends on candidate"), {p.reference()}));
    }
  }

  // 4. A cycle through the candidate: the stored dependencies (a later item
  // replacing an earlier one of the same id), the candidate's own replacing
  // any stored entry of its id.
  std::unordered_map<std::string_view, const std::vector<std::string>*> edges;
  edges.reserve(context.work_items.size() + 1);
  for (const ParsedWorkItem& p : context.work_items) edges.insert_or_assign(p.item.id, &p.item.depends_on);
  edges.insert_or_assign(cid, &query.depends_on);
  if (!depends_reaches(query.depends_on, cid, edges)) return;

  std::vector<RecordRef> basis;
  for (const std::string& d : query.depends_on)
    if (const ParsedWorkItem* prerequisite = find(d)) basis.push_back(prerequisite->reference());
  if (basis.empty()) basis.push_back(candidate_reference(query));
  findings.add(constraint_finding(AnalysisKind::Dependency, "dependency.cycle",
                                  "candidate dependency would create a dependency cycle", std::move(basis),
                                  "remove the candidate edge or choose a non-dependent item"));
}

}  // namespace vantorel::analysis
