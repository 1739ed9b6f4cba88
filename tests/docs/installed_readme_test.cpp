// The README's links hold where it is read: in the source tree, and where
// `cmake --install <build folder> --prefix <prefix>` puts it, as the README
// says, with the engine in bin/ and the reference in docs/ beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "graph/test_support.hpp"

namespace vantorel::docs {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

const fs::path kSourceDir = VANTOREL_SOURCE_DIR;
const fs::path kBinaryDir = VANTOREL_BINARY_DIR;

// The path of every relative link of a Markdown text, less its anchor.
std::vector<std::string> relative_links(const std::string& text) {
  std::vector<std::string> paths;
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    if (target.find("://") != std::string::npos || target.starts_with("mailto:") || target.starts_with("#")) continue;
    paths.push_back(target.substr(0, target.find('#')));
  }
  return paths;
}

void expect_links_hold(const fs::path& readme) {
  const std::string text = graph::testing::read_file(readme);
  ASSERT_FALSE(text.empty()) << readme;
  const std::vector<std::string> paths = relative_links(text);
  EXPECT_FALSE(paths.empty()) << readme;
  for (const std::string& path : paths)
    EXPECT_TRUE(fs::exists(readme.parent_path() / path)) << readme << " links " << path << ", which is not there";
}

TEST(InstalledReadme, LinksHoldInTheSourceTree) { expect_links_hold(kSourceDir / "README.md"); }

TEST(InstalledReadme, LinksHoldWhereItIsInstalled) {
  const TempTree prefix;
  const std::string command = graph::testing::shell_quote(VANTOREL_CMAKE_COMMAND) + " --install " +
                              graph::testing::shell_quote(kBinaryDir.string()) + " --prefix " +
                              graph::testing::shell_quote(prefix.root().string()) + " >/dev/null";
  ASSERT_EQ(graph::testing::run_shell(command), 0) << command;
  EXPECT_TRUE(fs::is_regular_file(prefix.root() / "bin" / "vantorel_engine"));
  expect_links_hold(prefix.root() / "share" / "doc" / "vantorel_engine" / "README.md");
}

}  // namespace
}  // namespace vantorel::docs
