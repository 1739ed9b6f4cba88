// A small governed repository that validates clean, built on disk for each
// test, with helpers to load and validate it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "repository/context.hpp"
#include "repository/governance_fixture.hpp"
#include "repository/handle.hpp"
#include "validation/validation.hpp"

namespace vantorel::validation::testing {

namespace fs = std::filesystem;

// (code, path, message, severity) of a diagnostic, compared as a whole.
using Finding = std::tuple<std::string, std::string, std::string>;

// A diagnostic without a path gets the text "(none)" in its place, so a test can tell a missing
// path from an empty one. The order of the input is kept, which makes comparing two lists
// sensitive to order.
inline std::vector<Finding> findings(const std::vector<types::Diagnostic>& diagnostics) {
  std::vector<Finding> out;
  for (const types::Diagnostic& d : diagnostics) out.emplace_back(d.code, d.path.value_or("(none)"), d.message);
  return out;
}

// Binary mode keeps line endings as they are on disk, so comparisons are byte for byte. A file
// that cannot be opened yields an empty string, not an error.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline repository::RepositoryContext load(const fs::path& root) {
  return repository::load_repository(repository::open_repository_handle(root));
}

class GovernedRepo : public vantorel::testing::GovernedTree {
 public:
  // The files have to agree with each other: the label 1.4.0-rc.1 has the base 1.4.0, which must
  // equal VERSION. The dashboard comes last because it is rendered from the files written before
  // it.
  GovernedRepo() {
    write("AGENTS.md", "# Contract\n");
    write("VERSION", "1.4.0\n");
    write("scripts/VANTOREL_VERSION", "1.4.0\n");
    write("RELEASE_LABEL", "1.4.0-rc.1\n");
    write("README.md", "# Project\n\nThe current release **1.4.0** ships.\nSee [changes](CHANGELOG.md#140).\n");
    write("CHANGELOG.md", "# Changes\n");
    write("governance/invariants.json",
          R"({"version": 1, "invariants": [{"id": "INV-1", "statement": "Records are canonical.",)"
          R"( "rationale": "Diffs stay small.", "escalation": "Owners.", "enforced_by": null}]})");
    write("governance/frozen-surface.json",
          R"({"version": 1, "protected": [{"glob": "governance/*", "reason": "Reviewed by owners."}]})");
    write("governance/owners.json",
          R"({"scopes": [{"id": "core", "paths": ["*"]}], "roles": [{"id": "maintainer", "scopes": ["core"]}]})");
    write("audits/registry.json",
          R"({"scopes": [{"path": ".", "last_reviewed": "2026-01-01", "next_review": "2099-01-01"},)"
          R"( {"path": "docs", "contract": "docs/AGENTS.md", "last_reviewed": "2026-01-01",)"
          R"( "next_review": "2099-01-01"}]})");
    write("docs/AGENTS.md", "# Docs contract\n");
    write("docs/_audit/README.md", "x\n");
    write("docs/_audit/inventory.md", "x\n");
    write("docs/_audit/alignment-report.md", "x\n");
    regenerate_dashboard();
  }

  // Writes the dashboard as rendered now; false when it cannot be rendered.
  bool regenerate_dashboard() const {
    // The tree is loaded afresh, so edits made since construction count. When rendering fails, the
    // dashboard already on disk stays untouched.
    auto text = render_dashboard(load(root()));
    if (!text) return false;
    write(kDashboardPath, *text);
    return true;
  }

  // Takes a single file or a whole directory tree; a path that does not exist is no error. A
  // symbolic link is removed itself, not what it points to.
  void remove(std::string_view relative) const { fs::remove_all(root() / relative); }

  // Loads the tree on each call, so a test can edit files between two calls and see the effect.
  std::vector<types::Diagnostic> validate(ValidationOptions options = {}) const {
    return validate_repository(load(root()), std::move(options)).listed();
  }
};

}  // namespace vantorel::validation::testing
