/*
 * Resolves URI references by splitting text into components, choosing each component from the
 * reference or the base, and joining the result into a new string. The splitting step hands out
 * views into its input and records separately which components were present, since an empty one
 * and an absent one resolve differently. Relative paths are merged with the base path before dot
 * segments are removed, because a leading ".." must be able to consume base segments. Fragment
 * splitting and percent decoding stand apart from this path, and resolution never decodes escapes.
 */
#include "schema/uri.hpp"

#include <cctype>

namespace vantorel::schema::uri {

namespace {

struct Parts {
  std::string_view scheme;
  bool has_scheme = false;
  std::string_view authority;
  bool has_authority = false;
  std::string_view path;
  std::string_view query;
  bool has_query = false;
  std::string_view fragment;
  bool has_fragment = false;
};

// The split of RFC 3986 appendix B.
Parts parse(std::string_view s) {
  Parts p;
  // The fragment goes first because it may itself hold "?", ":" or "/": "a#b?c" has the fragment
  // "b?c" and no query. The query is cut next for the same reason.
  std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    p.fragment = s.substr(hash + 1);
    p.has_fragment = true;
    s = s.substr(0, hash);
  }
  std::size_t q = s.find('?');
  if (q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    p.has_query = true;
    s = s.substr(0, q);
  }
  std::size_t colon = s.find(':');
  std::size_t slash = s.find('/');
  // A colon after the first slash belongs to the path, so "a/b:c" has no scheme.
  if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash)) {
    bool valid = std::isalpha(static_cast<unsigned char>(s[0])) != 0;
    for (std::size_t i = 1; i < colon && valid; ++i) {
      char c = s[i];
      valid = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (valid) {
      p.scheme = s.substr(0, colon);
      p.has_scheme = true;
      s = s.substr(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s = s.substr(2);
    // Without a further slash the authority takes all that is left and the path is empty, as in
    // "//host".
    std::size_t end = s.find('/');
    p.authority = s.substr(0, end);
    p.has_authority = true;
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  p.path = s;
  return p;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Only two bytes go, so the closing slash stays to start the next segment: "/./x" becomes
      // "/x".
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last segment written together with its slash: "/a/b/../c" has "/a/b" in out
      // here, which shrinks to "/a" and ends as "/a/c". With nothing left to drop, out stays
      // empty, so "/../a" gives "/a".
      std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search skips a leading slash; otherwise it would find that slash, move zero bytes and
      // loop forever.
      std::size_t start = in[0] == '/' ? 1 : 0;
      std::size_t next = in.find('/', start);
      std::size_t len = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, len));
      in.remove_prefix(len);
    }
  }
  return out;
}

std::string compose(std::string_view scheme, bool has_authority, std::string_view authority, std::string_view path,
                    bool has_query, std::string_view query, bool has_fragment, std::string_view fragment) {
  std::string out;
  out.reserve(scheme.size() + authority.size() + path.size() + query.size() + fragment.size() + 8);
  for (char c : scheme) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Written unconditionally, so the scheme must not be empty; resolve depends on an absolute base
  // for this.
  out += ':';
  if (has_authority) {
    out += "//";
    out.append(authority);
  }
  out.append(path);
  if (has_query) {
    out += '?';
    out.append(query);
  }
  if (has_fragment) {
    out += '#';
    out.append(fragment);
  }
  return out;
}

}  // namespace

bool has_scheme(std::string_view reference) { return parse(reference).has_scheme; }

std::string resolve(std::string_view base_text, std::string_view ref_text) {
  Parts r = parse(ref_text);
  Parts b = parse(base_text);
  if (r.has_scheme) {
    return compose(r.scheme, r.has_authority, r.authority, remove_dot_segments(r.path), r.has_query, r.query,
                   r.has_fragment, r.fragment);
  }
  if (r.has_authority) {
    return compose(b.scheme, true, r.authority, remove_dot_segments(r.path), r.has_query, r.query, r.has_fragment,
                   r.fragment);
  }
  if (r.path.empty()) {
    return compose(b.scheme, b.has_authority, b.authority, b.path, r.has_query || b.has_query,
                   r.has_query ? r.query : b.query, r.has_fragment, r.fragment);
  }
  std::string path;
  if (r.path[0] == '/') {
    path = remove_dot_segments(r.path);
  } else {
    std::string merged;
    if (b.has_authority && b.path.empty()) {
      merged = "/";
      merged.append(r.path);
    } else {
      // Everything after the last slash of the base path is replaced: "/a/b" with "c" gives
      // "/a/c". A base path without a slash contributes nothing.
      std::size_t last = b.path.rfind('/');
      if (last != std::string_view::npos) merged.append(b.path.substr(0, last + 1));
      merged.append(r.path);
    }
    path = remove_dot_segments(merged);
  }
  return compose(b.scheme, b.has_authority, b.authority, path, r.has_query, r.query, r.has_fragment, r.fragment);
}

// Both views point into `uri`, which must outlive them. "a#" and "a" have equal documents and
// empty fragments; only has_fragment tells them apart.
Split split_fragment(std::string_view uri) {
  Split s;
  std::size_t hash = uri.find('#');
  if (hash == std::string_view::npos) {
    s.document = uri;
    return s;
  }
  s.document = uri.substr(0, hash);
  s.fragment = uri.substr(hash + 1);
  s.has_fragment = true;
  return s;
}

bool percent_decode(std::string_view text, std::string& out) {
  // Cleared before `text` is read, so `text` must not view `out`. After a false return, `out`
  // holds what was decoded before the bad escape.
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Both digits must exist: "%4" fails, while in "a%41" the escape at index 1 ends exactly at
    // the last byte.
    if (i + 2 >= text.size()) return false;
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    // Together with the loop's own step this passes the whole escape, so decoded bytes are not
    // decoded again: "%2541" yields "%41".
    i += 2;
  }
  return true;
}

}  // namespace vantorel::schema::uri
