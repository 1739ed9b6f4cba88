// A JSON tree that keeps every number's text exactly as written, so that a
// record rewritten in place loses no digit of a number it does not change
// (an integer beyond 64 bits, a float's own spelling).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::mutation {

struct RawMember;

struct RawJson {
  enum class Kind : unsigned char { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  // A number's text as written, a string's decoded value, "true" or "false".
  std::string text;
  std::vector<RawJson> elements;
  std::vector<RawMember> members;

  static RawJson string(std::string s);
  static RawJson string_array(const std::vector<std::string>& items);
  // Sets `key`: an existing member takes the value where it stands, a new one
  // is appended.
  void set(std::string_view key, RawJson value);
};

struct RawMember {
  std::string key;
  RawJson value;
};

inline RawJson RawJson::string(std::string s) {
  RawJson r;
  r.kind = Kind::String;
  r.text = std::move(s);
  return r;
}

// Parses one JSON document (white space around it allowed). Nothing for
// anything the strict reader would refuse that this reader notices, or
// nesting deeper than 128; a repeated key keeps its first place and takes
// its last value, as the strict reader does.
std::optional<RawJson> parse_raw_json(std::string_view text);

// The same tree from a parsed value (numbers in the writer's form).
RawJson raw_from_value(const json::Value& value);

// Writes the tree, numbers as their text.
void write_raw(json::Writer& w, const RawJson& value);

}  // namespace vantorel::mutation
