/*
 * Gathers one repository's data in stages that feed each other: the git facts go into the
 * governance records, whose input paths feed the read facts, and one tree walk is shared by the
 * first two stages before the context takes it over.
 */
#include "repository/context.hpp"

#include "repository/fingerprint.hpp"

namespace vantorel::repository {

types::RepositoryIdentity RepositoryContext::identity() const {
  return make_repository_identity(repository_.root(), git_);
}

RepositoryContext load_repository(const RepositoryHandle& handle, ContextUse use) {
  const bool full = use != ContextUse::Projection;
  // One walk of the tree serves the nested-worktree search, the contracts of
  // the records and, later, the file listing of the projection.
  auto walk = std::make_shared<RootWalk>();
  GitFacts git = load_git_facts(handle, walk.get(), full ? TrackedPathsWhen::AtLoad : TrackedPathsWhen::OnFirstUse);
  GovernanceRecords records = load_governance_records(handle, git, kMaxLoadedBytes, walk.get(),
                                                      use == ContextUse::Full       ? LoadExtent::Whole
                                                      : use == ContextUse::Judging ? LoadExtent::RecordsAndTexts
                                                                                   : LoadExtent::RecordsAndInputs);
  // Has to be filled before the return moves `records` away, since it needs their input paths.
  // With Judging, `full` is true yet this stays empty.
  std::vector<types::ReadFact> read_facts;
  if (use == ContextUse::Full) read_facts = compute_read_facts(handle.root(), records.input_paths);
  return RepositoryContext(clone_repository_handle(handle), std::move(git), std::move(records),
                           std::move(read_facts), std::move(walk));
}

}  // namespace vantorel::repository
