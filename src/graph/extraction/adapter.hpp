// What every adapter shares: the per-file resource limits, what an adapter
// receives and returns, the two adapter interfaces, and the identifier rule of
// symbol nodes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/extraction/coverage.hpp"

namespace vantorel::graph {

// Per-file limits of semantic extraction. Every caller uses
// default_resource_policy(); its version text is kResourcePolicyVersion.
struct ResourcePolicy {
  std::uint64_t max_file_bytes = 1048576;                        // longer files are oversized_file
  // One tree-sitter parse, in the parsing thread's CPU time.
  std::chrono::nanoseconds parse_deadline = std::chrono::seconds(2);
};
inline constexpr std::string_view kResourcePolicyVersion = "resource-policy-2";
ResourcePolicy default_resource_policy();

// What an adapter's extract receives; all three are borrowed for the call.
struct AdapterInput {
  std::string_view relative_path;  // the projected path, "/" separators
  std::string_view bytes;          // the whole file as read
  const ResourcePolicy& policy;
};

// What an adapter returns; both lists keep the adapter's emission order.
struct FileExtraction {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  FileCoverage coverage;
};

// A tree-sitter language adapter. Created per file and dropped after the call.
// extract never throws on its own account; the pipeline still guards the call
// and turns any exception into the file's failed coverage.
class SemanticAdapter {
 public:
  virtual ~SemanticAdapter() = default;
  virtual SourceLanguage language() const = 0;
  virtual FileExtraction extract(const AdapterInput& input) const = 0;
};

// A metadata adapter (JSON, TOML, CI workflow YAML, Markdown).
class MetadataAdapter {
 public:
  virtual ~MetadataAdapter() = default;
  virtual std::string_view version() const = 0;
  // Whether the path names a file of a schema the adapter understands.
  virtual bool accepts(std::string_view relative_path) const = 0;
  virtual FileExtraction extract(const AdapterInput& input) const = 0;
};

// The id of a symbol node: "symbol:{lang}:{path}:{kind}:{name}" with an empty
// container, "symbol:{lang}:{path}:{container}:{kind}:{name}" otherwise, {lang}
// being the display name. Nothing is escaped.
std::string symbol_node_id(SourceLanguage language, std::string_view relative_path, std::string_view container,
                           std::string_view kind_label, std::string_view name);

// The id of an import node: "import:{path}:{text}".
std::string import_node_id(std::string_view relative_path, std::string_view import_text);

}  // namespace vantorel::graph
