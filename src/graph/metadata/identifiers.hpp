// The identifiers by which manifest and fact nodes are found again: the
// operational relations and the package selectors of the queries rebuild these
// texts rather than searching labels.
#pragma once

#include <string>
#include <string_view>

#include "graph/model/physical.hpp"
#include "types/record_ref.hpp"

namespace vantorel::graph::metadata {

// "manifest:{path}".
std::string manifest_node_id(std::string_view path);
// "manifest-fact:{path}:{role}:{value}", joined as they are: a value may hold
// ":" or "/" itself, so these ids are matched by prefix, never split.
std::string manifest_fact_id(std::string_view path, std::string_view role, std::string_view value);
// The prefix every fact id of one role in one file starts with:
// "manifest-fact:{path}:{role}:".
std::string manifest_fact_prefix(std::string_view path, std::string_view role);

// The last name of a path and the path of its directory, as the physical
// layer splits them.
using graph::parent_directory;
using graph::path_file_name;
// A file reference whose id and path are both `path`.
types::RecordRef file_record_ref(std::string_view path);

}  // namespace vantorel::graph::metadata
