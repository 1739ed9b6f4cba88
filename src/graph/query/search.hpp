// "graph.search": nodes found by text over their id, source path, label and
// role, ranked (exact, exact_normalized, prefix, substring), capped at
// `max_nodes` and paged.
#pragma once

#include <string>
#include <string_view>

#include "graph/query/bounds.hpp"
#include "graph/query/cursor.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"

namespace vantorel::graph::query {

// The text less the Unicode white space at both ends. The text is valid
// UTF-8 (it came from the request's JSON).
std::string_view trim_unicode_whitespace(std::string_view text);
// ASCII letters A to Z lowered; every other byte kept.
std::string ascii_lowercase(std::string_view text);

QueryEnvelope<SearchResult> search(const QueryEngine& engine, std::string_view text, const QueryBounds& bounds);

// The answer to a refused cursor: the trimmed text, no match, one warning.
QueryEnvelope<SearchResult> invalid_cursor_search_envelope(const QueryEngine& engine, std::string_view trimmed,
                                                           CursorError error);

}  // namespace vantorel::graph::query
