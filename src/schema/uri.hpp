// URI references as JSON Schema identifiers use them (RFC 3986): splitting,
// resolution against a base, and the fragment of a reference.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::schema::uri {

// `reference` resolved against the absolute URI `base`, with dot segments
// removed and the scheme in lower case.
std::string resolve(std::string_view base, std::string_view reference);

// The URI without its fragment, and the fragment (without "#").
struct Split {
  std::string_view document;
  std::string_view fragment;
  bool has_fragment = false;
};
Split split_fragment(std::string_view uri);

// True when the reference carries a scheme (it is absolute).
bool has_scheme(std::string_view reference);

// Decodes %XX escapes; false when an escape is malformed.
bool percent_decode(std::string_view text, std::string& out);

}  // namespace vantorel::schema::uri
