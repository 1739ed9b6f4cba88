// The dashboard a plan must write, rendered from a private scratch copy of
// the repository with the plan's writes applied there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mutation/mutation.hpp"
#include "repository/context.hpp"
#include "repository/git_directory.hpp"

namespace vantorel::mutation {

// The prefix of every scratch directory's name under the temporary directory.
// The planner's process id follows, then "-" and six characters that make
// the name unique: a copy whose planner was killed is known by its name.
inline constexpr std::string_view kScratchPrefix = "vantorel-mutation-plan-";

// A copy of an ended planner that was kept because git could not say
// whether it tracks it (where the temporary directory lies inside a
// repository), and git's reason with the way out.
struct UnjudgedPlannerCopy {
  std::filesystem::path path;
  repository::GitUnanswered why;
  bool operator==(const UnjudgedPlannerCopy&) const = default;
};

// The warning that names one, in the answer of the request that kept it.
inline constexpr std::string_view kPlannerCopyUnjudgedCode = "mutation.planner-copy-unjudged";
// "'{path}' is named like the copy of a planner that no longer runs, but
// whether git tracks it cannot be told, so it is kept: {git's reason};
// {the way out}".
std::string planner_copy_unjudged_message(const UnjudgedPlannerCopy& kept);

// Removes, from the temporary directory `temp`, the scratch copies of
// planners that no longer run: directories named exactly as a planner names
// its copy, owned by the user this process acts as, whose planner has ended
// (platform::writer_may_run: no planner holds the copy's lock, and no
// process of its id that started before the copy's last change runs), with
// nothing at or below them that git tracks (where `temp` lies inside a
// repository; when git cannot tell, nothing is removed, and what is kept so
// is returned, in listing order, for the answer to name); and the empty
// directories such planners left under a copy's staging name
// (platform::make_locked_temp_directory). A link, a file, a name of any
// other shape, someone else's entry and the copy of a running planner stay,
// also one in another process-id namespace that shares the directory; no
// link is followed. Best effort: what cannot be removed waits for the next
// plan.
std::vector<UnjudgedPlannerCopy> remove_ended_planners_copies(const std::filesystem::path& temp);

// The same when the temporary directory lies inside the tree at `root` (or
// is the root itself): there, a copy an ended planner left is part of what
// a request reads, and a request that is about to read the tree for a plan
// removes it first, so that the plan never reads what its own planning is
// about to remove. Nothing for a temporary directory elsewhere.
std::vector<UnjudgedPlannerCopy> remove_ended_planners_copies_in_tree(const std::filesystem::path& root);

// Copies the tree at `source` (canonical, as a repository's root is) into
// the existing directory `destination`: directories and regular files only
// (links, pipes and devices stay out), no entry with one of the skipped
// names, none of the `excluded` directories (absolute paths, as the nested
// worktrees are known), and, where the temporary directory lies inside the
// tree, none of the planners' copies in it (its directories whose names begin
// with kScratchPrefix: the copy being made among them). The rest of the
// temporary directory is copied as any directory. The error is the OS text.
Result<void, std::string> copy_repository_tree(const std::filesystem::path& source,
                                               const std::filesystem::path& destination,
                                               const std::vector<std::filesystem::path>& excluded = {});

// The part of that copy the dashboard of the tree depends on, once the
// `operations` are applied to it: the governance records the loader reads
// the page from, every contract, and whatever lies on the way to or below a
// planned write. A copy of the whole tree renders the same page; both leave
// out the same directories. Every file left out is still opened, so an
// unreadable one fails this copy as it fails the whole one.
Result<void, std::string> copy_dashboard_inputs(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const std::vector<PlannedOperation>& operations,
                                                const std::vector<std::filesystem::path>& excluded = {});

// The dashboard text of the repository at `root` as it will read once
// `operations` are applied, or the error text: rendered from a scratch copy
// of the dashboard's inputs (`copy_dashboard_inputs`) with the operations
// applied there. The scratch directory is new and private for each call and
// removed before returning (the copies that killed planners left are the
// plan's to remove first: remove_ended_planners_copies). A temporary
// directory that cannot hold the copy is named in the error, with TMPDIR,
// which chose it.
Result<std::string, std::string> regenerate_dashboard_scratch(const std::filesystem::path& root,
                                                              const std::vector<PlannedOperation>& operations,
                                                              const std::vector<std::filesystem::path>& excluded = {});

// The repository at the handle's root loaded for its dashboard only
// (repository::LoadExtent::DashboardPage): git facts and the records the
// page is made of, each read as a load for judging
// (repository::ContextUse::Judging) reads it and in the same order, with the
// version texts; without the listing of each work-item directory, the other
// texts and the input paths, which only validation reads. The page rendered
// from it is the page rendered from a load for judging.
repository::RepositoryContext load_for_dashboard(const repository::RepositoryHandle& handle);

// Loads the repository at `root` for its dashboard and renders it.
Result<std::string, std::string> render_dashboard_at(const std::filesystem::path& root);

}  // namespace vantorel::mutation
