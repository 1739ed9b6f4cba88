// The front matter at the head of a Markdown governance record: a block of
// "key: value" lines between two "---" fence lines.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace vantorel::repository {

// Keys in byte order; each value is a JSON string or a JSON array of strings.
// A key given twice keeps the later line's value.
using FrontMatter = std::map<std::string, json::Value>;

// Parses the front matter at the start of `text`, or gives the reason there is
// none: "missing leading '---' front-matter fence", "missing closing '---'
// front-matter fence" or "front-matter line is not 'key: value': <line>".
// Text after the closing fence is ignored.
Result<FrontMatter, std::string> read_front_matter(std::string_view text);

// One value, already trimmed: "[a, 'b']" gives an array of strings (split at
// every comma, no escaping), anything else a string. Quote characters (' and ")
// are stripped from both ends of each string, any number of them.
json::Value parse_front_matter_value(std::string_view value);

}  // namespace vantorel::repository
