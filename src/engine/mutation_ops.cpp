// The work-item operations: "work.create", "work.propose" and
// "work.amend_proposal" plan a change and apply it in the same request.
#include <optional>

#include "engine/governance_ops.hpp"
#include "engine/handlers.hpp"
#include "engine/repository_writes.hpp"
#include "json/reader.hpp"
#include "mutation/mutation.hpp"
#include "mutation/repository_lock.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "types/finding_bounds.hpp"
#include "types/work_item.hpp"

namespace vantorel::engine {

struct CreateParams {
  std::string title;
  std::string date;
  std::string status{"active"};
};

struct AmendProposalParams {
  std::string id;
  std::string title;
  std::string date;
};

}  // namespace vantorel::engine

namespace vantorel::json {

template <>
struct Reader<engine::CreateParams> {
  static Status read(Deserializer& d, engine::CreateParams& out) {
    using P = engine::CreateParams;
    return read_record(d, "struct CreateParams", out,
                       required("title", &P::title), required("date", &P::date), defaulted("status", &P::status));
  }
};

template <>
struct Reader<engine::AmendProposalParams> {
  static Status read(Deserializer& d, engine::AmendProposalParams& out) {
    using P = engine::AmendProposalParams;
    return read_record(d, "struct AmendProposalParams", out,
                       required("id", &P::id), required("title", &P::title), required("date", &P::date));
  }
};

}  // namespace vantorel::json

namespace vantorel::engine {

namespace {

// A diagnostic that blocks the change is an error; one that blocks nothing
// (what planning kept and why, say) a warning.
protocol::ProtocolDiagnostic protocol_diagnostic_from_mutation(const mutation::MutationDiagnostic& d) {
  protocol::ProtocolDiagnostic p;
  p.code = d.code;
  // What blocks the change is an error; what does not is a warning (a copy
  // kept, say), but for the count of findings the answer leaves out, which
  // only informs.
  p.severity = d.blocking ? "error" : d.code == types::kNotListedCode ? "info" : "warning";
  p.message = d.message;
  p.path = d.path;
  p.related_records = d.related_records;
  return p;
}

// The outcome as the result. What taking the lock did or kept (an
// unfinished apply rolled back first, say) is among its diagnostics: the
// plan took it in first (said_first).
EngineResponse mutation_outcome_response(const EngineRequest& request, const mutation::MutationOutcome& outcome) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("success");
  w.boolean(outcome.success);
  w.key("rolled_back");
  w.boolean(outcome.rolled_back);
  w.key("plan_token");
  w.string(outcome.plan_token);
  w.key("changed_paths");
  w.begin_array();
  for (const std::string& path : outcome.changed_paths) w.string(path);
  w.end_array();
  w.key("diagnostics");
  w.begin_array();
  for (const mutation::MutationDiagnostic& d : outcome.diagnostics) mutation::write(w, d);
  w.end_array();
  w.end_object();
  EngineResponse response = success_with_text(request, std::move(w).finish());
  for (const mutation::MutationDiagnostic& d : outcome.diagnostics)
    response.diagnostics.push_back(protocol_diagnostic_from_mutation(d));
  return response;
}

// The warnings of taking the lock as the plan takes them in, blocking nothing.
std::vector<mutation::MutationDiagnostic> said_first(const std::vector<types::Diagnostic>& recovered) {
  std::vector<mutation::MutationDiagnostic> notices;
  notices.reserve(recovered.size());
  for (const types::Diagnostic& r : recovered)
    notices.push_back(mutation::MutationDiagnostic{r.code, r.message, r.path, false, {}});
  return notices;
}

mutation::ApplyOptions apply_options(const std::optional<mutation::RepositoryLock>& lock) {
  return mutation::ApplyOptions{governance_validation_options(), lock ? &*lock : nullptr};
}


}  // namespace

EngineResponse handle_work_create(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  auto params = json::from_deferred<CreateParams>(request.params);
  if (!params) return domain_failure_response(request, "work.invalid-parameters", params.error().text());
  // The status parameter of a proposal is read (it must be a string) and dropped.
  std::string status = request.operation == "work.propose" ? std::string("proposed") : std::move(params->status);

  const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
  auto writes = lock_and_recover(request, handle.root());
  if (!writes) return std::move(writes).error();
  mutation::PlanDraft draft;
  {
    const repository::RepositoryContext context = repository::load_repository(handle);
    mutation::MutationRequest change =
        mutation::CreateWorkItem(std::move(params->title), std::move(params->date)).with_status(std::move(status));
    draft = mutation::draft_mutation(context, change);
  }  // released before the scratch copy is loaded: the draft holds what the rest needs
  const mutation::MutationPlan plan = mutation::complete_plan(std::move(draft), said_first(writes->warnings));
  const mutation::MutationOutcome outcome = mutation::apply_plan(plan, apply_options(writes->lock));
  return mutation_outcome_response(request, outcome);
}

EngineResponse handle_work_amend_proposal(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  auto params = json::from_deferred<AmendProposalParams>(request.params);
  if (!params) return domain_failure_response(request, "work.invalid-parameters", params.error().text());

  const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
  auto writes = lock_and_recover(request, handle.root());
  if (!writes) return std::move(writes).error();
  mutation::PlanDraft draft;
  {
    const repository::RepositoryContext context = repository::load_repository(handle);
    const repository::SourceRecord* record = context.records().find_work_item(params->id);
    if (record == nullptr)
      return with_recovery_and_write_warnings(
          domain_failure_response(request, "mutation.work-not-found",
                                  "unknown work item '" + params->id + "'; only proposed work may be amended"),
          writes->warnings);
    const json::Value* document = record->document();
    bool proposed = false;
    if (document != nullptr) {
      auto item = types::work_item_from_value(*document);
      proposed = item && item->status == "proposed";
    }
    if (!proposed)
      return with_recovery_and_write_warnings(
          domain_failure_response(request, "mutation.proposal-only", "Only proposed work may be amended"),
          writes->warnings);
    mutation::MutationRequest change =
        mutation::AmendWorkItem{std::move(params->id), mutation::WorkItemEdits::title_only(std::move(params->title)),
                                std::move(params->date)};
    draft = mutation::draft_mutation(context, change);
  }
  const mutation::MutationPlan plan = mutation::complete_plan(std::move(draft), said_first(writes->warnings));
  const mutation::MutationOutcome outcome = mutation::apply_plan(plan, apply_options(writes->lock));
  return mutation_outcome_response(request, outcome);
}

}  // namespace vantorel::engine
