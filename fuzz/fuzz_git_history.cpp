// Reads arbitrary bytes as git's answers about a repository's history: the
// evidence log (NUL-ended commit lines and names) and the raw form of the
// commits it shows without parents. Every recording is keyed by a name under
// "evidence/runs/" and holds a hash without blanks; every commit said to
// name a parent is one that an unindented "commit " line of the input names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repository/git_facts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::repository;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  for (const auto& [path, recording] : parse_evidence_recordings(bytes)) {
    if (path.rfind("evidence/runs/", 0) != 0) std::abort();
    if (recording.commit_hash.find_first_of(" \t\n") != std::string::npos) std::abort();
    if (recording.before == HistoryBefore::Cut) std::abort();  // only the loader judges a cut
  }

  for (const std::string& commit : parse_commits_with_parents(bytes)) {
    if (commit.empty() || commit.find(' ') != std::string::npos) std::abort();
    const std::string line = "commit " + commit;
    const std::size_t at = bytes.find(line);
    if (at == std::string_view::npos) std::abort();
  }
  return 0;
}
