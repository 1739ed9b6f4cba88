/*
 * Turns the block between two '---' lines at the start of a text into a map from key to JSON
 * value. The text is first made valid UTF-8, then read line by line, and each value becomes a
 * string or, in square brackets, an array of strings. Reading stops at the closing fence, so what
 * follows it is neither parsed nor returned.
 */
#include "repository/front_matter.hpp"

#include "json/text.hpp"

namespace vantorel::repository {
namespace {

std::string_view trim(std::string_view s) { return json::trim_unicode(s); }

// Quotes need not match or pair up: `"'a"` gives a, while a quote inside the text stays.
std::string_view strip_quotes(std::string_view s) {
  auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  return s;
}

Result<FrontMatter, std::string> read_valid(std::string_view text) {
  // Lines end at each line feed; a carriage return right before the feed is
  // part of the line end. A final line without a feed still counts.
  std::size_t pos = 0;
  auto next_line = [&](std::string_view& line) -> bool {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
      return true;
    }
    line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    return true;
  };

  std::string_view line;
  if (!next_line(line) || trim(line) != "---") return fail(std::string("missing leading '---' front-matter fence"));
  FrontMatter map;
  while (next_line(line)) {
    std::string_view trimmed = trim(line);
    if (trimmed == "---") return map;
    if (trimmed.empty()) continue;
    // Only the first colon splits, so `at: 10:30` gives the key at and the value 10:30. A repeated
    // key keeps its last value.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return fail("front-matter line is not 'key: value': " + std::string(line));
    std::string key(trim(line.substr(0, colon)));
    map.insert_or_assign(std::move(key), parse_front_matter_value(trim(line.substr(colon + 1))));
  }
  return fail(std::string("missing closing '---' front-matter fence"));
}

}  // namespace

Result<FrontMatter, std::string> read_front_matter(std::string_view text) {
  // Records hold valid UTF-8; anything else is repaired so that trimming
  // never reads past a broken sequence.
  if (!json::is_valid_utf8(text)) {
    // Must outlive the call below, which works on views into it; the result holds strings of its
    // own.
    std::string repaired = json::utf8_lossy(text);
    return read_valid(repaired);
  }
  return read_valid(text);
}

json::Value parse_front_matter_value(std::string_view value) {
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
    std::string_view inner = trim(value.substr(1, value.size() - 2));
    // Commas split before quotes are stripped, so `["a,b"]` gives a and b, and `[a,]` gives a and
    // an empty string.
    json::Array items;
    if (inner.empty()) return json::Value(std::move(items));
    std::size_t start = 0;
    while (true) {
      std::size_t comma = inner.find(',', start);
      std::string_view piece = inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      items.emplace_back(std::string(strip_quotes(trim(piece))));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return json::Value(std::move(items));
  }
  return json::Value(std::string(strip_quotes(value)));
}

}  // namespace vantorel::repository
