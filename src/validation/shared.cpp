/*
 * Converts between day counts and calendar dates, gives today's UTC date from a replaceable clock,
 * and tests or reads small pieces of text and JSON. For today's date, the clock function is loaded
 * from an atomic and called, and its seconds are cut to days and turned into a civil date. That
 * atomic is the only state shared between calls. The JSON readers hand out pointers and views into
 * the caller's value, which must outlive them.
 */
#include "validation/shared.hpp"

#include <atomic>
#include <cstdio>

#include "platform/clock.hpp"

namespace vantorel::validation {

namespace {

std::int64_t system_unix_seconds() {
  // One nanosecond before the epoch gives -1 here, where plain division would give 0.
  const std::int64_t ns = platform::unix_time_ns();
  // Floor division, so a moment just before the epoch is the second before it.
  return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
}

std::atomic<UnixSecondsSource> g_seconds_source{&system_unix_seconds};

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
  // Days are recounted from 1 March of year 0, so the leap day falls at the end of a counted year.
  // Day 0 becomes 719468: era 4, year 369 of it, day 306, which is 1 January 1970.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. The last term matters only on an era's final
  // day: 146096 would otherwise give year 400 instead of 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so January and February are 10 and 11 and belong to the next
  // calendar year.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{month <= 2 ? y + 1 : y, month, day};
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // The same March-based count in reverse: 1 January 1970 is day 306 of counted year 1969, and the
  // result is 0.
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string utc_date_of_seconds(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  const CivilDate date = civil_from_days(unix_seconds / 86400);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(date.year),
                static_cast<long long>(date.month), static_cast<long long>(date.day));
  return buffer;
}

std::string today_utc() { return utc_date_of_seconds(g_seconds_source.load()()); }

UnixSecondsSource set_unix_seconds_source(UnixSecondsSource source) {
  // Null is replaced before it is stored, so today_utc can call whatever it loads.
  return g_seconds_source.exchange(source ? source : &system_unix_seconds);
}

bool is_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && !is_ascii_digit(text[i])) return false;
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool is_ascii_digit_string(std::string_view text, std::size_t min_length) {
  if (text.size() < min_length) return false;
  for (char c : text)
    if (!is_ascii_digit(c)) return false;
  return true;
}

bool is_semantic_version(std::string_view text) {
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part fails here, which rejects "1..2", "1.2." and the empty text.
    if (!is_ascii_digit_string(part, 1)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

std::vector<const json::Value*> json_array_items(const json::Value& value, std::string_view key) {
  std::vector<const json::Value*> out;
  const json::Value* member = value.get(key);
  const json::Array* array = member ? member->as_array() : nullptr;
  if (array == nullptr) return out;
  for (const json::Value& element : *array)
    if (element.is_object()) out.push_back(&element);
  return out;
}

std::string_view string_member(const json::Value& value, std::string_view key) {
  return optional_string_member(value, key).value_or(std::string_view());
}

std::optional<std::string_view> optional_string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.get(key);
  const std::string* text = member ? member->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace vantorel::validation
