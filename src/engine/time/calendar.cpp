/*
 * Converts between day counts since 1970-01-01 and proleptic Gregorian dates, and moves dates,
 * datetimes and clock times by calendar steps. days_from_civil and civil_from_date are inverse
 * conversions that count years from 1 March. MIN_DAYS and MAX_DAYS are computed from
 * days_from_civil and bound every Date built from a day count. The add functions apply months
 * first through add_months, then add days and seconds in 128-bit integers, and report failures as
 * ExpressionError results.
 */
#include "engine/time/calendar.h"

namespace sumra {

namespace {

// Days from 1970-01-01 to the given civil date (any year), by the era-based method: years are
// counted from March so that the leap day falls at the end of each year.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as months 11 and 12 of the previous year. Example 2000-01-01: y
    // becomes 1999, era 4, yoe 399, doy 306, doe 146037, giving 584388 + 146037 - 719468 = 10957.
    y -= m <= 2 ? 1 : 0;
    // Subtracting 399 first makes the division round down for negative years, which keeps yoe in
    // [0, 399].
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;                                   // [0, 399]
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
    // 719468 is the day count of 1970-01-01 from 0000-03-01, so 1970-01-01 maps to 0.
    return era * 146097 + doe - 719468;
}

// Bounds for date_from_days, min_date and max_date: the day counts of 0001-01-01 and 9999-12-31.
const std::int64_t MIN_DAYS = days_from_civil(MIN_YEAR, 1, 1);
const std::int64_t MAX_DAYS = days_from_civil(MAX_YEAR, 12, 31);

}  // namespace

bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month of 0 length makes date_from_civil reject every day in an invalid month.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return LENGTHS[month - 1];
}

std::optional<Date> date_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // The || chain stops at the first failed check, so the month is cast only after it is known to
    // be 1-12.
    if (year < MIN_YEAR || year > MAX_YEAR || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, static_cast<std::uint32_t>(month))) {
        return std::nullopt;
    }
    return Date{static_cast<std::int32_t>(days_from_civil(year, month, day))};
}

CivilDate civil_from_date(Date date) {
    // Example: day 10957 gives z 730425, era 4, doe 146037, yoe 399, doy 306, mp 10, day 1, month
    // 1, year 399 + 1600 + 1 = 2000.
    const std::int64_t z = std::int64_t(date.days) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The three divisions remove the leap days inside the era so that yoe is counted in plain
    // 365-day years.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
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
    return static_cast<std::uint32_t>((shifted + 7) % 7 + 1);
}

std::optional<TimeOfDay> time_from_hms(std::int64_t hours, std::int64_t minutes,
                                       std::int64_t seconds, std::int64_t nanos) {
    // Seconds stop at 59, so a leap second of 60 is rejected.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
        nanos < 0 || nanos >= 1'000'000'000) {
        return std::nullopt;
    }
    return TimeOfDay{static_cast<std::uint32_t>(hours * 3600 + minutes * 60 + seconds),
                     static_cast<std::uint32_t>(nanos)};
}

std::int64_t whole_seconds_between(DateTime from, DateTime to) {
    constexpr std::int64_t NANOS = 1'000'000'000;
    auto nanos_of = [](const DateTime& dt) {
        // The product is 128-bit because days × 86400 × 10^9 goes past the int64 range.
        return (__int128(dt.date.days) * SECONDS_PER_DAY + dt.time.seconds) * NANOS + dt.time.nanos;
    };
    // Division truncates toward zero. Any two datetimes of the range are under 2^39 s apart.
    return static_cast<std::int64_t>((nanos_of(to) - nanos_of(from)) / NANOS);
}

namespace {

// The day of a month that exists in every year of the range; the bounds below only form such.
Date civil_date(std::int32_t year, std::uint32_t month, std::uint32_t day) {
    return Date{static_cast<std::int32_t>(days_from_civil(year, month, day))};
}

// Example: month 8 gives 8 - 7 % 3 = 7, and month 12 gives 10.
std::uint32_t first_month_of_quarter(std::uint32_t month) { return month - (month - 1) % 3; }

}  // namespace

Date start_of_month(Date date) {
    const CivilDate c = civil_from_date(date);
    return civil_date(c.year, c.month, 1);
}

Date end_of_month(Date date) {
    const CivilDate c = civil_from_date(date);
    return civil_date(c.year, c.month, days_in_month(c.year, c.month));
}

Date start_of_quarter(Date date) {
    const CivilDate c = civil_from_date(date);
    return civil_date(c.year, first_month_of_quarter(c.month), 1);
}

Date end_of_quarter(Date date) {
    const CivilDate c = civil_from_date(date);
    const std::uint32_t last = first_month_of_quarter(c.month) + 2;
    return civil_date(c.year, last, days_in_month(c.year, last));
}

Date start_of_year(Date date) { return civil_date(civil_from_date(date).year, 1, 1); }
Date end_of_year(Date date) { return civil_date(civil_from_date(date).year, 12, 31); }

namespace {

constexpr const char* DATE_OUT_OF_RANGE = "The resulting date is outside the valid range.";

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so the quotient is lowered by one when the signs differ
    // and the division is not exact: -1 / 12 gives -1, not 0.
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

__int128 floor_mod(__int128 a, __int128 b) {
    __int128 r = a % b;
    // Only used with a positive divisor. Example: -3600 mod 86400 gives 82800.
    if (r < 0) r += b;
    return r;
}

}  // namespace

CalendarStep CalendarStep::of(const Duration& d) {
    return CalendarStep{d.months, d.days, d.seconds};
}

Result<Date> add_months(Date date, std::int64_t months) {
    const CivilDate start = civil_from_date(date);
    // Far beyond any reachable year; keeps the month count below from overflowing.
    constexpr std::int64_t MONTH_LIMIT = std::int64_t(MAX_YEAR + 1) * 12;
    if (months > MONTH_LIMIT || months < -MONTH_LIMIT) return ExpressionError(DATE_OUT_OF_RANGE);
    // Months counted from January of year 0. Example: 0001-03-15 minus 3 months gives 12 + 2 - 3 =
    // 11, so year 0, which fails the range check below.
    const std::int64_t total = std::int64_t(start.year) * 12 + (start.month - 1) + months;
    const std::int64_t year = floor_div(total, 12);
    const auto month = static_cast<std::uint32_t>(total - year * 12 + 1);
    if (year < MIN_YEAR || year > MAX_YEAR) return ExpressionError(DATE_OUT_OF_RANGE);
    const std::uint32_t new_length = days_in_month(year, month);
    std::uint32_t day = start.day;
    // Example: 2023-01-30 + 1 month gives 30 > 28, so the result is 2023-02-28.
    if (start.day == days_in_month(start.year, start.month) || day > new_length) day = new_length;
    std::optional<Date> out = date_from_civil(year, month, day);
    if (!out) return ExpressionError("Invalid date.");
    return *out;
}

Result<Date> add_duration_to_date(Date date, const Duration& duration) {
    return add_duration_to_date(date, CalendarStep::of(duration));
}

Result<Date> add_duration_to_date(Date date, const CalendarStep& step) {
    // Any nonzero seconds fail, even an exact 86400.
    if (step.seconds != 0) {
        return ExpressionError(
            "Cannot add hours, minutes, or seconds to a date. Use a datetime instead.");
    }
    // The order matters. 2023-01-30 plus 1 month and 1 day gives 02-28, then 03-01. Adding the day
    // first would give 01-31, which becomes 02-28 as a month end.
    TRY_ASSIGN(Date moved, add_months(date, step.months));
    std::optional<Date> out = date_from_days(std::int64_t(moved.days) + step.days);
    if (!out) return ExpressionError(DATE_OUT_OF_RANGE);
    return *out;
}

Result<DateTime> add_duration_to_datetime(DateTime datetime, const Duration& duration) {
    return add_duration_to_datetime(datetime, CalendarStep::of(duration));
}

Result<DateTime> add_duration_to_datetime(DateTime datetime, const CalendarStep& step) {
    TRY_ASSIGN(Date moved, add_months(datetime.date, step.months));
    const __int128 total = __int128(moved.days) * SECONDS_PER_DAY + datetime.time.seconds +
                           __int128(step.days) * SECONDS_PER_DAY + step.seconds;
    // floor_mod keeps the time of day in [0, 86399] and makes days a floor. Example: 1970-01-01
    // 00:30 minus 3600 s gives a total of -1800, so 84600 s into day -1, which is 1969-12-31
    // 23:30.
    const __int128 seconds_of_day = floor_mod(total, SECONDS_PER_DAY);
    const __int128 days = (total - seconds_of_day) / SECONDS_PER_DAY;
    // Only the day count needs checking, since seconds_of_day is already within the day and the
    // nanosecond fraction is carried over unchanged.
    if (days < min_date().days || days > max_date().days) {
        return ExpressionError("The resulting datetime is outside the valid range.");
    }
    return DateTime{Date{static_cast<std::int32_t>(days)},
                    TimeOfDay{static_cast<std::uint32_t>(seconds_of_day), datetime.time.nanos}};
}

Result<TimeOfDay> add_duration_to_time(TimeOfDay time, const Duration& duration) {
    return add_duration_to_time(time, CalendarStep::of(duration));
}

Result<TimeOfDay> add_duration_to_time(TimeOfDay time, const CalendarStep& step) {
    if (step.months != 0) {
        return ExpressionError("Calendar months or years cannot be added to a clock time.");
    }
    // Whole days are a multiple of 86400 and drop out of the wrap.
    const __int128 total = __int128(time.seconds) + step.seconds;
    // step.days is not read at all. Example: 00:15 minus 30 minutes gives -900, which wraps to
    // 85500, that is 23:45.
    return TimeOfDay{static_cast<std::uint32_t>(floor_mod(total, SECONDS_PER_DAY)), time.nanos};
}

}  // namespace sumra
