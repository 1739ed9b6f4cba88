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
  std::vector<SourceRecord> assurance_mappings;
  // Every path the outcome of a request depends on: slash-path order, no duplicates.
  std::vector<std::filesystem::path> input_paths;
  // The work directories below "work", in listing order.
  std::vector<std::filesystem::path> work_directories;
  // Texts of the readable input files and of the files below the work directories.
  std::map<std::filesystem::path, std::string> texts;
  // Contents of the readable overlay files that adopters name.
  std::map<std::filesystem::path, std::string> overlay_contents;
  // The files the load's bound kept from being read or parsed (see
  // kMaxLoadedBytes), in slash-path order: each is absent, or a record
  // holding the error "File too large", for that reason alone.
  std::vector<std::filesystem::path> beyond_load_bound;

  // The entry of `texts` (or `overlay_contents`) for an absolute path formed
  // as the loader forms it (the root joined with a relative path); null when none.
  const std::string* text_of(const std::filesystem::path& path) const;
  const std::string* overlay_content(const std::filesystem::path& path) const;
  // The first work item, in list order, whose reference id equals `id` byte for byte.
  const SourceRecord* find_work_item(std::string_view id) const;
};

// The whole load, in its fixed order of steps. Every file it reads counts
// against `max_loaded_bytes` (see kMaxLoadedBytes; only tests pass another):
// the evidence runs and assurance mappings against one such total, the rest
// against another.
// With `walk` (the walk of the whole tree that loaded `git`), the contracts
// are those it found, not those of a walk of their own.
// With `GovernanceTexts::Skip` the load ends once the records, their input
// paths and the overlays are known: the texts of the input files and of the
// work directories (read last, so nothing before depends on them) are left
// empty, for an operation that never reads them.
enum class GovernanceTexts : std::uint8_t { Load, Skip };
GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git,
                                          std::uint64_t max_loaded_bytes = kMaxLoadedBytes,
                                          const RootWalk* walk = nullptr,
                                          GovernanceTexts texts = GovernanceTexts::Load);
// The same load within a budget of the caller's, which shows afterwards what
// the load spent.
GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git, ReadBudget& budget,
                                          const RootWalk* walk = nullptr,
                                          GovernanceTexts texts = GovernanceTexts::Load);

// The fixed records: present when root/layout_path is a regular file (links
// followed) inside the root. Reference id and path are the layout path itself.
std::optional<SourceRecord> read_optional_json_record(const std::filesystem::path& root,
                                                      std::string_view layout_path, types::RecordKind kind);
std::optional<SourceRecord> read_optional_markdown_record(const std::filesystem::path& root,
                                                          std::string_view layout_path, types::RecordKind kind);

struct WorkItemFile {
  std::filesystem::path directory;
  std::filesystem::path file;
  JsonDocument document;
};
// The "work-item.json" files of the work-item directories, status by status.
std::vector<WorkItemFile> list_work_item_files(const std::filesystem::path& root);
// The subdirectories of every status directory, and every other directory
// below "work" whose name does not begin with "." or "_".
std::vector<std::filesystem::path> list_work_directories(const std::filesystem::path& root);

struct JsonFile {
  std::filesystem::path file;
  JsonDocument document;
};
// The JSON files of "evidence/runs" and of "assurance/mappings".
std::vector<JsonFile> list_evidence_runs(const std::filesystem::path& root);
std::vector<JsonFile> list_assurance_mappings(const std::filesystem::path& root);
// The evidence runs and the assurance mappings, each list in listing order,
// read together from the bulk documents' total of the load's budget (see
// kMaxLoadedBytes) smallest file first: a document that meets the total
// leaves unread only documents at least as large as itself, never a small
// one listed after it. With `keep_texts` each document readable as UTF-8
// keeps its bytes as its text (they are read once for both).
struct BulkDocument {
  std::filesystem::path file;
  JsonDocument document;
  std::optional<std::string> text;
};
struct BulkDocuments {
  std::vector<BulkDocument> evidence_runs;
  std::vector<BulkDocument> assurance_mappings;
};
BulkDocuments read_bulk_documents(const std::filesystem::path& root, bool keep_texts);
// JSON records of a layout directory's ".json" files (id from the member "id",
// else the file stem).
std::vector<SourceRecord> list_audit_findings(const std::filesystem::path& root, std::string_view layout_directory,
                                              types::RecordKind kind);
// Markdown records of a layout directory's ".md" files, README.md (any ASCII
// case) left out; id from the front matter's "id", else the file stem.
std::vector<SourceRecord> list_directory_records(const std::filesystem::path& root,
                                                 std::string_view layout_directory, types::RecordKind kind);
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

// True when `path` exists and its canonical form lies inside the canonical
// `root` (or is the root itself).
bool lies_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vantorel::repository
