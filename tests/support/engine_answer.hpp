// Test support: what an engine answer says of the request's own outcome
// (the last of its result's diagnostics) and of the warnings beside it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace vantorel::testing {

// The code of the request's own failure: the last of its result's
// diagnostics; "" when it has none.
inline std::string own_code(const json::Value& response) {
  const json::Value* result = response.get("result");
  const json::Value* list = result != nullptr ? result->get("diagnostics") : nullptr;
  if (list == nullptr || list->as_array() == nullptr || list->as_array()->empty()) return "";
  return *list->as_array()->back().get("code")->as_string();
}

// The message of that diagnostic; "" when there is none.
inline std::string own_message(const json::Value& response) {
  const json::Value* result = response.get("result");
  const json::Value* list = result != nullptr ? result->get("diagnostics") : nullptr;
  if (list == nullptr || list->as_array() == nullptr || list->as_array()->empty()) return "";
  return *list->as_array()->back().get("message")->as_string();
}

// The message of the answer's own diagnostic with `code`, which must be a
// warning; nothing without one.
inline std::optional<std::string> warning(const json::Value& response, std::string_view code) {
  const json::Value* list = response.get("diagnostics");
  if (list == nullptr || list->as_array() == nullptr) return std::nullopt;
  for (const json::Value& d : *list->as_array()) {
    if (*d.get("code")->as_string() != code) continue;
    EXPECT_EQ(*d.get("severity")->as_string(), "warning") << code;
    return *d.get("message")->as_string();
  }
  return std::nullopt;
}

// The answer's own warnings of `code`: (path or "", message), in order. Each
// stands in the result's diagnostics too when the result lists some.
inline std::vector<std::pair<std::string, std::string>> warned(const json::Value& answer, std::string_view code) {
  std::vector<std::pair<std::string, std::string>> found;
  const json::Value* list = answer.get("diagnostics");
  if (list == nullptr) return found;
  for (const json::Value& d : *list->as_array()) {
    if (*d.get("code")->as_string() != code) continue;
    EXPECT_EQ(*d.get("severity")->as_string(), "warning") << code;
    const json::Value* path = d.get("path");
    found.emplace_back(path != nullptr && path->is_string() ? *path->as_string() : "", *d.get("message")->as_string());
  }
  return found;
}

}  // namespace vantorel::testing
