// The identity of a repository and the plan token that binds a plan to the
// repository state it was made from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/function_ref.hpp"
#include "types/path_fingerprint.hpp"

namespace vantorel::types {

// Who and where a repository is; compared between planning and applying.
struct RepositoryIdentity {
  std::string root;                            // slash form of the repository root
  std::optional<std::string> git_common_dir;   // slash form of the git common directory
  std::optional<std::string> linked_worktree;  // the root, when it is a linked worktree
  bool is_linked_worktree = false;

  bool operator==(const RepositoryIdentity&) const = default;
};

// The prefix that starts every plan-token stream: 22 ASCII characters and a zero byte.
inline constexpr std::string_view kPlanTokenPrefix{"vantorel-plan-token-v1\0", 23};

// Feeds the byte stream that the plan token digests to `sink`, piece by piece:
// the prefix; the identity's root, common directory and linked worktree as
// counted texts (an absent text counts as empty); one byte for the linked flag;
// then for each fact in list order its counted path followed by "absent", or by
// "present", the counted digest and the counted kind. A counted text is its
// byte length as a big-endian unsigned 64-bit number, then its bytes.
void write_plan_token_stream(const std::vector<ReadFact>& facts, const RepositoryIdentity& identity,
                             FunctionRef<void(std::string_view)> sink);

// The SHA-256 of that stream as 64 lower-case hex digits. The facts are hashed
// in the order given; callers pass a canonical list.
std::string plan_token(const std::vector<ReadFact>& facts, const RepositoryIdentity& identity);

}  // namespace vantorel::types
