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

namespace {

// Where a finding stands when not every one can be listed: the next free id
// (every answer gives it), then what must be resolved, then the other facts,
// then the suggestions.
int listing_rank(const AnalysisFinding& f) {
  if (f.kind == AnalysisKind::NextWorkId) return 0;
  switch (f.classification) {
    case FindingClassification::Constraint: return 1;
    case FindingClassification::Fact: return 2;
    case FindingClassification::Suggestion: return 3;
  }
  return 3;
}

// The positions of `findings` in sorted order: by `before`, equal ones in the
// order they came.
template <class Before>
std::vector<std::size_t> sorted_positions(const std::vector<AnalysisFinding>& findings, Before before) {
  std::vector<std::size_t> positions(findings.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t a, std::size_t b) { return before(findings[a], findings[b]); });
  return positions;
}

}  // namespace

void Findings::push_back(AnalysisFinding finding) {
  finding.message = types::cut_message(std::move(finding.message));
  for (types::RecordRef& record : finding.basis) {
    record.id = types::cut_text(std::move(record.id), types::kMaxMemberBytes);
    record.path = types::cut_text(std::move(record.path), types::kMaxMemberBytes);
  }
  finding.related_records = types::cut_list(std::move(finding.related_records));
  if (finding.remediation) finding.remediation = types::cut_message(std::move(*finding.remediation));
  kept_.push_back(std::move(finding));
  // Pruned in batches, so that each finding costs a logarithm on average.
  if (kept_.size() > 2 * listed_) keep_listed();
}

void Findings::keep_listed() {
  if (kept_.size() <= listed_) return;
  std::vector<std::size_t> positions = sorted_positions(kept_, [](const AnalysisFinding& a, const AnalysisFinding& b) {
    if (int ra = listing_rank(a), rb = listing_rank(b); ra != rb) return ra < rb;
    return finding_order(a, b);
  });
  left_out_ += kept_.size() - listed_;
  positions.resize(listed_);
  // The kept ones stay in the order they came.
  std::sort(positions.begin(), positions.end());
  std::vector<AnalysisFinding> kept;
  kept.reserve(2 * listed_);
  for (std::size_t position : positions) kept.push_back(std::move(kept_[position]));
  kept_ = std::move(kept);
}

AnalysisReport Findings::report() && {
  keep_listed();
  // Findings equal in kind, classification, code and message keep the order
  // the checks appended them in, so the answer is the same on every run.
  AnalysisReport report;
  report.findings.reserve(kept_.size());
  for (std::size_t position : sorted_positions(kept_, finding_order))
    report.findings.push_back(std::move(kept_[position]));
  report.not_listed = left_out_;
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
