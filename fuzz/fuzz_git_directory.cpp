// Reads arbitrary bytes as a repository's HEAD, as a ".git" file, and as
// git's answer to the query of which repository a root is in (its output and
// its complaint, split at the first NUL). A HEAD taken is a reference into
// "refs/" or starts with an object id; a ".git" file taken begins "gitdir: "
// and names the start of the rest, without a NUL; an answer taken names an
// absolute git directory and a prefix that is empty or a relative folder
// ending in "/"; a refused one says why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repository/git_directory.hpp"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::repository;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (valid_head_text(bytes)) {
    const bool object_id = bytes.size() >= 40 && std::all_of(bytes.begin(), bytes.begin() + 40, is_hex);
    if (!object_id && (bytes.substr(0, 4) != "ref:" || bytes.substr(0, 255).find("refs/") == std::string_view::npos))
      std::abort();
  }

  if (auto gitfile = gitfile_path_text(bytes)) {
    const std::string_view rest = bytes.substr(std::min<std::size_t>(8, bytes.size()));
    if (bytes.size() > kMaxGitfileBytes || bytes.substr(0, 8) != "gitdir: ") std::abort();
    if (gitfile->find('\0') != std::string::npos || rest.substr(0, gitfile->size()) != *gitfile) std::abort();
    if (rest.find_first_not_of("\r\n") == std::string_view::npos) std::abort();
  } else if (gitfile.error().empty()) {
    std::abort();
  }

  const std::size_t split = bytes.find('\0');
  GitOutput answer;
  answer.status.code = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back()) % 3 == 0 ? 0 : 128;
  answer.stdout_bytes = std::string(bytes.substr(0, split));
  if (split != std::string_view::npos) answer.stderr_bytes = std::string(bytes.substr(split + 1));
  const RepositoryLocation location =
      location_from_git("/fuzz/root", "/fuzz/root/.git", vantorel::Result<GitOutput, GitError>(std::move(answer)));
  switch (location.place) {
    case RepositoryPlace::Found:
      if (!location.git_dir.is_absolute()) std::abort();
      if (!location.prefix.empty() && (location.prefix.front() == '/' || location.prefix.back() != '/')) std::abort();
      break;
    case RepositoryPlace::Refused:
      if (location.problem.empty() || location.remedy.empty()) std::abort();
      break;
    case RepositoryPlace::None:
      if (answer.status.success()) std::abort();
      break;
  }
  return 0;
}
