#include "graph/semantic/operational_relations.hpp"

namespace vantorel::graph {

void add_operational_relations(RepositoryGraph&, const std::vector<SourceFileEntry>&,
                               const std::vector<FileCoverageEntry>&) {}

}  // namespace vantorel::graph
