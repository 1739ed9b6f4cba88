// What a store write that went on hands back: its result, and what its
// answer must say beside it. Returned together, so that no caller can take
// the one and drop the other unseen.
#pragma once

#include <vector>

#include "graph/store/format.hpp"

namespace vantorel::graph::store {

template <class T>
struct WithWarnings {
  T value;
  // In the order they arose ("graph.ignore-unchecked", say).
  std::vector<GraphDiagnostic> warnings;
};

}  // namespace vantorel::graph::store
