// Compiles regular expressions with PCRE2 and runs them over UTF-8 text under limits on steps,
// depth, heap and a budget that several searches can share. A pattern in either of two stricter
// dialects is first rewritten by a translator that walks it one construct at a time and yields
// PCRE2 text or an error, while a plain PCRE2 pattern is passed on as written after its checks.
// Regex::compile keeps the compiled code beside a match context that holds the limits. Both kinds
// of search go through run_match, which counts steps by callout on a private copy of that context.
// The width macro must come before pcre2.h, which uses it to map its generic names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "schema/regex.hpp"

#include <pcre2.h>

#include <cctype>
#include <cstdio>

#include "json/text.hpp"

namespace vantorel::schema {

namespace {

// ECMAScript white space and line terminators, as class contents.
constexpr std::string_view kSpaceSet =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
// Its complement, as class contents (usable inside another class).
constexpr std::string_view kNonSpaceSet =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}\\x{200B}-\\x{2027}"
    "\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{FEFE}\\x{FF00}-\\x{10FFFF}";
// "." of ECMAScript: anything but a line terminator.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex(c) first: whatever is neither a digit nor a lower-case
// letter is taken for an upper-case one. 'f' and 'F' both give 15.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// PCRE2 knows general categories by their short names only.
std::string_view short_category_name(std::string_view name) {
  struct Alias {
    std::string_view long_name;
    std::string_view short_name;
  };
  // L& is PCRE2's class of cased letters (Lu, Ll and Lt together), hence the target for both
  // Cased_Letter and LC.
  static constexpr Alias kAliases[] = {
      {"Letter", "L"}, {"Cased_Letter", "L&"}, {"Uppercase_Letter", "Lu"}, {"Lowercase_Letter", "Ll"},
      {"Titlecase_Letter", "Lt"}, {"Modifier_Letter", "Lm"}, {"Other_Letter", "Lo"}, {"Mark", "M"},
      {"Combining_Mark", "M"}, {"Nonspacing_Mark", "Mn"}, {"Spacing_Mark", "Mc"}, {"Enclosing_Mark", "Me"},
      {"Number", "N"}, {"Decimal_Number", "Nd"}, {"digit", "Nd"}, {"Letter_Number", "Nl"}, {"Other_Number", "No"},
      {"Punctuation", "P"}, {"punct", "P"}, {"Connector_Punctuation", "Pc"}, {"Dash_Punctuation", "Pd"},
      {"Open_Punctuation", "Ps"}, {"Close_Punctuation", "Pe"}, {"Initial_Punctuation", "Pi"},
      {"Final_Punctuation", "Pf"}, {"Other_Punctuation", "Po"}, {"Symbol", "S"}, {"Math_Symbol", "Sm"},
      {"Currency_Symbol", "Sc"}, {"Modifier_Symbol", "Sk"}, {"Other_Symbol", "So"}, {"Separator", "Z"},
      {"Space_Separator", "Zs"}, {"Line_Separator", "Zl"}, {"Paragraph_Separator", "Zp"}, {"Other", "C"},
      {"Control", "Cc"}, {"cntrl", "Cc"}, {"Format", "Cf"}, {"Surrogate", "Cs"}, {"Private_Use", "Co"},
      {"Unassigned", "Cn"}, {"LC", "L&"},
  };
  for (const Alias& a : kAliases)
    if (a.long_name == name) return a.short_name;
  // Names outside the table pass unchanged, so "Lu" or a script name such as "Greek" reaches PCRE2
  // as written. The result then points into the argument, which has to outlive it.
  return name;
}

// The braced form ends itself, so a hex digit that follows in the pattern cannot be absorbed: code
// point 0x41 before a literal 4 gives \x{41}4. The longest 32-bit value needs 12 characters and
// the terminator, which fits the buffer.
void append_code_point(std::string& out, std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", cp);
  out += buf;
}

// What both dialect translators share: the pattern, the position in it, the
// PCRE2 text built so far, and the reading of quantifiers and braced code
// points, which the two dialects write alike. `Derived::step()` translates one
// construct at i_.
template <class Derived>
class PatternTranslator {
 public:
  // Each step() must either move i_ forward or return false, or this loop would not end. The UTF-8
  // check has to come first because the literal copiers trust the lead byte for a character's
  // length. Result and error are moved out of the members, so a translator serves for one run.
  Result<std::string, std::string> run() {
    if (!json::is_valid_utf8(p_)) return fail(std::string("the pattern is not valid UTF-8"));
    out_.reserve(p_.size() + 16);
    while (i_ < p_.size()) {
      if (!static_cast<Derived*>(this)->step()) return fail(std::move(error_));
    }
    return std::move(out_);
  }

 protected:
  explicit PatternTranslator(std::string_view p) : p_(p) {}

  // Returns false so that a caller can write "return error(...)". The offset is the byte position
  // of i_ at the time of the call, so moving i_ before reporting changes what the user sees.
  bool error(std::string message) {
    error_ = std::move(message) + " at offset " + std::to_string(i_);
    return false;
  }

  // Length of a {n}, {n,} or {n,m} quantifier at i_, or 0 (then "{" is a
  // literal, as PCRE2 reads it too).
  std::size_t brace_quantifier_length() const {
    std::size_t j = i_ + 1;
    std::size_t digits = 0;
    while (j < p_.size() && is_digit(p_[j])) ++j, ++digits;
    // At least one digit is needed before the comma, so "{,3}" gives 0. For "{2,5}" j ends on the
    // brace four bytes after i_ and the result is 5, both braces included.
    if (digits == 0) return 0;
    if (j < p_.size() && p_[j] == '}') return j + 1 - i_;
    if (j >= p_.size() || p_[j] != ',') return 0;
    ++j;
    while (j < p_.size() && is_digit(p_[j])) ++j;
    if (j < p_.size() && p_[j] == '}') return j + 1 - i_;
    return 0;
  }

  // Reads the hex digits of {h...} whose "{" stands at `open`; on success i_
  // moves past the "}". Errors are reported at the escape's own position.
  bool braced_code_point(std::size_t open, std::uint32_t& cp, std::string_view invalid) {
    std::size_t j = open + 1;
    std::uint32_t v = 0;
    std::size_t digits = 0;
    while (j < p_.size() && is_hex(p_[j])) {
      v = v * 16 + hex_value(p_[j]);
      // Testing after each digit keeps v at or below 0x10FFFF before the next multiplication, so a
      // long run of digits cannot wrap around. Leading zeros are accepted in any number.
      if (v > 0x10FFFF) return error("code point out of range");
      ++j, ++digits;
    }
    if (digits == 0 || j >= p_.size() || p_[j] != '}') return error(std::string(invalid));
    i_ = j + 1;
    cp = v;
    return true;
  }

  // A view, not a copy: the pattern text must stay alive until run() returns.
  std::string_view p_;
  // Byte offset into p_, not a character count.
  std::size_t i_ = 0;
  std::string out_;
  // Set by error() and read by run() once step() has returned false.
  std::string error_;
};

// Rewrites what PCRE2 would read differently from ECMAScript, such as "." , \s and empty classes,
// as explicit classes, and refuses escapes that ECMAScript does not know. Parentheses are copied
// without being balanced and references without being resolved; those errors come from
// pcre2_compile.
class EcmaTranslator : public PatternTranslator<EcmaTranslator> {
 public:
  EcmaTranslator(std::string_view p, bool dot_all) : PatternTranslator(p), dot_all_(dot_all) {}

 private:
  // The base class calls the private step() through a static_cast to this type.
  friend class PatternTranslator<EcmaTranslator>;

  bool step() {
    char c = p_[i_];
    switch (c) {
      case '\\': return escape();
      case '[': return char_class();
      case '(': return open_group();
      case ')':
        out_ += ')';
        ++i_;
        quantifiable_ = true;
        return true;
      case '|':
        out_ += '|';
        ++i_;
        // A new alternative has nothing to repeat yet, so "a|*" is refused at the star.
        quantifiable_ = false;
        return true;
      case '^':
      case '$':
        out_ += c;
        ++i_;
        // An assertion matches no text, so a quantifier directly after it, as in "^*", is refused.
        quantifiable_ = false;
        return true;
      case '.':
        // The dot_all choice is written into the text itself, since compile sets no PCRE2_DOTALL
        // flag for this dialect. The explicit class also keeps PCRE2's own newline setting from
        // deciding what the dot matches.
        out_ += dot_all_ ? std::string_view("[\\x{0}-\\x{10FFFF}]") : kDot;
        ++i_;
        quantifiable_ = true;
        return true;
      case '*':
      case '+':
      case '?':
        return quantifier(1);
      case '{': {
        std::size_t len = brace_quantifier_length();
        if (len != 0) return quantifier(len);
        out_ += "\\{";  // a brace that is no quantifier is a literal
        ++i_;
        quantifiable_ = true;
        return true;
      }
      case '}':
      case ']':
        out_ += '\\';
        out_ += c;
        ++i_;
        quantifiable_ = true;
        return true;
      default:
        literal_char();
        quantifiable_ = true;
        return true;
    }
  }

  // Copies one code point as a literal.
  void literal_char() {
    // The lead byte gives the length in valid UTF-8: 0xE2, for example, starts three bytes. ASCII
    // goes out unescaped, so callers must have dealt with characters that are special to PCRE2
    // before they get here.
    unsigned char c = static_cast<unsigned char>(p_[i_]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out_.append(p_.substr(i_, len));
    i_ += len;
  }

  bool quantifier(std::size_t len) {
    // Because the flag is cleared again at the end of this method, "a++" fails at the second plus.
    // PCRE2 would have read it as a possessive quantifier, which ECMAScript does not have.
    if (!quantifiable_) return error("nothing to repeat");
    if (p_[i_] == '{') {
      // ECMAScript refuses {m,n} with m > n; PCRE2 does too, with its own text.
      std::string_view q = p_.substr(i_ + 1, len - 2);
      std::size_t comma = q.find(',');
      // With "{3}" or "{3,}" there is no upper bound to compare.
      if (comma != std::string_view::npos && comma + 1 < q.size()) {
        std::string_view lo = q.substr(0, comma), hi = q.substr(comma + 1);
        auto trimmed = [](std::string_view s) {
          while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
          return s;
        };
        // The bounds are compared as digit strings, so they may be longer than any integer type
        // holds. Without leading zeros the shorter number is the smaller, and equal lengths
        // compare as text: "{10,9}" is refused by length, while "{09,10}" becomes 9 and 10 and
        // passes. Trimming leaves one digit, so "000" stays "0".
        lo = trimmed(lo), hi = trimmed(hi);
        if (lo.size() > hi.size() || (lo.size() == hi.size() && lo > hi))
          return error("numbers out of order in {} quantifier");
      }
    }
    out_.append(p_.substr(i_, len));
    i_ += len;
    if (i_ < p_.size() && p_[i_] == '?') {  // lazy
      out_ += '?';
      ++i_;
    }
    quantifiable_ = false;
    return true;
  }

  bool open_group() {
    std::string_view rest = p_.substr(i_);
    // The look-behind forms "(?<=" and "(?<!" are tested before the plain "(?<", which would
    // otherwise take "=" or "!" for the start of a group name.
    if (rest.size() >= 2 && rest[1] == '?') {
      if (rest.substr(0, 3) == "(?:" || rest.substr(0, 3) == "(?=" || rest.substr(0, 3) == "(?!") {
        out_.append(rest.substr(0, 3));
        i_ += 3;
      } else if (rest.substr(0, 4) == "(?<=" || rest.substr(0, 4) == "(?<!") {
        out_.append(rest.substr(0, 4));
        i_ += 4;
      } else if (rest.substr(0, 3) == "(?<") {
        std::size_t close = rest.find('>');
        // The name starts at index 3 of rest, so a ">" found there means an empty name.
        if (close == std::string_view::npos || close == 3) return error("invalid capture group name");
        for (std::size_t k = 3; k < close; ++k) {
          char ch = rest[k];
          bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || (k > 3 && is_digit(ch));
          if (!ok) return error("invalid capture group name");
        }
        out_.append(rest.substr(0, close + 1));
        i_ += close + 1;
      } else {
        return error("invalid group");
      }
    } else {
      out_ += '(';
      ++i_;
    }
    // Nothing inside the group can be repeated yet. This also stops PCRE2 verbs: in "(*ACCEPT)"
    // the star is read as a quantifier with nothing before it and fails.
    quantifiable_ = false;
    return true;
  }

  // Reads \uXXXX at i_ (pointing at 'u'); joins a surrogate pair.
  bool unicode_escape(std::uint32_t& cp) {
    auto four = [&](std::size_t at, std::uint32_t& v) {
      if (at + 4 > p_.size()) return false;
      v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        if (!is_hex(p_[at + k])) return false;
        v = v * 16 + hex_value(p_[at + k]);
      }
      return true;
    };
    if (i_ + 1 < p_.size() && p_[i_ + 1] == '{') {
      if (!braced_code_point(i_ + 1, cp, "invalid unicode escape")) return false;
    } else {
      std::uint32_t v = 0;
      if (!four(i_ + 1, v)) return error("invalid unicode escape");
      i_ += 5;
      if (v >= 0xD800 && v <= 0xDBFF) {
        std::uint32_t lo = 0;
        if (i_ + 1 < p_.size() && p_[i_] == '\\' && p_[i_ + 1] == 'u' && four(i_ + 2, lo) && lo >= 0xDC00 &&
            lo <= 0xDFFF) {
          i_ += 6;
          v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        }
      }
      cp = v;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return error("lone surrogate in unicode escape");
    return true;
  }

  // An escape sequence that stands for one character, shared by classes and
  // the outside. On success the code point is appended; `handled` tells
  // whether the escape was one of these.
  bool character_escape(bool& handled) {
    // Set up front so that the cases below can simply return. The caller must have made sure that
    // a character follows the backslash.
    handled = true;
    char c = p_[i_ + 1];
    switch (c) {
      case 't': out_ += "\\t"; i_ += 2; return true;
      case 'n': out_ += "\\n"; i_ += 2; return true;
      case 'v': out_ += "\\x{0B}"; i_ += 2; return true;
      case 'f': out_ += "\\f"; i_ += 2; return true;
      case 'r': out_ += "\\r"; i_ += 2; return true;
      case '0':
        // \0 followed by a digit would look like an octal escape, which this dialect refuses; \0
        // alone is the NUL character.
        if (i_ + 2 < p_.size() && is_digit(p_[i_ + 2])) return error("invalid escape");
        out_ += "\\x{0}";
        i_ += 2;
        return true;
      case 'c': {
        if (i_ + 2 >= p_.size()) return error("invalid control escape");
        char l = p_[i_ + 2];
        if (!((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z'))) return error("invalid control escape");
        // The remainder by 32 gives upper and lower case the same control character: 'J' is 74 and
        // 'j' is 106, and both yield 10, a line feed.
        append_code_point(out_, static_cast<std::uint32_t>(l) % 32);
        i_ += 3;
        return true;
      }
      case 'x': {
        if (i_ + 3 >= p_.size() || !is_hex(p_[i_ + 2]) || !is_hex(p_[i_ + 3])) return error("invalid hexadecimal escape");
        append_code_point(out_, hex_value(p_[i_ + 2]) * 16 + hex_value(p_[i_ + 3]));
        i_ += 4;
        return true;
      }
      case 'u': {
        // unicode_escape expects i_ on the 'u', not on the backslash.
        ++i_;
        std::uint32_t cp = 0;
        if (!unicode_escape(cp)) return false;
        append_code_point(out_, cp);
        return true;
      }
      case 'p':
      case 'P': {
        if (i_ + 2 >= p_.size() || p_[i_ + 2] != '{') return error("invalid property escape");
        std::size_t close = p_.find('}', i_ + 3);
        if (close == std::string_view::npos) return error("invalid property escape");
        // The check is a list of allowed characters, so PCRE2's own additions inside the braces,
        // such as the negating "^", do not get through.
        for (std::size_t k = i_ + 3; k < close; ++k) {
          char ch = p_[k];
          if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || is_digit(ch) || ch == '_' || ch == '='))
            return error("invalid property escape");
        }
        std::string_view body = p_.substr(i_ + 3, close - i_ - 3);
        // ECMAScript writes Script=Greek / sc=Greek / General_Category=L.
        std::size_t eq = body.find('=');
        std::string name(eq == std::string_view::npos ? body : body.substr(eq + 1));
        std::string_view key = eq == std::string_view::npos ? std::string_view() : body.substr(0, eq);
        // A category or plain script key is dropped and its value kept, while script extensions
        // keep a prefix. General_Category=Letter becomes \p{L}, Script=Greek becomes \p{Greek},
        // and scx=Greek becomes \p{scx:Greek}.
        if (!key.empty() && key != "General_Category" && key != "gc" && key != "Script" && key != "sc" &&
            key != "Script_Extensions" && key != "scx")
          return error("invalid property escape");
        out_ += '\\';
        out_ += c;
        out_ += '{';
        if (key == "Script_Extensions" || key == "scx") out_ += "scx:";
        out_ += short_category_name(name);
        out_ += '}';
        i_ = close + 1;
        return true;
      }
      default:
        break;
    }
    // Syntax characters and a few more escape to themselves.
    if (std::string_view("^$\\.*+?()[]{}|/-").find(c) != std::string_view::npos) {
      out_ += '\\';
      out_ += c;
      i_ += 2;
      return true;
    }
    // Returning true with handled false means that nothing was consumed or written, and the caller
    // decides what the escape is.
    handled = false;
    return true;
  }

  bool escape() {
    if (i_ + 1 >= p_.size()) return error("\\ at end of pattern");
    char c = p_[i_ + 1];
    switch (c) {
      // Copied as they are: compile sets no PCRE2_UCP for this dialect, so they match ASCII digits
      // and word characters only, as in ECMAScript.
      case 'd': case 'D': case 'w': case 'W':
        out_ += '\\';
        out_ += c;
        i_ += 2;
        quantifiable_ = true;
        return true;
      case 'b': case 'B':
        out_ += '\\';
        out_ += c;
        i_ += 2;
        quantifiable_ = false;
        return true;
      // Without PCRE2_UCP the \s of PCRE2 would miss the non-ASCII spaces, such as U+00A0 and
      // U+FEFF, that ECMAScript includes.
      case 's':
        out_ += '[';
        out_ += kSpaceSet;
        out_ += ']';
        i_ += 2;
        quantifiable_ = true;
        return true;
      case 'S':
        out_ += '[';
        out_ += kNonSpaceSet;
        out_ += ']';
        i_ += 2;
        quantifiable_ = true;
        return true;
      case 'k': {
        // Only the shape of the reference is checked here, with at least one byte between the
        // angle brackets. Whether a group of that name exists is for pcre2_compile to say.
        if (i_ + 2 >= p_.size() || p_[i_ + 2] != '<') return error("invalid named reference");
        std::size_t close = p_.find('>', i_ + 3);
        if (close == std::string_view::npos || close == i_ + 3) return error("invalid named reference");
        out_.append(p_.substr(i_, close + 1 - i_));
        i_ = close + 1;
        quantifiable_ = true;
        return true;
      }
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      std::size_t j = i_ + 1;
      std::string digits;
      while (j < p_.size() && is_digit(p_[j]) && digits.size() < 6) digits += p_[j++];
      // PCRE2 can take a bare \12 for an octal escape when the pattern has fewer than 12 groups.
      // The \g{12} form is a back-reference in every case, and its braces keep it apart from what
      // follows.
      out_ += "\\g{" + digits + "}";
      i_ = j;
      quantifiable_ = true;
      return true;
    }
    bool handled = false;
    if (!character_escape(handled)) return false;
    if (handled) {
      quantifiable_ = true;
      return true;
    }
    unsigned char uc = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are settled before std::isalnum is asked, so its answer for them, which
    // depends on the locale, does not matter.
    if (uc >= 0x80 || (!std::isalnum(uc) && uc != '_')) {
      // Identity escape of a non-letter: the character itself.
      ++i_;
      if (uc < 0x80) out_ += '\\';
      literal_char();
      quantifiable_ = true;
      return true;
    }
    // ASCII letters without an ECMAScript meaning end here. That keeps PCRE2-only escapes such as
    // \A, \K and \Q out of the output.
    return error(std::string("invalid escape \\") + c);
  }

  bool char_class() {
    std::size_t start = i_;
    ++i_;
    bool negated = i_ < p_.size() && p_[i_] == '^';
    if (negated) ++i_;
    // These two cannot be copied as they stand, since PCRE2 reads a "]" directly after "[" or "[^"
    // as a literal member of the class.
    if (i_ < p_.size() && p_[i_] == ']') {
      // [] matches nothing, [^] any character.
      out_ += negated ? "[\\x{0}-\\x{10FFFF}]" : "(?!)";
      ++i_;
      quantifiable_ = true;
      return true;
    }
    out_ += negated ? "[^" : "[";
    while (true) {
      if (i_ >= p_.size()) {
        // An unclosed class is reported at its opening bracket rather than at the end of the
        // pattern.
        i_ = start;
        return error("missing terminating ] for character class");
      }
      char c = p_[i_];
      if (c == ']') {
        ++i_;
        break;
      }
      if (c == '\\') {
        if (i_ + 1 >= p_.size()) return error("\\ at end of pattern");
        char e = p_[i_ + 1];
        if (e == 'd' || e == 'D' || e == 'w' || e == 'W') {
          out_ += '\\';
          out_ += e;
          i_ += 2;
          continue;
        }
        if (e == 's' || e == 'S') {
          // The sets carry no brackets of their own, so they merge with the other members: [\sa]
          // becomes one class. This is why the complement is spelled out in ranges; a nested
          // negation could not be written here.
          out_ += e == 's' ? kSpaceSet : kNonSpaceSet;
          i_ += 2;
          continue;
        }
        // Inside a class \b is a backspace, not a word boundary.
        if (e == 'b') {
          out_ += "\\x{8}";
          i_ += 2;
          continue;
        }
        bool handled = false;
        if (!character_escape(handled)) return false;
        if (handled) continue;
        unsigned char ue = static_cast<unsigned char>(e);
        if (ue >= 0x80 || (!std::isalnum(ue) && ue != '_')) {
          ++i_;
          if (ue < 0x80) out_ += '\\';
          literal_char();
          continue;
        }
        return error(std::string("invalid escape \\") + e);
      }
      // An unescaped "[" could begin what PCRE2 takes for a POSIX class such as [:alpha:].
      // ECMAScript has no such thing and reads those characters one by one.
      if (c == '[' || c == '^') {
        out_ += '\\';
        out_ += c;
        ++i_;
        continue;
      }
      // A "-" goes through here unescaped, so "a-z" remains a range.
      literal_char();
    }
    out_ += ']';
    quantifiable_ = true;
    return true;
  }

  bool dot_all_ = false;
  // True when the construct just written can take a quantifier. It starts false so that a pattern
  // beginning with "*" is refused.
  bool quantifiable_ = false;
};

// Checks a research-dialect pattern token by token and re-emits it. Every
// literal punctuation character goes out escaped and every code point escape
// as \x{...}, so PCRE2 cannot read the output differently from this scanner:
// a construct refused here cannot reach PCRE2 in disguise.
class ResearchTranslator : public PatternTranslator<ResearchTranslator> {
 public:
  explicit ResearchTranslator(std::string_view p) : PatternTranslator(p) {}

 private:
  friend class PatternTranslator<ResearchTranslator>;

  static bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }

  // Copies one code point as a literal: ASCII punctuation escaped, control
  // characters and white space as \x{...}, everything else as written.
  void literal() {
    unsigned char c = static_cast<unsigned char>(p_[i_]);
    if (c >= 0x80) {
      std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      out_.append(p_.substr(i_, len));
      i_ += len;
      return;
    }
    // Space goes out as \x{20} and a raw newline as \x{A}, so they do not depend on how PCRE2
    // treats white space in a pattern.
    if (c <= 0x20 || c == 0x7F) {
      append_code_point(out_, c);
    } else if (!is_alnum(static_cast<char>(c)) && c != '_') {
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else {
      // Letters and digits must stay bare, because a backslash would give many of them another
      // meaning: "d" would turn into the digit class.
      out_ += static_cast<char>(c);
    }
    ++i_;
  }

  // Does not check that a quantifier has something to repeat. A pattern such as "*a" is passed on,
  // and pcre2_compile refuses it.
  bool step() {
    const char c = p_[i_];
    switch (c) {
      case '\\': return escape(false);
      case '[': return char_class();
      case '(': return open_group();
      case ')':
        out_ += ')';
        ++i_;
        after_quantifier_ = false;
        return true;
      case '|': case '^': case '$': case '.':
        out_ += c;
        ++i_;
        after_quantifier_ = false;
        return true;
      case '*': case '+': case '?':
        return quantifier(1);
      case '{': {
        const std::size_t len = brace_quantifier_length();
        if (len != 0) return quantifier(len);
        literal();
        after_quantifier_ = false;
        return true;
      }
      default:
        literal();
        after_quantifier_ = false;
        return true;
    }
  }

  bool quantifier(std::size_t len) {
    // A quantifier right after a quantifier is either "+" (possessive) or a
    // repetition of nothing; PCRE2 rejects the latter itself.
    if (after_quantifier_ && p_[i_] == '+') return error("possessive quantifiers are not supported");
    out_.append(p_.substr(i_, len));
    i_ += len;
    // Looks at the byte after the quantifier at once, so "a++" is refused with i_ on the second
    // plus, at offset 2.
    if (i_ < p_.size() && p_[i_] == '+') return error("possessive quantifiers are not supported");
    if (i_ < p_.size() && p_[i_] == '?') {  // lazy
      out_ += '?';
      ++i_;
      if (i_ < p_.size() && p_[i_] == '+') return error("possessive quantifiers are not supported");
    }
    after_quantifier_ = true;
    return true;
  }

  static bool is_name_char(char c, bool first) { return c == '_' || (is_alnum(c) && !(first && is_digit(c))); }

  // A group name ending with `close` at i_; emits "(?<name>".
  bool group_name(char close) {
    // The caller has already moved i_ past the opening delimiter. The spellings (?P<n>, (?<n> and
    // (?'n' therefore all come out as (?<n>.
    const std::size_t start = i_;
    while (i_ < p_.size() && is_name_char(p_[i_], i_ == start)) ++i_;
    // One test covers an empty name, a leading digit, a character that is not allowed and a
    // missing delimiter. For "(?<1a>" the loop stops at once and i_ still equals start.
    if (i_ == start || i_ >= p_.size() || p_[i_] != close) return error("invalid capture group name");
    out_ += "(?<";
    out_.append(p_.substr(start, i_ - start));
    out_ += '>';
    ++i_;
    return true;
  }

  bool open_group() {
    after_quantifier_ = false;
    std::string_view rest = p_.substr(i_);
    // Has to precede the plain group case, which would write "(" and let the star follow it.
    if (rest.starts_with("(*")) return error("backtracking verbs and option settings are not supported");
    if (!rest.starts_with("(?")) {
      out_ += '(';
      ++i_;
      return true;
    }
    if (rest.starts_with("(?:")) {
      out_ += "(?:";
      i_ += 3;
      return true;
    }
    // The look-behind prefixes are caught before the "(?<" case further down, which would try to
    // read them as named groups.
    if (rest.starts_with("(?=") || rest.starts_with("(?!") || rest.starts_with("(?<=") || rest.starts_with("(?<!"))
      return error("look-around is not supported");
    if (rest.starts_with("(?P=") || rest.starts_with("(?P>") || rest.starts_with("(?&"))
      return error("back-references and subroutine calls are not supported");
    if (rest.starts_with("(?P<")) {
      i_ += 4;
      return group_name('>');
    }
    if (rest.starts_with("(?<")) {
      i_ += 3;
      return group_name('>');
    }
    if (rest.starts_with("(?'")) {
      i_ += 3;
      return group_name('\'');
    }
    // Inline flags: (?ims-ims) or (?ims-ims:...).
    std::size_t j = i_ + 2;
    bool negated = false;
    // Accepts i, m and s with at most one "-". For "(?i-s:" j stops on the colon and the whole
    // prefix is copied; for "(?x)" j does not move, and the construct falls through to the error.
    while (j < p_.size() && (p_[j] == 'i' || p_[j] == 'm' || p_[j] == 's' || (p_[j] == '-' && !negated))) {
      if (p_[j] == '-') negated = true;
      ++j;
    }
    if (j > i_ + 2 && j < p_.size() && (p_[j] == ')' || p_[j] == ':')) {
      out_.append(p_.substr(i_, j + 1 - i_));
      i_ = j + 1;
      return true;
    }
    return error("group construct outside the research dialect");
  }

  // \x{h...} or \xhh (up to two digits) at i_ (pointing at 'x'), emitted as \x{...}.
  bool hex_escape() {
    ++i_;
    std::uint32_t v = 0;
    if (i_ < p_.size() && p_[i_] == '{') {
      if (!braced_code_point(i_, v, "invalid hexadecimal escape")) return false;
    } else {
      // Takes up to two digits, so \x414 is code point 0x41 followed by a literal 4. With no digit
      // at all v stays 0 and the escape stands for NUL, as in PCRE2.
      for (int k = 0; k < 2 && i_ < p_.size() && is_hex(p_[i_]); ++k, ++i_) v = v * 16 + hex_value(p_[i_]);
    }
    // In UTF mode PCRE2 refuses surrogates, so both the braced and the short path are checked here
    // before anything is written.
    if (v >= 0xD800 && v <= 0xDFFF) return error("surrogate code point in escape");
    append_code_point(out_, v);
    return true;
  }

  // \u{h...} at i_ (pointing at 'u'), emitted as \x{...}.
  bool unicode_escape() {
    if (i_ + 1 >= p_.size() || p_[i_ + 1] != '{') return error("\\u must be written \\u{X}");
    // Both letters are followed by the same braced form, and hex_escape only steps over the
    // letter, so it can read this one too.
    return hex_escape();
  }

  // \p{...}, \P{...} or \pL at i_ (pointing at 'p' or 'P'); PCRE2 judges the name.
  bool property_escape() {
    const char kind = p_[i_];
    ++i_;
    if (i_ >= p_.size()) return error("invalid property escape");
    if (p_[i_] != '{') {
      if (!is_alnum(p_[i_])) return error("invalid property escape");
      out_ += '\\';
      out_ += kind;
      out_ += p_[i_++];
      return true;
    }
    std::size_t close = p_.find('}', i_);
    if (close == std::string_view::npos) return error("invalid property escape");
    // Wider than a plain name: "^" allows the negated form \p{^Lu}, and "=" or ":" allow a key
    // before the value. The text is then copied with its braces, unchanged.
    for (std::size_t k = i_ + 1; k < close; ++k) {
      const char ch = p_[k];
      if (!(is_alnum(ch) || ch == '_' || ch == '&' || ch == '^' || ch == '=' || ch == ':' || ch == ' ' || ch == '-'))
        return error("invalid property escape");
    }
    out_ += '\\';
    out_ += kind;
    out_.append(p_.substr(i_, close + 1 - i_));
    i_ = close + 1;
    return true;
  }

  // \Q...\E: every character up to \E (or the end) is a literal.
  void quoted_run() {
    // Each character goes out through literal(), so no quoting is left in the output: \Qa.b\E
    // becomes a\.b. Within a class this also makes a quoted "-" a literal instead of a range
    // operator.
    i_ += 2;
    while (i_ < p_.size()) {
      if (p_.substr(i_, 2) == "\\E") {
        i_ += 2;
        return;
      }
      literal();
    }
  }

  bool escape(bool in_class) {
    if (i_ + 1 >= p_.size()) return error("\\ at end of pattern");
    const char e = p_[i_ + 1];
    after_quantifier_ = false;
    switch (e) {
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S': case 'h': case 'H': case 'v': case 'V':
      case 'n': case 't': case 'r': case 'f': case 'e': case 'a':
        out_ += '\\';
        out_ += e;
        i_ += 2;
        return true;
      case 'b':
        // In a class \b is a backspace, outside a word boundary: the same text for PCRE2.
        out_ += in_class ? "\\x{8}" : "\\b";
        i_ += 2;
        return true;
      case 'B': case 'A': case 'z': case 'Z': case 'N':
        if (in_class) return error(std::string("escape \\") + e + " is not allowed in a class");
        if (e == 'N' && i_ + 2 < p_.size() && p_[i_ + 2] == '{') return error("\\N{...} is not supported");
        out_ += '\\';
        out_ += e;
        i_ += 2;
        return true;
      case 'x':
        ++i_;
        // The helpers for x, u and p expect i_ on the letter, which is why it moves past the
        // backslash first.
        return hex_escape();
      case 'u':
        ++i_;
        return unicode_escape();
      case 'p': case 'P':
        ++i_;
        return property_escape();
      case 'Q':
        quoted_run();
        return true;
      case 'E':  // a \E without \Q is ignored
        i_ += 2;
        return true;
      case 'g': case 'k':
        return error("back-references and subroutine calls are not supported");
      case 'K':
        return error("\\K is not supported");
      default:
        break;
    }
    // \0 does not count as a back-reference and ends in the general error at the bottom.
    if (e >= '1' && e <= '9') return error("back-references are not supported");
    const unsigned char ue = static_cast<unsigned char>(e);
    if (ue >= 0x80 || (!is_alnum(e) && e != '_')) {
      ++i_;  // the escaped character itself, a literal
      literal();
      return true;
    }
    return error(std::string("escape \\") + e + " is outside the research dialect");
  }

  bool char_class() {
    after_quantifier_ = false;
    const std::size_t start = i_;
    ++i_;
    out_ += '[';
    if (i_ < p_.size() && p_[i_] == '^') {
      out_ += '^';
      ++i_;
    }
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) {
        i_ = start;
        return error("missing terminating ] for character class");
      }
      const char c = p_[i_];
      // A "]" in first place is a member of the class: "[]a]" comes out as "[\]a]" and matches "]"
      // or "a".
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      if (c == '\\') {
        if (!escape(true)) return false;
        continue;
      }
      if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
        // A POSIX class [:name:] or [:^name:]; anything else is a literal "[".
        std::size_t j = i_ + 2;
        if (j < p_.size() && p_[j] == '^') ++j;
        const std::size_t name_start = j;
        while (j < p_.size() && p_[j] >= 'a' && p_[j] <= 'z') ++j;
        // Only the shape is checked, so an unknown class name is left for PCRE2 to refuse.
        if (j > name_start && p_.substr(j, 2) == ":]") {
          out_.append(p_.substr(i_, j + 2 - i_));
          i_ = j + 2;
          continue;
        }
      }
      if (c == '-') {  // range operator or literal, read alike by PCRE2
        out_ += '-';
        ++i_;
        continue;
      }
      literal();
    }
    out_ += ']';
    return true;
  }

  bool after_quantifier_ = false;
};

// True when a PCRE2 pattern uses look-around or a back-reference.
bool uses_lookaround_or_backreference(std::string_view p) {
  // While this is set, "(" and "?" are ordinary characters, so a class such as [(?=] does not
  // count as a look-ahead.
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) break;
      char e = p[i + 1];
      if (!in_class && ((e >= '1' && e <= '9') || e == 'k' || e == 'g')) return true;
      if (e == 'Q') {  // quoted run up to \E
        std::size_t end = p.find("\\E", i + 2);
        // Without a closing \E the rest of the pattern is literal text, so nothing further can be
        // found.
        if (end == std::string_view::npos) break;
        // Leaves i on the "E", and the loop's own increment then moves past it.
        i = end + 1;
        continue;
      }
      // Skips the escaped character, so "\(" does not open a group and "\[" does not open a class.
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // a leading ] is literal in PCRE2
      continue;
    }
    if (c == '(' && i + 2 < p.size() && p[i + 1] == '?') {
      std::string_view rest = p.substr(i + 2);
      if (rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") || rest.starts_with("<!") ||
          rest.starts_with("P=") || rest.starts_with("P>"))
        return true;
    }
    if (c == '(' && i + 1 < p.size() && p[i + 1] == '*') return true;  // (*pla: and other verbs
  }
  return false;
}

// PCRE2 returns the length of the message without its terminator, or a negative value if it has no
// text for the code. In that case the bare number is shown.
std::string pcre2_error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

// Owns the PCRE2 objects and frees them. Either pointer may be null, because compile can give up
// after the code exists but before the match context does.
struct Regex::Compiled {
  // The pattern as the caller gave it, not the translated text.
  std::string pattern;
  pcre2_code* code = nullptr;
  pcre2_match_context* match_context = nullptr;
  // Number of capture groups, not counting the whole match.
  std::uint32_t groups = 0;
  std::uint64_t step_limit = 0;
  ~Compiled() {
    if (match_context) pcre2_match_context_free(match_context);
    if (code) pcre2_code_free(code);
  }
};

Result<std::string, std::string> translate_research(std::string_view pattern) {
  return ResearchTranslator(pattern).run();
}

Regex::Regex(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
// Destroying the std::unique_ptr<Compiled> needs the complete type, so these members are defined
// after Compiled. A moved-from Regex holds nothing and must only be assigned to or destroyed,
// since the other methods dereference compiled_ unchecked.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// Brings the three syntaxes down to one source string and one set of flags.
// PCRE2_NEVER_BACKSLASH_C forbids \C, which matches a single code unit and could stop in the
// middle of a UTF-8 character.
Result<Regex, std::string> Regex::compile(std::string_view pattern, const RegexOptions& options) {
  std::string source;
  // Automatic callouts before every item of the pattern are how a search
  // counts its steps (PCRE2 reports no count of its own).
  std::uint32_t flags = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT;
  if (options.syntax == RegexSyntax::Ecma262) {
    auto translated = EcmaTranslator(pattern, options.dot_all).run();
    if (!translated) return fail(std::move(translated).error());
    source = std::move(*translated);
    // Without this flag "$" would also match before a newline at the very end of the subject.
    flags |= PCRE2_DOLLAR_ENDONLY;
    if (options.multiline) flags |= PCRE2_MULTILINE;
  } else if (options.syntax == RegexSyntax::Research) {
    auto translated = ResearchTranslator(pattern).run();
    if (!translated) return fail(std::move(translated).error());
    source = std::move(*translated);
    // PCRE2_UCP makes \d, \w, \s and the POSIX classes follow Unicode properties, unlike the
    // ECMAScript branch above.
    flags |= PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dot_all) flags |= PCRE2_DOTALL;
  } else {
    if (!json::is_valid_utf8(pattern)) return fail(std::string("the pattern is not valid UTF-8"));
    // Asked for this syntax only: in the other two branches the translator decides which
    // constructs are accepted.
    if (options.reject_lookaround_and_backreferences && uses_lookaround_or_backreference(pattern))
      return fail(std::string("look-around and back-references are not supported"));
    source = std::string(pattern);
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dot_all) flags |= PCRE2_DOTALL;
    if (options.unicode_classes) flags |= PCRE2_UCP;
  }

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), flags, &error_code,
                                   &error_offset, nullptr);
  if (code == nullptr) {
    std::string text = pcre2_error_text(error_code);
    // The offset refers to source. For a translated dialect that text differs from what the user
    // wrote, so the position would mislead and is left out.
    if (options.syntax == RegexSyntax::Pcre2) text += " at offset " + std::to_string(error_offset);
    return fail(std::move(text));
  }
  auto compiled = std::make_unique<Compiled>();
  // From here on Compiled owns the code, so the early return for a missing match context frees it.
  compiled->code = code;
  compiled->pattern = std::string(pattern);
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->groups);
  compiled->step_limit = options.step_limit;
  compiled->match_context = pcre2_match_context_create(nullptr);
  if (compiled->match_context == nullptr) return fail(std::string("out of memory"));
  // PCRE2 applies these limits at match time, so they live in the context and every search
  // inherits them through its copy. The heap limit is counted in KiB.
  pcre2_set_match_limit(compiled->match_context, options.match_limit);
  pcre2_set_depth_limit(compiled->match_context, options.depth_limit);
  pcre2_set_heap_limit(compiled->match_context, options.heap_limit_kib);
  return Regex(std::move(compiled));
}

const std::string& Regex::pattern() const { return compiled_->pattern; }
std::size_t Regex::group_count() const { return compiled_->groups; }

namespace {

// Owner of one match block with room for the given number of offset pairs. data is null if the
// allocation failed, which callers check before use. Copying is disabled because two owners would
// free the same block twice.
struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(std::uint32_t pairs) : data(pcre2_match_data_create(pairs, nullptr)) {}
  ~MatchData() {
    if (data) pcre2_match_data_free(data);
  }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

const char* const kBudgetSpent = "the searches exceeded their shared budget";

RegexError match_error(int rc) {
  // This code comes from count_step. run_match has already turned the case where the budget was
  // the tighter bound into its own error, so here it means the pattern's step limit.
  if (rc == PCRE2_ERROR_CALLOUT)
    return RegexError{RegexError::Kind::Limit, "the search exceeded its limits (too many steps)"};
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_NOMEMORY)
    return RegexError{RegexError::Kind::Limit, "the search exceeded its limits (" + pcre2_error_text(rc) + ")"};
  // What remains concerns the subject or the start offset, for example text that is not valid
  // UTF-8.
  return RegexError{RegexError::Kind::Subject, pcre2_error_text(rc)};
}

// The steps of one search: the callout before each item counts one, and
// ends the search past the limit.
struct StepCount {
  std::uint64_t limit;
  std::uint64_t taken = 0;
};

// PCRE2 goes on when a callout returns 0, and ends the match with the value when it is negative.
// With a limit of 3, three callouts pass and the fourth ends the search with taken still at 3, so
// a budget is never charged more than the limit.
int count_step(pcre2_callout_block*, void* data) {
  StepCount& count = *static_cast<StepCount*>(data);
  if (count.taken == count.limit) return PCRE2_ERROR_CALLOUT;
  ++count.taken;
  return 0;
}

// One pcre2_match under the step limit and, when given, the budget (which
// it charges with the steps taken). The context is the compiled one copied,
// so that the pattern stays shareable between threads.
Result<int, RegexError> run_match(const pcre2_code* code, pcre2_match_context* shared, std::uint64_t step_limit,
                                  std::string_view subject, std::size_t from, pcre2_match_data* data,
                                  SearchBudget* budget) {
  if (budget != nullptr && budget->spent()) return fail(RegexError{RegexError::Kind::Budget, kBudgetSpent});
  StepCount count{step_limit};
  // The smaller bound wins, and this remembers which one it was. With 100 steps left and a step
  // limit of 1000, the search stops after 100 and reports the budget; if both are equal, it
  // reports the step limit.
  const bool budget_bounds = budget != nullptr && budget->remaining() < step_limit;
  if (budget_bounds) count.limit = budget->remaining();
  pcre2_match_context* context = pcre2_match_context_copy(shared);
  if (context == nullptr) return fail(RegexError{RegexError::Kind::Limit, "out of memory"});
  // The context points at a local variable, so it has to be this call's own copy and is freed
  // before count goes out of scope.
  pcre2_set_callout(context, count_step, &count);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data,
                             context);
  pcre2_match_context_free(context);
  // Steps are charged whatever the outcome, including searches that found nothing or were cut off.
  if (budget != nullptr) budget->spend(count.taken);
  if (rc == PCRE2_ERROR_CALLOUT && budget_bounds) return fail(RegexError{RegexError::Kind::Budget, kBudgetSpent});
  return rc;
}

}  // namespace

Result<bool, RegexError> Regex::search(std::string_view subject, SearchBudget* budget) const {
  // A fresh match block per search: PCRE2 keeps its backtracking frames in
  // it, so a block kept around would hold on to a large search's memory.
  MatchData md(1);
  if (md.data == nullptr) return fail(RegexError{RegexError::Kind::Limit, "out of memory"});
  auto run = run_match(compiled_->code, compiled_->match_context, compiled_->step_limit, subject, 0, md.data, budget);
  if (!run) return fail(std::move(run).error());
  const int rc = *run;
  // The block has room for the whole match only. PCRE2 returns 0 when a match has more groups than
  // fit, so 0 means found as well.
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return fail(match_error(rc));
}

Result<std::optional<RegexMatch>, RegexError> Regex::find(std::string_view subject, std::size_t from,
                                                          SearchBudget* budget) const {
  // A start equal to the size is allowed, since an empty match can still succeed at the end of the
  // subject.
  if (from > subject.size()) return std::optional<RegexMatch>();
  // One pair for the whole match and one for each group, so all offsets fit.
  MatchData md(compiled_->groups + 1);
  if (md.data == nullptr) return fail(RegexError{RegexError::Kind::Limit, "out of memory"});
  // The full subject is passed with a start offset, not a substring, so "^", \b and look-behind
  // still see the text before it. The offset is in bytes and must fall on a character boundary, or
  // PCRE2 reports an error.
  auto run =
      run_match(compiled_->code, compiled_->match_context, compiled_->step_limit, subject, from, md.data, budget);
  if (!run) return fail(std::move(run).error());
  const int rc = *run;
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>();
  if (rc < 0) return fail(match_error(rc));
  // The vector belongs to the match block that md frees on return, so the offsets are copied into
  // m.
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  RegexMatch m;
  m.groups.resize(compiled_->groups + 1);
  for (std::uint32_t g = 0; g <= compiled_->groups; ++g) {
    // A group that took no part in the match is left as resize created it. For "(a)|(b)" on "b",
    // group 1 stays unset while the whole match and group 2 both get the pair 0 and 1.
    if (ov[2 * g] == PCRE2_UNSET) continue;
    m.groups[g] = std::make_pair(static_cast<std::size_t>(ov[2 * g]), static_cast<std::size_t>(ov[2 * g + 1]));
  }
  return std::optional<RegexMatch>(std::move(m));
}

}  // namespace vantorel::schema
