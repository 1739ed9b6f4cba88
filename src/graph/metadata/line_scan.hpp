// Line iteration shared by the workflow and Markdown scanners: lines end at
// "\n", a "\r" right before it is dropped, and a final "\n" opens no empty line.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantorel::graph::metadata {

class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // The next line without its terminator; false at the end of the text.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
      return true;  // a last line without terminator keeps any "\r"
    }
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace vantorel::graph::metadata
