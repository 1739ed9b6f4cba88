// The records of work-item analysis: the candidate a caller describes
// (`AnalysisQuery`), the findings about it and the report that carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "types/held_findings.hpp"
#include "types/record_ref.hpp"

namespace vantorel::analysis {

// The candidate work item, described entirely by the request. It may name an
// existing work item by id or one that does not exist yet.
struct AnalysisQuery {
  std::optional<std::string> candidate_id;
  std::optional<std::string> title;
  std::optional<std::string> owner_scope;
  std::vector<std::string> affected_scopes;
  std::vector<std::string> depends_on;
  std::optional<std::string> status;
  std::optional<std::string> provenance;
  std::vector<std::string> candidate_paths;  // repository-relative, as the caller wrote them

  bool operator==(const AnalysisQuery&) const = default;
};

// The check family of a finding; the order is the findings' first sort key.
enum class AnalysisKind : std::uint8_t {
  NextWorkId,
  Scope,
  Dependency,
  Evidence,
  Finding,
  Contract,
  FrozenSurface,
  Provenance,
  RelatedWork,
};

// What a finding is: a fact the repository states, a constraint that must be
// resolved (always with a remediation), or a suggestion (always with related
// work items). The order is the findings' second sort key.
enum class FindingClassification : std::uint8_t { Fact, Constraint, Suggestion };

// The most records a finding's `basis` names, and the most bytes they take
// written (each as basis_record_bytes measures it), its first ones, whichever
// bound is met first; the records past them are counted in
// `basis_not_listed`. Enough that a basis resting on every work item of a
// repository of some hundreds names them all.
inline constexpr std::size_t kMaxBasisRecords = 1000;
inline constexpr std::size_t kMaxBasisBytes = std::size_t{64} << 10;

struct AnalysisFinding {
  AnalysisKind kind = AnalysisKind::NextWorkId;
  FindingClassification classification = FindingClassification::Fact;
  std::string code;
  std::string message;
  std::vector<types::RecordRef> basis;        // always written, [] when empty
  // How many records the basis leaves out (see Findings); written as
  // "basis_not_listed" only when some are.
  std::uint64_t basis_not_listed = 0;
  std::vector<std::string> related_records;   // work-item ids; written only when not empty
  std::optional<std::string> remediation;     // written only when present

  bool operator==(const AnalysisFinding&) const = default;
};

struct AnalysisReport {
  std::vector<AnalysisFinding> findings;
  // How many findings the report leaves out (see Findings); written as
  // "not_listed" only when some are.
  std::uint64_t not_listed = 0;

  bool operator==(const AnalysisReport&) const = default;
};

// How analysis findings are listed when not all can be (types::FindingHolder):
// the next-work-id fact first (every answer gives it), then the constraints
// (which must be resolved), then the other facts, then the suggestions; the
// answer's order is finding_order.
struct AnalysisListing {
  static constexpr std::size_t kRanks = 4;
  static std::size_t rank(const AnalysisFinding& f);
  static bool before(const AnalysisFinding& a, const AnalysisFinding& b);
  // Every member bounded as a validation finding's is (types/finding_bounds.hpp:
  // the message and remediation, each basis record's id and path, the
  // related records), and the basis within kMaxBasisRecords records and
  // kMaxBasisBytes bytes, those past them counted in `basis_not_listed`.
  static AnalysisFinding bounded(AnalysisFinding f);
  static std::size_t bytes(const AnalysisFinding& f);
};

// The findings of one analysis as the checks append them: the one place they
// enter. A request can make findings by the product of its paths and the
// repository's records; only those the answer lists are held (within
// types::kMaxListedFindings findings and types::kMaxListedFindingBytes bytes,
// lowered by tests), the others counted.
class Findings : public types::FindingHolder<AnalysisFinding, AnalysisListing> {
 public:
  using FindingHolder::FindingHolder;

  // The report: the held findings in finding_order (those equal in it in the
  // order they came), and how many were left out.
  AnalysisReport report() &&;
};

// The bytes one record of a basis takes written: {"kind":…,"id":…,"path":…}
// and the comma after it.
std::size_t basis_record_bytes(const types::RecordRef& record);

// The finding shapes. A fact has no related records and no remediation; a
// constraint always has a remediation.
AnalysisFinding fact_finding(AnalysisKind kind, std::string code, std::string message,
                             std::vector<types::RecordRef> basis);
AnalysisFinding constraint_finding(AnalysisKind kind, std::string code, std::string message,
                                   std::vector<types::RecordRef> basis, std::string remediation);

// The id that stands for the candidate: `candidate_id` when given (an empty
// text stays empty), else "candidate".
std::string candidate_id_of(const AnalysisQuery& query);
// The reference of the candidate itself: work_item, the candidate id, "<candidate>".
types::RecordRef candidate_reference(const AnalysisQuery& query);

// The total order of the final sort: kind, classification, code bytes, message bytes.
// Findings equal in all four compare equal (a stable sort keeps their order).
bool finding_order(const AnalysisFinding& a, const AnalysisFinding& b);

// Written forms: keys kind, classification, code, message, basis,
// basis_not_listed (when not 0), related_records (when not empty),
// remediation (when present).
void write(json::Writer& w, const AnalysisFinding& finding);
// {"findings": [...]}, then "not_listed" when findings were left out.
void write(json::Writer& w, const AnalysisReport& report);
json::Value to_value(const AnalysisReport& report);

// Reads the query from the request's parameters: an object by key or an array
// by position; the error is the reader's text.
Result<AnalysisQuery, json::Error> query_from_value(const json::Value& params);

}  // namespace vantorel::analysis

namespace vantorel::json {

template <>
struct EnumNames<analysis::AnalysisKind> {
  static constexpr std::string_view names[] = {"next_work_id", "scope",          "dependency",
                                               "evidence",     "finding",        "contract",
                                               "frozen_surface", "provenance",   "related_work"};
};

template <>
struct EnumNames<analysis::FindingClassification> {
  static constexpr std::string_view names[] = {"fact", "constraint", "suggestion"};
};

// Texts accept null as "none" and must be present in the array form; the lists
// refuse null and take their empty default when the array ends before them.
template <>
struct Reader<analysis::AnalysisQuery> {
  static Status read(Deserializer& d, analysis::AnalysisQuery& out) {
    using Q = analysis::AnalysisQuery;
    return read_record(d, "struct AnalysisQuery", out,
                       optional("candidate_id", &Q::candidate_id), optional("title", &Q::title),
                       optional("owner_scope", &Q::owner_scope), defaulted("affected_scopes", &Q::affected_scopes),
                       defaulted("depends_on", &Q::depends_on), optional("status", &Q::status),
                       optional("provenance", &Q::provenance), defaulted("candidate_paths", &Q::candidate_paths));
  }
};

}  // namespace vantorel::json
