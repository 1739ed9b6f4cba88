// The strict JSON text reader: one pass over the bytes, positions for every
// error, a nesting limit of 128 for values that are read, and a non-recursive
// skip for values that are not.
//
// The hot paths (values, strings, numbers, the punctuation between them)
// report failure as false and leave the error in `err_`, so that success costs
// no error object; the typed reads wrap them into Status. Containers are
// gathered on stacks shared by the whole text and moved into lists and
// objects of exactly their size when they close.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "json/internal.hpp"
#include "json/reader.hpp"
#include "json/scan.hpp"
#include "json/text.hpp"

namespace vantorel::json {

// Reading a value built at once is the default for sources that are not text.
Status Deserializer::read_deferred(DeferredValue& out) {
  Value v;
  VANTOREL_TRY(read_value(v));
  out = DeferredValue(std::move(v));
  return {};
}

namespace {
template <class T>
class StableStack;
}  // namespace

namespace detail {
struct ObjectBuilder {
  // Moves the members from `base` on (whose keys are distinct) into `o`,
  // which gets exactly their number.
  template <class Stack>
  static void take(Object& o, Stack& members, std::size_t base) {
    o.members_.reserve(members.size() - base);
    members.for_each_from(base, [&o](Member& m) { o.members_.push_back(std::move(m)); });
    members.truncate(base);
  }
};
}  // namespace detail

namespace {

constexpr int kDepthLimit = 128;

namespace msg {
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";
constexpr const char* kMemoryBound = "the value would hold more memory than its bound";
}  // namespace msg

// What a value being built holds, for a parse within a memory bound: a
// string longer than the in-place buffer of std::string holds a block of its
// own, and every list and object one block of its items. Each block is
// counted with what the allocator keeps beside it.
constexpr std::uint64_t kBlockOverhead = 16;
const std::uint64_t kInPlaceString = std::string().capacity();
inline std::uint64_t string_block(std::size_t size) {
  return size > kInPlaceString ? size + 1 + kBlockOverhead : 0;
}
template <class T>
std::uint64_t items_block(std::size_t count) {
  return count == 0 ? 0 : count * sizeof(T) + kBlockOverhead;
}

// Objects of this many members or more find repeated keys through a hash
// index instead of comparing with every earlier key.
constexpr std::size_t kLinearKeySearch = 16;

// An open-addressing index over the members of one object being read (items
// base.. of the member stack): slots hold a member's offset plus one, 0 is free.
template <class Members>
class KeyIndex {
 public:
  bool built() const { return !slots_.empty(); }

  // The offset of the member named `key` among the first `count`, or `count`
  // after recording that the key is being appended there.
  std::size_t find_or_add(Members& members, std::size_t base, std::size_t count, std::string_view key) {
    if ((count + 1) * 2 > slots_.size()) rebuild(members, base, count);
    std::size_t slot = hash(key) & mask_;
    for (;;) {
      const std::uint32_t held = slots_[slot];
      if (held == 0) {
        slots_[slot] = static_cast<std::uint32_t>(count + 1);
        return count;
      }
      if (members[base + held - 1].key == key) return held - 1;
      slot = (slot + 1) & mask_;
    }
  }

 private:
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  void rebuild(Members& members, std::size_t base, std::size_t count) {
    std::size_t size = 64;
    while (size < (count + 1) * 4) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t slot = hash(members[base + k].key) & mask_;
      while (slots_[slot] != 0) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<std::uint32_t>(k + 1);
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

// A stack whose items never move: it grows by whole chunks, so a value read
// into its top stays where it is while the values inside it are read, and a
// large list costs no copying while it grows.
template <class T>
class StableStack {
 public:
  std::size_t size() const { return size_; }
  T& push() {
    const std::size_t chunk = size_ / kChunk;
    if (chunk == chunks_.size()) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk);
    }
    ++size_;
    return chunks_[chunk].emplace_back();
  }
  T& operator[](std::size_t k) { return chunks_[k / kChunk][k % kChunk]; }
  void pop() {
    chunks_[(size_ - 1) / kChunk].pop_back();
    --size_;
  }
  // Calls `f` on the items from `mark` on, in order, a chunk at a time.
  template <class F>
  void for_each_from(std::size_t mark, F&& f) {
    for (std::size_t c = mark / kChunk; c * kChunk < size_; ++c) {
      std::vector<T>& chunk = chunks_[c];
      for (std::size_t k = c == mark / kChunk ? mark % kChunk : 0; k < chunk.size(); ++k) f(chunk[k]);
    }
  }
  // Drops the items from `mark` on.
  void truncate(std::size_t mark) {
    while (size_ > mark) {
      std::vector<T>& chunk = chunks_[(size_ - 1) / kChunk];
      const std::size_t chunk_start = (size_ - 1) / kChunk * kChunk;
      const std::size_t keep = mark > chunk_start ? mark - chunk_start : 0;
      size_ -= chunk.size() - keep;
      chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(keep), chunk.end());
    }
  }

 private:
  static constexpr std::size_t kChunk = 4096;
  std::vector<std::vector<T>> chunks_;
  std::size_t size_ = 0;
};

// Field names differ mostly in length or first letter: test those before
// comparing the bytes.
inline bool same_name(std::string_view name, std::string_view key) {
  return name.size() == key.size() && (key.empty() || (name[0] == key[0] && name == key));
}

// Builds a value in place of a null one.
template <class... A>
void emplace(Value* out, A&&... args) {
  out->~Value();
  ::new (out) Value(std::forward<A>(args)...);
}

class TextDeserializer final : public Deserializer {
 public:
  explicit TextDeserializer(std::string_view text) : s_(text) {}
  explicit TextDeserializer(std::shared_ptr<const std::string> text) : s_(*text), owner_(std::move(text)) {}

  Status read_string(std::string& out, std::string_view expected) override;
  Status read_bool(bool& out) override;
  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override;
  Status read_signed(std::int64_t& out, std::string_view expected) override;
  Status read_f64(double& out) override;
  Status read_value(Value& out) override;
  Status skip() override;
  Result<bool, Error> read_option() override;
  Status read_seq(std::string_view expected, FunctionRef<Status(Deserializer&)> element) override;
  Status read_map(std::string_view expected, FunctionRef<Status(std::string&&, Deserializer&)> entry) override;
  Status read_record(const RecordShape& shape, FunctionRef<Status(std::size_t, Deserializer&)> field) override;
  Status read_variant(const std::string_view* names, std::size_t count, std::size_t& out) override;
  Status read_deferred(DeferredValue& out) override;

  Status finish();
  // The first byte of the value that follows the whitespace; -1 at the end.
  int peek_value() { return skip_whitespace(); }

  // ---- Walking a checked text (one value a text reader has accepted) ----
  // Calls `element(span)` with the text of each element of the list whose
  // opening bracket is next.
  template <class Element>
  Status each_element(Element&& element);
  // For each member of the object whose opening brace is next, calls
  // `key(name)` (the view lasts only for the call) and then
  // `member(what key returned, span)` with the text of the member's value.
  template <class Key, class Member>
  Status each_member(Key&& key, Member&& member);

  // Bounds what the values built from here on hold, with the items of the
  // containers still open, to `limit` bytes: past it, the read fails at once.
  void bound_memory(std::uint64_t limit) { memory_limit_ = limit; }
  bool memory_exceeded() const { return memory_exceeded_; }
  // What the values built so far hold.
  std::uint64_t memory_held() const { return memory_held_; }

 private:
  // ---- Bytes and positions ----
  bool at_end() const { return i_ >= s_.size(); }
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  void eat() { ++i_; }
  int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  int skip_whitespace() {
    const char* p = s_.data();
    const std::size_t n = s_.size();
    while (i_ < n) {
      const char c = p[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  Error at(std::size_t index, std::string message) const {
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        start_of_line = k + 1;
      }
    }
    return Error{std::move(message), line, index - start_of_line};
  }
  // Position of the last byte read.
  Error error(std::string message) const { return at(i_, std::move(message)); }
  // Position of the byte about to be read.
  Error peek_error(std::string message) const { return at(std::min(s_.size(), i_ + 1), std::move(message)); }
  // Gives an error without a position the position reached so far.
  Error fix(Error e) const {
    if (e.has_position()) return e;
    Error p = error(std::move(e.message));
    return p;
  }

  // ---- The failure slot of the fast paths ----
  bool failed(Error e) {
    err_ = std::move(e);
    return false;
  }
  Status status(bool ok) {
    if (ok) return {};
    return fail(std::move(err_));
  }

  // ---- Scalars (fast paths) ----
  bool ident(const char* rest);
  bool number(bool positive, Number& out);
  bool number_tail(bool positive, std::size_t start, bool overflowed, std::uint64_t significand, Number& out);
  // A string whose opening quote has been read: a view of the text itself
  // when it holds no escape, else of the decoded copy in `scratch_` (valid
  // until the next string is read).
  bool string_body(std::string_view& out);
  bool escape(std::string& out);
  bool hex_escape(std::uint16_t& out);
  bool ignore_string_body();
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();

  // ---- Punctuation (fast paths) ----
  // Steps past the comma between members: 1 when another member follows, 0
  // at the end of the container, -1 on failure.
  int next_member(bool& first, char close);
  bool colon();
  bool close_seq();
  bool close_map();
  bool enter_container();
  void leave() { ++depth_left_; }

  // ---- Values: built (Build) or only checked ----
  template <bool Build>
  bool value(Value* out);
  template <bool Build>
  bool array(Value* out);
  template <bool Build>
  bool object(Value* out);

  // ---- Typed reads ----
  Status parse_ident(const char* rest) { return status(ident(rest)); }
  Result<Number, Error> parse_integer(bool positive) {
    Number n;
    if (!number(positive, n)) return fail(std::move(err_));
    return n;
  }
  Status parse_string_body(std::string& out) {
    std::string_view text;
    if (!string_body(text)) return fail(std::move(err_));
    out.assign(text.data(), text.size());
    return {};
  }
  // A number where `expected` is wanted; anything else is an invalid type.
  Result<Number, Error> read_number(std::string_view expected);
  // Consumes what a typed read did not expect and describes it.
  Error peek_invalid_type(std::string_view expected);
  Result<bool, Error> has_next(bool& first, char close) {
    const int more = next_member(first, close);
    if (more < 0) return fail(std::move(err_));
    return more == 1;
  }
  Result<bool, Error> has_next_element(bool& first) { return has_next(first, ']'); }
  Result<bool, Error> has_next_key(bool& first) { return has_next(first, '}'); }
  Status parse_object_colon() { return status(colon()); }
  Status enter() { return status(enter_container()); }
  Status read_key(std::string& key) {
    eat();  // the opening quote, seen by has_next_key
    return parse_string_body(key);
  }
  // Runs the body of a container whose opening bracket is next, with the
  // nesting check, the closing check and error positions as typed reads need.
  template <class Body>
  Status container(bool object, Body&& body);

  std::string_view s_;
  // Set when the text is held in shared ownership: deferred values share it.
  std::shared_ptr<const std::string> owner_;
  std::size_t i_ = 0;
  int depth_left_ = kDepthLimit;
  Error err_;
  std::string scratch_;
  // Elements and members of the containers being built, innermost last.
  StableStack<Value> elements_;
  StableStack<Member> members_;

  // ---- The memory bound of a built value ----
  // `memory_open_` counts the items waiting on the stacks above; the bound
  // holds for them and what is built together, the most held at one time.
  bool hold(std::uint64_t bytes) {
    memory_held_ += bytes;
    return within_memory();
  }
  bool within_memory() {
    if (memory_held_ + memory_open_ <= memory_limit_) return true;
    memory_exceeded_ = true;
    return failed(error(msg::kMemoryBound));
  }
  std::uint64_t memory_limit_ = UINT64_MAX;
  std::uint64_t memory_held_ = 0;
  std::uint64_t memory_open_ = 0;
  bool memory_exceeded_ = false;
};

// ---------------------------------------------------------------------------
// Scalars

bool TextDeserializer::ident(const char* rest) {
  for (const char* p = rest; *p; ++p) {
    int c = next();
    if (c < 0) return failed(error(msg::kEofValue));
    if (c != static_cast<unsigned char>(*p)) return failed(error(msg::kExpectedIdent));
  }
  return true;
}

bool TextDeserializer::number(bool positive, Number& out) {
  const std::size_t start = positive ? i_ : i_ - 1;
  int c = next();
  if (c < 0) return failed(error(msg::kEofValue));
  if (c == '0') {
    int p = peek_or_null();
    if (p >= '0' && p <= '9') return failed(peek_error(msg::kInvalidNumber));
    return number_tail(positive, start, false, 0, out);
  }
  if (c < '1' || c > '9') return failed(error(msg::kInvalidNumber));
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  const char* p = s_.data();
  const std::size_t n = s_.size();
  // Nineteen digits always fit 64 bits; only longer runs need the check.
  std::size_t digits = 1;
  while (i_ < n && digits < 19) {
    const unsigned d = static_cast<unsigned char>(p[i_]) - static_cast<unsigned>('0');
    if (d > 9) return number_tail(positive, start, false, significand, out);
    significand = significand * 10 + d;
    ++digits;
    ++i_;
  }
  bool overflowed = false;
  while (i_ < n) {
    const unsigned d = static_cast<unsigned char>(p[i_]) - static_cast<unsigned>('0');
    if (d > 9) break;
    if (!overflowed && (significand > (UINT64_MAX - d) / 10)) overflowed = true;
    if (!overflowed) significand = significand * 10 + d;
    ++i_;
  }
  return number_tail(positive, start, overflowed, significand, out);
}

bool TextDeserializer::number_tail(bool positive, std::size_t start, bool overflowed, std::uint64_t significand,
                                   Number& out) {
  bool is_float = overflowed;
  int p = peek_or_null();
  if (p == '.') {
    is_float = true;
    eat();
    bool digit = false;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      eat();
      digit = true;
    }
    if (!digit) {
      if (at_end()) return failed(peek_error(msg::kEofValue));
      return failed(peek_error(msg::kInvalidNumber));
    }
    p = peek_or_null();
  }
  if (p == 'e' || p == 'E') {
    is_float = true;
    eat();
    int sign = peek_or_null();
    if (sign == '+' || sign == '-') eat();
    int c = next();
    if (c < 0) return failed(error(msg::kEofValue));
    if (c < '0' || c > '9') return failed(error(msg::kInvalidNumber));
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  }
  if (!is_float) {
    if (positive) {
      out = Number::from_u64(significand);
    } else if (significand == 0) {
      out = Number::from_f64(-0.0);
    } else if (significand <= (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
      out = Number::from_i64(static_cast<std::int64_t>(0 - significand));
    } else {
      out = Number::from_f64(-static_cast<double>(significand));
    }
    return true;
  }
  // The syntax is checked; the value is the correctly rounded one.
  const char* first = s_.data() + start;
  const char* last = s_.data() + i_;
  double v = 0;
  auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last) {
    // Out of range either way: strtod tells overflow (infinite) from
    // underflow (zero or subnormal, accepted).
    std::string text(first, last);
    errno = 0;
    v = std::strtod(text.c_str(), nullptr);
  }
  if (std::isinf(v)) return failed(error(msg::kNumberOutOfRange));
  out = Number::from_f64(v);
  return true;
}

bool TextDeserializer::hex_escape(std::uint16_t& out) {
  if (s_.size() < i_ + 4) {
    i_ = s_.size();
    return failed(error(msg::kEofString));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_++];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return failed(error(msg::kInvalidEscape));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  out = n;
  return true;
}

bool TextDeserializer::escape(std::string& out) {
  int c = next();
  if (c < 0) return failed(error(msg::kEofString));
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return failed(error(msg::kInvalidEscape));
  }
  std::uint16_t first = 0;
  if (!hex_escape(first)) return false;
  std::uint32_t n = first;
  if (n >= 0xDC00 && n <= 0xDFFF) return failed(error(msg::kLoneLeadingSurrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (at_end()) return failed(error(msg::kEofString));
  if (peek() != '\\') {
    eat();
    return failed(error(msg::kUnexpectedEndOfHex));
  }
  eat();
  if (at_end()) return failed(error(msg::kEofString));
  if (peek() != 'u') {
    eat();
    return failed(error(msg::kUnexpectedEndOfHex));
  }
  eat();
  std::uint16_t second = 0;
  if (!hex_escape(second)) return false;
  std::uint32_t n2 = second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return failed(error(msg::kLoneLeadingSurrogate));
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool TextDeserializer::string_body(std::string_view& out) {
  const char* p = s_.data();
  const std::size_t n = s_.size();
  std::size_t start = i_;
  bool high = false;     // a raw byte above 0x7F: the text must be checked as UTF-8
  bool escaped = false;  // the decoded text is being gathered in scratch_
  for (;;) {
    i_ = detail::find_string_stop(p, i_, n, high);
    if (i_ >= n) return failed(error(msg::kEofString));
    const char c = p[i_];
    if (c == '"') {
      std::string_view text;
      if (escaped) {
        scratch_.append(p + start, i_ - start);
        text = scratch_;
      } else {
        text = std::string_view(p + start, i_ - start);
      }
      ++i_;
      if (high && !is_valid_utf8(text)) return failed(error(msg::kInvalidCodePoint));
      out = text;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(p + start, i_ - start);
      ++i_;
      if (!escape(scratch_)) return false;
      start = i_;
      continue;
    }
    ++i_;
    return failed(error(msg::kControlCharacter));
  }
}

bool TextDeserializer::ignore_string_body() {
  const char* p = s_.data();
  const std::size_t n = s_.size();
  bool high = false;  // not checked here: skipped strings are not decoded
  for (;;) {
    i_ = detail::find_string_stop(p, i_, n, high);
    if (i_ >= n) return failed(error(msg::kEofString));
    const char c = p[i_];
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c == '\\') {
      ++i_;
      int e = next();
      if (e < 0) return failed(error(msg::kEofString));
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          std::uint16_t h = 0;
          if (!hex_escape(h)) return false;
          break;
        }
        default: return failed(error(msg::kInvalidEscape));
      }
      continue;
    }
    return failed(error(msg::kControlCharacter));
  }
}

bool TextDeserializer::ignore_integer() {
  int c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0;
  if (i_ < s_.size()) ++i_;
  if (c == '0') {
    int p = peek_or_null();
    if (p >= '0' && p <= '9') return failed(peek_error(msg::kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  } else {
    return failed(error(msg::kInvalidNumber));
  }
  int p = peek_or_null();
  if (p == '.') return ignore_decimal();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return true;
}

bool TextDeserializer::ignore_decimal() {
  eat();
  bool digit = false;
  while (peek_or_null() >= '0' && peek_or_null() <= '9') {
    eat();
    digit = true;
  }
  if (!digit) return failed(peek_error(msg::kInvalidNumber));
  int p = peek_or_null();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return true;
}

bool TextDeserializer::ignore_exponent() {
  eat();
  int sign = peek_or_null();
  if (sign == '+' || sign == '-') eat();
  int c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0;
  if (i_ < s_.size()) ++i_;
  if (c < '0' || c > '9') return failed(error(msg::kInvalidNumber));
  while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  return true;
}

Error TextDeserializer::peek_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek_or_null()) {
    case 'n':
      eat();
      if (!ident("ull")) return std::move(err_);
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return std::move(err_);
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return std::move(err_);
      found = "boolean `false`";
      break;
    case '-': {
      eat();
      Number n;
      if (!number(false, n)) return std::move(err_);
      found = detail::describe_number(n);
      break;
    }
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!number(true, n)) return std::move(err_);
      found = detail::describe_number(n);
      break;
    }
    case '"': {
      eat();
      std::string_view text;
      if (!string_body(text)) return std::move(err_);
      found = detail::describe_string(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(msg::kExpectedValue);
  }
  return fix(detail::invalid_type(found, expected));
}

// ---------------------------------------------------------------------------
// Punctuation

bool TextDeserializer::enter_container() {
  if (--depth_left_ == 0) return failed(peek_error(msg::kRecursionLimit));
  eat();
  return true;
}

int TextDeserializer::next_member(bool& first, char close) {
  const bool list = close == ']';
  int c = skip_whitespace();
  if (c == close) return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c >= 0) {
    if (!first) {
      failed(peek_error(list ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd));
      return -1;
    }
    first = false;
  } else {
    failed(peek_error(list ? msg::kEofList : msg::kEofObject));
    return -1;
  }
  if (c == close) {
    failed(peek_error(msg::kTrailingComma));
    return -1;
  }
  if (c < 0) {
    failed(peek_error(msg::kEofValue));
    return -1;
  }
  if (!list && c != '"') {
    failed(peek_error(msg::kKeyMustBeString));
    return -1;
  }
  return 1;
}

bool TextDeserializer::colon() {
  int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  if (c >= 0) return failed(peek_error(msg::kExpectedColon));
  return failed(peek_error(msg::kEofObject));
}

bool TextDeserializer::close_seq() {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    if (skip_whitespace() == ']') return failed(peek_error(msg::kTrailingComma));
    return failed(peek_error(msg::kTrailingCharacters));
  }
  if (c >= 0) return failed(peek_error(msg::kTrailingCharacters));
  return failed(peek_error(msg::kEofList));
}

bool TextDeserializer::close_map() {
  int c = skip_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return failed(peek_error(msg::kTrailingComma));
  if (c >= 0) return failed(peek_error(msg::kTrailingCharacters));
  return failed(peek_error(msg::kEofObject));
}

template <class Body>
Status TextDeserializer::container(bool object, Body&& body) {
  VANTOREL_TRY(enter());
  Status ret = body();
  leave();
  // The closing check runs even after a failure: it moves the position that an
  // error without one of its own is given.
  Status end = status(object ? close_map() : close_seq());
  if (!ret) return fail(fix(std::move(ret).error()));
  if (!end) return fail(fix(std::move(end).error()));
  return {};
}

// ---------------------------------------------------------------------------
// Values

template <bool Build>
bool TextDeserializer::value(Value* out) {
  int c = skip_whitespace();
  if (c < 0) return failed(peek_error(msg::kEofValue));
  switch (c) {
    case '"': {
      eat();
      std::string_view text;
      if (!string_body(text)) return false;
      if constexpr (Build) {
        if (!hold(string_block(text.size()))) return false;
        emplace(out, text);
      }
      return true;
    }
    case '{': return object<Build>(out);
    case '[': return array<Build>(out);
    case 'n':
      eat();
      if (!ident("ull")) return false;
      
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      if constexpr (Build) emplace(out, true);
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      if constexpr (Build) emplace(out, false);
      return true;
    case '-': {
      eat();
      Number n;
      if (!number(false, n)) return false;
      if constexpr (Build) emplace(out, n);
      return true;
    }
    default:
      if (c >= '0' && c <= '9') {
        Number n;
        if (!number(true, n)) return false;
        if constexpr (Build) emplace(out, n);
        return true;
      }
      return failed(peek_error(msg::kExpectedValue));
  }
}

template <bool Build>
bool TextDeserializer::array(Value* out) {
  if (!enter_container()) return false;
  const std::size_t base = elements_.size();
  bool first = true;
  for (;;) {
    const int more = next_member(first, ']');
    if (more < 0) return false;
    if (more == 0) break;
    if constexpr (Build) {
      memory_open_ += sizeof(Value);
      if (!within_memory()) return false;
      if (!value<true>(&elements_.push())) return false;
    } else {
      if (!value<false>(nullptr)) return false;
    }
  }
  leave();
  if (!close_seq()) return false;
  if constexpr (Build) {
    const std::size_t count = elements_.size() - base;
    if (!hold(items_block<Value>(count))) return false;
    memory_open_ -= count * sizeof(Value);
    Array items;
    items.reserve(count);
    elements_.for_each_from(base, [&items](Value& v) { items.push_back(std::move(v)); });
    elements_.truncate(base);
    emplace(out, std::move(items));
  }
  return true;
}

template <bool Build>
bool TextDeserializer::object(Value* out) {
  if (!enter_container()) return false;
  const std::size_t base = members_.size();
  KeyIndex<StableStack<Member>> index;
  bool first = true;
  for (;;) {
    const int more = next_member(first, '}');
    if (more < 0) return false;
    if (more == 0) break;
    eat();  // the opening quote, seen by next_member
    std::string_view key;
    if (!string_body(key)) return false;
    if constexpr (Build) {
      // The member is read in place at the top of the stack; the view of
      // the key may be of scratch_, so the key is kept first.
      const std::size_t count = members_.size() - base;
      memory_open_ += sizeof(Member);
      if (!hold(string_block(key.size()))) return false;
      Member& member = members_.push();
      member.key.assign(key.data(), key.size());
      if (!colon()) return false;
      if (!value<true>(&member.value)) return false;
      // A repeated key keeps its first place and takes the last value.
      std::size_t found = count;
      if (count < kLinearKeySearch && !index.built()) {
        for (std::size_t k = 0; k < count; ++k) {
          if (members_[base + k].key == member.key) {
            found = k;
            break;
          }
        }
      } else {
        found = index.find_or_add(members_, base, count, member.key);
      }
      if (found < count) {
        memory_open_ -= sizeof(Member);
        memory_held_ -= string_block(member.key.size());
        members_[base + found].value = std::move(member.value);
        members_.pop();
      }
    } else {
      if (!colon()) return false;
      if (!value<false>(nullptr)) return false;
    }
  }
  leave();
  if (!close_map()) return false;
  if constexpr (Build) {
    const std::size_t count = members_.size() - base;
    if (!hold(items_block<Member>(count))) return false;
    memory_open_ -= count * sizeof(Member);
    Object members;
    detail::ObjectBuilder::take(members, members_, base);
    emplace(out, std::move(members));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Walking a checked text

template <class Element>
Status TextDeserializer::each_element(Element&& element) {
  skip_whitespace();
  if (!enter_container()) return status(false);
  bool first = true;
  for (;;) {
    const int more = next_member(first, ']');
    if (more < 0) return status(false);
    if (more == 0) break;
    const std::size_t start = i_;
    if (!value<false>(nullptr)) return status(false);
    VANTOREL_TRY(element(s_.substr(start, i_ - start)));
  }
  leave();
  return status(close_seq());
}

template <class Key, class Member>
Status TextDeserializer::each_member(Key&& key, Member&& member) {
  skip_whitespace();
  if (!enter_container()) return status(false);
  bool first = true;
  for (;;) {
    const int more = next_member(first, '}');
    if (more < 0) return status(false);
    if (more == 0) break;
    eat();  // the opening quote, seen by next_member
    std::string_view name;
    if (!string_body(name)) return status(false);
    // Taken before the value is read: the view may be of scratch_.
    auto found = key(name);
    if (!colon()) return status(false);
    skip_whitespace();
    const std::size_t start = i_;
    if (!value<false>(nullptr)) return status(false);
    VANTOREL_TRY(member(found, s_.substr(start, i_ - start)));
  }
  leave();
  return status(close_map());
}

// Reads a checked text as ValueDeserializer reads the value the text makes
// (the same results and error texts, without positions), building only what
// a read asks for: the members a record does not name and the elements of a
// list read one by one are never built, so a request's parameters cost their
// text and what the operation keeps of them, not a value tree several times
// their size.
class CheckedTextDeserializer final : public Deserializer {
 public:
  // `span` is one checked value, starting at its first byte.
  explicit CheckedTextDeserializer(std::string_view span) : span_(span) {}

  Status read_string(std::string& out, std::string_view expected) override {
    if (lead() != '"') return type_error(expected);
    TextDeserializer d(span_);
    return d.read_string(out, expected);
  }
  Status read_bool(bool& out) override { return value_deserializer(shallow())->read_bool(out); }
  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    return value_deserializer(shallow())->read_unsigned(out, max, expected);
  }
  Status read_signed(std::int64_t& out, std::string_view expected) override {
    return value_deserializer(shallow())->read_signed(out, expected);
  }
  Status read_f64(double& out) override { return value_deserializer(shallow())->read_f64(out); }
  Status read_value(Value& out) override {
    out = build();
    return {};
  }
  Status skip() override { return {}; }
  Result<bool, Error> read_option() override { return lead() != 'n'; }

  Status read_seq(std::string_view expected, FunctionRef<Status(Deserializer&)> element) override {
    if (lead() != '[') return type_error(expected);
    TextDeserializer d(span_);
    return d.each_element([&](std::string_view item) -> Status {
      CheckedTextDeserializer e(item);
      return element(e);
    });
  }

  // Maps are read from their value: its keys are distinct, the last of a
  // repeated key's values kept.
  Status read_map(std::string_view expected, FunctionRef<Status(std::string&&, Deserializer&)> entry) override {
    if (lead() != '{') return type_error(expected);
    const Value built = build();
    return value_deserializer(built)->read_map(expected, entry);
  }

  Status read_record(const RecordShape& shape, FunctionRef<Status(std::size_t, Deserializer&)> field) override {
    if (lead() == '[') return record_from_list(shape, field);
    if (lead() == '{') return record_from_object(shape, field);
    return type_error(shape.name);
  }

  Status read_variant(const std::string_view* names, std::size_t count, std::size_t& out) override {
    const Value v = lead() == '{' ? build() : shallow();
    return value_deserializer(v)->read_variant(names, count, out);
  }

 private:
  char lead() const { return span_.empty() ? '\0' : span_[0]; }

  // The value the text makes (a checked text always makes one).
  Value build() const {
    TextDeserializer d(span_);
    Value v;
    (void)d.read_value(v);
    return v;
  }
  // As build, but a list or an object stands as an empty one: enough for
  // the reads that only name its kind when it is not what they want.
  Value shallow() const {
    if (lead() == '[') return Value(Array{});
    if (lead() == '{') return Value(Object{});
    return build();
  }
  Status type_error(std::string_view expected) const {
    return fail(detail::invalid_type(describe(shallow()), expected));
  }

  // The record's fields by position; the elements past them only counted.
  Status record_from_list(const RecordShape& shape, FunctionRef<Status(std::size_t, Deserializer&)> field) {
    std::string_view items[kMaxRecordFields];
    std::size_t size = 0;
    TextDeserializer d(span_);
    VANTOREL_TRY(d.each_element([&](std::string_view item) -> Status {
      if (size < shape.count) items[size] = item;
      ++size;
      return {};
    }));
    for (std::size_t k = 0; k < shape.count; ++k) {
      if (k < size) {
        CheckedTextDeserializer e(items[k]);
        VANTOREL_TRY(field(k, e));
      } else if (shape.fields[k].presence != Presence::Defaulted) {
        return fail(record_too_short(k, shape.name, shape.count));
      }
    }
    if (size > shape.count) return fail(invalid_length(size, "fewer elements in array"));
    return {};
  }

  // As the object's value holds them: each named field in the place of its
  // first member, with the value of its last.
  Status record_from_object(const RecordShape& shape, FunctionRef<Status(std::size_t, Deserializer&)> field) {
    std::string_view last[kMaxRecordFields];
    std::size_t order[kMaxRecordFields];
    std::size_t named = 0;
    bool seen[kMaxRecordFields] = {};
    TextDeserializer d(span_);
    VANTOREL_TRY(d.each_member(
        [&](std::string_view key) {
          std::size_t k = 0;
          while (k < shape.count && shape.fields[k].name != key) ++k;
          return k;
        },
        [&](std::size_t k, std::string_view value) -> Status {
          if (k == shape.count) return {};
          if (!seen[k]) order[named++] = k;
          seen[k] = true;
          last[k] = value;
          return {};
        }));
    for (std::size_t n = 0; n < named; ++n) {
      CheckedTextDeserializer e(last[order[n]]);
      VANTOREL_TRY(field(order[n], e));
    }
    for (std::size_t k = 0; k < shape.count; ++k) {
      if (!seen[k] && shape.fields[k].presence == Presence::Required) return fail(missing_field(shape.fields[k].name));
    }
    return {};
  }

  std::string_view span_;
};

// ---------------------------------------------------------------------------
// Typed reads

Status TextDeserializer::read_string(std::string& out, std::string_view expected) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c != '"') return fail(peek_invalid_type(expected));
  eat();
  return parse_string_body(out);
}

Status TextDeserializer::read_bool(bool& out) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c == 't') {
    eat();
    VANTOREL_TRY(parse_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    eat();
    VANTOREL_TRY(parse_ident("alse"));
    out = false;
    return {};
  }
  return fail(peek_invalid_type("a boolean"));
}

Result<Number, Error> TextDeserializer::read_number(std::string_view expected) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c == '-') {
    eat();
    return parse_integer(false);
  }
  if (c >= '0' && c <= '9') return parse_integer(true);
  return fail(peek_invalid_type(expected));
}

Status TextDeserializer::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n).error());
  auto v = detail::number_to_unsigned(*n, max, expected);
  if (!v) return fail(fix(std::move(v).error()));
  out = *v;
  return {};
}

Status TextDeserializer::read_signed(std::int64_t& out, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n).error());
  auto v = detail::number_to_signed(*n, expected);
  if (!v) return fail(fix(std::move(v).error()));
  out = *v;
  return {};
}

Status TextDeserializer::read_f64(double& out) {
  auto n = read_number("f64");
  if (!n) return fail(std::move(n).error());
  out = n->as_f64();
  return {};
}

Status TextDeserializer::read_value(Value& out) { return status(value<true>(&out)); }

Status TextDeserializer::read_deferred(DeferredValue& out) {
  skip_whitespace();
  const std::size_t start = i_;
  VANTOREL_TRY(status(value<false>(nullptr)));
  const std::string_view part = s_.substr(start, i_ - start);
  out = owner_ ? DeferredValue::from_checked_text(owner_, part) : DeferredValue::from_checked_text(std::string(part));
  return {};
}

Status TextDeserializer::skip() {
  // An explicit stack of open brackets instead of recursion: skipped values
  // have no nesting limit.
  std::string stack;
  int enclosing = 0;
  for (;;) {
    int c = skip_whitespace();
    if (c < 0) return fail(peek_error(msg::kEofValue));
    int frame = 0;
    switch (c) {
      case 'n': eat(); VANTOREL_TRY(parse_ident("ull")); break;
      case 't': eat(); VANTOREL_TRY(parse_ident("rue")); break;
      case 'f': eat(); VANTOREL_TRY(parse_ident("alse")); break;
      case '-': eat(); VANTOREL_TRY(status(ignore_integer())); break;
      case '"': eat(); VANTOREL_TRY(status(ignore_string_body())); break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        eat();
        frame = c;
        break;
      default:
        if (c >= '0' && c <= '9') {
          VANTOREL_TRY(status(ignore_integer()));
          break;
        }
        return fail(peek_error(msg::kExpectedValue));
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = static_cast<unsigned char>(stack.back());
      stack.pop_back();
    } else {
      return {};
    }
    for (;;) {
      int p = skip_whitespace();
      if (p == ',' && accept_comma) {
        eat();
        break;
      }
      if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
        eat();
        if (stack.empty()) return {};
        frame = static_cast<unsigned char>(stack.back());
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (p >= 0) {
        if (accept_comma) {
          return fail(peek_error(frame == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd));
        }
        break;
      }
      return fail(peek_error(frame == '[' ? msg::kEofList : msg::kEofObject));
    }
    if (frame == '{') {
      int p = skip_whitespace();
      if (p == '"') {
        eat();
      } else if (p >= 0) {
        return fail(peek_error(msg::kKeyMustBeString));
      } else {
        return fail(peek_error(msg::kEofObject));
      }
      VANTOREL_TRY(status(ignore_string_body()));
      p = skip_whitespace();
      if (p == ':') {
        eat();
      } else if (p >= 0) {
        return fail(peek_error(msg::kExpectedColon));
      } else {
        return fail(peek_error(msg::kEofObject));
      }
    }
    enclosing = frame;
  }
}
Result<bool, Error> TextDeserializer::read_option() {
  if (skip_whitespace() == 'n') {
    eat();
    VANTOREL_TRY(parse_ident("ull"));
    return false;
  }
  return true;
}

Status TextDeserializer::read_seq(std::string_view expected, FunctionRef<Status(Deserializer&)> element) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c != '[') return fail(peek_invalid_type(expected));
  return container(false, [&]() -> Status {
    bool first = true;
    for (;;) {
      auto more = has_next_element(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) return {};
      VANTOREL_TRY(element(*this));
    }
  });
}

Status TextDeserializer::read_map(std::string_view expected,
                                  FunctionRef<Status(std::string&&, Deserializer&)> entry) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c != '{') return fail(peek_invalid_type(expected));
  return container(true, [&]() -> Status {
    bool first = true;
    for (;;) {
      auto more = has_next_key(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) return {};
      std::string key;
      VANTOREL_TRY(read_key(key));
      VANTOREL_TRY(parse_object_colon());
      VANTOREL_TRY(entry(std::move(key), *this));
    }
  });
}

Status TextDeserializer::read_record(const RecordShape& shape,
                                     FunctionRef<Status(std::size_t, Deserializer&)> field) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c == '[') {
    return container(false, [&]() -> Status {
      bool first = true;
      for (std::size_t k = 0; k < shape.count; ++k) {
        auto more = has_next_element(first);
        if (!more) return fail(std::move(more).error());
        if (*more) {
          VANTOREL_TRY(field(k, *this));
        } else if (shape.fields[k].presence != Presence::Defaulted) {
          return fail(record_too_short(k, shape.name, shape.count));
        }
      }
      return {};
    });
  }
  if (c == '{') {
    return container(true, [&]() -> Status {
      bool seen[kMaxRecordFields] = {};
      bool first = true;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        eat();  // the opening quote, seen by has_next_key
        // The key is only matched, so a view of it serves (it is not kept
        // past the field's value, which may reuse the decoding buffer).
        std::string_view key;
        VANTOREL_TRY(status(string_body(key)));
        std::size_t k = 0;
        while (k < shape.count && !same_name(shape.fields[k].name, key)) ++k;
        if (k < shape.count) {
          if (seen[k]) return fail(duplicate_field(shape.fields[k].name));
          VANTOREL_TRY(parse_object_colon());
          VANTOREL_TRY(field(k, *this));
          seen[k] = true;
        } else {
          VANTOREL_TRY(parse_object_colon());
          VANTOREL_TRY(skip());
        }
      }
      for (std::size_t k = 0; k < shape.count; ++k) {
        if (!seen[k] && shape.fields[k].presence == Presence::Required) {
          return fail(missing_field(shape.fields[k].name));
        }
      }
      return {};
    });
  }
  return fail(peek_invalid_type(shape.name));
}

Status TextDeserializer::read_variant(const std::string_view* names, std::size_t count, std::size_t& out) {
  auto match = [&](const std::string& name) { return detail::match_variant(name, names, count, out); };
  int c = skip_whitespace();
  if (c == '"') {
    eat();
    std::string name;
    VANTOREL_TRY(parse_string_body(name));
    Status s = match(name);
    if (!s) return fail(fix(std::move(s).error()));
    return {};
  }
  if (c == '{') {
    VANTOREL_TRY(enter());
    std::string name;
    Status s = read_string(name, "variant identifier");
    if (s) {
      s = match(name);
      if (!s) s = fail(fix(std::move(s).error()));
    }
    if (s) s = parse_object_colon();
    if (s) {
      // A unit variant carries null.
      int v = skip_whitespace();
      if (v == 'n') {
        eat();
        s = parse_ident("ull");
      } else if (v < 0) {
        s = fail(peek_error(msg::kEofValue));
      } else {
        s = fail(peek_invalid_type("unit"));
      }
    }
    leave();
    if (!s) return s;
    int e = skip_whitespace();
    if (e == '}') {
      eat();
      return {};
    }
    if (e >= 0) return fail(error(msg::kExpectedValue));
    return fail(error(msg::kEofObject));
  }
  if (c < 0) return fail(peek_error(msg::kEofValue));
  return fail(peek_error(msg::kExpectedValue));
}

Status TextDeserializer::finish() {
  if (skip_whitespace() >= 0) return fail(peek_error(msg::kTrailingCharacters));
  return {};
}

}  // namespace

std::unique_ptr<Deserializer> text_deserializer(std::string_view text) {
  return std::make_unique<TextDeserializer>(text);
}

std::unique_ptr<Deserializer> shared_text_deserializer(std::shared_ptr<const std::string> text) {
  return std::make_unique<TextDeserializer>(std::move(text));
}

std::unique_ptr<Deserializer> checked_text_deserializer(std::string_view text) {
  // The span starts at the value's first byte.
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\n' || text[start] == '\t' ||
                                 text[start] == '\r'))
    ++start;
  return std::make_unique<CheckedTextDeserializer>(text.substr(start));
}

std::optional<Value> checked_text_member(std::string_view text, std::string_view key) {
  TextDeserializer d(text);
  if (d.peek_value() != '{') return std::nullopt;
  std::string_view found;
  bool present = false;
  (void)d.each_member([&](std::string_view name) { return name == key; },
                      [&](bool match, std::string_view value) -> Status {
                        if (match) {
                          found = value;
                          present = true;
                        }
                        return {};
                      });
  if (!present) return std::nullopt;
  Value v;
  TextDeserializer e(found);
  (void)e.read_value(v);
  return v;
}

Status finish_text(Deserializer& d) { return static_cast<TextDeserializer&>(d).finish(); }

Result<Value, Error> parse(std::string_view text) { return from_text<Value>(text); }

Result<Value, Error> parse(std::string_view text, MemoryBound& bound) {
  TextDeserializer d(text);
  d.bound_memory(bound.limit);
  Value out;
  Status s = d.read_value(out);
  if (s) s = d.finish();
  bound.exceeded = d.memory_exceeded();
  bound.held = s ? d.memory_held() : 0;
  if (!s) return fail(std::move(s).error());
  return out;
}

}  // namespace vantorel::json
