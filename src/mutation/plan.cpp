// Planning: a change request turned into whole-file writes, the facts they
// depend on and the diagnostics that forbid applying them.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "json/writer.hpp"
#include "mutation/confined_ops.hpp"
#include "mutation/mutation.hpp"
#include "mutation/records.hpp"
#include "mutation/scratch.hpp"
#include "platform/fs.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "types/finding_bounds.hpp"
#include "types/glob.hpp"
#include "types/held_findings.hpp"

namespace vantorel::mutation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDashboardPath = "audits/reports/dashboard.md";
constexpr std::array<std::string_view, 3> kBoundaryFiles = {
    "governance/admission-policy.json", "governance/operator-authority.json",
    "governance/repository-registration.json"};
constexpr std::array<std::string_view, 2> kBoundaryDirectories = {"evidence/admission", "governance/adapters"};
constexpr std::string_view kDefaultFrozenReason = "protected frozen-surface path";

bool has_type(const fs::path& path, platform::FileType type) {
  auto meta = platform::metadata(path);
  return meta && meta->type == type;
}

// The admission, guard and enforcement records are another boundary's; a
// repository holding any of them is not changed here.
bool crosses_wi050_boundary(const fs::path& root) {
  for (std::string_view file : kBoundaryFiles)
    if (has_type(root / file, platform::FileType::File)) return true;
  for (std::string_view dir : kBoundaryDirectories)
    if (has_type(root / dir, platform::FileType::Directory)) return true;
  return false;
}

// How a plan's findings are listed (types::FindingHolder): the blocking
// ones first when not all can be. Listed, those that block nothing come
// first, in the order they were said (what taking the lock did or kept, then
// the copies the plan kept); then those that block, in the plan's order
// (code, then path, none first, then message).
struct PlanListing {
  static constexpr std::size_t kRanks = 2;
  static std::size_t rank(const MutationDiagnostic& d) { return d.blocking ? 0 : 1; }
  static bool before(const MutationDiagnostic& a, const MutationDiagnostic& b) {
    if (a.blocking != b.blocking) return !a.blocking;
    if (!a.blocking) return false;  // in the order said
    if (a.code != b.code) return a.code < b.code;
    if (a.path.has_value() != b.path.has_value()) return !a.path.has_value();
    if (a.path && *a.path != *b.path) return *a.path < *b.path;
    return a.message < b.message;
  }
  static MutationDiagnostic bounded(MutationDiagnostic d) {
    d.message = types::cut_message(std::move(d.message));
    if (d.path) d.path = types::cut_text(std::move(*d.path), types::kMaxMemberBytes);
    d.related_records = types::cut_list(std::move(d.related_records));
    return d;
  }
  // As `write` writes it in the result, with the comma that follows it.
  static std::size_t bytes(const MutationDiagnostic& d) {
    std::size_t bytes = std::string_view(R"({"code":,"message":,"path":,"blocking":false},)").size() +
                        types::encoded_bytes(d.code) + types::encoded_bytes(d.message) +
                        (d.path ? types::encoded_bytes(*d.path) : std::string_view("null").size());
    if (!d.related_records.empty()) {
      bytes += std::string_view(R"(,"related_records":[])").size();
      for (const std::string& record : d.related_records) bytes += types::encoded_bytes(record) + 1;
    }
    return bytes;
  }
};

// Every finding of a plan enters here: a status or reason of megabytes that
// it quotes is cut, and a frozen surface of a million entries matching every
// target lists what an answer lists.
using PlanFindings = types::FindingHolder<MutationDiagnostic, PlanListing>;

// What the plan lists: the findings held, in the plan's order, then, when
// some were left out, one that does not block saying how many.
std::vector<MutationDiagnostic> listed(PlanFindings findings) {
  const std::uint64_t more = findings.left_out();
  const bool by_count = findings.count_bound_met();
  const std::size_t max_count = findings.max_count();
  const std::size_t max_bytes = findings.max_bytes();
  std::vector<MutationDiagnostic> out = std::move(findings).take_in_order();
  if (more > 0) {
    MutationDiagnostic notice = mutation_diagnostic(std::string(types::kNotListedCode),
                                                    types::not_listed_message(more, by_count, max_count, max_bytes));
    notice.blocking = false;
    out.push_back(std::move(notice));
  }
  return out;
}

PlanDraft failed_plan(const repository::RepositoryContext& context, MutationDiagnostic diagnostic) {
  PlanDraft draft;
  MutationPlan& plan = draft.plan;
  plan.identity = context.identity();
  plan.read_facts = context.read_facts();
  plan.plan_token = types::plan_token(plan.read_facts, plan.identity);
  // Listed with whatever the answer says before it, by complete_plan.
  plan.diagnostics.push_back(std::move(diagnostic));
  return draft;
}

std::vector<FrozenEntry> protected_entries(const repository::RepositoryContext& context) {
  std::vector<FrozenEntry> out;
  const auto& frozen = context.records().frozen_surface;
  if (!frozen) return out;
  const json::Value* document = frozen->document();
  if (document == nullptr) return out;
  const json::Value* entries = document->get("protected");
  if (entries == nullptr || !entries->is_array()) return out;
  for (const json::Value& entry : *entries->as_array()) {
    const json::Value* glob = entry.get("glob");
    const json::Value* reason = entry.get("reason");
    out.push_back(FrozenEntry{glob != nullptr && glob->is_string() ? *glob->as_string() : std::string(),
                              reason != nullptr && reason->is_string() ? *reason->as_string()
                                                                      : std::string(kDefaultFrozenReason)});
  }
  return out;
}

void guard_frozen_surface(const std::vector<FrozenEntry>& frozen, const std::vector<PlannedOperation>& operations,
                          PlanFindings& findings) {
  for (const PlannedOperation& operation : operations) {
    for (const FrozenEntry& entry : frozen) {
      if (!types::glob_matches(entry.glob, operation.path)) continue;
      // Cut as it is made: a reason of megabytes is never copied whole.
      std::string message = std::move(types::TextCut(types::kMaxMessageBytes)
                                          .append("native apply is closed for protected path '")
                                          .append(operation.path)
                                          .append("': ")
                                          .append(entry.reason))
                                .finish();
      findings.add(mutation_diagnostic("mutation.frozen-surface", std::move(message)).with_path(operation.path));
    }
  }
}

}  // namespace

MutationDiagnostic mutation_diagnostic(std::string code, std::string message) {
  MutationDiagnostic d;
  d.code = std::move(code);
  d.message = std::move(message);
  return d;
}

void write(json::Writer& w, const MutationDiagnostic& d) {
  w.begin_object();
  w.key("code");
  w.string(d.code);
  w.key("message");
  w.string(d.message);
  w.key("path");
  if (d.path) {
    w.string(*d.path);
  } else {
    w.null();
  }
  w.key("blocking");
  w.boolean(d.blocking);
  if (!d.related_records.empty()) {
    w.key("related_records");
    w.begin_array();
    for (const std::string& r : d.related_records) w.string(r);
    w.end_array();
  }
  w.end_object();
}

bool plan_is_clean(const MutationPlan& plan) {
  return std::none_of(plan.diagnostics.begin(), plan.diagnostics.end(),
                      [](const MutationDiagnostic& d) { return d.blocking; });
}

PlanDraft draft_mutation(const repository::RepositoryContext& context, const MutationRequest& request) {
  const fs::path& root = context.repository().root();
  if (crosses_wi050_boundary(root)) {
    return failed_plan(context, mutation_diagnostic("mutation.unsupported-wi050",
                                                    "WI050 admission/guard/enforcement semantics are outside the "
                                                    "WI054 native mutation boundary"));
  }

  PlanDraft draft;
  draft.complete = false;
  draft.root = root;
  MutationPlan& plan = draft.plan;
  if (const auto* create = std::get_if<CreateWorkItem>(&request)) {
    const auto status = types::parse_work_item_status(create->status);
    if (!status) {
      // Cut as it is made: the status is a text of the request.
      std::string message = std::move(types::TextCut(types::kMaxMessageBytes)
                                          .append("unknown work-item status '")
                                          .append(create->status)
                                          .append("'"))
                                .finish();
      return failed_plan(context, mutation_diagnostic("mutation.status-invalid", std::move(message)));
    }
    const auto number = next_work_item_number(context.records().work_items);
    if (!number)
      return failed_plan(context, mutation_diagnostic("mutation.id-exhausted",
                                                      "no work-item number follows 18446744073709551615"));
    const std::string id = work_item_id(*number);
    const std::string status_name(types::work_item_status_name(*status));
    // The slug is as long as the title, which may be megabytes: each path
    // is made once at its size and moved where it is kept.
    const std::string slug = slugify(create->title);
    const auto joined = [](std::initializer_list<std::string_view> pieces) {
      std::size_t size = 0;
      for (std::string_view piece : pieces) size += piece.size();
      std::string text;
      text.reserve(size);
      for (std::string_view piece : pieces) text.append(piece);
      return text;
    };
    std::string directory = joined({"work/", status_name, "/", id, "-", slug});
    std::string record_path = joined({directory, "/work-item.json"});
    std::string readme_path = joined({directory, "/README.md"});
    plan.operations.push_back({std::move(record_path), canonical_work_item_text(*create, id, status_name, root)});
    plan.operations.push_back({std::move(readme_path), render_work_item_readme(root, id, create->title)});
    plan.new_item_directory = std::move(directory);
  } else {
    const auto& amend = std::get<AmendWorkItem>(request);
    const repository::SourceRecord* record = context.records().find_work_item(amend.id);
    if (record == nullptr)
      return failed_plan(context, mutation_diagnostic("mutation.work-not-found", "unknown work item '" + amend.id + "'"));
    const std::string record_path = repository::display_path(root, record->path);
    auto text = amend_work_item_json(*record, context.records().text_of(record->path), amend.edits, amend.date);
    if (!text)
      return failed_plan(context,
                         mutation_diagnostic("mutation.edit-invalid", std::move(text).error()).with_path(record_path));
    plan.operations.push_back({record_path, std::move(text).value()});
  }

  for (const fs::path& worktree : context.git().worktrees()) plan.nested_worktrees.push_back(worktree);
  plan.identity = context.identity();
  draft.read_facts = context.read_facts();
  draft.frozen = protected_entries(context);
  return draft;
}

MutationPlan complete_plan(PlanDraft draft, std::vector<MutationDiagnostic> said_first) {
  PlanFindings findings;
  // A notice the plan would give again (a planner's copy that both kept) is
  // given once.
  std::set<std::pair<std::string, std::string>> said;
  for (MutationDiagnostic& notice : said_first) {
    notice.blocking = false;
    said.emplace(notice.code, notice.message);
    findings.add(std::move(notice));
  }
  const auto said_already = [&](const MutationDiagnostic& d) { return said.contains({d.code, d.message}); };
  if (draft.complete) {
    MutationPlan plan = std::move(draft.plan);
    for (MutationDiagnostic& diagnostic : plan.diagnostics) findings.add(std::move(diagnostic));
    plan.diagnostics = listed(std::move(findings));
    return plan;
  }
  MutationPlan plan = std::move(draft.plan);
  const fs::path& root = draft.root;
  const std::size_t drafted_operations = plan.operations.size();
  // A target the apply could not hold whole is refused before the scratch
  // copy reads it (and writes it again), rather than by the apply after both.
  std::optional<std::string> oversized;
  for (const PlannedOperation& operation : plan.operations)
    if (!oversized && size_beyond_confined(root, operation.path, draft.max_target_bytes)) oversized = operation.path;
  if (!oversized && size_beyond_confined(root, kDashboardPath, draft.max_target_bytes))
    oversized = std::string(kDashboardPath);
  for (MutationDiagnostic& diagnostic : plan.diagnostics) findings.add(std::move(diagnostic));
  if (oversized) {
    findings.add(
        mutation_diagnostic("mutation.apply-failed", oversized_target_message(*oversized, draft.max_target_bytes))
            .with_path(*oversized));
  } else {
    // A planner killed before it removed its copy leaves it behind; the
    // next plan removes it, known by the process id in its name. The
    // directory is named as the request's own removal (inside the tree)
    // names it, so that a copy both kept is said once.
    const fs::path temp = platform::temp_directory();
    auto real_temp = platform::canonicalize(temp);
    // What it kept, since git could not say whether it tracks it, is said
    // after what the answer says first, as a recovery is, and blocks nothing.
    for (const UnjudgedPlannerCopy& copy : remove_ended_planners_copies(real_temp ? *real_temp : temp)) {
      MutationDiagnostic notice = mutation_diagnostic(std::string(kPlannerCopyUnjudgedCode),
                                                      types::cut_message(planner_copy_unjudged_message(copy)));
      notice.blocking = false;
      if (!said_already(notice)) findings.add(std::move(notice));
    }
    if (auto dashboard = regenerate_dashboard_scratch(root, plan.operations, plan.nested_worktrees))
      plan.operations.push_back({std::string(kDashboardPath), to_crlf(*dashboard)});
    else
      findings.add(mutation_diagnostic("mutation.dashboard-render", std::move(dashboard).error()));
  }

  std::vector<types::ReadFact> facts = std::move(draft.read_facts);
  if (plan.new_item_directory) {
    const auto new_path = [&](const std::string& path) {
      facts.push_back(types::ReadFact{path, repository::path_fingerprint(root, root / path)});
    };
    new_path(*plan.new_item_directory);
    for (std::size_t k = 0; k < drafted_operations; ++k) new_path(plan.operations[k].path);
  }
  plan.read_facts = types::sort_unique_read_facts(std::move(facts));
  plan.plan_token = types::plan_token(plan.read_facts, plan.identity);

  guard_frozen_surface(draft.frozen, plan.operations, findings);
  plan.diagnostics = listed(std::move(findings));
  return plan;
}

MutationPlan plan_mutation(const repository::RepositoryContext& context, const MutationRequest& request) {
  return complete_plan(draft_mutation(context, request));
}

}  // namespace vantorel::mutation
