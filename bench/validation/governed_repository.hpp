// A large governed repository committed with git, holding every record kind
// the loader reads, for benchmarks of loading and validation. Built once per
// process in the system's temporary directory and removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.hpp"

namespace vantorel::bench {

namespace fs = std::filesystem;

// Sets how many records of each kind build writes; a benchmark lowers or zeroes the counts it does
// not need. The counts depend on each other. Work items need at least one dependency cycle and one
// owner scope, because both are used as divisors, and evidence runs need at least one work item.
// evidence_runs should not be below work_items, since a completed item cites the run with its own
// number.
struct GovernedRepositoryShape {
  int work_items = 5000;
  // The step between cycles is work_items / dependency_cycles, here 25, and a cycle starts where
  // the remainder is 2: items 2, 27, 52 and so on up to 4977, 200 in all. The step must be at
  // least 3, or that remainder never occurs.
  int dependency_cycles = 200;
  int evidence_runs = 5000;
  int assurance_mappings = 2000;
  // Written once per mapping: 2,000 files of 64 KiB come to 125 MiB.
  int artifact_bytes = 64 * 1024;
  int owner_scopes = 50;
  int nested_contracts = 50;
  int research_documents = 200;
};

// Owns its directory from construction to destruction and cannot be copied, since a copy's
// destructor would remove the tree under the other object.
class GovernedRepository {
 public:
  explicit GovernedRepository(const GovernedRepositoryShape& shape = {}) {
    // root_ must be set before build and commit, which both work below it. canonical resolves
    // symbolic links, so root() is the real path even where the temporary directory is reached
    // through a link.
    root_ = fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-governed-"));
    build(shape);
    commit();
  }
  ~GovernedRepository() { (void)platform::remove_dir_all(root_); }
  GovernedRepository(const GovernedRepository&) = delete;
  GovernedRepository& operator=(const GovernedRepository&) = delete;

  const fs::path& root() const { return root_; }

  // Replaces a file that exists and makes missing parent directories. It is public so that
  // benchmarks can add to the tree, but the commit is made in the constructor: what they write
  // afterwards is not part of it.
  void write(const std::string& relative, const std::string& content) const {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read back at once.
    std::ofstream(file, std::ios::binary) << content;
  }


 private:
  static std::string number(int n) {
    std::string digits = std::to_string(n);
    // Pads to four digits: 7 becomes "0007", while 12345 stays as it is. The test keeps 4 -
    // digits.size() from wrapping round, being unsigned, once there are more than four digits.
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
  }

  void build(const GovernedRepositoryShape& s) const {
    // In dependency order: each item depends on the one before it, so no active
    // or completed item rests on proposed work.
    static const char* kStatuses[] = {"proposed", "blocked", "deferred", "active", "completed"};
    write("AGENTS.md", "# Contract\n");
    write("VERSION", "1.0.0\n");
    write("README.md", "The current release **1.0.0**.\n[changes](CHANGELOG.md)\n");
    write("CHANGELOG.md", "# Changes\n");

    std::string scopes, roles;
    for (int i = 0; i < s.owner_scopes; ++i) {
      // The comma goes before each scope but the first. The "rest" entry after the loop always
      // starts with one, so at least one scope must come before it.
      if (i) scopes += ",";
      scopes += R"({"id": "scope-)" + std::to_string(i) + R"(", "paths": ["area-)" + std::to_string(i) + R"(/*"]})";
    }
    // Names every top-level file and directory that build writes outside the area-N directories,
    // which the numbered scopes cover. Ownership of tracked paths is enforced below, so a new
    // top-level path in build needs an entry here.
    scopes += R"(, {"id": "rest", "paths": ["AGENTS.md", "VERSION", "README.md", "CHANGELOG.md", "governance/*",)"
              R"( "work/*", "evidence/*", "assurance/*", "audits/*", "research/*", "decisions/*", "artifacts/*"]})";
    write("governance/owners.json", R"({"scopes": [)" + scopes +
                                        R"(], "roles": [{"id": "maintainer", "scopes": ["rest"]}],)"
                                        R"( "enforce_tracked_path_ownership": true,)"
                                        // Every item is owned by "rest": with disjoint active scopes enforced each
                                        // pair of active items would conflict.
                                        R"( "concurrency": {"enforce_disjoint_active_scopes": false}})");
    write("governance/invariants.json",
          R"({"version": 1, "invariants": [{"id": "INV-1", "statement": "s", "rationale": "r", "escalation": "e",)"
          R"( "enforced_by": null}]})");
    write("governance/frozen-surface.json", R"({"version": 1, "protected": [{"glob": "governance/*", "reason": "r"}]})");
    write("governance/policies/P-1.md", "---\nid: P-1\n---\n# Policy\n");
    write("decisions/D-1.md", "---\nid: D-1\n---\n# Decision\n");

    // The root entry is always present, so each nested contract can start with a comma. The file
    // is written after the loop, which is where the list is closed.
    std::string registry = R"({"scopes": [{"path": ".", "last_reviewed": "2026-01-01", "next_review": "2099-01-01"})";
    for (int i = 0; i < s.nested_contracts; ++i) {
      // Spreads the contracts over the area-N directories, so that each lies in a numbered scope:
      // with 50 scopes contract 7 is area-7/c7 and contract 50 would be area-0/c50.
      const std::string dir = "area-" + std::to_string(i % s.owner_scopes) + "/c" + std::to_string(i);
      write(dir + "/AGENTS.md", "# Nested\n");
      write(dir + "/_audit/README.md", "x\n");
      write(dir + "/_audit/inventory.md", "x\n");
      write(dir + "/_audit/alignment-report.md", "x\n");
      registry += R"(, {"path": ")" + dir + R"(", "contract": ")" + dir +
                  R"(/AGENTS.md", "last_reviewed": "2026-01-01", "next_review": "2099-01-01"})";
    }
    write("audits/registry.json", registry + "]}");

    for (int i = 1; i <= s.work_items; ++i) {
      const std::string id = number(i);
      // Item 1 has no predecessor and starts with an empty list. The addition below applies only
      // from item 2 on, where the list is no longer empty, so its leading comma is always right.
      std::string depends = i > 1 ? "\"" + number(i - 1) + "\"" : "";
      // Short cycles: every so often an item also depends on its successor.
      if (i % (s.work_items / s.dependency_cycles) == 2 && i < s.work_items) depends += ", \"" + number(i + 1) + "\"";
      // Items 1 to 5 are blocked, deferred, active, completed and proposed, and then it repeats.
      // The order of kStatuses matters: an active item follows a deferred one and a completed item
      // an active one.
      const std::string status = kStatuses[i % 5];
      // Completed work has its criteria satisfied by the run of the same number.
      const bool done = std::string(status) == "completed";
      // The same three criteria are written twice, as JSON for work-item.json and as checkboxes
      // for README.md. Identifier, text and state must agree, so both are built in one loop from
      // the same done flag.
      std::string criteria;
      std::string checkboxes;
      for (int c = 1; c <= 3; ++c) {
        if (c > 1) criteria += ", ";
        criteria += R"({"id": "AC-)" + std::to_string(c) + R"(", "text": "Criterion )" + std::to_string(c) +
                    (done ? R"(", "state": "satisfied", "evidence": ["EV-)" + id + R"("]})"
                          : std::string(R"(", "state": "pending", "evidence": []})"));
        checkboxes += std::string(done ? "- [x] **AC-" : "- [ ] **AC-") + std::to_string(c) + "** Criterion " +
                      std::to_string(c) + "\n";
      }
      // The status is both a directory name and a field of the record: item 4 is in
      // work/completed/0004-item-0004 and says "completed" itself.
      const std::string dir = "work/" + status + "/" + id + "-item-" + id;
      write(dir + "/work-item.json", R"({"id": ")" + id + R"(", "title": "Item )" + id + R"(", "status": ")" + status +
                                         R"(", "owner_scope": "rest", "affected_scopes": ["scope-)" +
                                         std::to_string(i % s.owner_scopes) + R"("], "depends_on": [)" + depends +
                                         R"(], "acceptance_criteria": [)" + criteria +
                                         R"(], "created": "2026-01-01", "updated": "2026-01-02", "preflight":)"
                                         R"( {"created_before_work_started": true, "created_at":)"
                                         R"( "2026-01-01T00:00:00Z", "note": "Planned first."}})");
      write(dir + "/README.md", "# Item " + id + "\n\n## Acceptance criteria\n\n" + checkboxes);
    }

    for (int i = 1; i <= s.evidence_runs; ++i) {
      const std::string id = "EV-" + number(i);
      // The work item is always one that exists: with 5,000 of each, run 4999 names item 5000 and
      // run 5000 wraps round to item 0001.
      write("evidence/runs/" + id + ".json",
            R"({"id": ")" + id + R"(", "timestamp": "2026-01-01T00:00:00Z", "work_item": ")" +
                number(1 + i % s.work_items) +
                R"(", "result": "passed", "commands": [{"command": "make test", "exit_code": 0}], "artifacts": [],)"
                R"( "environment": {"os": "linux"}})");
    }

    const std::string artifact(static_cast<std::size_t>(s.artifact_bytes), 'a');
    // Each reference points at something written earlier in build: policy P-1, invariant INV-1,
    // README.md, a run numbered from 1 to evidence_runs, and the mapping's own artifact. With a
    // count of 0 no mapping or artifact is written.
    for (int i = 1; i <= s.assurance_mappings; ++i) {
      const std::string id = "map-" + std::to_string(i);
      const std::string artifact_path = "artifacts/report-" + std::to_string(i) + ".txt";
      write(artifact_path, artifact);
      write("assurance/mappings/" + id + ".json",
            R"({"$schema": "assurance-mapping.schema.json", "version": 1, "id": ")" + id +
                R"(", "framework": {"id": "fw", "version": "1", "source_authority": "internal"},)"
                R"( "requirement": {"id": "R-)" +
                std::to_string(i) +
                R"("}, "applicability": {"status": "applicable", "rationale": "r", "determined_by": "maintainer"},)"
                R"( "control_refs": [{"kind": "policy", "ref": "P-1"}, {"kind": "invariant", "ref": "INV-1"}],)"
                R"( "implementation_refs": [{"kind": "source", "ref": "README.md"}],)"
                R"( "evidence_refs": [{"kind": "evidence_run", "sensitivity": "ordinary", "evidence_run_id": "EV-)" +
                number(1 + i % s.evidence_runs) +
                R"("}, {"kind": "repository_artifact", "sensitivity": "ordinary", "path": ")" + artifact_path +
                R"("}], "review": {"last_reviewed": "2026-01-01", "next_review": "2099-01-01",)"
                R"( "snapshot": {"mapping_digest": "00", "references": []}},)"
                R"( "created": "2026-01-01", "updated": "2026-01-01"})");
    }

    build_research(s.research_documents);
  }

  // A research record set with every trace family populated: each document
  // states the lifecycle set, the task count, the hypothesis range and map
  // and its threats, and the metadata names every document in every family.
  void build_research(int count) const {
    // Starts with three fixed documents, so the loop can always put a comma first. The other lists
    // start empty and use sep, which is empty for the first document; with a count of 0 they
    // become empty JSON arrays.
    std::string registered = R"("research/figures.md", "research/findings.md", "research/freshness-policy.md")";
    std::string paths, set_entries, figure_entries, count_entries, range_entries;
    for (int i = 1; i <= count; ++i) {
      const std::string doc = "research/doc-" + std::to_string(i) + ".md";
      // The facts in this text are repeated in metadata.json below: the five states, 42 tasks, H1
      // to H3, the pairs S1-H1, S2-H2 and S10-H3, and the threats T1 and T2. Change them together.
      // The \x sequences are UTF-8 bytes for dashes and arrows; such an escape takes in every hex
      // digit that follows, so the next character must not be one.
      write(doc, "---\nstatus: accepted\n---\n# Research " + std::to_string(i) +
                     "\n\nStates: `proposed`, `active`, `blocked`, `deferred`, `completed`\n\n"
                     "VantorelBench has 42 tasks over hypotheses H1\xE2\x80\x93H3.\n\n"
                     "## Lifecycle\n\n```text\nproposed -> active -> completed\nactive -> blocked -> deferred\n```\n\n"
                     "## Studies\n\n### S1 \xE2\x86\x92 H1\n\n### S2 \xE2\x86\x92 H2\n\n### S10 \xE2\x86\x92 H3\n\n"
                     "## Threats\n\n## T1: Drift\n\n### T2 \xE2\x80\x94 Stale claims\n");
      const std::string quoted = "\"" + doc + "\"";
      const std::string sep = i > 1 ? ", " : "";
      registered += ", " + quoted;
      paths += sep + quoted;
      set_entries += sep + R"({"path": )" + quoted + R"j(, "pattern": "(?m)^States: (.*)$"})j";
      // The section name must match the "## Lifecycle" heading in the document above.
      figure_entries += sep + R"({"path": )" + quoted + R"(, "section": "Lifecycle"})";
      count_entries += sep + R"({"path": )" + quoted + R"j(, "pattern": "VantorelBench has (\\d+) tasks"})j";
      range_entries += sep + R"({"path": )" + quoted + R"j(, "pattern": "hypotheses H(\\d+)\u2013H(\\d+)"})j";
    }
    write("research/figures.md", "# Figures\n\n## Figure 3: Provenance\n\nShipped in Vantorel 2.2.\n");
    write("research/findings.md", "| F-014 | captures/013-proposed-lifecycle-adoption-pressure.md |\n");
    write("research/freshness-policy.md", "# Freshness\n");
    // The task count that metadata.json names as its source; it must equal the task_count there
    // and the number in each document.
    write("research/data/vantorelbench.json", "{\"tasks\": 42}\n");
    write("research/trace/capture-013.md",
          "0023 0024 025 20260629-proposed-lifecycle-state 20260718-vantorel-2-2-0-adopter-rollout v2.2.0\n");
    // This one file serves as decision, work item, implementation evidence and rollout evidence in
    // proposed_state_trace, so all four paths lead to a file that exists.
    write("research/trace/target.md", "# target\n");
    // Written last, when the loop has completed the lists. paths is used twice, for the mapping
    // documents and for the threat documents, since every document holds both.
    write("research/metadata.json",
          R"({"version": 1, "claim_freshness": {"policy": "research/freshness-policy.md",)"
          R"( "verified_on": "2099-01-01", "review_by": "2099-01-31", "documents": [)" +
              registered + R"(]}, "lifecycle": {"states": ["proposed", "active", "blocked", "deferred", "completed"],)"
              R"( "set_documents": [)" + set_entries + R"(], "figure_documents": [)" + figure_entries +
              R"(], "provenance_typing_release": "2.2.0"}, "benchmark": {"vantorelbench": {"task_count": 42,)"
              R"( "source": "research/data/vantorelbench.json", "documents": [)" + count_entries +
              R"(]}, "study_hypotheses": {"S1": "H1", "S2": "H2", "S10": "H3"}, "range_documents": [)" +
              range_entries + R"(], "mapping_documents": [)" + paths +
              R"(]}, "threats": {"identifiers": ["T1", "T2"], "documents": [)" + paths +
              R"(]}, "proposed_state_trace": {"finding": "F-014", "capture": "research/trace/capture-013.md",)"
              R"( "decisions": ["research/trace/target.md"], "work_item": "research/trace/target.md",)"
              R"( "implementation_evidence": "research/trace/target.md", "rollout_evidence": "research/trace/target.md",)"
              R"( "release_tag": "v2.2.0"}})");
  }

  void commit() const {
    // A variable set before a command holds for that command only, so each git call repeats them.
    // Without any configuration git has no identity to commit with, so name and address are given
    // on the command line. The && chain stops at the first failure, which then ends the program.
    const std::string git = "cd '" + root_.string() +
                            "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git init -q -b main && "
                            "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git add -A && "
                            "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=bench "
                            "-c user.email=bench@example.invalid -c commit.gpgsign=false commit -q -m governed";
    if (std::system(git.c_str()) != 0) std::abort();
  }

  fs::path root_;
};

}  // namespace vantorel::bench
