// How a caller names a node: by id, repository path, work-item id, package,
// module or symbol. Only the records and their readers live here; resolving a
// selector against a graph is the engine's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graph/model/records.hpp"
#include "json/reader.hpp"

namespace vantorel::graph::query {

struct SymbolSelector {
  std::string name;
  std::optional<std::string> path;  // repository-relative
  std::optional<SymbolKind> symbol_kind;
  std::optional<std::string> container;

  bool operator==(const SymbolSelector&) const = default;
};

enum class SelectorKind : std::uint8_t { NodeId, RepositoryPath, WorkItemId, Package, Module, Symbol };

struct NodeSelector {
  SelectorKind kind = SelectorKind::NodeId;
  std::string value;      // the content of the five text kinds
  SymbolSelector symbol;  // the content of `symbol`

  bool operator==(const NodeSelector&) const = default;
};

}  // namespace vantorel::graph::query

namespace vantorel::json {

template <>
struct EnumNames<graph::query::SelectorKind> {
  static constexpr std::string_view names[] = {"node_id", "repository_path", "work_item_id",
                                               "package", "module",          "symbol"};
};

// An object whose "name" is required; the optional fields read null as
// absent; or an array of up to four values in field order.
template <>
struct Reader<graph::query::SymbolSelector> {
  static Status read(Deserializer& d, graph::query::SymbolSelector& out);
};

// {"type": kind, "value": content} with the keys in either order (other keys
// ignored), or the array [kind, content].
template <>
struct Reader<graph::query::NodeSelector> {
  static Status read(Deserializer& d, graph::query::NodeSelector& out);
};

}  // namespace vantorel::json
