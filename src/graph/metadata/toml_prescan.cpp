#include "graph/metadata/toml_prescan.hpp"

#include <vector>


namespace vantorel::graph::metadata {
namespace {

std::string at_line(std::string reason, std::size_t line) {
  reason.append(" at line ").append(std::to_string(line));
  return reason;
}

class Prescan {
 public:
  Prescan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<std::string> run();

 private:
  enum class Mode { Key, Value };
  struct Frame {
    bool inline_table;  // '{' (keys follow) or '[' (values follow)
    std::size_t base;   // depth of the values directly inside
  };

  std::size_t enclosing_depth() const { return frames_.empty() ? header_depth_ : frames_.back().base; }
  void skip_comment() {
    while (i_ < text_.size() && text_[i_] != '\n') ++i_;
  }
  // Advances past the string opening at text_[i_] (any of the four forms); an
  // unterminated string ends at the end of its line (single-line) or of the
  // text (multi-line).
  void skip_string();
  std::optional<std::string> deeper_than_limit(std::size_t depth) const {
    if (depth <= limit_) return std::nullopt;
    return at_line("tables nested deeper than " + std::to_string(limit_) + " levels", line_);
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t header_depth_ = 0;  // levels the last table header opened
  std::vector<Frame> frames_;     // open inline tables and arrays
};

void Prescan::skip_string() {
  const char quote = text_[i_];
  const bool literal = quote == '\'';
  const std::string_view triple = literal ? "'''" : "\"\"\"";
  if (text_.substr(i_, 3) == triple) {
    i_ += 3;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n') ++line_;
      if (!literal && c == '\\') {
        i_ += 2;
        if (i_ - 1 < text_.size() && text_[i_ - 1] == '\n') ++line_;
        continue;
      }
      if (c == quote && text_.substr(i_, 3) == triple) {
        i_ += 3;
        while (i_ < text_.size() && text_[i_] == quote) ++i_;  // """a"""" ends in content quotes
        return;
      }
      ++i_;
    }
    return;
  }
  ++i_;
  while (i_ < text_.size()) {
    const char c = text_[i_];
    if (c == '\n') return;  // left for the caller: it ends the line
    if (!literal && c == '\\') {
      if (i_ + 1 < text_.size() && text_[i_ + 1] == '\n') return;
      i_ += 2;
      continue;
    }
    ++i_;
    if (c == quote) return;
  }
}

std::optional<std::string> Prescan::run() {
  Mode mode = Mode::Key;
  std::size_t segments = 1;     // dotted segments of the key being read
  std::size_t value_depth = 0;  // depth of the value being read
  bool line_start = true;       // top level, nothing but blanks so far on this line

  if (text_.starts_with("\xEF\xBB\xBF")) i_ = 3;  // the reader skips a byte-order mark
  while (i_ < text_.size()) {
    const char c = text_[i_];
    if (c == '\n') {
      ++line_;
      ++i_;
      if (frames_.empty()) {
        mode = Mode::Key;
        segments = 1;
        line_start = true;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;
      continue;
    }
    if (c == '#') {
      skip_comment();
      continue;
    }
    if (c == '"' || c == '\'') {
      line_start = false;
      skip_string();
      continue;
    }
    if (line_start && c == '[') {
      // A table header, [a.b] or [[a.b]]; an array of tables adds one level.
      const bool array_of_tables = i_ + 1 < text_.size() && text_[i_ + 1] == '[';
      i_ += array_of_tables ? 2 : 1;
      std::size_t header_segments = 1;
      while (i_ < text_.size() && text_[i_] != ']' && text_[i_] != '\n' && text_[i_] != '#') {
        if (text_[i_] == '"' || text_[i_] == '\'') {
          skip_string();
          continue;
        }
        if (text_[i_] == '.') ++header_segments;
        ++i_;
      }
      header_depth_ = header_segments + (array_of_tables ? 1 : 0);
      if (auto refused = deeper_than_limit(header_depth_)) return refused;
      line_start = false;
      continue;  // what follows on the line is scanned like any other text
    }
    line_start = false;
    ++i_;
    if (mode == Mode::Key) {
      if (c == '.') {
        ++segments;
      } else if (c == '=') {
        value_depth = enclosing_depth() + segments;
        if (auto refused = deeper_than_limit(value_depth)) return refused;
        mode = Mode::Value;
      } else if (c == '}' && !frames_.empty() && frames_.back().inline_table) {
        frames_.pop_back();  // an empty inline table, or one closed after a comma
        mode = Mode::Value;
        value_depth = enclosing_depth();
      }
      continue;
    }
    if (c == '{' || c == '[') {
      const bool inline_table = c == '{';
      const std::size_t base = value_depth + (inline_table ? 0 : 1);
      if (auto refused = deeper_than_limit(base)) return refused;
      frames_.push_back({inline_table, base});
      if (inline_table) {
        mode = Mode::Key;
        segments = 1;
      } else {
        value_depth = base;
      }
    } else if (c == ',' && !frames_.empty()) {
      if (frames_.back().inline_table) {
        mode = Mode::Key;
        segments = 1;
      } else {
        value_depth = frames_.back().base;
      }
    } else if ((c == '}' || c == ']') && !frames_.empty()) {
      frames_.pop_back();
      value_depth = enclosing_depth();
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> toml_prescan(std::string_view text, std::size_t depth_limit) {
  return Prescan(text, depth_limit).run();
}

}  // namespace vantorel::graph::metadata
