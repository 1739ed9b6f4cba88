// Small rules that several check families share: dates, versions, ASCII
// letters and digits, and the members of JSON objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace vantorel::validation {

struct CivilDate {
  std::int64_t year = 1970;
  std::int64_t month = 1;
  std::int64_t day = 1;
  bool operator==(const CivilDate&) const = default;
};

// The proleptic Gregorian date `days` days after 1970-01-01 (negative: before).
CivilDate civil_from_days(std::int64_t days);
// Days from 1970-01-01 to the date; the arguments are not checked (a day past
// the month's end runs on into the next month).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// "YYYY-MM-DD" (the year with at least four digits) of a count of whole
// seconds since 1970-01-01 UTC; a negative count counts as 0.
std::string utc_date_of_seconds(std::int64_t unix_seconds);
// Today's UTC date as "YYYY-MM-DD", by the clock below.
std::string today_utc();

// Where today_utc reads the time: whole seconds since 1970-01-01 UTC. The
// system clock unless a test has put another source in place.
using UnixSecondsSource = std::int64_t (*)();
// Puts `source` in place (null restores the system clock) and returns the one before.
UnixSecondsSource set_unix_seconds_source(UnixSecondsSource source);

// True for exactly 10 bytes "DDDD-DD-DD" with a month 01-12 and a day 01-31
// (the day is not checked against the month).
bool is_iso_date(std::string_view text);
// Exactly three dot-separated runs of ASCII digits (leading zeros allowed).
bool is_semantic_version(std::string_view text);
// Inline: the scanners of evidence text ask them of every byte.
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// At least `min_length` bytes, every one an ASCII digit.
bool is_ascii_digit_string(std::string_view text, std::size_t min_length);

// The elements of the array `value[key]` that are JSON objects, in order;
// nothing when `value` is not an object or the member is not an array.
std::vector<const json::Value*> json_array_items(const json::Value& value, std::string_view key);

// The member `key` of `value` when it is a string, else the empty text.
std::string_view string_member(const json::Value& value, std::string_view key);
// The member `key` of `value` when it is a string; nothing when it is missing
// or of another type (an empty string is there).
std::optional<std::string_view> optional_string_member(const json::Value& value, std::string_view key);

}  // namespace vantorel::validation
