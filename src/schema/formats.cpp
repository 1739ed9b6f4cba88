// The formats that "format" asserts (under the drafts where it asserts).
#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "schema/internal.hpp"

namespace vantorel::schema::detail {

namespace {

// Plain range comparisons keep the character tests independent of the C locale and well defined
// for negative char values, such as UTF-8 bytes where char is signed.
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // The length test comes before any indexing, so a field cut short is a mismatch and not an
  // out-of-range read. On failure `out` may hold a partial value, so callers must look at it only
  // after true.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!digit(s[pos + i])) return false;
    out = out * 10 + (s[pos + i] - '0');
  }
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not, because centuries count only when
// divisible by 400.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool full_date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  // The exact size test must stay first, since it makes the fixed indexes 4 and 7 valid.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be range-checked before the table lookup below, which would otherwise index
  // outside kDays for month 0 or 13.
  if (m < 1 || m > 12 || d < 1) return false;
  // For 2024-02-30 the limit is 28 + 1 = 29, so the day is refused; for 2023-02-29 it is 28.
  int max = kDays[static_cast<std::size_t>(m - 1)] + (m == 2 && leap(y) ? 1 : 0);
  return d <= max;
}

bool full_time(std::string_view s) {
  int h = 0, m = 0, sec = 0;
  // Nine characters is the shortest full time, "12:34:56Z", because the zone is mandatory.
  if (s.size() < 9 || s[2] != ':' || s[5] != ':') return false;
  if (!digits(s, 0, 2, h) || !digits(s, 3, 2, m) || !digits(s, 6, 2, sec)) return false;
  // Second 60 is let through here for now; the leap second test at the end decides whether it is
  // allowed.
  if (h > 23 || m > 59 || sec > 60) return false;
  std::size_t pos = 8;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && digit(s[pos])) ++pos;
    // A dot needs at least one digit after it, so "12:00:00.Z" fails. The number of fraction
    // digits is not limited.
    if (pos == start) return false;
  }
  if (pos >= s.size()) return false;
  int off_h = 0, off_m = 0, sign = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    if (pos + 1 != s.size()) return false;
  } else if (s[pos] == '+' || s[pos] == '-') {
    sign = s[pos] == '+' ? 1 : -1;
    // A numeric offset is exactly six characters, "+hh:mm", and must end the string; the size
    // comparison also guards the s[pos + 3] access.
    if (s.size() != pos + 6 || s[pos + 3] != ':') return false;
    if (!digits(s, pos + 1, 2, off_h) || !digits(s, pos + 4, 2, off_m)) return false;
    if (off_h > 23 || off_m > 59) return false;
  } else {
    return false;
  }
  if (sec == 60) {
    // A leap second exists only at 23:59:60 UTC.
    int minutes = h * 60 + m - sign * (off_h * 60 + off_m);
    // Local time minus the offset gives UTC, which may fall on the previous or next day. With
    // 00:29:60+00:30 the sum is 29 - 30 = -1, and adding 1440 before the second modulo turns it
    // into 1439, or 23:59. The remainder of a negative int is negative in C++, hence the two
    // steps.
    minutes = ((minutes % 1440) + 1440) % 1440;
    if (minutes != 23 * 60 + 59) return false;
  }
  return true;
}

bool date_time(std::string_view s) {
  // The size test protects s[10]. With exactly 11 characters the time part is empty and full_time
  // refuses it.
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return false;
  return full_date(s.substr(0, 10)) && full_time(s.substr(11));
}

bool duration(std::string_view s) {
  if (s.size() < 2 || s[0] != 'P') return false;
  std::size_t pos = 1;
  bool in_time = false, any = false, any_time = false;
  // `order` lists the units allowed in the current section, and `next_unit` is the first index
  // still usable. Searching from there rejects repeated and out-of-order units: in "P1D1Y", D is
  // at index 3, so the search for Y starts at 4 and finds nothing.
  std::string_view order = "YMWD";
  std::size_t next_unit = 0;
  bool weeks = false;
  while (pos < s.size()) {
    if (s[pos] == 'T') {
      if (in_time) return false;
      in_time = true;
      order = "HMS";
      // After T the unit list changes, so the position restarts at zero. This is also what lets M
      // mean months before T and minutes after it.
      next_unit = 0;
      ++pos;
      continue;
    }
    std::size_t start = pos;
    while (pos < s.size() && digit(s[pos])) ++pos;
    // Each unit needs digits before it, and digits at the end of the string with no unit are an
    // error.
    if (pos == start || pos >= s.size()) return false;
    std::size_t unit = order.find(s[pos], next_unit);
    if (unit == std::string_view::npos) return false;
    if (!in_time && s[pos] == 'W') weeks = true;
    next_unit = unit + 1;
    any = true;
    if (in_time) any_time = true;
    ++pos;
  }
  // Rejects "P" sections without any component: "PT" has none at all, and "P1YT" has a T with
  // nothing behind it.
  if (!any || (in_time && !any_time)) return false;
  // Weeks stand alone.
  if (weeks && (s.find_first_of("YMDT") != std::string_view::npos)) return false;
  return true;
}

// Strict dotted quad: four decimal parts from 0 to 255 without leading zeros. It is also applied
// to the tail of IPv6 addresses and to email domain literals.
bool ipv4(std::string_view s) {
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t start = pos;
    int value = 0;
    while (pos < s.size() && digit(s[pos]) && pos - start < 3) value = value * 10 + (s[pos++] - '0');
    std::size_t len = pos - start;
    // Digit reading stops after three, so value cannot exceed 999 and a fourth digit fails the dot
    // test below. "0" is fine, while "01" is refused.
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (pos == s.size()) break;
    if (s[pos] != '.' || parts == 4) return false;
    ++pos;
  }
  return parts == 4;
}

bool ipv6(std::string_view s) {
  // 45 characters is the longest text form, six full groups followed by a full dotted quad, and it
  // keeps the copy plus terminator within buf.
  if (s.empty() || s.size() > 45) return false;
  for (char c : s)
    if (!hex(c) && c != ':' && c != '.') return false;
  char buf[64];
  // inet_pton needs a terminated string, which a string_view does not promise. The character
  // filter above has already excluded NUL bytes, so the C string cannot end early and hide
  // trailing input.
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  unsigned char out[16];
  if (inet_pton(AF_INET6, buf, out) != 1) return false;
  // An embedded IPv4 part must follow the IPv4 rules too.
  std::size_t colon = s.rfind(':');
  std::string_view tail = s.substr(colon + 1);
  if (tail.find('.') != std::string_view::npos) return ipv4(tail);
  return true;
}

bool hostname_label(std::string_view label, bool international) {
  if (label.empty()) return false;
  bool ascii = true;
  for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // The 63-octet limit applies to the ASCII (A-label) form.
  if (ascii && label.size() > 63) return false;
  // The empty check above must precede this, as front() and back() are undefined on an empty view.
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (!international) return false;
      continue;
    }
    if (!alpha(c) && !digit(c) && c != '-') return false;
  }
  return true;
}

// Splits on dots and passes every label to hostname_label. Leading, doubled and trailing dots all
// yield an empty label, so "a..b" and "example." are refused.
bool hostname(std::string_view s, bool international) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t pos = 0;
  while (true) {
    std::size_t dot = s.find('.', pos);
    std::string_view label = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (!hostname_label(label, international)) return false;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return true;
}

bool email(std::string_view s, bool international) {
  // The last @ is the separator, because a quoted local part may itself contain one, as in
  // "a@b"@example.com.
  std::size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
  std::string_view local = s.substr(0, at), domain = s.substr(at + 1);
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    for (std::size_t i = 1; i + 1 < local.size(); ++i) {
      char c = local[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
    }
  } else {
    // An unquoted local part is dot-separated atoms, so no atom may be empty.
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    for (char c : local) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80) {
        if (!international) return false;
        continue;
      }
      if (alpha(c) || digit(c) || std::strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr) continue;
      return false;
    }
  }
  if (domain.front() == '[' && domain.back() == ']') {
    // Strips the brackets. "[IPv6:::1]" leaves "IPv6:::1", and after the five-character prefix
    // ipv6 receives "::1"; without the prefix the literal must be IPv4.
    std::string_view literal = domain.substr(1, domain.size() - 2);
    if (literal.substr(0, 5) == "IPv6:") return ipv6(literal.substr(5));
    return ipv4(literal);
  }
  return hostname(domain, international);
}

bool uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!hex(s[i])) {
      return false;
    }
  }
  return true;
}

// The empty string is valid and refers to the whole document. Otherwise a tilde may appear only as
// ~0 (for "~") or ~1 (for "/").
bool json_pointer(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] != '/') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '~') continue;
    if (i + 1 >= s.size() || (s[i + 1] != '0' && s[i + 1] != '1')) return false;
  }
  return true;
}

bool relative_json_pointer(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size() && digit(s[pos])) ++pos;
  // The leading count needs at least one digit and no leading zero: "0#" and "1/a" pass, "01/a"
  // does not.
  if (pos == 0 || (pos > 1 && s[0] == '0')) return false;
  std::string_view rest = s.substr(pos);
  return rest == "#" || json_pointer(rest);
}

// URI and IRI syntax (RFC 3986 / 3987), checked by character classes.
bool uri_like(std::string_view s, bool need_scheme, bool international) {
  std::size_t pos = 0;
  std::size_t colon = s.find(':');
  std::size_t first_delim = s.find_first_of("/?#");
  bool has_scheme = false;
  // A colon ends a scheme only if it comes before any slash, question mark or hash; in "/a:b" it
  // belongs to the path.
  if (colon != std::string_view::npos && colon > 0 && (first_delim == std::string_view::npos || colon < first_delim)) {
    has_scheme = alpha(s[0]);
    for (std::size_t i = 1; i < colon && has_scheme; ++i)
      has_scheme = alpha(s[i]) || digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.';
    if (!has_scheme && need_scheme) return false;
    if (has_scheme) pos = colon + 1;
  }
  if (need_scheme && !has_scheme) return false;
  if (!has_scheme && colon != std::string_view::npos && (first_delim == std::string_view::npos || colon < first_delim))
    return false;  // a relative path's first segment cannot hold ":"
  std::string_view rest = s.substr(pos);
  // An authority's IP literal.
  if (rest.starts_with("//")) {
    std::size_t end = rest.find_first_of("/?#", 2);
    std::string_view authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    std::size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.starts_with('[')) {
      std::size_t close = host.find(']');
      if (close == std::string_view::npos) return false;
      std::string_view literal = host.substr(1, close - 1);
      if (!literal.starts_with('v') && !literal.starts_with('V') && !ipv6(literal)) return false;
      std::string_view after = host.substr(close + 1);
      if (!after.empty() && after[0] != ':') return false;
    } else if (host.find_first_of("[]") != std::string_view::npos) {
      return false;
    }
  }
  bool in_fragment = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (!international) return false;
      continue;
    }
    if (c == '%') {
      // A percent sign must be followed by two hex digits, which are then skipped as one unit.
      if (i + 2 >= rest.size() || !hex(rest[i + 1]) || !hex(rest[i + 2])) return false;
      i += 2;
      continue;
    }
    if (c == '#') {
      if (in_fragment) return false;
      in_fragment = true;
      continue;
    }
    if (alpha(c) || digit(c) || std::strchr("-._~:/?@!$&'()*+,;=[]", c) != nullptr) continue;
    return false;
  }
  return true;
}

// Checks only that braces are paired and not nested; the text inside an expression is not
// examined.
bool uri_template(std::string_view s) {
  bool open = false;
  for (char c : s) {
    if (c == '{') {
      if (open) return false;
      open = true;
    } else if (c == '}') {
      if (!open) return false;
      open = false;
    }
  }
  return !open;
}

bool regex(std::string_view s) { return Regex::compile(s).ok(); }

struct FormatEntry {
  std::string_view name;
  bool (*check)(std::string_view);
};

// Lookup is linear and takes the first match, so names must stay unique. The captureless lambdas
// fix the extra flags and convert to the plain function pointer that FormatEntry holds.
const FormatEntry kFormats[] = {
    {"date", full_date},
    {"time", full_time},
    {"date-time", date_time},
    {"duration", duration},
    {"email", [](std::string_view s) { return email(s, false); }},
    {"idn-email", [](std::string_view s) { return email(s, true); }},
    {"hostname", [](std::string_view s) { return hostname(s, false); }},
    {"idn-hostname", [](std::string_view s) { return hostname(s, true); }},
    {"ipv4", ipv4},
    {"ipv6", ipv6},
    {"uri", [](std::string_view s) { return uri_like(s, true, false); }},
    {"uri-reference", [](std::string_view s) { return uri_like(s, false, false); }},
    {"iri", [](std::string_view s) { return uri_like(s, true, true); }},
    {"iri-reference", [](std::string_view s) { return uri_like(s, false, true); }},
    {"uri-template", uri_template},
    {"json-pointer", json_pointer},
    {"relative-json-pointer", relative_json_pointer},
    {"regex", regex},
    {"uuid", uuid},
};

}  // namespace

bool format_known(std::string_view name) {
  for (const FormatEntry& f : kFormats)
    if (f.name == name) return true;
  return false;
}

// An unknown name yields true, so a caller that must tell "valid" from "not recognised" has to ask
// format_known.
bool format_check(std::string_view name, std::string_view value) {
  for (const FormatEntry& f : kFormats)
    if (f.name == name) return f.check(value);
  return true;
}

}  // namespace vantorel::schema::detail
