// The typed view of one work item, its acceptance criteria and its preflight
// marker, read from the JSON of a "work-item.json" file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::types {

// The lifecycle states of a work item; their names are also the names of the
// status directories under "work".
enum class WorkItemStatus : std::uint8_t { Proposed, Active, Blocked, Deferred, Completed };

// Every status in its fixed order (proposed first, completed last).
inline constexpr std::array<WorkItemStatus, 5> kWorkItemStatuses = {
    WorkItemStatus::Proposed, WorkItemStatus::Active, WorkItemStatus::Blocked, WorkItemStatus::Deferred,
    WorkItemStatus::Completed};

// The status whose name equals `text` exactly (case matters, nothing is trimmed).
std::optional<WorkItemStatus> parse_work_item_status(std::string_view text);
// The status's name: "proposed", "active", "blocked", "deferred" or "completed".
std::string_view work_item_status_name(WorkItemStatus status);

// The record that a work item was created before the work on it started.
struct PreflightMarker {
  bool created_before_work_started = false;
  std::string created_at;
  std::string note;

  bool operator==(const PreflightMarker&) const = default;
};

inline constexpr std::string_view kDefaultProvenance = "concrete";

struct AcceptanceCriterion {
  std::string id;
  std::string text;
  std::string state;
  std::vector<std::string> evidence;
  std::string provenance{kDefaultProvenance};

  bool operator==(const AcceptanceCriterion&) const = default;
};

// A work item as read. `status`, `provenance` and every other text are kept as
// found; judging them is left to the readers.
struct WorkItem {
  std::string id;
  std::string title;
  std::string status;
  std::string owner_scope;
  std::vector<std::string> affected_scopes;
  std::vector<std::string> depends_on;
  std::string provenance{kDefaultProvenance};
  std::optional<PreflightMarker> preflight;
  std::vector<AcceptanceCriterion> acceptance_criteria;
  std::string created;
  std::string updated;

  bool operator==(const WorkItem&) const = default;
};

// Converts a JSON value (object or array form) into a work item; the error
// carries the reader's text ("missing field `title`", ...).
Result<WorkItem, json::Error> work_item_from_value(const json::Value& value);

// Written forms: every key always present, in declaration order.
json::Value to_value(const PreflightMarker& marker);
json::Value to_value(const AcceptanceCriterion& criterion);
void write(json::Writer& w, const PreflightMarker& marker);
void write(json::Writer& w, const AcceptanceCriterion& criterion);

}  // namespace vantorel::types

namespace vantorel::json {

template <>
struct EnumNames<types::WorkItemStatus> {
  static constexpr std::string_view names[] = {"proposed", "active", "blocked", "deferred", "completed"};
};

template <>
struct Reader<types::PreflightMarker> {
  static Status read(Deserializer& d, types::PreflightMarker& out) {
    using M = types::PreflightMarker;
    return read_record(d, "struct PreflightMarker", out,
                       required("created_before_work_started", &M::created_before_work_started),
                       required("created_at", &M::created_at), required("note", &M::note));
  }
};

template <>
struct Reader<types::AcceptanceCriterion> {
  static Status read(Deserializer& d, types::AcceptanceCriterion& out) {
    using C = types::AcceptanceCriterion;
    return read_record(d, "struct AcceptanceCriterion", out,
                       required("id", &C::id), required("text", &C::text), required("state", &C::state),
                       defaulted("evidence", &C::evidence), defaulted("provenance", &C::provenance));
  }
};

// `preflight` is a defaulted field holding an optional marker: absent and null
// both read as no marker, and an array that ends before it passes it over like
// the other defaulted fields.
template <>
struct Reader<types::WorkItem> {
  static Status read(Deserializer& d, types::WorkItem& out) {
    using W = types::WorkItem;
    return read_record(d, "struct WorkItem", out, required("id", &W::id),
                       required("title", &W::title), required("status", &W::status),
                       required("owner_scope", &W::owner_scope), defaulted("affected_scopes", &W::affected_scopes),
                       defaulted("depends_on", &W::depends_on), defaulted("provenance", &W::provenance),
                       defaulted("preflight", &W::preflight),
                       required("acceptance_criteria", &W::acceptance_criteria), required("created", &W::created),
                       required("updated", &W::updated));
  }
};

}  // namespace vantorel::json
