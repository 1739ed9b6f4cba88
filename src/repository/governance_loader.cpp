#include "repository/governance_loader.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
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

constexpr std::array<std::string_view, 10> kPresenceOnlyPaths = {
    "AGENTS.md",
    "vantorel/AGENTS.md",
    "README.md",
    "VERSION",
    "RELEASE_LABEL",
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

namespace {

// The evidence run or assurance mapping whose file is `path`, or null: each
// list is in slash-path order.
const SourceRecord* bulk_record_at(const GovernanceRecords& records, const fs::path& path) {
  for (const std::vector<SourceRecord>* list : {&records.evidence_runs, &records.assurance_mappings}) {
    auto it = std::lower_bound(list->begin(), list->end(), path,
                               [](const SourceRecord& record, const fs::path& p) { return slash_path_less(record.path, p); });
    if (it != list->end() && it->path == path) return &*it;
  }
  return nullptr;
}

}  // namespace

const std::string* GovernanceRecords::text_of(const fs::path& path) const {
  if (auto it = texts.find(path); it != texts.end()) return &it->second;
  // The texts of the evidence runs and mappings are held by their records.
  const SourceRecord* bulk = bulk_record_at(*this, path);
  return bulk != nullptr && bulk->text ? &*bulk->text : nullptr;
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

bool GovernanceRecords::unread(const fs::path& path) const {
  // In slash-path order: a search, however many the bound refused.
  auto it = std::lower_bound(beyond_load_bound.begin(), beyond_load_bound.end(), path, slash_path_less);
  return it != beyond_load_bound.end() && *it == path;
}

const std::string* GovernanceRecords::why_unreadable(const fs::path& path) const {
  for (const UnreadableText& unreadable : unreadable_texts)
    if (unreadable.path == path) return &unreadable.why;
  return nullptr;
}

bool GovernanceRecords::fixed_file_unread(RecordKind kind) const {
  return std::find(unread_kinds.begin(), unread_kinds.end(), kind) != unread_kinds.end();
}

bool GovernanceRecords::unread_record(RecordKind kind, std::string_view id) const {
  if (fixed_file_unread(kind)) return true;
  // The names are sorted by kind, then name: the name `id` and the names
  // that begin with "`id`-" are each found by a search.
  auto first_at_least = [&](std::string_view name) {
    return std::lower_bound(unread_names.begin(), unread_names.end(), name,
                            [&](const UnreadName& unread, std::string_view key) {
                              return unread.kind != kind ? unread.kind < kind : std::string_view(unread.name) < key;
                            });
  };
  auto exact = first_at_least(id);
  if (exact != unread_names.end() && exact->kind == kind && exact->name == id) return true;
  const std::string prefix = std::string(id) + "-";
  auto led = first_at_least(prefix);
  return led != unread_names.end() && led->kind == kind && std::string_view(led->name).starts_with(prefix);
}

// ---- Listings --------------------------------------------------------------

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
      out.push_back(WorkItemFile{std::move(dir), std::move(file)});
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

// How a file of the layout is read: as one JSON document, or as Markdown text.
enum class Form : std::uint8_t { Json, Markdown };

// The records of one fixed path each, in the order they are read.
struct FixedRecord {
  std::string_view layout_path;
  std::optional<SourceRecord> GovernanceRecords::*field;
  RecordKind kind;
  Form form;
};
constexpr std::array<FixedRecord, 8> kFixedRecords = {{
    {"governance/invariants.json", &GovernanceRecords::invariants, RecordKind::Invariant, Form::Json},
    {"governance/frozen-surface.json", &GovernanceRecords::frozen_surface, RecordKind::FrozenSurface, Form::Json},
    {"governance/owners.json", &GovernanceRecords::owners, RecordKind::Scope, Form::Json},
    {"audits/registry.json", &GovernanceRecords::audit_registry, RecordKind::AuditRegistry, Form::Json},
    {"audits/reports/dashboard.md", &GovernanceRecords::dashboard, RecordKind::Dashboard, Form::Markdown},
    {"governance/adopters.json", &GovernanceRecords::adopters, RecordKind::AdopterManifest, Form::Json},
    {"research/metadata.json", &GovernanceRecords::research_metadata, RecordKind::ResearchMetadata, Form::Json},
    {"governance/verification.json", &GovernanceRecords::verification, RecordKind::VerificationContract,
     Form::Json},
}};

// The figure of what one load holds counts seven JSON fixed records and
// eleven fixed files read as text only, three of them held twice.
static_assert(std::count_if(kFixedRecords.begin(), kFixedRecords.end(),
                            [](const FixedRecord& fixed) { return fixed.form == Form::Json; }) == 7);
static_assert(kPresenceOnlyPaths.size() + kFixedRecords.size() - 7 == 11);
static_assert(kMaxRepositoryFileBytes == 64ull << 20 && kMostOneLoadHolds == 5760ull << 20, "5.625 GiB, as the documents say");

// The version texts the dashboard's page shows.
constexpr std::array<std::string_view, 2> kVersionTexts = {"VERSION", "scripts/VANTOREL_VERSION"};

// The texts read with the fixed files and the bulk documents, kept for the
// steps that need them again (the root contracts, the texts of the input
// files): each file is read once for all.
using KeptTexts = std::map<fs::path, std::string>;

// Whether a step keeps the texts of the files it reads beside their records
// (those of the files read for records enter `texts` as the records are
// made; the others are read last).
enum class Texts : std::uint8_t { Kept, Dropped };
// Whether the load gathers the work directories, the input paths and the
// overlays: all but the dashboard's page does.
enum class Inputs : std::uint8_t { Gathered, Skipped };
// Whether the input paths stay once their texts are read: let go, the paths
// of the records read are left out too, their texts known already.
enum class InputPaths : std::uint8_t { Kept, LetGo };

// What a load holds beside the records, as its extent decides; each step is
// given the part of it that concerns the step.
struct Holdings {
  Inputs inputs = Inputs::Gathered;
  Texts texts = Texts::Kept;
  InputPaths input_paths = InputPaths::Kept;
};

Holdings holdings_of(LoadExtent extent) {
  Holdings holds;
  holds.inputs = extent != LoadExtent::DashboardPage ? Inputs::Gathered : Inputs::Skipped;
  holds.texts = extent == LoadExtent::Whole || extent == LoadExtent::RecordsAndTexts ? Texts::Kept : Texts::Dropped;
  holds.input_paths = extent != LoadExtent::RecordsAndTexts ? InputPaths::Kept : InputPaths::LetGo;
  return holds;
}

// The fixed files as read: the presence-only files (input paths, no
// records) and the texts kept of every fixed file.
struct FixedFiles {
  std::vector<fs::path> presence_only;
  KeptTexts texts;
};

// Why the text of a file that is there could not be taken, in the words a
// check quotes after the file's name.
std::string why_unreadable(const fs::path& file, const Result<std::string, std::string>& bytes) {
  if (bytes) return "could not be read as UTF-8 text";
  Result<platform::FileMetadata, platform::OsError> meta = platform::metadata(file);
  if (meta && meta->size > kMaxRepositoryFileBytes)
    return "is larger than the read limit of " + std::to_string(kMaxRepositoryFileBytes) + " bytes";
  return "could not be read: " + bytes.error();
}

// Reads the fixed files of the layout: each record of one fixed path into
// its field, and the presence-only files. Each is read within a share of its
// own (see kFixedFileShare): one refused spends nothing of another's, nor of
// the listed records' totals.
FixedFiles read_fixed_files(const fs::path& root, const Confinement& confine, ReadBudget& budget,
                            GovernanceRecords& r) {
  FixedFiles fixed;
  const ConfinedRoot confined(root);  // one descriptor of the root for every file
  for (const FixedRecord& record : kFixedRecords) {
    fs::path file = root / record.layout_path;
    if (!confine.admits_regular_file(file)) continue;
    const ReadBudget::Drawing share(budget, ReadBudget::Total::FixedFileShare);
    RecordRef reference(record.kind, std::string(record.layout_path), std::string(record.layout_path));
    Result<std::string, std::string> bytes = read_repository_bytes(confined, file);
    const bool text = bytes && json::is_valid_utf8(*bytes);
    if (record.form == Form::Markdown) {
      std::optional<std::string> markdown;
      if (text) markdown = *bytes;
      if (text) fixed.texts.emplace(file, std::move(bytes).value());
      r.*record.field = SourceRecord::markdown_from_text(std::move(reference), std::move(file), std::move(markdown));
      continue;
    }
    JsonDocument document = bytes ? parse_repository_json(file, *bytes) : JsonDocument(fail(bytes.error()));
    if (text) fixed.texts.emplace(file, std::move(bytes).value());
    r.*record.field = SourceRecord::json_record(std::move(reference), std::move(file), std::move(document));
  }
  for (std::string_view layout_path : kPresenceOnlyPaths) {
    fs::path file = root / layout_path;
    if (!confine.admits_regular_file(file)) continue;
    const ReadBudget::Drawing share(budget, ReadBudget::Total::FixedFileShare);
    // Read in every extent, so that the texts of the versions and the root
    // contracts are at hand whatever the extent; one that is there and
    // cannot be taken says why, for the check that would have judged it.
    Result<std::string, std::string> bytes = read_repository_bytes(confined, file);
    if (bytes && json::is_valid_utf8(*bytes))
      fixed.texts.emplace(file, std::move(bytes).value());
    else
      r.unreadable_texts.push_back({file, why_unreadable(file, bytes)});
    fixed.presence_only.push_back(std::move(file));
  }
  return fixed;
}

// Notes the files the bound kept from being read, and what they are as
// records (see GovernanceRecords::unread_record).
void note_beyond_load_bound(const fs::path& root, const ReadBudget& budget, GovernanceRecords& r) {
  r.beyond_load_bound = budget.refused();
  sort_slash_paths(r.beyond_load_bound);
  r.beyond_load_bound.erase(std::unique(r.beyond_load_bound.begin(), r.beyond_load_bound.end()),
                            r.beyond_load_bound.end());
  static constexpr std::array<std::pair<std::string_view, RecordKind>, 5> kListed = {{
      {"evidence/runs", RecordKind::EvidenceRun},
      {"assurance/mappings", RecordKind::AssuranceMapping},
      {"decisions", RecordKind::Decision},
      {"governance/policies", RecordKind::Policy},
      {"audits/findings", RecordKind::AuditFinding},
  }};
  for (const fs::path& file : r.beyond_load_bound) {
    const fs::path directory = file.parent_path();
    for (const FixedRecord& fixed : kFixedRecords)
      if (file == root / fixed.layout_path) r.unread_kinds.push_back(fixed.kind);
    for (const auto& [layout_directory, kind] : kListed) {
      if (directory != root / layout_directory) continue;
      std::string stem = file.filename().stem().string();
      if (json::is_valid_utf8(stem)) r.unread_names.push_back({kind, std::move(stem)});
    }
    if (file.filename() == kWorkItemFileName && directory.parent_path().parent_path() == root / "work") {
      std::string name = directory.filename().string();
      if (json::is_valid_utf8(name)) r.unread_names.push_back({RecordKind::WorkItem, std::move(name)});
    }
  }
  std::sort(r.unread_names.begin(), r.unread_names.end(), [](const auto& a, const auto& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.name < b.name;
  });
}

// One listed file, read in the size order of its total (see
// read_smallest_first): a JSON document, or a Markdown text.

// One listed file and what was read of it: a JSON document, or a Markdown
// text.
struct ListedRead {
  fs::path file;
  Form form = Form::Json;
  JsonDocument document = JsonDocument(fail(std::string(kUnableToReadRecord)));
  std::optional<std::string> text;
  // False for a file whose text is at hand already (a root contract, read
  // with the fixed files): it is not read again.
  bool pending = true;
};

ListedRead listed_read(fs::path file, Form form) {
  ListedRead read;
  read.file = std::move(file);
  read.form = form;
  return read;
}

// Reads the pending files of every list together, smallest first (ties in
// the given order), within the total `total` of `budget`, so that the only
// files a spent total leaves unread are at least as large as the one that
// spent it: however large a few documents are, every small one is read (and
// a hard link or a copy of a large one among them is left unread rather than
// parsed again). A JSON document keeps its bytes as its text when
// `json_texts` keeps them and they are UTF-8; a Markdown file keeps its text.
void read_smallest_first(const fs::path& root, ReadBudget& budget, ReadBudget::Total total,
                         std::initializer_list<std::vector<ListedRead>*> lists, Texts json_texts) {
  std::vector<std::pair<std::uint64_t, ListedRead*>> order;
  for (std::vector<ListedRead>* list : lists) {
    for (ListedRead& read : *list) {
      if (!read.pending) continue;
      Result<platform::FileMetadata, platform::OsError> meta = platform::metadata(read.file);
      order.emplace_back(meta ? meta->size : 0, &read);
    }
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const ReadBudget::Drawing drawing(budget, total);
  const ConfinedRoot confined(root);  // one descriptor of the root for every file
  for (const auto& [size, read] : order) {
    read->pending = false;
    Result<std::string, std::string> bytes = read_repository_bytes(confined, read->file);
    if (!bytes) {
      if (read->form == Form::Json) read->document = fail(std::move(bytes).error());
      continue;
    }
    const bool text = json::is_valid_utf8(*bytes);
    if (read->form == Form::Json) read->document = parse_repository_json(read->file, *bytes);
    if (text && (read->form == Form::Markdown || json_texts == Texts::Kept)) read->text = std::move(bytes).value();
  }
}

// The id of a decision or policy: its front matter's string "id", else the
// file's stem.
std::string markdown_record_id(const SourceRecord& record) {
  if (const FrontMatter* front_matter = record.front_matter_map()) {
    auto it = front_matter->find("id");
    if (it != front_matter->end() && it->second.is_string()) return *it->second.as_string();
  }
  return stem_or_unknown(record.path);
}


// The reads of the listed records that draw from the governance records'
// total, each kind by its name.
struct ListedReads {
  std::vector<ListedRead> work_items;
  std::vector<ListedRead> decisions;
  std::vector<ListedRead> policies;
  std::vector<ListedRead> contracts;
  std::vector<ListedRead> audit_findings;
};

std::vector<ListedRead> listed_reads(const std::vector<fs::path>& files, Form form) {
  std::vector<ListedRead> reads;
  reads.reserve(files.size());
  for (const fs::path& file : files) reads.push_back(listed_read(file, form));
  return reads;
}

// With `walk` (the walk of the whole tree that loaded `git`), the contracts
// are those it found, not those of a walk of their own. A contract read with
// the fixed files takes its kept text and is not read again.
ListedReads list_listed_files(const fs::path& root, const Confinement& confine, const GitFacts& git,
                              const RootWalk* walk, const KeptTexts& fixed_texts) {
  ListedReads listed;
  for (const WorkItemFile& item : list_work_item_files(root))
    listed.work_items.push_back(listed_read(item.file, Form::Json));
  listed.decisions = listed_reads(list_layout_files(confine, root / "decisions", "md", true), Form::Markdown);
  listed.policies = listed_reads(list_layout_files(confine, root / "governance/policies", "md", true), Form::Markdown);
  std::vector<fs::path> contracts;
  if (walk != nullptr && walk->root == root) {
    contracts = walk->contracts;
  } else {
    find_agents_files(root, root, git.worktrees(), contracts);
    sort_slash_paths(contracts);
  }
  listed.contracts = listed_reads(contracts, Form::Markdown);
  for (ListedRead& contract : listed.contracts) {
    auto kept = fixed_texts.find(contract.file);
    if (kept == fixed_texts.end()) continue;
    contract.text = kept->second;
    contract.pending = false;
  }
  listed.audit_findings = listed_reads(list_layout_files(confine, root / "audits/findings", "json", false), Form::Json);
  return listed;
}

// The work items. With the inputs gathered, each item's directory is listed:
// its files are input paths, and they are returned, one listing per item,
// for the input paths' step.
std::vector<std::vector<fs::path>> take_work_items(const RepositoryHandle& handle, const GitFacts& git,
                                                   std::vector<ListedRead>& reads, Inputs inputs,
                                                   GovernanceRecords& r) {
  const fs::path& root = handle.root();
  std::vector<std::vector<fs::path>> listings;
  r.work_items.reserve(reads.size());
  for (ListedRead& read : reads) {
    const fs::path directory = read.file.parent_path();
    const std::string* id = document_id(read.document);
    RecordRef reference(RecordKind::WorkItem, id ? *id : stem_or_unknown(read.file), display_path(root, read.file));
    if (inputs == Inputs::Gathered) {
      std::vector<fs::path> files = list_files_with_git_facts(handle, directory, git);
      // The record's text is that of an input file when the listing of its
      // directory holds it (one ignored by git is none).
      if (read.text && std::find(files.begin(), files.end(), read.file) != files.end())
        r.texts.emplace(read.file, std::move(*read.text));
      r.input_paths.insert(r.input_paths.end(), files.begin(), files.end());
      listings.push_back(std::move(files));
    }
    r.work_items.push_back(
        SourceRecord::json_record(std::move(reference), std::move(read.file), std::move(read.document)));
  }
  return listings;
}

// The decisions, policies or contracts (by `kind`) of `reads`, into `list`.
// A contract's id is its path; a decision's or policy's, its front matter's.
void take_markdown_records(const fs::path& root, RecordKind kind, std::vector<ListedRead>& reads, Texts texts,
                           std::vector<SourceRecord>& list, GovernanceRecords& r) {
  list.reserve(reads.size());
  for (ListedRead& read : reads) {
    // The layout listing may hold links: each path is normalised by itself.
    // The contracts were found by the walk, which enters no link: they lie
    // inside the root with their paths normalised already.
    const std::string shown =
        kind == RecordKind::Contract ? display_normalized_path(root, read.file) : display_path(root, read.file);
    RecordRef reference(kind, kind == RecordKind::Contract ? shown : std::string(), shown);
    // A text kept with the fixed files enters `texts` with them.
    if (read.text && texts == Texts::Kept && !is_fixed_file(root, read.file)) r.texts.emplace(read.file, *read.text);
    SourceRecord record =
        SourceRecord::markdown_from_text(std::move(reference), std::move(read.file), std::move(read.text));
    if (kind != RecordKind::Contract) record.reference.id = markdown_record_id(record);
    list.push_back(std::move(record));
  }
}

void take_audit_findings(const fs::path& root, std::vector<ListedRead>& reads, GovernanceRecords& r) {
  r.audit_findings.reserve(reads.size());
  for (ListedRead& read : reads) {
    const std::string* id = document_id(read.document);
    // The layout listing may hold links: each path is normalised by itself.
    RecordRef reference(RecordKind::AuditFinding, id ? *id : stem_or_unknown(read.file), display_path(root, read.file));
    if (read.text) r.texts.emplace(read.file, std::move(*read.text));
    r.audit_findings.push_back(
        SourceRecord::json_record(std::move(reference), std::move(read.file), std::move(read.document)));
  }
}

// Reads the listed records of the governance records' total together,
// smallest first, and makes their records (the root contracts were read with
// the fixed files). Returns each work item's listing (see take_work_items).
std::vector<std::vector<fs::path>> read_listed_records(const RepositoryHandle& handle, const GitFacts& git,
                                                       ReadBudget& budget, ListedReads listed, const Holdings& holds,
                                                       GovernanceRecords& r) {
  const fs::path& root = handle.root();
  read_smallest_first(root, budget, ReadBudget::Total::Records,
                      {&listed.work_items, &listed.decisions, &listed.policies, &listed.contracts,
                       &listed.audit_findings},
                      holds.texts);
  std::vector<std::vector<fs::path>> listings = take_work_items(handle, git, listed.work_items, holds.inputs, r);
  take_markdown_records(root, RecordKind::Decision, listed.decisions, holds.texts, r.decisions, r);
  take_markdown_records(root, RecordKind::Policy, listed.policies, holds.texts, r.policies, r);
  take_markdown_records(root, RecordKind::Contract, listed.contracts, holds.texts, r.contracts, r);
  take_audit_findings(root, listed.audit_findings, r);
  return listings;
}

// Reads the evidence runs and assurance mappings from a total of their own,
// smallest first too: however large they are, the records and texts read
// from the other total are read as ever. Their texts, when kept, stay with
// their records (see GovernanceRecords::text_of): one path for both.
void read_bulk_documents(const fs::path& root, const Confinement& confine, ReadBudget& budget, Texts texts,
                         GovernanceRecords& r) {
  // The listing holds regular files by their own type only (a link never is
  // one), so each resolves inside the root exactly when its directory does:
  // one resolution of the directory stands for one per file. The read
  // itself stays confined.
  const auto listed_in = [&](std::string_view layout_directory) {
    std::vector<ListedRead> reads;
    const fs::path directory = root / layout_directory;
    if (confine.admits(directory))
      for (fs::path& file : list_json_files(directory)) reads.push_back(listed_read(std::move(file), Form::Json));
    return reads;
  };
  std::vector<ListedRead> runs = listed_in("evidence/runs");
  std::vector<ListedRead> mappings = listed_in("assurance/mappings");
  read_smallest_first(root, budget, ReadBudget::Total::Bulk, {&runs, &mappings}, texts);
  const auto take = [&](std::vector<ListedRead>& reads, std::string_view layout_directory, RecordKind kind,
                        std::vector<SourceRecord>& list) {
    const fs::path directory = normalize_path(root / layout_directory);
    list.reserve(reads.size());
    for (ListedRead& read : reads) {
      list.push_back(listed_json_record(root, directory, kind, std::move(read.file), std::move(read.document)));
      if (read.text) list.back().text = std::move(read.text);
    }
  };
  take(runs, "evidence/runs", RecordKind::EvidenceRun, r.evidence_runs);
  take(mappings, "assurance/mappings", RecordKind::AssuranceMapping, r.assurance_mappings);
}

// The overlay files the adopters name, resolved inside the root: each
// readable one's content enters `overlay_contents` (a path named twice
// keeps the later content), and every one is an input path.
void read_overlays(const fs::path& root, GovernanceRecords& r) {
  if (!r.adopters || !r.adopters->document()) return;
  std::vector<fs::path> resolved;
  for (const std::string& text : adopter_overlay_paths(*r.adopters->document()))
    if (std::optional<fs::path> path = resolve_within_root(root, text)) resolved.push_back(std::move(*path));
  for (const fs::path& path : resolved) {
    Result<std::string, std::string> content = read_repository_bytes(root, path);
    if (content) r.overlay_contents.insert_or_assign(path, std::move(content).value());
  }
  r.input_paths.insert(r.input_paths.end(), resolved.begin(), resolved.end());
}

// Gathers the input paths beside those of the work items' listings, which
// `take_work_items` added: the presence-only files, the files of the
// records (those of the records read from their files only while the input
// paths are kept), the research entries, the overlays and the documents the
// research metadata names; then slash-path order, each path once.
void gather_input_paths(const fs::path& root, const std::vector<fs::path>& presence_only,
                        const std::vector<std::vector<fs::path>>& work_item_listings, InputPaths input_paths,
                        GovernanceRecords& r) {
  r.input_paths.insert(r.input_paths.end(), presence_only.begin(), presence_only.end());
  for (const std::vector<fs::path>& files : work_item_listings)
    r.input_paths.insert(r.input_paths.end(), files.begin(), files.end());
  if (input_paths == InputPaths::Kept) {
    for (const std::vector<SourceRecord>* list :
         {&r.evidence_runs, &r.decisions, &r.policies, &r.assurance_mappings, &r.contracts, &r.audit_findings})
      for (const SourceRecord& record : *list) r.input_paths.push_back(record.path);
    for (const FixedRecord& fixed : kFixedRecords)
      if (const std::optional<SourceRecord>& record = r.*fixed.field) r.input_paths.push_back(record->path);
  }
  for (fs::path& entry : list_research_entries(root / "research")) r.input_paths.push_back(std::move(entry));
  read_overlays(root, r);
  if (r.research_metadata && r.research_metadata->document()) {
    for (const std::string& text : research_metadata_paths(*r.research_metadata->document()))
      if (std::optional<fs::path> path = resolve_within_root(root, text)) r.input_paths.push_back(std::move(*path));
  }
  sort_slash_paths(r.input_paths);
  r.input_paths.erase(std::unique(r.input_paths.begin(), r.input_paths.end()), r.input_paths.end());
}

// Reads the texts of the input files (those of the files read for records,
// and the fixed files', were kept when they were read). Input paths let go
// are let go once their texts are read.
void read_input_texts(const fs::path& root, KeptTexts fixed_texts, InputPaths input_paths, GovernanceRecords& r) {
  const bool keep_paths = input_paths == InputPaths::Kept;
  r.texts.merge(fixed_texts);
  for (fs::path& path : r.input_paths) {
    if (r.texts.count(path) != 0 || bulk_record_at(r, path) != nullptr) continue;
    if (std::optional<std::string> text = read_repository_text(root, path))
      r.texts.emplace(keep_paths ? path : std::move(path), std::move(*text));
  }
  if (!keep_paths) std::vector<fs::path>().swap(r.input_paths);
}

// Reads the texts of the files below the work directories (entries present
// already stay).
void read_work_directory_texts(const RepositoryHandle& handle, const GitFacts& git, GovernanceRecords& r) {
  const fs::path& root = handle.root();
  for (const fs::path& dir : r.work_directories) {
    for (const fs::path& file : list_files_with_git_facts(handle, dir, git)) {
      if (r.texts.count(file) != 0) continue;
      if (std::optional<std::string> text = read_repository_text(root, file)) r.texts.emplace(file, std::move(*text));
    }
  }
}

// Of the texts of the fixed files, the dashboard's page shows the versions
// alone.
void keep_version_texts(const fs::path& root, KeptTexts& fixed_texts, GovernanceRecords& r) {
  for (std::string_view version : kVersionTexts)
    if (auto kept = fixed_texts.find(root / version); kept != fixed_texts.end()) r.texts.insert(fixed_texts.extract(kept));
}

}  // namespace

bool is_fixed_file(const fs::path& root, const fs::path& path) {
  const auto at = [&](std::string_view layout_path) { return path == root / layout_path; };
  return std::any_of(kPresenceOnlyPaths.begin(), kPresenceOnlyPaths.end(), at) ||
         std::any_of(kFixedRecords.begin(), kFixedRecords.end(),
                     [&](const FixedRecord& fixed) { return at(fixed.layout_path); });
}

GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git,
                                          std::uint64_t max_loaded_bytes, const RootWalk* walk, LoadExtent extent) {
  ReadBudget budget(max_loaded_bytes);
  return load_governance_records(handle, git, budget, walk, extent);
}

GovernanceRecords load_governance_records(const RepositoryHandle& handle, const GitFacts& git, ReadBudget& budget,
                                          const RootWalk* walk, LoadExtent extent) {
  const ReadBudgetScope budget_scope(budget);
  const fs::path& root = handle.root();
  const Confinement confine(root);
  const Holdings holds = holdings_of(extent);
  GovernanceRecords r;

  // The fixed files first, each within a share of its own: whatever the
  // listed records or another fixed file hold, each is read.
  FixedFiles fixed = read_fixed_files(root, confine, budget, r);
  if (holds.inputs == Inputs::Gathered) r.work_directories = list_work_directories(root);
  const std::vector<std::vector<fs::path>> work_item_listings =
      read_listed_records(handle, git, budget, list_listed_files(root, confine, git, walk, fixed.texts), holds, r);
  read_bulk_documents(root, confine, budget, holds.texts, r);

  if (holds.inputs == Inputs::Skipped) {
    keep_version_texts(root, fixed.texts, r);
  } else {
    // The overlays and the texts read last draw from the governance records'
    // total.
    const ReadBudget::Drawing drawing(budget, ReadBudget::Total::Records);
    gather_input_paths(root, fixed.presence_only, work_item_listings, holds.input_paths, r);
    if (holds.texts == Texts::Kept) {
      read_input_texts(root, std::move(fixed.texts), holds.input_paths, r);
      read_work_directory_texts(handle, git, r);
    }
  }
  note_beyond_load_bound(root, budget, r);
  return r;
}

}  // namespace vantorel::repository
