// The proleptic Gregorian calendar under the date, datetime and time values: conversions between
// day counts and year/month/day, month lengths, weekdays and the supported range.
//
// Dates run from 0001-01-01 to 9999-12-31. Every date the engine can hold is therefore also a
// date Python can hold, and a step past either end is an error rather than a wrap.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/values/value.h"

namespace sumra {

struct CivilDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1-12
    std::uint32_t day = 1;    // 1-31
};

inline constexpr std::int32_t MIN_YEAR = 1;
inline constexpr std::int32_t MAX_YEAR = 9999;
inline constexpr std::uint32_t SECONDS_PER_DAY = 86400;

bool is_leap_year(std::int64_t year);
// 28 to 31; 0 for a month outside 1-12.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

// The date of a year, month and day; nothing when the day does not exist or the year lies
// outside MIN_YEAR..MAX_YEAR.
std::optional<Date> date_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
CivilDate civil_from_date(Date date);

// A date from a day count since 1970-01-01; nothing outside the supported range.
std::optional<Date> date_from_days(std::int64_t days);
Date min_date();
Date max_date();

// ISO weekday: 1 = Monday ... 7 = Sunday.
std::uint32_t iso_weekday(Date date);

// A time of day from hours, minutes, seconds and a nanosecond fraction; nothing when a field is
// out of range (hours 0-23, minutes 0-59, seconds 0-59, fraction below one second).
std::optional<TimeOfDay> time_from_hms(std::int64_t hours, std::int64_t minutes,
                                       std::int64_t seconds, std::int64_t nanos = 0);

}  // namespace sumra
