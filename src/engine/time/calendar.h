// The proleptic Gregorian calendar under the date, datetime and time values: conversions between
// day counts and year/month/day, month lengths, weekdays and the supported range.
//
// Dates run from 0001-01-01 to 9999-12-31. Every date the engine can hold is therefore also a
// date Python can hold, and a step past either end is an error rather than a wrap.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/error.h"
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

// The elapsed whole seconds from `from` to `to` (negative when `to` is earlier), the fraction of
// a second dropped toward zero.
std::int64_t whole_seconds_between(DateTime from, DateTime to);

// --- Period bounds ----------------------------------------------------------------------------
//
// The first or last day of the date's month, quarter (January, April, July, October) or year.
// Each stays inside the date's own year, so none can leave the supported range.

Date start_of_month(Date date);
Date end_of_month(Date date);
Date start_of_quarter(Date date);
Date end_of_quarter(Date date);
Date start_of_year(Date date);
Date end_of_year(Date date);

// --- Moving dates and times by durations ------------------------------------------------------
//
// All arithmetic is naive: a day is always 86400 seconds, and there are no time zones. The errors
// carry no position; the evaluator adds the operator's.

// A duration's components widened so that any duration and its negation are exact (negating the
// smallest 32-bit month count or 64-bit second count would not fit the duration's own fields).
struct CalendarStep {
    std::int64_t months = 0;
    std::int64_t days = 0;
    __int128 seconds = 0;

    static CalendarStep of(const Duration& d);
    CalendarStep negated() const { return CalendarStep{-months, -days, -seconds}; }
};

// The date `months` calendar months later (earlier when negative). A day past the end of the new
// month, or the last day of the starting month, becomes the last day of the new month, so month
// ends stay month ends: 2023-02-28 + 1 month is 2023-03-31, 2024-01-31 + 1 month is 2024-02-29.
// A year outside 1-9999 fails with "The resulting date is outside the valid range.".
Result<Date> add_months(Date date, std::int64_t months);

// Months first (by add_months), then days. Seconds fail with "Cannot add hours, minutes, or
// seconds to a date. Use a datetime instead."; a date past either end of the range fails with
// "The resulting date is outside the valid range.".
Result<Date> add_duration_to_date(Date date, const Duration& duration);
Result<Date> add_duration_to_date(Date date, const CalendarStep& step);

// Months move the date part first; then days × 86400 + seconds are added as one exact span. A
// result past either end fails with "The resulting datetime is outside the valid range.".
Result<DateTime> add_duration_to_datetime(DateTime datetime, const Duration& duration);
Result<DateTime> add_duration_to_datetime(DateTime datetime, const CalendarStep& step);

// The clock time reached, wrapping around midnight (whole days change nothing; 23:30 + 1h is
// 00:30); the fraction of a second is kept. Months fail with "Calendar months or years cannot be
// added to a clock time.". Every other duration, however large, gives a time.
Result<TimeOfDay> add_duration_to_time(TimeOfDay time, const Duration& duration);
Result<TimeOfDay> add_duration_to_time(TimeOfDay time, const CalendarStep& step);

}  // namespace sumra
