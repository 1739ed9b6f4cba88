#include "graph/query/search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/parallel.hpp"

namespace vantorel::graph::query {

namespace {

// Unicode's White_Space property.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point starting at `i` and its length; a malformed sequence is one
// byte that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if (!is_continuation(cb)) return {0xFFFD, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, len};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void lower_into(std::string_view value, std::string& buffer) {
  buffer.assign(value);
  for (char& ch : buffer) ch = ascii_lower(ch);
}

std::optional<SearchRank> field_rank(std::string_view value, std::string_view text, std::string_view normalized,
                                     std::string& buffer) {
  if (value.empty()) return std::nullopt;
  if (value == text) return SearchRank::Exact;
  lower_into(value, buffer);
  const std::string_view lowered = buffer;
  if (lowered == normalized) return SearchRank::ExactNormalized;
  if (lowered.starts_with(normalized)) return SearchRank::Prefix;
  if (lowered.find(normalized) != std::string_view::npos) return SearchRank::Substring;
  return std::nullopt;
}

// How common a byte of a lowered text is in stored lines, roughly: letters
// by their frequency in English and code, punctuation and digits common,
// anything else rare. Only the choice of where to look first depends on it.
int commonness(char c) {
  static constexpr std::string_view kLettersByFrequency = "qzjxkvbwygpfmucdlhrsnioate";
  if (const std::size_t at = kLettersByFrequency.find(c); at != std::string_view::npos)
    return static_cast<int>(at);
  if (c >= '0' && c <= '9') return 12;
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 ? 30 : 0;
}

// Whether the lowered text of `haystack` holds `lowered` (lowered already).
// Every node's line is scanned: the places where the text's rarest byte
// occurs (in either case) are found eight bytes at a time, and the text is
// checked around each.
bool holds_lowered(std::string_view haystack, std::string_view lowered) {
  if (lowered.empty()) return true;
  if (lowered.size() > haystack.size()) return false;
  const std::size_t last = haystack.size() - lowered.size();  // the last place it may start
  const auto holds_at = [&](std::size_t i) {
    for (std::size_t k = 0; k < lowered.size(); ++k)
      if (ascii_lower(haystack[i + k]) != lowered[k]) return false;
    return true;
  };
  std::size_t i = 0;  // the next place to try
  if constexpr (std::endian::native == std::endian::little) {
    std::size_t anchor = 0;
    for (std::size_t k = 1; k < lowered.size(); ++k)
      if (commonness(lowered[k]) < commonness(lowered[anchor])) anchor = k;
    // For a letter, setting bit 5 of a byte turns its capital into it and
    // leaves no other byte equal to it.
    const char rare = lowered[anchor];
    const std::uint64_t fold = rare >= 'a' && rare <= 'z' ? 0x2020202020202020ULL : 0;
    const std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t pattern = ones * static_cast<unsigned char>(rare);
    // Words of eight places: the anchor of a start i lies at i + anchor.
    for (; i + 8 <= last + 1; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, haystack.data() + i + anchor, sizeof word);
      const std::uint64_t x = (word | fold) ^ pattern;
      // Flags every zero byte of x (a byte right after one may be flagged
      // as well: each flag is checked).
      for (std::uint64_t flags = (x - ones) & ~x & (ones << 7); flags != 0; flags &= flags - 1)
        if (holds_at(i + static_cast<std::size_t>(std::countr_zero(flags) / 8))) return true;
    }
  }
  for (; i <= last; ++i)
    if (holds_at(i)) return true;
  return false;
}

// False only for a node no field of which can match: every field searched is
// a string of the node's stored line, where a line without escapes holds it
// byte for byte, so a match needs the text in the line. A node without a
// line (a graph viewed in memory) may match.
bool line_may_match(std::string_view line, std::string_view normalized) {
  if (line.empty() || line.find('\\') != std::string_view::npos) return true;
  return holds_lowered(line, normalized);
}

// The best (rank, field) of a node for the trimmed text and its lowered form;
// on equal ranks the earlier field is kept. `buffer` is scratch space that one
// search lends to every node.
std::optional<std::pair<SearchRank, SearchField>> best_match_with(const store::NodeTextsView& node, std::string_view text,
                                                                  std::string_view normalized, std::string& buffer) {
  std::optional<std::pair<SearchRank, SearchField>> best;
  auto consider = [&](std::string_view value, SearchField field) {
    if (best && best->first == SearchRank::Exact) return;  // nothing ranks better
    const auto rank = field_rank(value, text, normalized, buffer);
    if (rank && (!best || *rank < best->first)) best.emplace(*rank, field);
  };
  consider(node.id, SearchField::StableId);
  if (node.source_path) consider(*node.source_path, SearchField::RepositoryRelativePath);
  consider(node.label, SearchField::Label);
  if (node.role) consider(*node.role, SearchField::NodeRole);
  return best;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, len] = decode_at(text, begin);
    if (!is_unicode_whitespace(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const auto [c, len] = decode_at(text, start);
    if (start + len != end || !is_unicode_whitespace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

QueryEnvelope<SearchResult> invalid_cursor_search_envelope(const QueryEngine& engine, std::string_view trimmed,
                                                           CursorError error) {
  SearchResult result;
  result.query = echoed_request_text(trimmed);
  std::vector<std::string> warnings{"invalid cursor: " + std::string(cursor_error_text(error))};
  return build_envelope<SearchResult>(engine, std::move(result), std::move(warnings), false, 0, 0, std::nullopt);
}

QueryEnvelope<SearchResult> search(const QueryEngine& engine, std::string_view text, const QueryBounds& bounds) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) {
    std::vector<std::string> warnings{"empty search text matches nothing"};
    return build_envelope<SearchResult>(engine, SearchResult{}, std::move(warnings), false, 0, 0, std::nullopt);
  }
  const std::string normalized = ascii_lowercase(trimmed);

  // One pass in id order; a list per rank, so that their concatenation is
  // the order of rank then id without a sort. The texts are read in slices
  // side by side, a line with escapes decoded into the slice's own scratch
  // record. A node is otherwise decoded only when it is a match on the page.
  struct Hit {
    std::size_t node;
    SearchField field;
  };
  struct SliceHit {
    std::size_t node;
    SearchField field{};
    SearchRank rank{};
  };
  const store::LoadedGraph& graph = engine.graph();
  constexpr std::size_t kSlice = 1024;
  const std::size_t slices = (graph.node_count() + kSlice - 1) / kSlice;
  std::vector<std::vector<SliceHit>> slice_hits(slices);
  platform::parallel_for(slices, graph.workers(), [&](std::size_t slice) {
    std::string buffer;
    GraphNode scratch;
    const std::size_t end = std::min(graph.node_count(), (slice + 1) * kSlice);
    for (std::size_t i = slice * kSlice; i < end; ++i) {
      if (!line_may_match(graph.node_line(i), normalized)) continue;
      const store::NodeTextsView node = graph.node_texts(i, scratch);
      if (!bounds.allows_layer(node.layer)) continue;
      if (auto best = best_match_with(node, trimmed, normalized, buffer))
        slice_hits[slice].push_back({i, best->second, best->first});
    }
  });
  std::array<std::vector<Hit>, 4> by_rank;
  for (const std::vector<SliceHit>& hits : slice_hits)
    for (const SliceHit& hit : hits) by_rank[static_cast<std::size_t>(hit.rank)].push_back({hit.node, hit.field});
  slice_hits.clear();
  std::uint64_t total = 0;
  for (const auto& list : by_rank) total += list.size();

  std::vector<std::string> warnings;
  if (total > bounds.max_nodes) {
    warnings.push_back("search matched more than max_nodes bound (" + std::to_string(bounds.max_nodes) +
                       "); results are paginated from the same deterministic order");
    total = bounds.max_nodes;
  }
  auto window =
      page_window(engine, "graph.search", request_digest(search_request_tuple(trimmed, bounds)), bounds, total);
  if (!window) return invalid_cursor_search_envelope(engine, trimmed, window.error());

  SearchResult result;
  result.query = echoed_request_text(trimmed);
  std::uint64_t offset = 0;
  for (std::size_t rank = 0; rank < by_rank.size(); ++rank) {
    const auto& list = by_rank[rank];
    const std::uint64_t first = window->begin > offset ? window->begin - offset : 0;
    for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(first, list.size())); i < list.size(); ++i) {
      if (offset + i >= window->end) break;
      result.matches.push_back({FactRef::from_node(graph.node(list[i].node)), static_cast<SearchRank>(rank), list[i].field});
    }
    offset += list.size();
  }
  const std::uint64_t returned_nodes = result.matches.size();
  return build_envelope<SearchResult>(engine, std::move(result), std::move(warnings), window->more, returned_nodes,
                                      0, std::move(window->next_cursor));
}

}  // namespace vantorel::graph::query
