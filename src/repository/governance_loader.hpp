// The governance records loader: reads the governance layout of a repository
// into one value, once per request. It judges nothing and never fails: an
// absent file is an absent record, a malformed one a record holding its error.
//
// Every file is read only when its canonical path lies inside the canonical
// root; a link leading outside the root counts as absent.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "repository/source_record.hpp"
#include "types/record_ref.hpp"

namespace vantorel::repository {

struct GovernanceRecords {
  // Work items by status (proposed, active, blocked, deferred, completed), then
  // by the slash path of their directory.
  std::vector<SourceRecord> work_items;
  std::vector<SourceRecord> evidence_runs;
  std::vector<SourceRecord> decisions;
  std::vector<SourceRecord> policies;
  // Every "AGENTS.md" of the tree outside ignored directories and worktrees.
  std::vector<SourceRecord> contracts;
  std::optional<SourceRecord> invariants;
  std::optional<SourceRecord> frozen_surface;
  std::optional<SourceRecord> owners;
  std::optional<SourceRecord> audit_registry;
  std::vector<SourceRecord> audit_findings;
  std::optional<SourceRecord> dashboard;
  std::optional<SourceRecord> adopters;
  std::optional<SourceRecord> research_metadata;
  // "governance/verification.json", the verification contract.
  std::optional<SourceRecord> verification;
  std::vector<SourceRecord> assurance_mappings;
  // Every path the outcome of a request depends on: slash-path order, no
  // duplicates (none with LoadExtent::RecordsAndTexts).
  std::vector<std::filesystem::path> input_paths;
  // The work directories below "work", in listing order.
  std::vector<std::filesystem::path> work_directories;
  // Texts of the readable input files and of the files below the work
  // directories; those of the evidence runs and assurance mappings are held
  // by their records instead (text_of finds them there).
  std::map<std::filesystem::path, std::string> texts;
  // Contents of the readable overlay files that adopters name.
  std::map<std::filesystem::path, std::string> overlay_contents;
  // The files the load's bound kept from being read or parsed (see
  // kMaxLoadedBytes and kFixedFileShare), in slash-path order: each is
  // absent, or a record holding the error "File too large", for that reason
  // alone.
  std::vector<std::filesystem::path> beyond_load_bound;
  // What those files are as records: the kind and name of each listed
  // record among them (its file's stem; a work item's directory name),
  // sorted by kind and name, and the kinds whose one fixed file is among
  // them.
  struct UnreadName {
    types::RecordKind kind;
    std::string name;
  };
  std::vector<UnreadName> unread_names;
  std::vector<types::RecordKind> unread_kinds;
  // The fixed files read as text only ("VERSION", "README.md"...) that are
  // there but whose text could not be taken, each with why, in the words a
  // finding gives after the file's name ("could not be read as UTF-8 text",
  // "is larger than the read limit of 67108864 bytes", "could not be read:
  // {the system's text}"), in the order of the layout.
  struct UnreadableText {
    std::filesystem::path path;
    std::string why;
  };
  std::vector<UnreadableText> unreadable_texts;

  // The entry of `texts` (or `overlay_contents`) for an absolute path formed
  // as the loader forms it (the root joined with a relative path); null when none.
  const std::string* text_of(const std::filesystem::path& path) const;
  const std::string* overlay_content(const std::filesystem::path& path) const;
  // The first work item, in list order, whose reference id equals `id` byte for byte.
  const SourceRecord* find_work_item(std::string_view id) const;
  // Whether the load's bound kept `path` (as the loader forms it) from being read.
  bool unread(const std::filesystem::path& path) const;
  // Whether the load's bound kept the one fixed file of `kind` (such as
  // "governance/owners.json" for the scopes) from being read.
  bool fixed_file_unread(types::RecordKind kind) const;
  // Whether a record of `kind` with id `id` may be among the documents the
  // bound kept from being read: its kind's fixed file was not read, or an
  // unread listed record of that kind is named `id` or "`id`-..." (ids lead
  // the names of their files and directories: "EV-001.json",
  // "001-count-words", "ADR-001-no-unsafe-code.md").
  bool unread_record(types::RecordKind kind, std::string_view id) const;
  // Why the fixed file `path` (as the loader forms it), read as text only,
  // has no text though it is there; null when it has one, or is not there.
  const std::string* why_unreadable(const std::filesystem::path& path) const;
};

// How much beside the records a load reads.
enum class LoadExtent : std::uint8_t {
  // The records, their input paths and overlays, and the texts of the input
  // files and of the work directories.
  Whole,
  // The same less the texts (read last, so nothing before depends on them),
  // for an operation that never reads them.
  RecordsAndInputs,
  // The records and the texts, for an operation that judges them and takes
  // no read facts: `input_paths` is left empty (the paths are not held
  // twice, as input paths and as the keys of their texts).
  RecordsAndTexts,
  // The records and the texts of the version files, which is all the
  // dashboard's page is made of: no input paths, overlays or other texts.
  DashboardPage,
};

// The whole load, in its fixed order of steps: the fixed files of the layout
// (the records of one fixed path each and the presence-only files) first,
// each within a share of its own (see kFixedFileShare), so that however large
// the listed records or another fixed file are, each is read; then the
// listed records. Every other file it reads counts against
// `max_loaded_bytes` (see kMaxLoadedBytes; only tests pass another): the
// evidence runs and assurance mappings against one such total, the rest
// against another. With `walk` (the walk of the whole tree that loaded
// `git`), the contracts are those it found, not those of a walk of their own.
GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git,
                                          std::uint64_t max_loaded_bytes = kMaxLoadedBytes,
                                          const RootWalk* walk = nullptr, LoadExtent extent = LoadExtent::Whole);
// The same load within a budget of the caller's, which shows afterwards what
// the load spent.
GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git, ReadBudget& budget,
                                          const RootWalk* walk = nullptr, LoadExtent extent = LoadExtent::Whole);

struct WorkItemFile {
  std::filesystem::path directory;
  std::filesystem::path file;
};
// The "work-item.json" files of the work-item directories, status by status
// (listed, not read: the load reads them).
std::vector<WorkItemFile> list_work_item_files(const std::filesystem::path& root);
// The subdirectories of every status directory, and every other directory
// below "work" whose name does not begin with "." or "_".
std::vector<std::filesystem::path> list_work_directories(const std::filesystem::path& root);

// The ".md" files directly inside `directory`.
std::vector<std::filesystem::path> list_research_entries(const std::filesystem::path& directory);

// Appends every "AGENTS.md" below `directory` (ignored names, links and
// worktrees inside the root are not entered) to `found`.
void find_agents_files(const std::filesystem::path& root, const std::filesystem::path& directory,
                       const WorktreeSet& worktrees, std::vector<std::filesystem::path>& found);

// The "overlay_path" texts of the vendored overlay files the adopters name.
std::vector<std::string> adopter_overlay_paths(const json::Value& adopters);
// The document paths that the research metadata names, in its fixed order.
std::vector<std::string> research_metadata_paths(const json::Value& metadata);

// Whether `path` (as the loader forms it: `root` joined with a layout path)
// is one of the fixed files of the layout: a record of one fixed path, or a
// presence-only file.
bool is_fixed_file(const std::filesystem::path& root, const std::filesystem::path& path);

// True when `path` exists and its canonical form lies inside the canonical
// `root` (or is the root itself).
bool lies_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vantorel::repository
