// Digests of assurance mappings and of what they reference.
#include "validation/assurance_digest.hpp"

#include "digest/sha256.hpp"
#include "json/writer.hpp"
#include "platform/fs.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// Computes the digests that tie a review to the state of a mapping and of everything it
// references. review_snapshot finds the mapping, digests its canonical projection, and lets one
// DigestResolver turn each reference into an entry of category, kind, ref and digest. The resolver
// routes a reference by kind to a record's file, the invariants file or a repository path, and
// these all end in file_digest and its cache. Problems with a reference become marker texts in
// place of a digest, so only a mapping that cannot be used makes the snapshot fail.
json::Value entry(std::string_view category, std::string_view kind, std::string_view ref, std::string digest) {
  json::Object object;
  object.append_unique("category", std::string(category));
  object.append_unique("kind", std::string(kind));
  object.append_unique("ref", std::string(ref));
  object.append_unique("digest", std::move(digest));
  return json::Value(std::move(object));
}

// Kinds whose ref is a repository path. implementation_reference_entry marks a kind that is
// neither one of these, a decision nor a work item as unresolvable.
bool is_path_kind(std::string_view kind) {
  return kind == "source" || kind == "configuration" || kind == "workflow" || kind == "test" ||
         kind == "runtime_surface";
}

}  // namespace

json::Value canonical_projection(const json::Value& value) {
  // Members are erased from a copy, so the loaded record the caller passes in keeps its dates and
  // its snapshot.
  json::Value copy = value;
  json::Object* object = copy.as_object();
  if (object == nullptr) return copy;
  object->erase("created");
  object->erase("updated");
  // The stored snapshot contains the mapping digest itself, so leaving it in would change the
  // digest as soon as it was written. The other members of "review" stay and do count.
  if (json::Value* review = object->find("review"); review != nullptr && review->is_object())
    review->as_object()->erase("snapshot");
  return copy;
}

// The canonical writer sorts members by their key bytes (as unsigned bytes,
// which is code-point order for UTF-8) and escapes exactly the quotation
// mark, the backslash and the control characters below U+0020.
std::string canonical_json_bytes(const json::Value& value) { return json::write_canonical(value); }

// Layout and member order in the file have no effect: {"b":1,"a":2} and {"a":2,"b":1} give the
// same digest. Changing only "updated" has none either, while a change to any other top-level
// member except the snapshot inside "review" does.
std::string mapping_digest(const json::Value& mapping) {
  return digest::sha256_hex(canonical_json_bytes(canonical_projection(mapping)));
}

std::string DigestResolver::file_digest(const fs::path& path) {
  // The normalised path is only the cache key; hashing uses the path as given.
  fs::path key = repository::normalize_path(path);
  if (auto found = file_digests_.find(key); found != file_digests_.end()) return found->second;
  auto digest = repository::hash_repository_file(context_.root(), path);
  // A failed read is turned into the marker text and cached like a digest, so the file is not
  // tried again during this resolver's life.
  std::string text = digest ? digest::to_hex(*digest) : std::string(kDigestAbsent);
  file_digests_.emplace(std::move(key), text);
  return text;
}

std::string DigestResolver::path_reference_digest(std::string_view reference) {
  const std::optional<fs::path> resolved = repository::resolve_within_root(context_.root(), reference);
  if (!resolved) return std::string(kDigestUnresolvable);
  // The type is tested before hashing because file_digest answers "absent" for whatever it cannot
  // read; a directory would otherwise look the same as a missing path.
  auto meta = platform::metadata(*resolved);
  if (!meta) return std::string(kDigestAbsent);
  if (meta->type != platform::FileType::File) return std::string(kDigestUnresolvable);
  return file_digest(*resolved);
}

std::string DigestResolver::record_reference_digest(const std::vector<repository::SourceRecord>& records,
                                                    std::string_view id) {
  // The index is keyed by the address of the list and holds views and pointers into its records,
  // so the lists must neither move nor change while the resolver is in use.
  auto [index, built] = record_indexes_.try_emplace(&records);
  if (built) {
    // try_emplace keeps the first record when two share an id, the same choice review_snapshot
    // makes for mappings.
    for (const repository::SourceRecord& record : records) index->second.try_emplace(record.reference.id, &record);
  }
  const auto found = index->second.find(id);
  if (found == index->second.end()) return std::string(kDigestAbsent);
  // "absent" therefore has two causes: no record has this id, or the record is known but its file
  // could not be read.
  return file_digest(found->second->path);
}

// The digest covers the whole invariants file, not one invariant. The ref plays no part, so an
// edit to one invariant changes the digest of every invariant reference.
std::string DigestResolver::invariants_digest() {
  return file_digest(layout_path(context_, "governance/invariants.json"));
}

// Works from the category, kind and ref of a recorded entry, whereas the entry builders below
// start from an element of the mapping.
std::string DigestResolver::current_reference_digest(std::string_view category, std::string_view kind,
                                                     std::string_view ref) {
  const repository::GovernanceRecords& records = context_.records;
  if (category == "control") {
    if (kind == "policy") return record_reference_digest(records.policies, ref);
    if (kind == "decision") return record_reference_digest(records.decisions, ref);
    if (kind == "work_item") return record_reference_digest(records.work_items, ref);
    if (kind == "invariant") return invariants_digest();
    if (kind == "contract") return path_reference_digest(ref);
    return std::string(kDigestUnresolvable);
  }
  if (category == "implementation") {
    if (kind == "decision") return record_reference_digest(records.decisions, ref);
    if (kind == "work_item") return record_reference_digest(records.work_items, ref);
    return path_reference_digest(ref);
  }
  if (category == "evidence") {
    if (kind == "evidence_run") return record_reference_digest(records.evidence_runs, ref);
    return path_reference_digest(ref);
  }
  if (category == "documentation") return path_reference_digest(ref);
  return std::string(kDigestUnresolvable);
}

std::optional<json::Value> DigestResolver::control_reference_entry(const json::Value& element) {
  const auto kind = optional_string_member(element, "kind");
  const auto ref = optional_string_member(element, "ref");
  // An element lacking either text gives no entry at all, rather than one marked unresolvable.
  if (!kind || !ref) return std::nullopt;
  // Same table as the drift check's control rows.
  return entry("control", *kind, *ref, current_reference_digest("control", *kind, *ref));
}

std::optional<json::Value> DigestResolver::implementation_reference_entry(const json::Value& element) {
  const auto kind = optional_string_member(element, "kind");
  const auto ref = optional_string_member(element, "ref");
  if (!kind || !ref) return std::nullopt;
  const repository::GovernanceRecords& records = context_.records;
  std::string digest;
  if (*kind == "decision") {
    digest = record_reference_digest(records.decisions, *ref);
  } else if (*kind == "work_item") {
    digest = record_reference_digest(records.work_items, *ref);
  } else if (is_path_kind(*kind)) {
    digest = path_reference_digest(*ref);
  } else {
    digest = std::string(kDigestUnresolvable);
  }
  return entry("implementation", *kind, *ref, std::move(digest));
}

// The member that supplies the ref depends on the kind: evidence_run_id for a run, path for an
// artifact. Other kinds give no entry, so an external reference does not appear in a snapshot.
std::optional<json::Value> DigestResolver::evidence_reference_entry(const json::Value& element) {
  const auto kind = optional_string_member(element, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "evidence_run") {
    const auto id = optional_string_member(element, "evidence_run_id");
    if (!id) return std::nullopt;
    return entry("evidence", *kind, *id, record_reference_digest(context_.records.evidence_runs, *id));
  }
  if (*kind == "repository_artifact") {
    const auto path = optional_string_member(element, "path");
    if (!path) return std::nullopt;
    return entry("evidence", *kind, *path, path_reference_digest(*path));
  }
  return std::nullopt;
}

std::optional<json::Value> DigestResolver::documentation_reference_entry(const json::Value& element) {
  const auto path = optional_string_member(element, "path");
  if (!path) return std::nullopt;
  // These elements are read only for their path, so the category name serves as the kind too.
  return entry("documentation", "documentation", *path, path_reference_digest(*path));
}

// Fails with a message when no mapping has the id, its JSON did not parse, or it is not an object.
// The lookup uses the record's reference id, not the "id" member in the document.
Result<json::Value, std::string> review_snapshot(const ValidationContext& context, std::string_view mapping_id) {
  const repository::SourceRecord* record = nullptr;
  for (const repository::SourceRecord& candidate : context.records.assurance_mappings) {
    if (candidate.reference.id == mapping_id) {
      record = &candidate;
      break;
    }
  }
  const std::string id(mapping_id);
  if (record == nullptr) return fail("no assurance mapping with id '" + id + "'");
  const json::Value* mapping = record->document();
  if (mapping == nullptr) return fail("assurance mapping '" + id + "' is not valid JSON: " + record->json.error());
  if (!mapping->is_object()) return fail("assurance mapping '" + id + "' is not a JSON object");

  // One resolver serves all four arrays, so a file that is both a control and an evidence
  // reference is hashed once.
  DigestResolver resolver(context);
  json::Array references;
  // Takes the member function that builds an entry, so the four arrays share one loop. A missing
  // or non-array member adds nothing, and elements without an entry are dropped, so the list can
  // be shorter than the arrays.
  auto add_all = [&](std::string_view key, auto build) {
    const json::Value* member = mapping->get(key);
    const json::Array* array = member ? member->as_array() : nullptr;
    if (array == nullptr) return;
    for (const json::Value& element : *array) {
      if (std::optional<json::Value> built = (resolver.*build)(element)) references.push_back(std::move(*built));
    }
  };
  // The order of these calls, and of the elements within each array, is the order of "references"
  // in the snapshot.
  add_all("control_refs", &DigestResolver::control_reference_entry);
  add_all("implementation_refs", &DigestResolver::implementation_reference_entry);
  add_all("evidence_refs", &DigestResolver::evidence_reference_entry);
  add_all("documentation_refs", &DigestResolver::documentation_reference_entry);

  json::Object snapshot;
  snapshot.append_unique("mapping_digest", mapping_digest(*mapping));
  snapshot.append_unique("references", std::move(references));
  return json::Value(std::move(snapshot));
}

Result<json::Value, std::string> assurance_snapshot(const repository::RepositoryContext& repository,
                                                    std::string_view mapping_id) {
  // The context is local to this call, and the resolver that refers to it is gone before it is
  // destroyed. A caller that already has a context uses review_snapshot directly.
  const ValidationContext context = load_validation_context(repository);
  return review_snapshot(context, mapping_id);
}

}  // namespace vantorel::validation
