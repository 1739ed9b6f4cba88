#include "analysis/report.hpp"

#include <algorithm>
#include <utility>

#include "types/finding_bounds.hpp"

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

std::size_t basis_record_bytes(const types::RecordRef& record) {
  using types::encoded_bytes;
  return std::string_view(R"({"kind":,"id":,"path":},)").size() + encoded_bytes(json::enum_name(record.kind)) +
         encoded_bytes(record.id) + encoded_bytes(record.path);
}

std::size_t AnalysisListing::rank(const AnalysisFinding& f) {
  if (f.kind == AnalysisKind::NextWorkId) return 0;
  switch (f.classification) {
    case FindingClassification::Constraint: return 1;
    case FindingClassification::Fact: return 2;
    case FindingClassification::Suggestion: return 3;
  }
  return 3;
}

bool AnalysisListing::before(const AnalysisFinding& a, const AnalysisFinding& b) { return finding_order(a, b); }

AnalysisFinding AnalysisListing::bounded(AnalysisFinding f) {
  f.message = types::cut_message(std::move(f.message));
  // A candidate depending on 300,000 items is one finding resting on each of
  // them: its first records stand for the rest, which are counted. Records
  // are cut before they are measured, so a long id costs its cut form.
  std::size_t kept = 0;
  std::size_t kept_bytes = 0;
  for (; kept < f.basis.size() && kept < kMaxBasisRecords; ++kept) {
    types::RecordRef& record = f.basis[kept];
    record.id = types::cut_text(std::move(record.id), types::kMaxMemberBytes);
    record.path = types::cut_text(std::move(record.path), types::kMaxMemberBytes);
    const std::size_t bytes = basis_record_bytes(record);
    if (bytes > kMaxBasisBytes - kept_bytes) break;
    kept_bytes += bytes;
  }
  f.basis_not_listed += f.basis.size() - kept;
  f.basis.resize(kept);
  f.related_records = types::cut_list(std::move(f.related_records));
  if (f.remediation) f.remediation = types::cut_message(std::move(*f.remediation));
  return f;
}

std::size_t AnalysisListing::bytes(const AnalysisFinding& f) {
  // As `write` writes it, with the comma that follows it in the list (and
  // one after each record and related record): what an answer of 10,000
  // ordinary findings takes is measured as it is, not above it.
  using types::encoded_bytes;
  std::size_t bytes = std::string_view(R"({"kind":,"classification":,"code":,"message":,"basis":[]},)").size() +
                      encoded_bytes(json::enum_name(f.kind)) + encoded_bytes(json::enum_name(f.classification)) +
                      encoded_bytes(f.code) + encoded_bytes(f.message);
  for (const types::RecordRef& record : f.basis) bytes += basis_record_bytes(record);
  if (f.basis_not_listed > 0)
    bytes += std::string_view(R"(,"basis_not_listed":)").size() + std::to_string(f.basis_not_listed).size();
  if (!f.related_records.empty()) {
    bytes += std::string_view(R"(,"related_records":[])").size();
    for (const std::string& id : f.related_records) bytes += encoded_bytes(id) + 1;
  }
  if (f.remediation) bytes += std::string_view(R"(,"remediation":)").size() + encoded_bytes(*f.remediation);
  return bytes;
}

AnalysisReport Findings::report() && {
  AnalysisReport report;
  report.not_listed = left_out();
  // Findings equal in kind, classification, code and message keep the order
  // the checks appended them in, so the answer is the same on every run.
  report.findings = std::move(*this).take_in_order();
  return report;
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
  if (finding.basis_not_listed > 0) {
    w.key("basis_not_listed");
    w.u64(finding.basis_not_listed);
  }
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
  if (report.not_listed > 0) {
    w.key("not_listed");
    w.u64(report.not_listed);
  }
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
