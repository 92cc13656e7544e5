/*
 * Checks the calendar conversions between civil year, month and day and a signed day count, in
 * both directions. It also checks ISO weekdays and the refusal of impossible or out-of-range
 * dates. Times of day built from hours, minutes, seconds and nanoseconds are covered too.
 */
#include "engine/time/calendar.h"

#include <gtest/gtest.h>

namespace sumra {
namespace {

// Each case is converted to days, back to civil fields, and to an ISO weekday from 1 for Monday to
// 7 for Sunday. Days 0 and -1 check both sides of day zero, and years 1 and 9999 are the ends of
// the range.
TEST(CalendarTest, CivilRoundTripAndKnownDays) {
    struct Case {
        int year, month, day;
        std::int32_t days;
        std::uint32_t weekday;  // checked against Python's date.isoweekday()
    } cases[] = {
        {1970, 1, 1, 0, 4},     {2000, 2, 29, 11016, 2},    {2026, 1, 31, 20484, 6},
        {1, 1, 1, -719162, 1},  {9999, 12, 31, 2932896, 5}, {1969, 12, 31, -1, 3},
        {2024, 3, 1, 19783, 5},
    };
    for (const Case& c : cases) {
        std::optional<Date> d = date_from_civil(c.year, c.month, c.day);
        ASSERT_TRUE(d) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(d->days, c.days);
        CivilDate back = civil_from_date(*d);
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, std::uint32_t(c.month));
        EXPECT_EQ(back.day, std::uint32_t(c.day));
        EXPECT_EQ(iso_weekday(*d), c.weekday);
    }
}

// 1900 is divisible by 100 but not by 400, so unlike 2000 it has no February 29. Years 0 and 10000
// are outside the range, as is one day past max_date or before min_date.
TEST(CalendarTest, RefusesDaysThatDoNotExist) {
    EXPECT_FALSE(date_from_civil(2024, 2, 30));
    EXPECT_FALSE(date_from_civil(2023, 2, 29));
    EXPECT_TRUE(date_from_civil(2000, 2, 29));
    EXPECT_FALSE(date_from_civil(1900, 2, 29));
    EXPECT_FALSE(date_from_civil(2024, 13, 1));
    EXPECT_FALSE(date_from_civil(2024, 0, 1));
    EXPECT_FALSE(date_from_civil(0, 1, 1));
    EXPECT_FALSE(date_from_civil(10000, 1, 1));
    EXPECT_FALSE(date_from_days(max_date().days + 1));
    EXPECT_FALSE(date_from_days(min_date().days - 1));
}

// time_from_hms gives seconds since midnight, e.g. 23*3600 + 59*60 + 59 = 86399, and takes nanos
// as an optional fourth argument. Hour 24, minute 60 and second 60 yield an empty result.
TEST(CalendarTest, TimesOfDay) {
    EXPECT_EQ(time_from_hms(23, 59, 59)->seconds, 86399u);
    EXPECT_EQ(time_from_hms(8, 30, 0, 5)->nanos, 5u);
    EXPECT_FALSE(time_from_hms(24, 0, 0));
    EXPECT_FALSE(time_from_hms(0, 60, 0));
    EXPECT_FALSE(time_from_hms(0, 0, 60));
}

}  // namespace
}  // namespace sumra
