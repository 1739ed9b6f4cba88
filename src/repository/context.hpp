// Everything the engine loads from one repository for one request: the
// handle, the git facts, the governance records and the read facts of every
// input path. Built once by `load_repository`, then only read.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "repository/git_facts.hpp"
#include "repository/governance_loader.hpp"
#include "repository/handle.hpp"
#include "repository/walk.hpp"
#include "types/path_fingerprint.hpp"
#include "types/plan_token.hpp"

namespace vantorel::repository {

class RepositoryContext {
 public:
  RepositoryContext(RepositoryHandle repository, GitFacts git, GovernanceRecords records,
                    std::vector<types::ReadFact> read_facts, std::shared_ptr<const RootWalk> root_walk = nullptr)
      : repository_(std::move(repository)),
        git_(std::move(git)),
        records_(std::move(records)),
        read_facts_(std::move(read_facts)),
        root_walk_(std::move(root_walk)) {}

  // A copy of the handle the context was loaded from (same root, same runner).
  const RepositoryHandle& repository() const { return repository_; }
  // The git facts loaded at the start of the load.
  const GitFacts& git() const { return git_; }
  // The governance records loaded with those facts.
  const GovernanceRecords& records() const { return records_; }
  // The read facts of the records' input paths: sorted by path, one per path.
  const std::vector<types::ReadFact>& read_facts() const { return read_facts_; }
  // The identity computed from the handle and the git facts, anew at each call.
  types::RepositoryIdentity identity() const;
  // The one walk of the whole tree made while loading (null when the context
  // was made without one): the tree as it was then, like the records.
  const RootWalk* root_walk() const { return root_walk_.get(); }

 private:
  RepositoryHandle repository_;
  GitFacts git_;
  GovernanceRecords records_;
  std::vector<types::ReadFact> read_facts_;
  std::shared_ptr<const RootWalk> root_walk_;
};

// Loads the context: git facts, then the governance records with them, then
// the read facts of the input paths. Never fails; every problem stays inside
// the facts, the records or the read facts as a value.
//
// `ContextUse::Projection` loads what projecting the graph reads and no more:
// the tracked paths are listed only if something asks for them, the texts
// of the input files are not read and the read facts stay empty.
// `ContextUse::Judging` loads what validation and the dashboard read: all
// but the read facts (a fingerprint of every input path), which only a
// plan carries.
enum class ContextUse : std::uint8_t { Full, Projection, Judging };
RepositoryContext load_repository(const RepositoryHandle& handle, ContextUse use = ContextUse::Full);

// The handle itself, unchanged.
inline const RepositoryHandle& as_repository_handle(const RepositoryHandle& handle) { return handle; }

}  // namespace vantorel::repository
