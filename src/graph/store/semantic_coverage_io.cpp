// The semantic layer's records inside the store: the coverage record keeps
// its own JSON form (written in whatever style the manifest uses), and the
// adapter versions come from the two adapter catalogs.
#include "graph/metadata/dispatch.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/extraction/coverage.hpp"
#include "graph/store/format.hpp"

namespace vantorel::graph::store {

void write_semantic_coverage(json::Writer& w, const SemanticCoverage& coverage) { graph::write(w, coverage); }

json::Status read_semantic_coverage(json::Deserializer& d, SemanticCoverage& coverage) {
  return json::read(d, coverage);
}

bool semantic_coverage_is_partial(const SemanticCoverage& coverage) {
  return coverage.files_partial > 0 || coverage.files_failed > 0;
}

std::map<std::string, std::string> current_adapter_versions() {
  std::map<std::string, std::string> versions = language_adapter_catalog().first;
  // Where a key names both kinds of adapter, the metadata adapter's version wins.
  for (auto& [key, version] : metadata::metadata_adapter_versions()) versions.insert_or_assign(key, version);
  return versions;
}

}  // namespace vantorel::graph::store
