// Readable test failures for coverage outcomes.
#pragma once

#include <ostream>

#include "graph/extraction/coverage.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {

inline void PrintTo(const FileCoverage& c, std::ostream* os) {
  json::Writer w(json::Style::Compact);
  write(w, c);
  auto text = std::move(w).finish();
  *os << (text ? *text : std::string("<unwritable>"));
}

}  // namespace vantorel::graph
