// The work items together: dependencies on known and accepted work, cycles in
// the dependency graph, scopes shared by concurrent work; and check 10, work
// directories holding planning material that no record describes.
#include "validation/work_relations.hpp"

#include <algorithm>
#include <map>

#include "json/text.hpp"
#include "repository/paths.hpp"
#include "validation/checks.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

bool is_active_or_completed(std::string_view status) { return status == "active" || status == "completed"; }

}  // namespace

void check_dependencies(ValidationContext& context) {
  // Duplicate ids: the last record of an id speaks for it.
  std::map<std::string_view, const types::WorkItem*> items_by_id;
  for (const WorkRecord& record : context.work_records)
    if (record.item) items_by_id.insert_or_assign(record.item->id, &*record.item);

  for (const WorkRecord& record : context.work_records) {
    if (!record.item) continue;
    const types::WorkItem& item = *record.item;
    for (const std::string& dependency : item.depends_on) {
      if (context.work_item_ids.absent(dependency)) {
        push_diagnostic(context, error_at(context, "work.unknown-dependency", "unknown dependency '" + dependency + "'",
                                          record.path));
        continue;
      }
      if (!is_active_or_completed(item.status)) continue;
      auto it = items_by_id.find(dependency);
      if (it == items_by_id.end() || it->second->status != "proposed") continue;
      push_diagnostic(context, error_at(context, "work.proposed-dependency",
                                        item.status + " work item depends on proposed work item '" + dependency +
                                            "'; proposed work is not accepted implementation authority",
                                        record.path));
    }
  }
}

void check_dependency_cycles(ValidationContext& context) {
  // The graph's nodes in ascending byte order of their ids, each with the
  // dependencies of its last record and the path of its first (where a cycle
  // error lies). Edges are resolved to node positions once, so the search
  // itself walks flat arrays.
  struct Node {
    // A copy: short ids sit inside the node, so sorting and looking up touch
    // one contiguous array instead of every work item's own memory.
    std::string id;
    const std::vector<std::string>* depends_on = nullptr;
    const fs::path* first_record = nullptr;
  };
  std::vector<Node> claims;
  claims.reserve(context.work_records.size());
  for (const WorkRecord& record : context.work_records)
    if (record.item) claims.push_back(Node{record.item->id, &record.item->depends_on, &record.path});
  std::stable_sort(claims.begin(), claims.end(), [](const Node& a, const Node& b) { return a.id < b.id; });
  std::vector<Node> nodes;
  nodes.reserve(claims.size());
  for (Node& claim : claims) {
    if (nodes.empty() || nodes.back().id != claim.id) {
      nodes.push_back(std::move(claim));
    } else {
      nodes.back().depends_on = claim.depends_on;
    }
  }
  claims.clear();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  auto position_of = [&](std::string_view id) {
    auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                               [](const Node& node, std::string_view key) { return node.id < key; });
    return it != nodes.end() && it->id == id ? static_cast<std::size_t>(it - nodes.begin()) : kNone;
  };
  // Dependencies as node positions, in list order; one without a record is
  // left out (the dependency rule reported it).
  std::vector<std::size_t> edge_start(nodes.size() + 1, 0);
  std::vector<std::size_t> edges;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    for (const std::string& dependency : *nodes[n].depends_on)
      if (const std::size_t target = position_of(dependency); target != kNone) edges.push_back(target);
    edge_start[n + 1] = edges.size();
  }

  enum class Visit : std::uint8_t { Unvisited, OnStack, Done };
  std::vector<Visit> visit(nodes.size(), Visit::Unvisited);
  std::vector<std::size_t> stack_position(nodes.size(), 0);
  struct Frame {
    std::size_t node;
    std::size_t next;  // the next edge to follow
  };
  // The explicit stack keeps a long dependency chain off the call stack.
  std::vector<Frame> stack;
  // Each cycle is reported once per distinct member set. Every item is pushed
  // once in the whole search and keeps its stack position while on it, so a
  // member set is fixed by its lowest member (the dependency that closes it)
  // and its highest (the item being visited): remembering the closing edge is
  // remembering the set, without gathering and sorting its members again. A
  // dependency listed twice is the one way to meet the same edge again.
  std::set<std::pair<std::size_t, std::size_t>> closing_edges;

  auto push = [&](std::size_t node) {
    visit[node] = Visit::OnStack;
    stack_position[node] = stack.size();
    stack.push_back(Frame{node, edge_start[node]});
  };

  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (visit[start] != Visit::Unvisited) continue;
    push(start);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == edge_start[frame.node + 1]) {
        visit[frame.node] = Visit::Done;
        stack.pop_back();
        continue;
      }
      const std::size_t target = edges[frame.next++];
      if (visit[target] == Visit::Done) continue;
      if (visit[target] == Visit::Unvisited) {
        push(target);
        continue;
      }
      if (!closing_edges.emplace(frame.node, target).second) continue;
      std::string message = "dependency cycle: ";
      for (std::size_t i = stack_position[target]; i < stack.size(); ++i) {
        message += nodes[stack[i].node].id;
        message += " -> ";
      }
      message += nodes[target].id;
      push_diagnostic(context,
                      error_at(context, "work.dependency-cycle", std::move(message), *nodes[frame.node].first_record));
    }
  }
}

void check_active_scope_conflicts(ValidationContext& context) {
  std::vector<const WorkRecord*> actives;
  for (const WorkRecord& record : context.work_records)
    if (record.item && (record.item->status == "active" || record.item->status == "blocked"))
      actives.push_back(&record);

  std::vector<std::set<std::string_view>> scopes(actives.size());
  // Scope -> positions of the active items holding it, ascending: only items
  // that share a scope are ever compared.
  std::map<std::string_view, std::vector<std::size_t>> holders;
  for (std::size_t i = 0; i < actives.size(); ++i) {
    const types::WorkItem& item = *actives[i]->item;
    scopes[i].insert(item.owner_scope);
    scopes[i].insert(item.affected_scopes.begin(), item.affected_scopes.end());
    for (std::string_view scope : scopes[i]) holders[scope].push_back(i);
  }

  for (std::size_t i = 0; i < actives.size(); ++i) {
    // Later item -> the scopes it shares with item i, in byte order.
    std::map<std::size_t, std::vector<std::string_view>> common;
    for (std::string_view scope : scopes[i]) {
      const std::vector<std::size_t>& positions = holders[scope];
      for (auto it = std::upper_bound(positions.begin(), positions.end(), i); it != positions.end(); ++it)
        common[*it].push_back(scope);
    }
    for (const auto& [j, shared] : common) {
      std::string list;
      for (std::string_view scope : shared) {
        if (!list.empty()) list += ", ";
        list += scope;
      }
      push_diagnostic(context,
                      error_at(context, "work.active-scope-conflict",
                               "active scope conflict with " + actives[j]->item->id + " on " + list, actives[i]->path));
    }
  }
}

void check_orphan_work_directories(ValidationContext& context) {
  static constexpr std::string_view kOrphanMessage =
      "work directory holds planning content (README/AGENTS/_audit) but no work-item.json; it is invisible to the "
      "ledger, validator, and dashboard (record it with `vantorel new work-item` or `vantorel import-plan`, or move "
      "it out of work/)";
  const repository::GovernanceRecords& records = context.records;

  std::vector<fs::path> candidates;
  for (const fs::path& directory : records.work_directories) {
    std::string name = directory.filename().string();
    if (!json::is_valid_utf8(name)) name.clear();
    if (!name.empty() && (name.front() == '.' || name.front() == '_')) continue;
    candidates.push_back(directory);
  }
  repository::sort_slash_paths(candidates);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  // A record that did not parse still claims its directory.
  std::set<fs::path> recorded;
  for (const repository::SourceRecord& record : records.work_items) recorded.insert(record.path.parent_path());

  for (const fs::path& candidate : candidates) {
    if (recorded.count(candidate) != 0) continue;
    bool planning =
        records.text_of(candidate / "README.md") != nullptr || records.text_of(candidate / "AGENTS.md") != nullptr;
    if (!planning) {
      // The texts below `_audit` are contiguous in the ordered map; only files
      // directly inside it count.
      const fs::path audit = candidate / "_audit";
      for (auto it = records.texts.lower_bound(audit);
           it != records.texts.end() && repository::is_within(it->first, audit); ++it) {
        if (it->first.parent_path() == audit) {
          planning = true;
          break;
        }
      }
    }
    if (planning)
      push_diagnostic(context, error_at(context, "work.orphan-directory", std::string(kOrphanMessage), candidate));
  }
}

}  // namespace vantorel::validation
