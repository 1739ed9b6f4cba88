/*
 * Builds the text ids of manifest and fact nodes by plain concatenation, with no escaping, so
 * equal inputs give equal ids.
 */
#include "graph/metadata/identifiers.hpp"

namespace vantorel::graph::metadata {

std::string manifest_node_id(std::string_view path) {
  std::string id;
  id.reserve(9 + path.size());
  id.append("manifest:").append(path);
  return id;
}

std::string manifest_fact_prefix(std::string_view path, std::string_view role) {
  std::string id;
  // 16 is the 14 characters of "manifest-fact:" plus the two colons appended below; a separator
  // added here changes that sum.
  id.reserve(16 + path.size() + role.size());
  id.append("manifest-fact:").append(path).push_back(':');
  id.append(role).push_back(':');
  return id;
}

std::string manifest_fact_id(std::string_view path, std::string_view role, std::string_view value) {
  std::string id = manifest_fact_prefix(path, role);
  id.append(value);
  return id;
}

types::RecordRef file_record_ref(std::string_view path) {
  return types::RecordRef(types::RecordKind::File, std::string(path), std::string(path));
}

}  // namespace vantorel::graph::metadata
