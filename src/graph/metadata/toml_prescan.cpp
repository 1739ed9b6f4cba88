#include "graph/metadata/toml_depth.hpp"

#include <vector>

namespace vantorel::graph::metadata {
namespace {

// Advances `i` past the string opening at text[i] (one of the four TOML string
// forms); counts the line feeds it crosses. An unterminated string ends the
// scan at the end of its line (single-line) or of the text (multi-line).
void skip_string(std::string_view text, std::size_t& i, std::size_t& line) {
  const char quote = text[i];
  const bool literal = quote == '\'';
  if (text.substr(i, 3) == std::string_view(literal ? "'''" : "\"\"\"")) {
    i += 3;
    while (i < text.size()) {
      char c = text[i];
      if (c == '\n') ++line;
      if (!literal && c == '\\') {
        i += 2;
        continue;
      }
      if (c == quote && text.substr(i, 3) == std::string_view(literal ? "'''" : "\"\"\"")) {
        i += 3;
        // Up to two further quotes belong to the content ("""a"""""").
        while (i < text.size() && text[i] == quote) ++i;
        return;
      }
      ++i;
    }
    return;
  }
  ++i;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') return;  // left for the caller: ends the line
    if (!literal && c == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\n') return;
      i += 2;
      continue;
    }
    ++i;
    if (c == quote) return;
  }
}

void skip_comment(std::string_view text, std::size_t& i) {
  while (i < text.size() && text[i] != '\n') ++i;
}

struct Frame {
  bool inline_table;   // '{' (keys follow) or '[' (values follow)
  std::size_t base;    // depth of the values directly inside
};

}  // namespace

std::optional<std::size_t> toml_depth_exceeded(std::string_view text, std::size_t limit) {
  enum class Mode { Key, Value };
  std::size_t line = 1;
  std::size_t header_depth = 0;  // levels the last table header opened
  std::vector<Frame> frames;     // open inline tables and arrays
  Mode mode = Mode::Key;
  std::size_t segments = 1;      // dotted segments of the key being read
  std::size_t value_depth = 0;   // depth of the value being read
  bool line_start = true;        // top level, nothing but blanks so far on this line

  auto enclosing_depth = [&]() { return frames.empty() ? header_depth : frames.back().base; };

  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      if (frames.empty()) {
        mode = Mode::Key;
        segments = 1;
        line_start = true;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {
      skip_comment(text, i);
      continue;
    }
    if (c == '"' || c == '\'') {
      line_start = false;
      skip_string(text, i, line);
      continue;
    }
    if (line_start && c == '[') {
      // A table header, [a.b] or [[a.b]]; an array of tables adds one level.
      const bool array_of_tables = i + 1 < text.size() && text[i + 1] == '[';
      i += array_of_tables ? 2 : 1;
      std::size_t header_segments = 1;
      while (i < text.size() && text[i] != ']' && text[i] != '\n') {
        if (text[i] == '"' || text[i] == '\'') {
          skip_string(text, i, line);
          continue;
        }
        if (text[i] == '.') ++header_segments;
        ++i;
      }
      header_depth = header_segments + (array_of_tables ? 1 : 0);
      if (header_depth > limit) return line;
      line_start = false;
      continue;  // what follows on the line is scanned like any other text
    }
    line_start = false;
    ++i;
    if (mode == Mode::Key) {
      if (c == '.') {
        ++segments;
      } else if (c == '=') {
        value_depth = enclosing_depth() + segments;
        if (value_depth > limit) return line;
        mode = Mode::Value;
      } else if (c == '}' && !frames.empty() && frames.back().inline_table) {
        frames.pop_back();  // an empty inline table, or one closed after a comma
        mode = Mode::Value;
        value_depth = enclosing_depth();
      }
      continue;
    }
    if (c == '{' || c == '[') {
      const bool inline_table = c == '{';
      const std::size_t base = value_depth + (inline_table ? 0 : 1);
      if (base > limit) return line;
      frames.push_back({inline_table, base});
      if (inline_table) {
        mode = Mode::Key;
        segments = 1;
      } else {
        value_depth = base;
      }
    } else if (c == ',' && !frames.empty()) {
      if (frames.back().inline_table) {
        mode = Mode::Key;
        segments = 1;
      } else {
        value_depth = frames.back().base;
      }
    } else if ((c == '}' || c == ']') && !frames.empty()) {
      frames.pop_back();
      value_depth = enclosing_depth();
    }
  }
  return std::nullopt;
}

}  // namespace vantorel::graph::metadata
