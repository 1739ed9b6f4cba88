/*
 * Converts work items from JSON and their markers and criteria back to it. Reading goes through
 * the Reader specialisations; writing exists both as a value tree and as direct writer output, and
 * the two must keep the same keys in the same order.
 */
#include "types/work_item.hpp"

namespace vantorel::types {

// Looks the text up among the EnumNames entries: "active" gives Active, while "Active" gives no
// status.
std::optional<WorkItemStatus> parse_work_item_status(std::string_view text) {
  return json::enum_from_name<WorkItemStatus>(text);
}

std::string_view work_item_status_name(WorkItemStatus status) { return json::enum_name(status); }

// An unknown status does not fail here, since the field is read as plain text; a caller that needs
// the enum passes it to parse_work_item_status.
Result<WorkItem, json::Error> work_item_from_value(const json::Value& value) {
  return json::from_value<WorkItem>(value);
}

json::Value to_value(const PreflightMarker& marker) {
  json::Object o;
  o.append_unique("created_before_work_started", json::Value(marker.created_before_work_started));
  o.append_unique("created_at", json::Value(marker.created_at));
  o.append_unique("note", json::Value(marker.note));
  return json::Value(std::move(o));
}

json::Value to_value(const AcceptanceCriterion& criterion) {
  // The array is filled first because the object takes it over by move; with no evidence it is
  // still written, as an empty array.
  json::Array evidence;
  evidence.reserve(criterion.evidence.size());
  for (const std::string& e : criterion.evidence) evidence.emplace_back(e);
  json::Object o;
  o.append_unique("id", json::Value(criterion.id));
  o.append_unique("text", json::Value(criterion.text));
  o.append_unique("state", json::Value(criterion.state));
  o.append_unique("evidence", json::Value(std::move(evidence)));
  o.append_unique("provenance", json::Value(criterion.provenance));
  return json::Value(std::move(o));
}

void write(json::Writer& w, const PreflightMarker& marker) {
  w.begin_object();
  w.key("created_before_work_started");
  w.boolean(marker.created_before_work_started);
  w.key("created_at");
  w.string(marker.created_at);
  w.key("note");
  w.string(marker.note);
  w.end_object();
}

void write(json::Writer& w, const AcceptanceCriterion& criterion) {
  w.begin_object();
  w.key("id");
  w.string(criterion.id);
  w.key("text");
  w.string(criterion.text);
  w.key("state");
  w.string(criterion.state);
  w.key("evidence");
  w.begin_array();
  for (const std::string& e : criterion.evidence) w.string(e);
  w.end_array();
  w.key("provenance");
  w.string(criterion.provenance);
  w.end_object();
}

}  // namespace vantorel::types
