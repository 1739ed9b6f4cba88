// Work-item analysis: what the repository already says about a candidate work
// item. Nine checks run in a fixed order over the loaded records and the
// dependency relations of the graph; the findings come back stably sorted.
// The analysis only reads: it writes no file and changes no record.
#pragma once

#include <string>
#include <vector>

#include "analysis/report.hpp"
#include "graph/model/repository_graph.hpp"
#include "repository/context.hpp"
#include "repository/source_record.hpp"
#include "types/record_ref.hpp"
#include "types/work_item.hpp"

namespace vantorel::analysis {

// One work-item record whose JSON reads as a work item.
struct ParsedWorkItem {
  const repository::SourceRecord* record;
  types::WorkItem item;

  const types::RecordRef& reference() const { return record->reference; }
};

// The work-item records of the repository, in load order, that have a JSON
// value reading as a WorkItem; the others are left out silently.
std::vector<ParsedWorkItem> parsed_work_items(const repository::GovernanceRecords& records);

// What every check sees besides the query. Borrowed for one call.
struct AnalysisContext {
  const graph::RepositoryGraph& graph;            // read only for the candidate's depends_on relations
  const repository::RepositoryContext& repository;
  const std::vector<ParsedWorkItem>& work_items;  // parsed once for all checks
};

// The graph that the dependency check reads: the governance layer of the
// records, relations in canonical order. Only that layer makes depends_on
// relations leaving a work item, so the findings equal those on a full
// projection, without walking or parsing the source tree.
graph::RepositoryGraph dependency_graph(const repository::RepositoryContext& repository);

// The whole analysis of a candidate against a loaded repository. Never fails.
AnalysisReport analyze(const AnalysisQuery& query, const repository::RepositoryContext& repository);

// Runs the nine checks in kind order and sorts their findings with finding_order
// (as many as an answer lists, see Findings).
AnalysisReport run_analysis_checks(const AnalysisContext& context, const AnalysisQuery& query);

// The checks, in run order. Each appends its findings and never fails.
void analyze_next_work_id(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_scopes(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_dependencies(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_criteria(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_audit_findings(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_contracts(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_frozen_surfaces(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_provenance(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);
void analyze_related_work(const AnalysisContext& context, const AnalysisQuery& query, Findings& findings);

}  // namespace vantorel::analysis
