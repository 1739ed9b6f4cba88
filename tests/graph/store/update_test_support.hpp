// Shared pieces of the update and reconciliation tests: a repository with
// every language and manifest kind, and the comparison of a store with the one
// a full build writes for the same tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "graph/store/build.hpp"
#include "graph/store/status.hpp"
#include "graph/store/update.hpp"
#include "graph/test_support.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "store_fixture.hpp"

namespace vantorel::graph::store::testing {

inline void PrintTo(const UpdateResult& r, std::ostream* os) {
  auto text = update_result_compact_text(r);
  *os << (text ? *text : std::string("<unwritable>"));
}

// The result of a store write, what it says beside it left to the tests of
// those warnings.
template <class T>
Result<T, GraphDiagnostic> without_warnings(Result<WithWarnings<T>, GraphDiagnostic> written) {
  if (!written) return fail(std::move(written).error());
  return std::move(written->value);
}

// The update loads only what projecting reads, as "graph.update" does; the
// build loads everything. The stores they write must still be the same.
inline Result<UpdateResult, GraphDiagnostic> run_update(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context =
      repository::load_repository(handle, repository::ContextUse::Projection);
  return without_warnings(update_graph(context));
}

inline Result<Manifest, GraphDiagnostic> run_build(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = repository::load_repository(handle);
  return without_warnings(build_durable_graph(context));
}

inline Freshness freshness_of(const fs::path& root) {
  return graph_status(repository::open_repository_handle(root)).freshness;
}

inline void write_work_item(const TempTree& tree, const std::string& id, const std::string& title,
                            const std::string& depends_on = "") {
  tree.write("work/active/" + id + "/work-item.json",
             R"({"id":")" + id + R"(","title":")" + title +
                 R"(","status":"active","owner_scope":"core","created":"2024-01-01",)"
                 R"("updated":"2024-01-02","depends_on":[)" +
                 (depends_on.empty() ? std::string() : "\"" + depends_on + "\"") + R"(],"acceptance_criteria":[]})");
}

// Every source language, every manifest kind, the cross-file rules' inputs
// and a few governance records; small files, quick to parse.
inline void make_mixed_repository(const TempTree& tree) {
  graph::testing::git(tree.root(), "init -q");
  write_work_item(tree, "WI-1", "First", "WI-2");
  write_work_item(tree, "WI-2", "Second");
  tree.write("evidence/runs/EV-1.json", R"({"id":"EV-1","work_item":"WI-1"})");

  // Cargo: a root package with a binary target and a test target, a workspace
  // member without binary targets (entry point rule) and an integration test.
  tree.write("Cargo.toml",
             "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[workspace]\nmembers = [\"crates/core\"]\n\n"
             "[[bin]]\nname = \"tool\"\npath = \"src/bin/tool.rs\"\n\n[[test]]\nname = \"smoke\"\npath = "
             "\"tests/smoke.rs\"\n\n[dependencies]\nserde = \"1\"\n");
  tree.write("src/bin/tool.rs", "fn main() { println!(\"tool\"); }\n");
  tree.write("tests/smoke.rs", "#[test]\nfn smoke() {}\n");
  tree.write("crates/core/Cargo.toml", "[package]\nname = \"core\"\nversion = \"0.1.0\"\n");
  tree.write("crates/core/src/lib.rs", "pub mod util;\npub struct Engine;\npub fn run() -> u32 { 1 }\n");
  tree.write("crates/core/src/util.rs", "use std::fmt;\npub trait Show { fn show(&self); }\n");
  tree.write("crates/core/tests/it.rs", "#[test]\nfn it_works() { assert_eq!(1, 1); }\n");

  // Python.
  tree.write("pyproject.toml", "[project]\nname = \"pyapp\"\nversion = \"0.1\"\ndependencies = [\"requests\"]\n");
  tree.write("pyapp/core.py", "import os\n\nclass Core:\n    def run(self):\n        return 1\n\ndef helper():\n"
                              "    pass\n");
  tree.write("tests/test_core.py", "from pyapp.core import Core\n\ndef test_run():\n    assert Core().run() == 1\n");

  // JavaScript and TypeScript with an npm workspace of two members.
  tree.write("package.json",
             R"({"name":"root","version":"1.0.0","workspaces":["packages/*"],"dependencies":{"left-pad":"1.0.0"}})");
  tree.write("packages/a/package.json", R"({"name":"a","version":"1.0.0"})");
  tree.write("packages/a/index.js", "import fs from 'fs';\nexport function a() { return 1; }\n");
  tree.write("packages/b/package.json", R"({"name":"b","version":"1.0.0","devDependencies":{"a":"*"}})");
  tree.write("packages/b/view.jsx", "export const View = () => <div>b</div>;\n");
  tree.write("web/app.ts", "import { a } from 'a';\nexport interface Options { x: number }\nexport class App {}\n");
  tree.write("web/panel.tsx", "export function Panel() { return <p>panel</p>; }\n");
  tree.write("web/app.test.ts", "import { App } from './app';\nexport const t = new App();\n");
  tree.write("tsconfig.json", R"({"compilerOptions":{"strict":true},"include":["web"]})");

  // CI workflow and Markdown.
  tree.write(".github/workflows/ci.yml",
             "name: CI\non: [push]\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - uses: "
             "actions/checkout@v4\n      - run: cargo test\n");
  tree.write("README.md", "# Demo\n\nSee [the guide](docs/guide.md).\n");
  tree.write("docs/guide.md", "# Guide\n\n## Usage\n\nRun [core](../crates/core/src/lib.rs).\n");
  tree.write("assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
}

// A copy of the tree (git directory included) built from scratch: the store
// an incremental update must have written byte for byte.
inline void expect_store_equals_full_build(const TempTree& tree, const std::string& step) {
  TempTree copy;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tree.root())) {
    const std::string name = entry.path().filename().string();
    if (name == "zul") continue;
    fs::copy(entry.path(), copy.root() / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  auto built = run_build(copy.root());
  ASSERT_TRUE(built.ok()) << step << ": " << built.error().text();
  const auto updated_files = snapshot(tree.root() / "zul");
  const auto built_files = snapshot(copy.root() / "zul");
  ASSERT_EQ(updated_files.size(), built_files.size()) << step;
  for (const auto& [name, bytes] : built_files) {
    auto it = updated_files.find(name);
    ASSERT_NE(it, updated_files.end()) << step << ": " << name;
    // Only the name: a shard's bytes would drown the report.
    EXPECT_TRUE(it->second == bytes) << step << ": " << name << " differs";
  }
  EXPECT_EQ(graph::testing::read_file(tree.root() / "governance/zul-capability.json"),
            graph::testing::read_file(copy.root() / "governance/zul-capability.json"))
      << step;
}

}  // namespace vantorel::graph::store::testing
