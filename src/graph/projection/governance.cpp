/*
 * Turns governance records already held in memory into nodes and relations of a RepositoryGraph.
 * add_governance_layer puts in the root node and then runs one pass per family of records, each
 * writing through a LayerBuilder that stamps the layer and the source on what it adds. The passes
 * hand nothing to each other; they meet through the id functions, which give the same text for the
 * same thing, so one pass can point at a node that another adds. Since the first node under an id
 * wins, the order of the passes decides whose source a shared node keeps. project_governance then
 * builds the physical layer into the same graph, using the frozen surfaces found here.
 */
#include "graph/projection/governance.hpp"

#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "types/work_item.hpp"

namespace vantorel::graph {
namespace {

using repository::SourceRecord;
using types::RecordKind;
using types::RecordRef;

std::string joined(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(prefix.size() + text.size());
  out.append(prefix);
  out.append(text);
  return out;
}

// Every governance fact has layer governance; every relation is drawn from a
// canonical record.
class LayerBuilder {
 public:
  explicit LayerBuilder(RepositoryGraph& graph) : graph_(graph) {}

  // Repeating an id is normal: passes add a node whenever they need it without asking whether it
  // exists, and the earliest call settles its label and source.
  void node(std::string id, GraphNodeKind kind, std::string label, const RecordRef& source) {
    GraphNode n;
    n.id = std::move(id);
    n.kind = kind;
    n.label = std::move(label);
    n.layer = GraphLayer::Governance;
    n.source = source;
    add_node(graph_, std::move(n));
  }

  // Neither end is looked up here, so a relation may name a node that is added later or not at
  // all.
  void edge(std::string from, std::string to, GraphEdgeKind kind, const RecordRef& source) {
    GraphEdge e;
    e.from = std::move(from);
    e.to = std::move(to);
    e.kind = kind;
    e.layer = GraphLayer::Governance;
    e.derivation = DerivationClass::CanonicalRecord;
    e.source = source;
    add_edge(graph_, std::move(e));
  }

 private:
  RepositoryGraph& graph_;
};

// A null object, a missing key and a value of another type all come back as null, so callers need
// one test. The result points into the document and is valid only as long as that is.
const std::string* string_member(const json::Value* object, std::string_view key) {
  const json::Value* value = object ? object->get(key) : nullptr;
  return value ? value->as_string() : nullptr;
}

const json::Array* array_member(const json::Value* object, std::string_view key) {
  const json::Value* value = object ? object->get(key) : nullptr;
  return value ? value->as_array() : nullptr;
}

// The directory a contract governs: the parent of its file (the path itself
// when it has none).
std::filesystem::path contract_directory(const std::filesystem::path& file) {
  // An empty path or a bare root has no last component to strip and comes back unchanged, while
  // "docs/rules.md" gives "docs".
  if (!file.has_relative_path()) return file;
  std::filesystem::path parent = file.parent_path();
  return parent.empty() ? file : parent;
}

// The first evidence-run record of each id, in list order.
std::unordered_map<std::string_view, const SourceRecord*> index_evidence_runs(const std::vector<SourceRecord>& runs) {
  std::unordered_map<std::string_view, const SourceRecord*> index;
  index.reserve(runs.size());
  // The keys view the records' own ids and the values point at the records, so the list must
  // outlive the index and stay unchanged. try_emplace leaves an existing entry alone, which is
  // what lets the earlier of two equal ids win.
  for (const SourceRecord& run : runs) index.try_emplace(run.reference.id, &run);
  return index;
}

void add_work_items(LayerBuilder& b, const repository::GovernanceRecords& records) {
  const std::unordered_map<std::string_view, const SourceRecord*> runs = index_evidence_runs(records.evidence_runs);
  for (const SourceRecord& record : records.work_items) {
    const json::Value* document = record.document();
    if (!document) continue;
    // A document that does not read as a work item contributes nothing.
    Result<types::WorkItem, json::Error> read = types::work_item_from_value(*document);
    if (!read) continue;
    const types::WorkItem& item = *read;
    const RecordRef& r = record.reference;
    // The node id is built from the id inside the document; the record reference serves only as
    // the source. Dependencies and evidence runs reach this node by building the same text.
    const std::string w = work_node_id(item.id);

    b.node(w, GraphNodeKind::WorkItem, item.title, r);

    for (const types::AcceptanceCriterion& criterion : item.acceptance_criteria) {
      std::string c = criterion_node_id(item.id, criterion.id);
      // A criterion has no record of its own, so a reference is put together from both ids and the
      // work item's path. Criterion "AC1" of item "W1" becomes "W1:AC1", and its evidence
      // relations cite that rather than the whole item.
      RecordRef cr(RecordKind::AcceptanceCriterion, item.id + ":" + criterion.id, r.path);
      b.node(c, GraphNodeKind::AcceptanceCriterion, criterion.text, cr);
      b.edge(w, c, GraphEdgeKind::Contains, r);
      for (const std::string& evidence_id : criterion.evidence) {
        auto found = runs.find(evidence_id);
        // Evidence that matches no loaded run gets neither node nor relation, unlike a dependency,
        // whose relations are drawn even without a record.
        if (found == runs.end()) continue;
        const SourceRecord* run = found->second;
        std::string e = evidence_node_id(evidence_id);
        b.node(e, GraphNodeKind::EvidenceRun, evidence_id, run->reference);
        b.edge(c, e, GraphEdgeKind::SupportedBy, cr);
      }
    }

    // Dependencies may name work items without a record; no node is made.
    for (const std::string& dependency : item.depends_on) {
      std::string d = work_node_id(dependency);
      // One dependency gives two relations: when W1 depends on W2, DependsOn runs from W1 to W2
      // and ReverseDependency from W2 to W1, both citing W1's record.
      b.edge(w, d, GraphEdgeKind::DependsOn, r);
      b.edge(d, w, GraphEdgeKind::ReverseDependency, r);
    }

    // Scopes come from the owners registry when the repository has one.
    const RecordRef& scope_source = records.owners ? records.owners->reference : r;
    std::string owner = scope_node_id(item.owner_scope);
    b.node(owner, GraphNodeKind::Scope, item.owner_scope, scope_source);
    b.edge(w, owner, GraphEdgeKind::OwnedBy, r);
    for (const std::string& affected : item.affected_scopes) {
      std::string a = scope_node_id(affected);
      b.node(a, GraphNodeKind::Scope, affected, scope_source);
      b.edge(w, a, GraphEdgeKind::Affects, r);
    }

    for (const SourceRecord& contract : records.contracts) {
      // The location of the two files makes the link, not anything written in them. A contract at
      // "src/api/rules.md" constrains a work item at "src/api/plans/w.json" but not one at
      // "src/w.json". The relation therefore cites the contract as its source.
      if (!contract_applies_to(record.path, contract_directory(contract.path))) continue;
      std::string k = contract_node_id(contract.reference.id);
      b.node(k, GraphNodeKind::Contract, contract.reference.id, contract.reference);
      b.edge(w, k, GraphEdgeKind::ConstrainedBy, contract.reference);
    }
  }
}

// Links runs to work items from the run's side. A run without a string "work_item" adds nothing
// here, though a criterion that cites it may already have added its node.
void add_evidence_runs(LayerBuilder& b, const repository::GovernanceRecords& records) {
  for (const SourceRecord& run : records.evidence_runs) {
    const std::string* work_item = string_member(run.document(), "work_item");
    if (!work_item) continue;
    std::string e = evidence_node_id(run.reference.id);
    b.node(e, GraphNodeKind::EvidenceRun, run.reference.id, run.reference);
    b.edge(e, work_node_id(*work_item), GraphEdgeKind::SupportsWorkItem, run.reference);
  }
}

// Serves both the decision and the policy list. The kind in each record's reference picks the node
// kind, not the list it came in, and a record of another kind is skipped.
void add_decision_records(LayerBuilder& b, const std::vector<SourceRecord>& list) {
  for (const SourceRecord& record : list) {
    GraphNodeKind kind;
    if (record.reference.kind == RecordKind::Decision) kind = GraphNodeKind::Decision;
    else if (record.reference.kind == RecordKind::Policy) kind = GraphNodeKind::Policy;
    else continue;
    std::string n = record_node_id(record.reference.kind, record.reference.id);
    b.node(n, kind, record.reference.id, record.reference);
    const repository::FrontMatter* front_matter = record.front_matter_map();
    // The node is already in place, so a record without front matter loses only its Supersedes
    // relations.
    if (!front_matter) continue;
    auto it = front_matter->find("supersedes");
    const json::Value* supersedes = it == front_matter->end() ? nullptr : &it->second;
    // A superseded record is always named as a decision, also by a policy.
    for (const std::string& old : superseded_ids(supersedes))
      b.edge(n, record_node_id(RecordKind::Decision, old), GraphEdgeKind::Supersedes, record.reference);
  }
}

// A missing registry, or one whose "scopes" is not an array, adds nothing. Within the array an
// element needs a string "id" to count; without a string "owner" it still gives its scope node,
// only without a role.
void add_owners(LayerBuilder& b, const repository::GovernanceRecords& records) {
  if (!records.owners) return;
  const RecordRef& source = records.owners->reference;
  const json::Array* scopes = array_member(records.owners->document(), "scopes");
  if (!scopes) return;
  for (const json::Value& element : *scopes) {
    const std::string* id = string_member(&element, "id");
    if (!id) continue;
    std::string s = scope_node_id(*id);
    b.node(s, GraphNodeKind::Scope, *id, source);
    if (const std::string* owner = string_member(&element, "owner")) {
      std::string role = role_node_id(*owner);
      // A role that owns several scopes is added once for each of them and stays one node, with a
      // separate Allows relation to each scope.
      b.node(role, GraphNodeKind::Role, *owner, source);
      b.edge(role, s, GraphEdgeKind::Allows, source);
    }
  }
}

void add_invariants(LayerBuilder& b, const repository::GovernanceRecords& records) {
  if (!records.invariants) return;
  const RecordRef& source = records.invariants->reference;
  const json::Array* invariants = array_member(records.invariants->document(), "invariants");
  if (!invariants) return;
  for (const json::Value& element : *invariants) {
    const std::string* id = string_member(&element, "id");
    // Unlike a scope, an invariant without a string "id" is kept, under the label "unknown".
    // Several of them share the id "invariant:unknown" and so a single node.
    std::string label = id ? *id : std::string("unknown");
    std::string i = invariant_node_id(label);
    // The label is given away here, so the id has to be built from it beforehand.
    b.node(i, GraphNodeKind::Invariant, std::move(label), source);
    b.edge(std::string(kRepositoryNodeId), std::move(i), GraphEdgeKind::ConstrainedBy, source);
  }
}

// Besides adding the nodes, collects each node id with its glob for the caller. An absent record
// or a "protected" that is not an array returns the list empty.
FrozenSurfaceList add_frozen_surfaces(LayerBuilder& b, const repository::GovernanceRecords& records) {
  FrozenSurfaceList frozen;
  if (!records.frozen_surface) return frozen;
  const RecordRef& source = records.frozen_surface->reference;
  const json::Array* surfaces = array_member(records.frozen_surface->document(), "protected");
  if (!surfaces) return frozen;
  for (std::size_t position = 0; position < surfaces->size(); ++position) {
    const std::string* glob = string_member(&(*surfaces)[position], "glob");
    std::string g = glob ? *glob : std::string("unknown");
    // The position is part of the id, so a glob listed twice stays two nodes: "a.h" at positions 0
    // and 2 gives "frozen:0:a.h" and "frozen:2:a.h". Reordering the registry therefore changes
    // ids.
    std::string f = frozen_node_id(position, g);
    b.node(f, GraphNodeKind::FrozenSurface, g, source);
    b.edge(std::string(kRepositoryNodeId), f, GraphEdgeKind::ConstrainedBy, source);
    // Both strings are moved out, so this must follow the node and the relation that copy them.
    frozen.push_back(FrozenSurface{std::move(f), std::move(g)});
  }
  return frozen;
}

void add_audit_findings(LayerBuilder& b, const repository::GovernanceRecords& records) {
  for (const SourceRecord& finding : records.audit_findings) {
    std::string n = finding_node_id(finding.reference.id);
    // Added before the document is looked at, so a finding with no document or no usable target
    // still appears in the graph.
    b.node(n, GraphNodeKind::AuditFinding, finding.reference.id, finding.reference);
    const json::Value* document = finding.document();
    if (!document) continue;
    // "scope" decides when present, whatever its type; "path" only stands in
    // for an absent "scope".
    const json::Value* target = document->get("scope");
    if (!target) target = document->get("path");
    // With "scope" set to 5 and "path" set to "src", the number is the target, as_string gives
    // null and no relation is drawn.
    const std::string* scope = target ? target->as_string() : nullptr;
    if (!scope) continue;
    std::string s = scope_node_id(*scope);
    // This pass runs last, so the finding becomes the source of the scope node only when no work
    // item or registry entry has named that scope.
    b.node(s, GraphNodeKind::Scope, *scope, finding.reference);
    b.edge(std::move(n), std::move(s), GraphEdgeKind::Concerns, finding.reference);
  }
}

}  // namespace

// The fixed prefix keeps kinds apart: a work item and a scope both called "core" become
// "work:core" and "scope:core". Changing a prefix changes every id of that kind.
std::string work_node_id(std::string_view work_item_id) { return joined("work:", work_item_id); }

// The work item's id is included because criteria of different items may carry the same id.
std::string criterion_node_id(std::string_view work_item_id, std::string_view criterion) {
  std::string out = joined("criterion:", work_item_id);
  out.push_back(':');
  out.append(criterion);
  return out;
}

std::string evidence_node_id(std::string_view evidence_id) { return joined("evidence:", evidence_id); }
std::string scope_node_id(std::string_view scope) { return joined("scope:", scope); }
std::string role_node_id(std::string_view role) { return joined("role:", role); }
std::string contract_node_id(std::string_view contract_id) { return joined("contract:", contract_id); }

// The prefix follows the JSON name of the kind, so a decision and a policy with equal record ids
// stay distinct, and renaming a kind in JSON also renames its nodes.
std::string record_node_id(types::RecordKind kind, std::string_view record_id) {
  std::string out(json::enum_name(kind));
  out.push_back(':');
  out.append(record_id);
  return out;
}

std::string invariant_node_id(std::string_view invariant_id) { return joined("invariant:", invariant_id); }

std::string frozen_node_id(std::size_t position, std::string_view glob) {
  std::string out = joined("frozen:", std::to_string(position));
  out.push_back(':');
  out.append(glob);
  return out;
}

std::string finding_node_id(std::string_view finding_id) { return joined("finding:", finding_id); }

std::vector<std::string> superseded_ids(const json::Value* value) {
  std::vector<std::string> out;
  if (!value) return out;
  if (const std::string* one = value->as_string()) {
    out.push_back(*one);
  } else if (const json::Array* many = value->as_array()) {
    // Repeats are kept and other types dropped, so an array of "A", 3, "A" gives "A" twice.
    for (const json::Value& element : *many)
      if (const std::string* id = element.as_string()) out.push_back(*id);
  }
  return out;
}

bool contract_applies_to(const std::filesystem::path& work_item_path, const std::filesystem::path& contract_directory) {
  auto p = work_item_path.begin();
  // Walks both paths in step. "src/api" matches "src/api/w.json" but not "src/apix/w.json", which
  // a plain text prefix test would accept. Nothing is normalised, so "./src" does not match
  // "src/w.json". An empty directory never enters the loop and applies to every path.
  for (auto d = contract_directory.begin(); d != contract_directory.end(); ++d, ++p) {
    // A trailing separator adds an empty last component; it constrains nothing.
    if (d->empty() && std::next(d) == contract_directory.end()) break;
    // The end test must come first because an end iterator may not be dereferenced. It also
    // refuses a directory deeper than the path, such as "a/b" against "a".
    if (p == work_item_path.end() || *p != *d) return false;
  }
  return true;
}

FrozenSurfaceList add_governance_layer(RepositoryGraph& graph, const repository::GovernanceRecords& records) {
  LayerBuilder b(graph);
  // The root comes from no record, so its source is a reference made up here, with a fixed marker
  // where a path would stand.
  RecordRef root_source(RecordKind::Repository, std::string(kRepositoryNodeId), "<root>");
  b.node(std::string(kRepositoryNodeId), GraphNodeKind::Repository, std::string(kRepositoryNodeLabel), root_source);
  // The order of these calls is also the insertion order of the relations, which stays visible
  // until they are sorted.
  add_work_items(b, records);
  add_evidence_runs(b, records);
  add_decision_records(b, records.decisions);
  add_decision_records(b, records.policies);
  add_owners(b, records);
  add_invariants(b, records);
  FrozenSurfaceList frozen = add_frozen_surfaces(b, records);
  add_audit_findings(b, records);
  return frozen;
}

RepositoryGraph project_governance(const repository::RepositoryContext& context, const SourceProjection& sources) {
  RepositoryGraph graph;
  FrozenSurfaceList frozen = add_governance_layer(graph, context.records());
  project_physical_layer(graph, context.repository().root(), sources, frozen);
  return graph;
}

}  // namespace vantorel::graph
