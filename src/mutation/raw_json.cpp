/*
 * Reads JSON text by recursive descent into a tree that owns its strings, and writes such a tree
 * back out. One cursor moves over the text: the first character of a value picks its form, and
 * arrays and objects call back into the same step for what they hold. A failure at any depth
 * returns false up the whole chain, and the half-built tree is dropped at the top. A tree can also
 * be built from an already parsed value, and both kinds are written in their stored order.
 */
#include "mutation/raw_json.hpp"

#include <cstdint>

namespace vantorel::mutation {

namespace {

// Bounds the recursion, and so the stack, on hostile or broken nesting. The outermost container
// has depth 1, so 128 nested arrays are read and the 129th is refused.
constexpr int kMaxDepth = 128;

// Each reading method starts at the cursor and, on success, leaves it just past what it took. On
// failure the cursor and the output are left part-way, so a caller must give up rather than try
// another form.
class RawParser {
 public:
  explicit RawParser(std::string_view text) : s_(text) {}

  std::optional<RawJson> document() {
    RawJson out;
    if (!value(out, 0)) return std::nullopt;
    skip_ws();
    // Anything but white space after the value refuses the document, as in "{} x".
    if (i_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Checks only the word itself, not what follows it: for "nullx" it succeeds, and the caller then
  // refuses the "x".
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool value(RawJson& out, int depth) {
    skip_ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    switch (c) {
      case 'n': out.kind = RawJson::Kind::Null; return literal("null");
      case 't': out.kind = RawJson::Kind::Bool; out.text = "true"; return literal("true");
      case 'f': out.kind = RawJson::Kind::Bool; out.text = "false"; return literal("false");
      case '"': out.kind = RawJson::Kind::String; return string(out.text);
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      default:
        if (c == '-' || digit(c)) return number(out);
        return false;
    }
  }

  // Checks the JSON grammar without converting anything, so no range or precision limit applies. A
  // leading zero ends the integer part: "01" is read as 0, and the caller refuses the "1" left
  // behind.
  bool number(RawJson& out) {
    const std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !digit(s_[i_])) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    out.kind = RawJson::Kind::Number;
    // The text is kept as spelled, so 1.50 stays "1.50" and does not become "1.5".
    out.text.assign(s_.substr(start, i_ - start));
    return true;
  }

  bool hex4(std::uint32_t& out) {
    // The cursor never passes the end of the text, so this subtraction cannot wrap.
    if (s_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (digit(c)) out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. Surrogates do not reach it,
  // since the caller joins pairs and refuses lone halves.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The bytes of the string are taken as they stand (the strict reader has
  // judged their encoding); escapes are decoded, a lone surrogate refused.
  bool string(std::string& out) {
    ++i_;  // opening quote
    out.clear();
    for (;;) {
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // A raw control character must be escaped in JSON. Without the cast, bytes from 0x80 up
      // would be negative where char is signed, and every non-ASCII string would be refused.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A low half with no high half before it stands for no character.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") return false;
            i_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  bool array(RawJson& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    out.kind = RawJson::Kind::Array;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      // The element is parsed in place. The reference stays good because the recursion adds only
      // to the element's own lists, not to this one. After a trailing comma, as in "[1,]", value
      // meets the "]" and fails.
      out.elements.emplace_back();
      if (!value(out.elements.back(), depth)) return false;
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      return false;
    }
  }

  bool object(RawJson& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    out.kind = RawJson::Kind::Object;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_ws();
      // Checked again after each comma, so a trailing comma before "}" is refused.
      if (i_ >= s_.size() || s_[i_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      RawJson member;
      if (!value(member, depth)) return false;
      // Going through set settles repeated keys: {"a":1,"b":2,"a":3} gives a=3, then b=2.
      out.set(key, std::move(member));
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      return false;
    }
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

RawJson RawJson::string_array(const std::vector<std::string>& items) {
  RawJson r;
  r.kind = Kind::Array;
  r.elements.reserve(items.size());
  for (const std::string& item : items) r.elements.push_back(string(item));
  return r;
}

// Searches the members one by one, so filling an object costs the square of its size. It does not
// touch the kind: the caller must make the tree an Object, or write_raw will not write the
// members.
void RawJson::set(std::string_view key, RawJson value) {
  for (RawMember& member : members) {
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  }
  members.push_back(RawMember{std::string(key), std::move(value)});
}

std::optional<RawJson> parse_raw_json(std::string_view text) { return RawParser(text).document(); }

// The fallback for when the original text is not at hand: a number's own spelling is already lost
// here, and the writer's form takes its place.
RawJson raw_from_value(const json::Value& value) {
  RawJson r;
  switch (value.type()) {
    case json::Value::Type::Null: r.kind = RawJson::Kind::Null; break;
    case json::Value::Type::Bool:
      r.kind = RawJson::Kind::Bool;
      r.text = *value.as_bool() ? "true" : "false";
      break;
    case json::Value::Type::Number:
      r.kind = RawJson::Kind::Number;
      r.text = json::write_compact(value);
      break;
    case json::Value::Type::String:
      r.kind = RawJson::Kind::String;
      r.text = *value.as_string();
      break;
    case json::Value::Type::Array:
      r.kind = RawJson::Kind::Array;
      for (const json::Value& element : *value.as_array()) r.elements.push_back(raw_from_value(element));
      break;
    case json::Value::Type::Object:
      r.kind = RawJson::Kind::Object;
      for (const json::Member& member : *value.as_object())
        r.members.push_back(RawMember{member.key, raw_from_value(member.value)});
      break;
  }
  return r;
}

void write_raw(json::Writer& w, const RawJson& value) {
  switch (value.kind) {
    case RawJson::Kind::Null: w.null(); break;
    case RawJson::Kind::Bool: w.boolean(value.text == "true"); break;
    // Written as it stands, so the text must already be a valid JSON number; both ways of building
    // a tree from input see to that.
    case RawJson::Kind::Number: w.raw(value.text); break;
    case RawJson::Kind::String: w.string(value.text); break;
    case RawJson::Kind::Array:
      w.begin_array();
      for (const RawJson& element : value.elements) write_raw(w, element);
      w.end_array();
      break;
    case RawJson::Kind::Object:
      w.begin_object();
      for (const RawMember& member : value.members) {
        w.key(member.key);
        write_raw(w, member.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace vantorel::mutation
