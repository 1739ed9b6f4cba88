/*
 * Serialises repository identity and read facts into one byte stream and hashes it piece by piece,
 * without building the whole in memory. Any change to the order or framing of the pieces changes
 * every token.
 */
#include "types/plan_token.hpp"

#include "digest/sha256.hpp"

namespace vantorel::types {

namespace {

// The length in front keeps adjacent texts apart: "ab" then "c" cannot give the same bytes as "a"
// then "bc". For "ab" it is seven zero bytes and a 2.
void counted(std::string_view text, FunctionRef<void(std::string_view)> sink) {
  const std::uint64_t length = text.size();
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((length >> (56 - 8 * i)) & 0xff);
  sink(std::string_view(bytes, 8));
  sink(text);
}

}  // namespace

void write_plan_token_stream(const std::vector<ReadFact>& facts, const RepositoryIdentity& identity,
                             FunctionRef<void(std::string_view)> sink) {
  sink(kPlanTokenPrefix);
  counted(identity.root, sink);
  counted(identity.git_common_dir.value_or(std::string()), sink);
  counted(identity.linked_worktree.value_or(std::string()), sink);
  // The explicit length 1 is needed: a view made from "\x00" alone would stop at the zero and be
  // empty.
  sink(identity.is_linked_worktree ? std::string_view("\x01", 1) : std::string_view("\x00", 1));
  for (const ReadFact& fact : facts) {
    counted(fact.path, sink);
    if (!fact.fingerprint) {
      sink("absent");
      continue;
    }
    sink("present");
    counted(fact.fingerprint->digest, sink);
    counted(fact.fingerprint->kind, sink);
  }
}

std::string plan_token(const std::vector<ReadFact>& facts, const RepositoryIdentity& identity) {
  digest::Sha256 hasher;
  write_plan_token_stream(facts, identity, [&](std::string_view bytes) { hasher.update(bytes); });
  return hasher.finish_hex();
}

}  // namespace vantorel::types
