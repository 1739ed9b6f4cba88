// Proposed-state trace: the recorded finding F-014 and the chain of
// artifacts that trace it (capture, decisions, work item, implementation and
// rollout evidence), the findings register's link, and the identifiers and
// release facts the capture must mention. The finding and several tokens are
// fixed: the trace describes one known history of the governed repository.
#include <array>

#include "validation/research.hpp"

namespace vantorel::validation {

namespace {

constexpr std::string_view kFinding = "F-014";
constexpr std::string_view kFindingsRegister = "research/findings.md";
constexpr std::string_view kRowMarker = "| F-014 |";
constexpr std::string_view kCaptureLink = "captures/013-proposed-lifecycle-adoption-pressure.md";

}  // namespace

void check_proposed_state_trace(ResearchTrace& trace) {
  const json::Value* proposed = trace.metadata.get("proposed_state_trace");
  if (proposed == nullptr || !proposed->is_object()) {
    trace.metadata_error("research.trace-invalid", "metadata field 'proposed_state_trace' must be an object");
    return;
  }
  const json::Value* finding = proposed->get("finding");
  const json::Value* capture_member = proposed->get("capture");
  if (finding == nullptr || !finding->is_string() || *finding->as_string() != kFinding || capture_member == nullptr ||
      !capture_member->is_string()) {
    trace.metadata_error("research.trace-target-invalid", "proposed-state trace must identify F-014 and capture 013");
    return;
  }
  const std::string& capture = *capture_member->as_string();

  std::vector<std::string_view> targets{capture};
  const json::Value* decisions_member = proposed->get("decisions");
  const json::Array* decisions = decisions_member ? decisions_member->as_array() : nullptr;
  if (decisions == nullptr || decisions->empty()) {
    trace.metadata_error("research.trace-decisions-invalid", "proposed-state trace decisions must be a non-empty list");
  } else {
    for (const json::Value& decision : *decisions)
      if (const std::string* text = decision.as_string()) targets.push_back(*text);
  }
  for (std::string_view key : {"work_item", "implementation_evidence", "rollout_evidence"})
    targets.push_back(string_member(*proposed, key));

  for (std::string_view target : targets)
    if (!research_path_exists(trace, target))
      trace.metadata_error("research.trace-target-missing",
                           "proposed-state trace target does not exist: " + std::string(target));

  // A missing register is not this family's concern.
  if (const std::string* findings = repository_text_of(trace.records, trace.handle, kFindingsRegister);
      findings &&
      (findings->find(kRowMarker) == std::string::npos || findings->find(kCaptureLink) == std::string::npos))
    trace.error_at("research.trace-findings-link-missing", "F-014 must link capture 013 in the findings register",
                   trace.document_path(kFindingsRegister));

  // A capture that is missing or escapes was reported as a target above.
  const ReferenceOutcome outcome = resolve_research_reference(trace.records, trace.handle, capture);
  if (outcome.kind != ReferenceOutcome::Kind::Found) return;
  const std::array<std::string_view, 8> tokens = {"0023",
                                                  "025",
                                                  "20260629-proposed-lifecycle-state",
                                                  "0024",
                                                  string_member(*proposed, "release_tag"),
                                                  string_member(*proposed, "release_commit"),
                                                  string_member(*proposed, "adopter_commit"),
                                                  "20260718-vantorel-2-2-0-adopter-rollout"};
  std::vector<std::string> absent;
  for (std::string_view token : tokens)
    if (!token.empty() && outcome.text->find(token) == std::string::npos) absent.emplace_back(token);
  if (!absent.empty())
    trace.error_at("research.trace-capture-token-missing",
                   "proposed-state capture is missing trace token(s): " + join_texts(absent, ", "),
                   trace.document_path(capture));
}

}  // namespace vantorel::validation
