// The shared rules of validation: calendar arithmetic, today's date, date and
// version texts, release labels, array members and globs.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "types/glob.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {
namespace {

// Every row is checked in both directions, so a day count and its date must map onto each other
// exactly. The rows sit on leap days, year ends and the eras before 1970: day 59 is 31 + 28 days
// after 1 January 1970, hence 1 March, and year 0 has a 29 February.
TEST(Calendar, DaysAndCivilDatesAreInverse) {
  struct Row {
    std::int64_t days;
    CivilDate date;
  };
  const Row rows[] = {
      {0, {1970, 1, 1}},      {-1, {1969, 12, 31}},  {11016, {2000, 2, 29}}, {11017, {2000, 3, 1}},
      {20519, {2026, 3, 7}},  {-719468, {0, 3, 1}},  {-719469, {0, 2, 29}},  {2932896, {9999, 12, 31}},
      {-25567, {1900, 1, 1}}, {59, {1970, 3, 1}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(civil_from_days(r.days), r.date) << r.days;
    EXPECT_EQ(days_from_civil(r.date.year, r.date.month, r.date.day), r.days) << r.days;
  }
  // Arguments are not checked: a day past the month's end runs on.
  EXPECT_EQ(days_from_civil(2024, 2, 31), days_from_civil(2024, 3, 2));
  // Months carry as days do: month 13 of 2024 gives the same count as January 2025.
  EXPECT_EQ(days_from_civil(2024, 13, 1), days_from_civil(2025, 1, 1));
}

// Held at namespace scope because fake_seconds takes no arguments; the test changes it between
// calls to today_utc.
std::int64_t g_fake_seconds = 0;
std::int64_t fake_seconds() { return g_fake_seconds; }

TEST(Calendar, TodayReadsTheReplaceableClock) {
  // The setter hands back the previous source, which must be put back before the test ends or
  // later tests would read the fake clock. The loop uses EXPECT, not ASSERT, so a mismatch still
  // reaches the restore.
  const UnixSecondsSource before = set_unix_seconds_source(&fake_seconds);
  struct Row {
    std::int64_t seconds;
    const char* date;
  };
  // The first two values are the first and last second of one day: 951782400 is 11016 * 86400, and
  // 86399 more is still 29 February. Times before 1970 give 1970-01-01 rather than an earlier
  // date.
  const Row rows[] = {{951782400, "2000-02-29"}, {951868799, "2000-02-29"}, {0, "1970-01-01"},
                      {-5, "1970-01-01"},        {-86400 * 400, "1970-01-01"}, {1772841600, "2026-03-07"}};
  for (const Row& r : rows) {
    g_fake_seconds = r.seconds;
    EXPECT_EQ(today_utc(), r.date) << r.seconds;
  }
  set_unix_seconds_source(before);
  // With the earlier source back the date is not fixed, so only the length of YYYY-MM-DD is
  // checked.
  EXPECT_EQ(today_utc().size(), 10u);
}

TEST(Texts, IsoDates) {
  // The day is held to 1 to 31 whatever the month, so 30 February passes, and year 0000 is
  // accepted.
  for (const char* good : {"2024-02-30", "2025-02-31", "0000-01-01", "2026-12-31", "2026-01-01"})
    EXPECT_TRUE(is_iso_date(good)) << good;
  // The last text begins with a full-width digit, which is not an ASCII one.
  for (const char* bad : {"2024-00-10", " 2024-02-10", "2024-02-10T10:00:00Z", "2025-13-01", "2025-1-01",
                          "2025-01-00", "2025/01/01", "2025-01-32", "", "2025-01-1a", "２025-01-01"})
    EXPECT_FALSE(is_iso_date(bad)) << bad;
}

TEST(Texts, SemanticVersionsAndDigits) {
  // Three non-empty digit groups are needed, but leading zeros are allowed.
  for (const char* good : {"1.0.0", "10.20.30", "01.002.0"}) EXPECT_TRUE(is_semantic_version(good)) << good;
  for (const char* bad : {"1.0", "1.0.0.0", "1..0", "v1.0.0", "1.0.0-rc.1", "1.0.0 ", "", "1.0.", ".1.0"})
    EXPECT_FALSE(is_semantic_version(bad)) << bad;
  // The second argument is the exact length required, so an empty text passes with 0.
  EXPECT_TRUE(is_ascii_digit_string("007", 3));
  EXPECT_FALSE(is_ascii_digit_string("07", 3));
  EXPECT_TRUE(is_ascii_digit_string("", 0));
  EXPECT_FALSE(is_ascii_digit_string("1a3", 1));
}

TEST(Texts, ReleaseLabels) {
  struct Row {
    const char* label;
    bool valid;
    const char* base;
    const char* prerelease;
  };
  // A prerelease is required, so a plain 2.3.0 is refused. Build metadata is checked but left out
  // of the result. A numeric prerelease part may not have a leading zero (01 fails, a lone 0
  // passes), while the base may (02.3.0).
  const Row rows[] = {
      {"2.3.0-rc.1", true, "2.3.0", "rc.1"},
      {"2.3.0-alpha", true, "2.3.0", "alpha"},
      {"2.3.0-0.3.7", true, "2.3.0", "0.3.7"},
      {"2.3.0-rc.1+build.5", true, "2.3.0", "rc.1"},
      {"02.3.0-x-y", true, "02.3.0", "x-y"},
      {"2.3.0", false, "", ""},
      {"2.3.0-", false, "", ""},
      {"2.3.0-rc..1", false, "", ""},
      {"2.3.0-01", false, "", ""},
      {"2.3.0-rc+", false, "", ""},
      {"2.3-rc.1", false, "", ""},
      {"2.3.0-rc_1", false, "", ""},
      {"2.3.0-rc+b..1", false, "", ""},
  };
  for (const Row& r : rows) {
    const std::optional<ReleaseLabel> parsed = parse_release_label(r.label);
    ASSERT_EQ(parsed.has_value(), r.valid) << r.label;
    // Refused labels have nothing to compare; their empty base and prerelease are placeholders.
    if (!parsed) continue;
    EXPECT_EQ(parsed->base, r.base);
    EXPECT_EQ(parsed->prerelease, r.prerelease);
  }
}

TEST(Texts, ArrayItemsYieldOnlyObjects) {
  auto value = json::parse(R"({"a": [{"x": 1}, "s", 3, {"y": 2}], "b": {"k": 1}, "c": "t", "d": null})");
  ASSERT_TRUE(value.ok());
  auto items = json_array_items(*value, "a");
  ASSERT_EQ(items.size(), 2u);
  // Non-objects are dropped without leaving gaps, so the object at array position 3 becomes item
  // 1.
  EXPECT_NE(items[0]->get("x"), nullptr);
  EXPECT_NE(items[1]->get("y"), nullptr);
  for (const char* key : {"b", "c", "d", "missing"}) EXPECT_TRUE(json_array_items(*value, key).empty()) << key;
  EXPECT_TRUE(json_array_items(json::Value(json::Array{}), "a").empty());
}

TEST(Texts, Globs) {
  struct Row {
    const char* glob;
    const char* path;
    bool matches;
  };
  // A star crosses slashes and matches empty text, a question mark takes exactly one character,
  // and brackets are literal. The glob must cover the whole path: src does not match src/a.
  const Row rows[] = {{"src/*", "src/a/b.md", true}, {"src", "src", true},       {"src", "src/a", false},
                      {"*", "", true},               {"", "", true},             {"", "a", false},
                      {"docs/?.md", "docs/a.md", true}, {"docs/?.md", "docs/ab.md", false},
                      {"[a]", "a", false},          {"[a]", "[a]", true}};
  for (const Row& r : rows) EXPECT_EQ(types::glob_matches(r.glob, r.path), r.matches) << r.glob << " " << r.path;
}

}  // namespace
}  // namespace vantorel::validation
