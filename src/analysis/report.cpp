#include "analysis/report.hpp"

#include <utility>

namespace vantorel::analysis {

namespace {
constexpr std::string_view kDefaultCandidateId = "candidate";
constexpr std::string_view kCandidatePath = "<candidate>";
}  // namespace

AnalysisFinding fact_finding(AnalysisKind kind, std::string code, std::string message,
                             std::vector<types::RecordRef> basis) {
  AnalysisFinding f;
  f.kind = kind;
  f.classification = FindingClassification::Fact;
  f.code = std::move(code);
  f.message = std::move(message);
  f.basis = std::move(basis);
  return f;
}

AnalysisFinding constraint_finding(AnalysisKind kind, std::string code, std::string message,
                                   std::vector<types::RecordRef> basis, std::string remediation) {
  AnalysisFinding f;
  f.kind = kind;
  f.classification = FindingClassification::Constraint;
  f.code = std::move(code);
  f.message = std::move(message);
  f.basis = std::move(basis);
  f.remediation = std::move(remediation);
  return f;
}

std::string candidate_id_of(const AnalysisQuery& query) {
  return query.candidate_id ? *query.candidate_id : std::string(kDefaultCandidateId);
}

types::RecordRef candidate_reference(const AnalysisQuery& query) {
  return types::RecordRef(types::RecordKind::WorkItem, candidate_id_of(query), std::string(kCandidatePath));
}

bool finding_order(const AnalysisFinding& a, const AnalysisFinding& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.classification != b.classification) return a.classification < b.classification;
  if (int c = a.code.compare(b.code); c != 0) return c < 0;
  return a.message.compare(b.message) < 0;
}

void write(json::Writer& w, const AnalysisFinding& finding) {
  w.begin_object();
  w.key("kind");
  w.string(json::enum_name(finding.kind));
  w.key("classification");
  w.string(json::enum_name(finding.classification));
  w.key("code");
  w.string(finding.code);
  w.key("message");
  w.string(finding.message);
  w.key("basis");
  w.begin_array();
  for (const types::RecordRef& r : finding.basis) types::write(w, r);
  w.end_array();
  if (!finding.related_records.empty()) {
    w.key("related_records");
    w.begin_array();
    for (const std::string& id : finding.related_records) w.string(id);
    w.end_array();
  }
  if (finding.remediation) {
    w.key("remediation");
    w.string(*finding.remediation);
  }
  w.end_object();
}

void write(json::Writer& w, const AnalysisReport& report) {
  w.begin_object();
  w.key("findings");
  w.begin_array();
  for (const AnalysisFinding& f : report.findings) write(w, f);
  w.end_array();
  w.end_object();
}

json::Value to_value(const AnalysisReport& report) {
  json::Writer w(json::Style::Compact);
  write(w, report);
  // Strings that are not valid UTF-8 were replaced while writing, so the text
  // always parses back.
  auto parsed = json::parse(w.buffer());
  return parsed ? std::move(parsed).value() : json::Value();
}

Result<AnalysisQuery, json::Error> query_from_value(const json::Value& params) {
  return json::from_value<AnalysisQuery>(params);
}

}  // namespace vantorel::analysis
