/*
 * Builds the inputs of a candidate's analysis, the governance graph and the parsed work items,
 * then passes them with the repository through the checks, which collect into one shared Findings.
 */
#include "analysis/analysis.hpp"

#include <algorithm>

#include "graph/projection/governance.hpp"

namespace vantorel::analysis {

std::vector<ParsedWorkItem> parsed_work_items(const repository::GovernanceRecords& records) {
  std::vector<ParsedWorkItem> out;
  out.reserve(records.work_items.size());
  for (const repository::SourceRecord& record : records.work_items) {
    const json::Value* document = record.document();
    // A record skipped here still blocks its number: analyze_next_work_id reads the records
    // themselves, not this list.
    if (document == nullptr) continue;
    auto item = types::work_item_from_value(*document);
    if (!item) continue;
    // The pointer goes into `records`, which must outlive the result. Items sharing an id all
    // stay, in load order: dependency lookups take the first, the cycle search the last.
    out.push_back(ParsedWorkItem{&record, std::move(item).value()});
  }
  return out;
}

graph::RepositoryGraph dependency_graph(const repository::RepositoryContext& repository) {
  graph::RepositoryGraph g;
  graph::add_governance_layer(g, repository.records());
  // Runs last, as it can only order edges already added.
  graph::canonicalize_edges(g);
  return g;
}

AnalysisReport run_analysis_checks(const AnalysisContext& context, const AnalysisQuery& query) {
  Findings findings;
  analyze_next_work_id(context, query, findings);
  analyze_scopes(context, query, findings);
  analyze_dependencies(context, query, findings);
  analyze_criteria(context, query, findings);
  analyze_audit_findings(context, query, findings);
  analyze_contracts(context, query, findings);
  analyze_frozen_surfaces(context, query, findings);
  analyze_provenance(context, query, findings);
  analyze_related_work(context, query, findings);
  return std::move(findings).report();
}

AnalysisReport analyze(const AnalysisQuery& query, const repository::RepositoryContext& repository) {
  const graph::RepositoryGraph graph = dependency_graph(repository);
  const std::vector<ParsedWorkItem> items = parsed_work_items(repository.records());
  // Holds references to the locals above, so they must outlive the checks.
  const AnalysisContext context{graph, repository, items};
  return run_analysis_checks(context, query);
}

}  // namespace vantorel::analysis
