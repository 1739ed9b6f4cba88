// How analysis messages quote names and values: in single quotes, as written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "types/finding_bounds.hpp"

namespace vantorel::analysis {

// The message made of `pieces`, cut as every finding's message is
// (types::cut_message), without copying more of a long piece than is shown:
// a request's path or a record's reason of megabytes may be quoted in one
// finding per candidate path.
inline std::string message_of(std::initializer_list<std::string_view> pieces) {
  types::TextCut cut(types::kMaxMessageBytes);
  for (std::string_view piece : pieces) cut.append(piece);
  return std::move(cut).finish();
}

// `before`, then `value` in single quotes, then `after`.
inline std::string quoted(std::string_view before, std::string_view value, std::string_view after) {
  return message_of({before, "'", value, "'", after});
}

}  // namespace vantorel::analysis
