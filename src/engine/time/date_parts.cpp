#include "engine/time/date_parts.h"

#include <array>

#include "engine/time/calendar.h"

namespace sumra {

namespace {

// The weekday of 31 December of `year` on a 0 (Sunday) to 6 (Saturday) scale, by the Gregorian
// cycle. Works for any year, including the year 0 before the first supported one.
std::int64_t last_day_weekday(std::int64_t year) {
    return (year + year / 4 - year / 100 + year / 400) % 7;
}

// A year has 53 ISO weeks when it ends on a Thursday or the year before ends on a Wednesday
// (which is the same as starting on a Thursday, or starting on a Wednesday in a leap year).
std::uint32_t iso_weeks_in_year(std::int64_t year) {
    return last_day_weekday(year) == 4 || last_day_weekday(year - 1) == 3 ? 53 : 52;
}

}  // namespace

std::uint32_t iso_week(Date date) {
    const CivilDate civil = civil_from_date(date);
    // The day of the year, counted from 1.
    std::int64_t ordinal = civil.day;
    for (std::uint32_t m = 1; m < civil.month; ++m) ordinal += days_in_month(civil.year, m);
    // The Thursday of the date's week decides the week's year; this counts weeks from the one
    // holding the year's first Thursday.
    const std::int64_t week = (ordinal - std::int64_t(iso_weekday(date)) + 10) / 7;
    if (week < 1) return iso_weeks_in_year(civil.year - 1);
    if (week > iso_weeks_in_year(civil.year)) return 1;
    return static_cast<std::uint32_t>(week);
}

std::string_view month_name(std::uint32_t month) {
    static constexpr std::array<std::string_view, 12> NAMES = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    if (month < 1 || month > 12) return {};
    return NAMES[month - 1];
}

std::string_view weekday_name(std::uint32_t iso_weekday) {
    static constexpr std::array<std::string_view, 7> NAMES = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    if (iso_weekday < 1 || iso_weekday > 7) return {};
    return NAMES[iso_weekday - 1];
}

}  // namespace sumra
