// The date rules of the assurance review check.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "validation/shared.hpp"

namespace vantorel::validation {

// Year from bytes 0-3, month from 5-6, day from 8-9, each an optionally
// signed decimal; nothing else is examined, and the fields are not held to
// any range. Nothing for a shorter text or a field that is not an integer.
std::optional<CivilDate> parse_review_date(std::string_view text);
// The date `days` days after `date`; nothing when the day count leaves the
// range a civil date can be computed for (such a review is never overdue).
std::optional<CivilDate> add_days(const CivilDate& date, std::int64_t days);

}  // namespace vantorel::validation
