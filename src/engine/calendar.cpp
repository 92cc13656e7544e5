/*
 * Converts between year/month/day dates and a signed day count from 1970-01-01 using era
 * arithmetic, and builds ISO weekdays and times of day. MIN_DAYS and MAX_DAYS are computed once at
 * namespace scope from MIN_YEAR and MAX_YEAR; date_from_days, min_date and max_date share them as
 * bounds. date_from_civil checks the civil fields before converting, so any Date it returns lies
 * within those bounds too.
 */
#include "engine/calendar.h"

namespace sumra {

namespace {

// Days from 1970-01-01 to the given civil date (any year), by the era-based method: years are
// counted from March so that the leap day falls at the end of each year.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as months 11 and 12 of the previous March-based year, so
    // 2000-02-29 is handled as the end of year 1999.
    y -= m <= 2 ? 1 : 0;
    // Floors the division for negative years: y = -1 gives (-400)/400 = -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;                                // [0, 399]
    // Months are counted from March as 0, so m = 2 gives index 11 and (153 * 11 + 2) / 5 = 337
    // days before February 1.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;        // [0, 146096]
    // 719468 moves the origin from 0000-03-01 to 1970-01-01. For 1970-01-01: y = 1969, era = 4,
    // yoe = 369, doy = 306, doe = 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// These two bounds are set during dynamic initialisation and are read by date_from_days, min_date
// and max_date.
const std::int64_t MIN_DAYS = days_from_civil(MIN_YEAR, 1, 1);
const std::int64_t MAX_DAYS = days_from_civil(MAX_YEAR, 12, 31);

}  // namespace

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return LENGTHS[month - 1];
}

std::optional<Date> date_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Short-circuit evaluation range-checks month before it is cast for days_in_month, so a
    // negative month never wraps to a large unsigned value.
    if (year < MIN_YEAR || year > MAX_YEAR || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, static_cast<std::uint32_t>(month))) {
        return std::nullopt;
    }
    return Date{static_cast<std::int32_t>(days_from_civil(year, month, day))};
}

CivilDate civil_from_date(Date date) {
    // Moves the origin to 0000-03-01, which turns the year arithmetic of days_from_civil back into
    // day counts.
    const std::int64_t z = std::int64_t(date.days) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Removes the leap days that fall inside the era before dividing by 365, so the last day of a
    // 400-year era (doe 146096) still gives yoe 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // This is the inverse of the month formula in days_from_civil: March maps to mp 0 and February
    // to mp 11.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CivilDate{static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m),
                     static_cast<std::uint32_t>(d)};
}

std::optional<Date> date_from_days(std::int64_t days) {
    if (days < MIN_DAYS || days > MAX_DAYS) return std::nullopt;
    return Date{static_cast<std::int32_t>(days)};
}

Date min_date() { return Date{static_cast<std::int32_t>(MIN_DAYS)}; }
Date max_date() { return Date{static_cast<std::int32_t>(MAX_DAYS)}; }

std::uint32_t iso_weekday(Date date) {
    // 1970-01-01 was a Thursday (4).
    const std::int64_t shifted = (std::int64_t(date.days) + 3) % 7;
    // Adding 7 corrects negative remainders. Day -4 gives (-1 + 7) % 7 + 1 = 7 (Sunday
    // 1969-12-28), and day 0 gives 3 + 1 = 4 (Thursday).
    return static_cast<std::uint32_t>((shifted + 7) % 7 + 1);
}

std::optional<TimeOfDay> time_from_hms(std::int64_t hours, std::int64_t minutes,
                                       std::int64_t seconds, std::int64_t nanos) {
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
        nanos < 0 || nanos >= 1'000'000'000) {
        return std::nullopt;
    }
    // Stores seconds since midnight, at most 86399, with the fraction kept separately in
    // nanoseconds.
    return TimeOfDay{static_cast<std::uint32_t>(hours * 3600 + minutes * 60 + seconds),
                     static_cast<std::uint32_t>(nanos)};
}

}  // namespace sumra
