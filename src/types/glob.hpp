// The glob rule that governance validation, work-item planning and analysis
// share: owners, frozen surfaces, contracts and scopes all name paths this way.
#pragma once

#include <string_view>

namespace vantorel::types {

// A whole-string match of `glob` against a repository-relative slash path,
// byte by byte: "*" matches any run of bytes ("/" included), "?" exactly one
// byte, every other byte itself. There are no escapes and no character
// classes; an empty glob matches only the empty text.
bool glob_matches(std::string_view glob, std::string_view path);

}  // namespace vantorel::types
