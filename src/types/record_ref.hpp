// A reference to one governance record (or a directory or file of the tree).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::types {

// Declaration order matters: RecordRef's operator< compares kinds by their underlying values, so
// moving an enumerator changes how references sort.
enum class RecordKind : std::uint8_t {
  Repository,
  WorkItem,
  AcceptanceCriterion,
  EvidenceRun,
  Scope,
  Role,
  Decision,
  Policy,
  Contract,
  Invariant,
  FrozenSurface,
  AuditFinding,
  AuditRegistry,
  Dashboard,
  Template,
  AdopterManifest,
  ResearchMetadata,
  AssuranceMapping,
  Directory,
  File,
  VerificationContract,
};

// Kind, id and path together make up the identity: two references to the same id under different
// paths are unequal.
struct RecordRef {
  RecordKind kind = RecordKind::Repository;
  std::string id;
  std::string path;

  RecordRef() = default;
  RecordRef(RecordKind k, std::string i, std::string p) : kind(k), id(std::move(i)), path(std::move(p)) {}

  bool operator==(const RecordRef&) const = default;
  // Orders by kind, then id, then path, so that neither of two references is less exactly when
  // they are equal. Within one kind, id "a" with path "z" comes before id "b" with path "a",
  // because path is consulted only when the ids match.
  bool operator<(const RecordRef& o) const {
    if (kind != o.kind) return kind < o.kind;
    if (int c = id.compare(o.id); c != 0) return c < 0;
    return path < o.path;
  }
};

json::Value to_value(const RecordRef& r);
void write(json::Writer& w, const RecordRef& r);

}  // namespace vantorel::types

namespace vantorel::json {

template <>
struct EnumNames<types::RecordKind> {
  static constexpr std::string_view names[] = {
      "repository", "work_item", "acceptance_criterion", "evidence_run", "scope",
      "role", "decision", "policy", "contract", "invariant",
      "frozen_surface", "audit_finding", "audit_registry", "dashboard", "template",
      "adopter_manifest", "research_metadata", "assurance_mapping", "directory", "file"};
};

// All three members are required, so a reference without a path is a read error, not one with an
// empty path.
template <>
struct Reader<types::RecordRef> {
  static Status read(Deserializer& d, types::RecordRef& out) {
    return read_record(d, "struct RecordRef", out,
                       required("kind", &types::RecordRef::kind), required("id", &types::RecordRef::id),
                       required("path", &types::RecordRef::path));
  }
};

}  // namespace vantorel::json
