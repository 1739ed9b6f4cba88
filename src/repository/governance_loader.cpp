#include "repository/governance_loader.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "repository/walk.hpp"
#include "repository/worktree_index.hpp"
#include "types/work_item.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using types::RecordKind;
using types::RecordRef;

// Reads of repository content stay inside the canonical root: a path counts
// only when it resolves (links followed) to the root or below it.
class Confinement {
 public:
  explicit Confinement(const fs::path& root) {
    Result<fs::path, platform::OsError> canonical = platform::canonicalize(root);
    if (canonical) root_ = std::move(canonical).value();
  }

  bool admits(const fs::path& path) const {
    if (root_.empty()) return false;
    Result<fs::path, platform::OsError> canonical = platform::canonicalize(path);
    return canonical && is_within(*canonical, root_);
  }

  // An existing regular file (links followed) that resolves inside the root.
  bool admits_regular_file(const fs::path& path) const {
    Result<platform::FileMetadata, platform::OsError> meta = platform::metadata(path);
    return meta && meta->type == platform::FileType::File && admits(path);
  }

 private:
  fs::path root_;
};

constexpr std::array<std::string_view, 11> kPresenceOnlyPaths = {
    "AGENTS.md",
    "vantorel/AGENTS.md",
    "README.md",
    "VERSION",
    "RELEASE_LABEL",
    "governance/verification.json",
    "scripts/VANTOREL_VERSION",
    "templates/work-item.README.md",
    "templates/work-item.json",
    "vantorel/templates/work-item.README.md",
    "vantorel/templates/work-item.json",
};

constexpr std::string_view kWorkItemFileName = "work-item.json";
constexpr std::string_view kContractFileName = "AGENTS.md";

// The stem of the file's name (the name less its last extension), or
// "unknown" when it is not valid UTF-8.
std::string stem_or_unknown(const fs::path& file) {
  std::string stem = file.filename().stem().string();
  return json::is_valid_utf8(stem) ? stem : std::string("unknown");
}

// The document's string member "id", when it is an object that has one.
const std::string* document_id(const JsonDocument& document) {
  if (!document) return nullptr;
  const json::Value* id = document->get("id");
  return id ? id->as_string() : nullptr;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The regular files (by their own type, links never taken) directly inside
// `dir` with exactly the extension `extension`, in slash-path order. Files
// that resolve outside the root are left out.
std::vector<fs::path> list_layout_files(const Confinement& confine, const fs::path& dir, std::string_view extension,
                                        bool skip_readme) {
  std::vector<fs::path> out;
  Result<platform::DirListing, platform::OsError> listing = platform::read_dir(dir);
  if (!listing) return out;
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.type != platform::FileType::File) continue;
    if (file_name_extension(entry.name) != extension) continue;
    if (skip_readme && ascii_upper(entry.name) == "README.MD") continue;
    out.push_back(dir / entry.name);
  }
  sort_slash_paths(out);
  std::erase_if(out, [&](const fs::path& file) { return !confine.admits(file); });
  return out;
}

std::vector<JsonFile> list_json_documents(const fs::path& root, std::string_view layout_directory) {
  const fs::path directory = root / layout_directory;
  std::vector<JsonFile> out;
  // The listing holds regular files by their own type only (a link never is
  // one), so each resolves inside the root exactly when its directory does:
  // one resolution of the directory stands for one per file. The read itself
  // stays confined.
  if (!Confinement(root).admits(directory)) return out;
  const ConfinedRoot confined(root);  // one descriptor of the root for every file
  for (fs::path& file : list_json_files(directory)) {
    JsonDocument document = read_json_file(confined, file);
    out.push_back(JsonFile{std::move(file), std::move(document)});
  }
  return out;
}

// The record of a file listed in `directory` (as root / layout directory).
// A listed regular file is no link, so its normalised path is the
// directory's, normalised once for all its files, joined with its name.
SourceRecord listed_json_record(const fs::path& root, const fs::path& normalized_directory, RecordKind kind,
                                fs::path file, JsonDocument document) {
  const std::string* id = document_id(document);
  RecordRef reference(kind, id ? *id : stem_or_unknown(file),
                      display_normalized_path(root, normalized_directory / file.filename()));
  return SourceRecord::json_record(std::move(reference), std::move(file), std::move(document));
}

std::optional<SourceRecord> fixed_record(const fs::path& root, std::string_view layout_path, RecordKind kind,
                                         bool markdown) {
  fs::path file = root / layout_path;
  if (!Confinement(root).admits_regular_file(file)) return std::nullopt;
  RecordRef reference(kind, std::string(layout_path), std::string(layout_path));
  if (markdown) return SourceRecord::markdown_record(root, std::move(reference), std::move(file));
  JsonDocument document = read_json_file(root, file);
  return SourceRecord::json_record(std::move(reference), std::move(file), std::move(document));
}

// Member access that tolerates any shape: null when absent or not an object.
const json::Value* member(const json::Value* value, std::string_view key) {
  return value ? value->get(key) : nullptr;
}

void push_string(std::vector<std::string>& out, const json::Value* value) {
  if (const std::string* s = value ? value->as_string() : nullptr) out.push_back(*s);
}

// Every string element of an array value.
void push_strings(std::vector<std::string>& out, const json::Value* value) {
  const json::Array* array = value ? value->as_array() : nullptr;
  if (!array) return;
  for (const json::Value& element : *array) push_string(out, &element);
}

// The string member "path" of every element of an array value.
void push_paths(std::vector<std::string>& out, const json::Value* value) {
  const json::Array* array = value ? value->as_array() : nullptr;
  if (!array) return;
  for (const json::Value& element : *array) push_string(out, element.get("path"));
}

}  // namespace

// ---- GovernanceRecords -----------------------------------------------------

const std::string* GovernanceRecords::text_of(const fs::path& path) const {
  auto it = texts.find(path);
  return it == texts.end() ? nullptr : &it->second;
}

const std::string* GovernanceRecords::overlay_content(const fs::path& path) const {
  auto it = overlay_contents.find(path);
  return it == overlay_contents.end() ? nullptr : &it->second;
}

const SourceRecord* GovernanceRecords::find_work_item(std::string_view id) const {
  for (const SourceRecord& record : work_items)
    if (record.reference.id == id) return &record;
  return nullptr;
}

// ---- Listings --------------------------------------------------------------

std::optional<SourceRecord> read_optional_json_record(const fs::path& root, std::string_view layout_path,
                                                      RecordKind kind) {
  return fixed_record(root, layout_path, kind, false);
}

std::optional<SourceRecord> read_optional_markdown_record(const fs::path& root, std::string_view layout_path,
                                                          RecordKind kind) {
  return fixed_record(root, layout_path, kind, true);
}

std::vector<WorkItemFile> list_work_item_files(const fs::path& root) {
  Confinement confine(root);
  std::vector<WorkItemFile> out;
  for (types::WorkItemStatus status : types::kWorkItemStatuses) {
    Result<std::vector<fs::path>, std::string> dirs =
        sorted_dir_entries(root / "work" / types::work_item_status_name(status));
    if (!dirs) continue;
    for (fs::path& dir : *dirs) {
      fs::path file = dir / kWorkItemFileName;
      if (!confine.admits_regular_file(file)) continue;
      JsonDocument document = read_json_file(root, file);
      out.push_back(WorkItemFile{std::move(dir), std::move(file), std::move(document)});
    }
  }
  return out;
}

std::vector<fs::path> list_work_directories(const fs::path& root) {
  std::vector<fs::path> out;
  Result<std::vector<fs::path>, std::string> dirs = sorted_dir_entries(root / "work");
  if (!dirs) return out;
  for (fs::path& dir : *dirs) {
    std::string name = dir.filename().string();
    if (!json::is_valid_utf8(name)) name.clear();
    if (!name.empty() && (name.front() == '.' || name.front() == '_')) continue;
    if (types::parse_work_item_status(name)) {
      Result<std::vector<fs::path>, std::string> items = sorted_dir_entries(dir);
      if (items)
        for (fs::path& item : *items) out.push_back(std::move(item));
    } else {
      out.push_back(std::move(dir));
    }
  }
  Confinement confine(root);
  std::erase_if(out, [&](const fs::path& dir) { return !confine.admits(dir); });
  return out;
}

std::vector<JsonFile> list_evidence_runs(const fs::path& root) { return list_json_documents(root, "evidence/runs"); }

std::vector<JsonFile> list_assurance_mappings(const fs::path& root) {
  return list_json_documents(root, "assurance/mappings");
}

BulkDocuments read_bulk_documents(const fs::path& root, bool keep_texts) {
  BulkDocuments out;
  struct Pending {
    std::uint64_t size;
    std::vector<BulkDocument>* list;
    std::size_t index;
  };
  std::vector<Pending> pending;
  const Confinement confine(root);
  for (auto [list, layout_directory] : {std::pair{&out.evidence_runs, std::string_view("evidence/runs")},
                                        std::pair{&out.assurance_mappings, std::string_view("assurance/mappings")}}) {
    // As in list_json_documents: the listing holds regular files by their
    // own type only, so one resolution of the directory stands for its files.
    const fs::path directory = root / layout_directory;
    if (!confine.admits(directory)) continue;
    for (fs::path& file : list_json_files(directory)) {
      Result<platform::FileMetadata, platform::OsError> meta = platform::symlink_metadata(file);
      pending.push_back(Pending{meta ? meta->size : 0, list, list->size()});
      list->push_back(BulkDocument{std::move(file), JsonDocument(fail(std::string(kUnableToReadRecord))), {}});
    }
  }
  // Smallest first, so that the only documents a spent total leaves unread
  // are at least as large as the one that spent it (a hard link or a copy of
  // it among them, unread rather than parsed again); ties in listing order.
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.size < b.size; });

  ReadBudget* budget = current_read_budget();
  std::optional<ReadBudget::BulkReadScope> bulk;
  if (budget != nullptr) bulk.emplace(*budget);
  const ConfinedRoot confined(root);  // one descriptor of the root for every file
  for (const Pending& next : pending) {
    BulkDocument& document = (*next.list)[next.index];
    Result<std::string, std::string> bytes = read_repository_bytes(confined, document.file);
    if (!bytes) {
      document.document = fail(std::move(bytes).error());
      continue;
    }
    document.document = parse_repository_json(document.file, *bytes);
    if (keep_texts && json::is_valid_utf8(*bytes)) document.text = std::move(bytes).value();
  }
  return out;
}

std::vector<SourceRecord> list_audit_findings(const fs::path& root, std::string_view layout_directory,
                                              RecordKind kind) {
  Confinement confine(root);
  std::vector<SourceRecord> out;
  for (fs::path& file : list_layout_files(confine, root / layout_directory, "json", false)) {
    JsonDocument document = read_json_file(root, file);
    // The layout listing may hold links: each path is normalised by itself.
    const std::string* id = document_id(document);
    RecordRef reference(kind, id ? *id : stem_or_unknown(file), display_path(root, file));
    out.push_back(SourceRecord::json_record(std::move(reference), std::move(file), std::move(document)));
  }
  return out;
}

std::vector<SourceRecord> list_directory_records(const fs::path& root, std::string_view layout_directory,
                                                 RecordKind kind) {
  Confinement confine(root);
  std::vector<SourceRecord> out;
  for (fs::path& file : list_layout_files(confine, root / layout_directory, "md", true)) {
    std::optional<std::string> text = read_repository_text(root, file);
    std::string id;
    if (text) {
      Result<FrontMatter, std::string> front_matter = read_front_matter(*text);
      if (front_matter) {
        auto it = front_matter->find("id");
        if (it != front_matter->end() && it->second.is_string()) id = *it->second.as_string();
        else id = stem_or_unknown(file);
      } else {
        id = stem_or_unknown(file);
      }
    } else {
      id = stem_or_unknown(file);
    }
    RecordRef reference(kind, std::move(id), display_path(root, file));
    out.push_back(SourceRecord::markdown_from_text(std::move(reference), std::move(file), std::move(text)));
  }
  return out;
}

std::vector<fs::path> list_research_entries(const fs::path& directory) {
  // Only the directory is known here; its parent is the repository root.
  Confinement confine(directory.parent_path());
  return list_layout_files(confine, directory, "md", false);
}

void find_agents_files(const fs::path& root, const fs::path& directory, const WorktreeSet& worktrees,
                       std::vector<fs::path>& found) {
  // The order of visits does not show: callers sort what is found.
  if (directory != root && is_known_worktree(directory, worktrees)) return;
  const detail::WorktreeIndex index(worktrees);
  // Only directories that are not links are entered, so each one is its
  // (normalised) parent joined with a name and is canonical already: nothing
  // is resolved per directory, which would cost the depth of the tree for
  // each directory entered.
  std::vector<fs::path> pending{normalize_path(directory)};
  std::vector<fs::path> subdirectories;
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    Result<platform::DirListing, platform::OsError> listing = platform::read_dir(dir);
    if (!listing) continue;
    subdirectories.clear();
    for (const platform::DirEntry& entry : listing->entries) {
      if (entry.type == platform::FileType::File) {
        if (entry.name == kContractFileName) found.push_back(dir / entry.name);
      } else if (entry.type == platform::FileType::Directory) {
        if (is_ignored_dir_name(entry.name)) continue;
        fs::path child = dir / entry.name;
        if (index.contains(child)) continue;
        subdirectories.push_back(std::move(child));
      }
    }
    sort_slash_paths(subdirectories);
    for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) pending.push_back(std::move(*it));
  }
}

std::vector<std::string> adopter_overlay_paths(const json::Value& adopters) {
  std::vector<std::string> out;
  const json::Value* entries = adopters.get("adopters");
  const json::Array* list = entries ? entries->as_array() : nullptr;
  if (!list) return out;
  for (const json::Value& adopter : *list) {
    const json::Value* consumption = adopter.get("consumption");
    if (!consumption) continue;
    const json::Value* type = consumption->get("type");
    if (!type || !type->is_string() || *type->as_string() != "vendored") continue;
    const json::Value* files = consumption->get("files");
    const json::Array* file_list = files ? files->as_array() : nullptr;
    if (!file_list) continue;
    for (const json::Value& file : *file_list) {
      const json::Value* mode = file.get("mode");
      if (!mode || !mode->is_string() || *mode->as_string() != "overlay") continue;
      push_string(out, file.get("overlay_path"));
    }
  }
  return out;
}

std::vector<std::string> research_metadata_paths(const json::Value& metadata) {
  std::vector<std::string> out;
  const json::Value* doc = &metadata;
  push_string(out, member(member(doc, "claim_freshness"), "policy"));
  const json::Value* lifecycle = member(doc, "lifecycle");
  push_paths(out, member(lifecycle, "set_documents"));
  push_paths(out, member(lifecycle, "figure_documents"));
  const json::Value* benchmark = member(doc, "benchmark");
  const json::Value* bench = member(benchmark, "vantorelbench");
  push_string(out, member(bench, "source"));
  push_paths(out, member(bench, "documents"));
  push_paths(out, member(benchmark, "range_documents"));
  push_strings(out, member(benchmark, "mapping_documents"));
  push_strings(out, member(member(doc, "threats"), "documents"));
  const json::Value* trace = member(doc, "proposed_state_trace");
  push_string(out, member(trace, "capture"));
  push_strings(out, member(trace, "decisions"));
  push_string(out, member(trace, "work_item"));
  push_string(out, member(trace, "implementation_evidence"));
  push_string(out, member(trace, "rollout_evidence"));
  return out;
}

bool lies_within_root(const fs::path& root, const fs::path& path) { return Confinement(root).admits(path); }

// ---- The load --------------------------------------------------------------

namespace {

void note_beyond_load_bound(const ReadBudget& budget, GovernanceRecords& r) {
  r.beyond_load_bound = budget.refused();
  sort_slash_paths(r.beyond_load_bound);
  r.beyond_load_bound.erase(std::unique(r.beyond_load_bound.begin(), r.beyond_load_bound.end()),
                            r.beyond_load_bound.end());
}

}  // namespace

GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git,
                                          std::uint64_t max_loaded_bytes, const RootWalk* walk,
                                          GovernanceTexts texts) {
  ReadBudget budget(max_loaded_bytes);
  return load_governance_records(handle, git, budget, walk, texts);
}

GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git, ReadBudget& budget,
                                          const RootWalk* walk, GovernanceTexts texts) {
  const ReadBudgetScope budget_scope(budget);
  const fs::path& root = handle.root();
  Confinement confine(root);
  GovernanceRecords r;

  // 1. Work directories.
  r.work_directories = list_work_directories(root);

  // 2. Work items, and the files of each work-item directory.
  std::vector<std::vector<fs::path>> work_item_files;
  for (WorkItemFile& item : list_work_item_files(root)) {
    const std::string* id = document_id(item.document);
    RecordRef reference(RecordKind::WorkItem, id ? *id : stem_or_unknown(item.file), display_path(root, item.file));
    std::vector<fs::path> files = list_files_with_git_facts(handle, item.directory, git);
    r.input_paths.insert(r.input_paths.end(), files.begin(), files.end());
    work_item_files.push_back(std::move(files));
    r.work_items.push_back(
        SourceRecord::json_record(std::move(reference), std::move(item.file), std::move(item.document)));
  }

  // 3, 4. Evidence runs and assurance mappings, from a total of their own:
  // however large they are, the records and texts read before and after
  // them are read as ever.
  BulkDocuments bulk = read_bulk_documents(root, texts == GovernanceTexts::Load);
  std::map<fs::path, std::string> bulk_texts;
  const fs::path runs_directory = normalize_path(root / "evidence/runs");
  for (BulkDocument& run : bulk.evidence_runs) {
    if (run.text) bulk_texts.emplace(run.file, std::move(*run.text));
    r.evidence_runs.push_back(listed_json_record(root, runs_directory, RecordKind::EvidenceRun, std::move(run.file),
                                                 std::move(run.document)));
  }
  const fs::path mappings_directory = normalize_path(root / "assurance/mappings");
  for (BulkDocument& mapping : bulk.assurance_mappings) {
    if (mapping.text) bulk_texts.emplace(mapping.file, std::move(*mapping.text));
    r.assurance_mappings.push_back(listed_json_record(root, mappings_directory, RecordKind::AssuranceMapping,
                                                      std::move(mapping.file), std::move(mapping.document)));
  }

  // 5. Decisions and policies.
  r.decisions = list_directory_records(root, "decisions", RecordKind::Decision);
  r.policies = list_directory_records(root, "governance/policies", RecordKind::Policy);

  // 6. Contracts: every AGENTS.md of the contract walk.
  std::vector<fs::path> agents;
  if (walk != nullptr && walk->root == root) {
    agents = walk->contracts;
  } else {
    find_agents_files(root, root, git.worktrees(), agents);
    sort_slash_paths(agents);
  }
  for (fs::path& file : agents) {
    // Found by the walk, which enters no link: the file lies inside the root
    // and its path is normalised already.
    std::string shown = display_normalized_path(root, file);
    RecordRef reference(RecordKind::Contract, shown, shown);
    r.contracts.push_back(SourceRecord::markdown_record(root, std::move(reference), std::move(file)));
  }

  // 7. The fixed records.
  r.invariants = read_optional_json_record(root, "governance/invariants.json", RecordKind::Invariant);
  r.frozen_surface = read_optional_json_record(root, "governance/frozen-surface.json", RecordKind::FrozenSurface);
  r.owners = read_optional_json_record(root, "governance/owners.json", RecordKind::Scope);
  r.audit_registry = read_optional_json_record(root, "audits/registry.json", RecordKind::AuditRegistry);
  r.audit_findings = list_audit_findings(root, "audits/findings", RecordKind::AuditFinding);
  r.dashboard = read_optional_markdown_record(root, "audits/reports/dashboard.md", RecordKind::Dashboard);
  r.adopters = read_optional_json_record(root, "governance/adopters.json", RecordKind::AdopterManifest);
  r.research_metadata = read_optional_json_record(root, "research/metadata.json", RecordKind::ResearchMetadata);

  // 8. Presence-only files.
  for (std::string_view layout_path : kPresenceOnlyPaths) {
    fs::path file = root / layout_path;
    if (confine.admits_regular_file(file)) r.input_paths.push_back(std::move(file));
  }

  // 9. Record files.
  for (const std::vector<fs::path>& files : work_item_files)
    r.input_paths.insert(r.input_paths.end(), files.begin(), files.end());
  for (const std::vector<SourceRecord>* list :
       {&r.evidence_runs, &r.decisions, &r.policies, &r.assurance_mappings, &r.contracts, &r.audit_findings})
    for (const SourceRecord& record : *list) r.input_paths.push_back(record.path);
  for (const std::optional<SourceRecord>* record : {&r.invariants, &r.frozen_surface, &r.owners, &r.audit_registry,
                                                    &r.dashboard, &r.adopters, &r.research_metadata})
    if (*record) r.input_paths.push_back((*record)->path);

  // 10. Research entries.
  for (fs::path& entry : list_research_entries(root / "research")) r.input_paths.push_back(std::move(entry));

  // 11. Overlay files named by adopters.
  if (r.adopters && r.adopters->document()) {
    std::vector<fs::path> resolved;
    for (const std::string& text : adopter_overlay_paths(*r.adopters->document()))
      if (std::optional<fs::path> path = resolve_within_root(root, text)) resolved.push_back(std::move(*path));
    for (const fs::path& path : resolved) {
      Result<std::string, std::string> content = read_repository_bytes(root, path);
      if (content) r.overlay_contents.insert_or_assign(path, std::move(content).value());
    }
    r.input_paths.insert(r.input_paths.end(), resolved.begin(), resolved.end());
  }

  // 12. Documents named by the research metadata.
  if (r.research_metadata && r.research_metadata->document()) {
    for (const std::string& text : research_metadata_paths(*r.research_metadata->document()))
      if (std::optional<fs::path> path = resolve_within_root(root, text)) r.input_paths.push_back(std::move(*path));
  }

  // 13. Slash-path order, each path once.
  sort_slash_paths(r.input_paths);
  r.input_paths.erase(std::unique(r.input_paths.begin(), r.input_paths.end()), r.input_paths.end());

  if (texts == GovernanceTexts::Skip) {
    note_beyond_load_bound(budget, r);
    return r;
  }

  // 14. Texts of the input files (those of the evidence runs and mappings
  // were kept when they were read).
  for (const fs::path& path : r.input_paths) {
    if (auto kept = bulk_texts.find(path); kept != bulk_texts.end()) {
      r.texts.emplace(path, std::move(kept->second));
      continue;
    }
    if (std::optional<std::string> text = read_repository_text(root, path)) r.texts.emplace(path, std::move(*text));
  }

  // 15. Texts of the files below the work directories (present entries stay).
  for (const fs::path& dir : r.work_directories) {
    for (const fs::path& file : list_files_with_git_facts(handle, dir, git)) {
      if (r.texts.count(file) != 0) continue;
      if (std::optional<std::string> text = read_repository_text(root, file)) r.texts.emplace(file, std::move(*text));
    }
  }
  note_beyond_load_bound(budget, r);
  return r;
}

}  // namespace vantorel::repository
