// time, days_between, hours_between, dayname, dayname_ph, is_public_holiday and the period
// bounds, through scripts and called directly; the holiday calendar and Easter underneath.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/time/calendar.h"
#include "engine/time/holidays.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// This is the full text hours_between reports for two bare times whose end comes before the start.
// RunTimeFailures appends the error position to it.
constexpr const char* TIMES_AMBIGUOUS =
    "hours_between() can't tell whether this pair of times means a forward span or one that "
    "wraps past midnight — the end is earlier in the day than the start, and a bare time "
    "doesn't say which day it's on. Combine each with a date first, e.g. 'today() + time' or "
    "'some_date + 01:00', then subtract those instead.";

// run evaluates a script and prints the value followed by its kind. Ints get thousands separators,
// and a time with zero seconds drops them, as time(0, 0, 0) shows. days_between floors the signed
// span: 2024-01-02 12:00 back to 2024-01-01 00:00 is -1.5 days, which floors to -2, while a span
// one second short of a day gives 0. Twenty minutes is a third of an hour, shown as 0.33.
TEST(DatetimeFunctionsTest, Values) {
    const ScriptCase cases[] = {
        {"time(9, 30)", "09:30 : time"},
        {"time(23, 59, 59)", "23:59:59 : time"},
        {"time(0, 0, 0)", "00:00 : time"},
        {"days_between(2024-01-01, 2024-03-01)", "60 : int"},
        {"days_between(2024-03-01, 2024-01-01)", "-60 : int"},
        {"days_between(0001-01-01, 9999-12-31)", "3,652,058 : int"},
        // Whole days toward minus infinity: 36 hours back is 2 days back, 36 hours on is 1.
        {"days_between(2024-01-02 12:00, 2024-01-01 00:00)", "-2 : int"},
        {"days_between(2024-01-01 00:00, 2024-01-02 12:00)", "1 : int"},
        {"days_between(2024-01-01 00:00, 2023-12-31 23:59:59)", "-1 : int"},
        {"days_between(2024-01-01 10:00, 2024-01-02 09:59:59)", "0 : int"},
        {"hours_between(09:00, 17:30)", "8.5 : decimal"},
        {"hours_between(2024-01-01 00:00, 2024-01-01 00:20)", "0.33 : decimal"},
        {"hours_between(2024-01-01 10:00, 2024-01-01 08:30)", "-1.5 : decimal"},
        {"dayname(2024-06-03)", "Mon : text"},
        {"dayname(2024-06-03, \"%a\")", "Mon : text"},
        {"dayname(2024-06-03, \"%A\")", "Monday : text"},
        {"dayname(2024-06-09 23:59, \"%A\")", "Sunday : text"},
        {"dayname(0001-01-01, \"%A\")", "Monday : text"},
        {"dayname_ph(2024-12-25)", "PH : text"},
        {"dayname_ph(2024-12-24 08:00)", "Tue : text"},
        {"is_public_holiday(2024-03-29 18:30)", "TRUE : boolean"},
        {"is_public_holiday(2024-03-28)", "FALSE : boolean"},
        // Bounds keep the argument's kind; a datetime lands at midnight, also for the ends.
        {"eomonth(2024-02-10 15:45)", "2024-02-29 00:00:00 : datetime"},
        {"eomonth(2023-02-10)", "2023-02-28 : date"},
        {"somonth(2024-02-10)", "2024-02-01 : date"},
        {"eoquarter(2024-05-10)", "2024-06-30 : date"},
        {"eoquarter(2024-11-10 09:00)", "2024-12-31 00:00:00 : datetime"},
        {"soquarter(2024-12-31)", "2024-10-01 : date"},
        {"soquarter(2024-03-31)", "2024-01-01 : date"},
        {"soyear(2024-07-04 12:00)", "2024-01-01 00:00:00 : datetime"},
        {"eoyear(9999-05-01)", "9999-12-31 : date"},
        {"soyear(0001-12-31)", "0001-01-01 : date"},
        {"2024-02-10 |> eomonth()", "2024-02-29 : date"},
    };
    // Each failure names the script that produced it.
    for (const ScriptCase& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

// Worked ties: 18 s is 0.005 h and rounds to 0.00. 54 s is 0.015 h and goes up to the even 0.02.
// 90 s is 0.025 h and stays at the even 0.02. An exact count such as 3600 s prints as 1. 86399 s
// keeps 24.00 because its quotient was rounded at two places.
TEST(DatetimeFunctionsTest, HoursKeepOnlyThePlacesTheyNeed) {
    // Rounded half to even to 2 places, and rounding never adds places: the decimal's own text.
    const Date d = date(2024, 1, 1);
    struct Case {
        std::uint32_t seconds;
        const char* expected;
    } cases[] = {
        {0, "0"},     {30600, "8.5"}, {1200, "0.33"},   {18, "0.00"},
        {54, "0.02"}, {90, "0.02"},   {86399, "24.00"}, {86400 - 18, "24.00"},
        {3600, "1"},  {5400, "1.5"},  {4500, "1.25"},   {172800, "48"},
    };
    for (const Case& c : cases) {
        // Seconds beyond a whole day move into the date, so the time of day stays below 86400. For
        // example, 172800 s lands on 2024-01-03 at midnight.
        const DateTime end = DateTime{Date{d.days + std::int32_t(c.seconds / 86400)},
                                      TimeOfDay{c.seconds % 86400, 0}};
        // call invokes the builtin by name on ready-made values, with no script parsing or
        // checking involved.
        Result<Value> r = call("hours_between", {Value(at(d, hms(0, 0))), Value(end)});
        ASSERT_TRUE(r && r->is(ValueKind::Decimal)) << c.seconds;
        EXPECT_EQ(r->as_decimal().to_string(), c.expected) << c.seconds;
    }
}

// check reports errors found before running. The number after @ is the offset of the offending
// call in the source. The call after '1 + ' is at 4, the call after 'let x = 1; ' is at 11, and
// the call after the let binding p is at 14.
TEST(DatetimeFunctionsTest, CheckTimeRefusalsAtTheCall) {
    const ScriptCase cases[] = {
        {"let x = 1; time(x, 1.5)", "error: time() arguments must be whole numbers. @11"},
        {"time(9)", "error: time() requires between 2 and 3 arguments. @0"},
        {"1 + days_between(2024-01-01, 2024-01-01 10:00)",
         "error: days_between() requires two dates/datetimes. @4"},
        {"days_between(09:00, 10:00)", "error: days_between() requires two dates/datetimes. @0"},
        {"hours_between(2024-01-01, 2024-01-02)",
         "error: hours_between() requires two datetimes, or two times. @0"},
        {"hours_between(09:00, 2024-01-02 10:00)",
         "error: hours_between() requires two datetimes, or two times. @0"},
        {"dayname(5)", "error: dayname() requires a date or datetime. @0"},
        {"dayname(2024-06-03, \"%Y\")", "error: dayname()'s pattern must be \"%a\" or \"%A\". @0"},
        // Only a literal counts, even when the value would be a valid pattern.
        {"let p = \"%A\"; dayname(2024-06-03, p)",
         "error: dayname()'s pattern must be \"%a\" or \"%A\". @14"},
        {"dayname(2024-06-03, 1)", "error: dayname()'s pattern must be \"%a\" or \"%A\". @0"},
        {"dayname_ph(\"x\")", "error: dayname_ph() requires a date or datetime. @0"},
        {"is_public_holiday(09:00)", "error: is_public_holiday() requires a date or datetime. @0"},
        {"eomonth(1)", "error: eomonth() requires a date or datetime. @0"},
        {"soquarter(09:00)", "error: soquarter() requires a date or datetime. @0"},
        {"eoyear(2024-01-01, 2024-01-02)", "error: eoyear() requires exactly 1 argument. @0"},
    };
    // The whole error text is compared, position included.
    for (const ScriptCase& c : cases) EXPECT_EQ(check(c.source), c.expected) << c.source;
}

TEST(DatetimeFunctionsTest, RunTimeFailures) {
    // time(24, 0) passes the checks and fails only when run. The invalid time shows its parts
    // unpadded, and the error points at the call.
    EXPECT_EQ(run("time(24, 0)"), "error: Invalid time: 24:0:0. @0");
    // Each time is valid on its own; what fails is the end coming before the start. The position
    // points at the call that follows '1 + '.
    EXPECT_EQ(run("1 + hours_between(17:30, 09:00)"),
              std::string("error: ") + TIMES_AMBIGUOUS + " @4");

    // Called directly, as a value of the wrong kind would reach them: no position of their own.
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* expected;
    };
    // 2024-06-03 is a Monday, so the short and long names are Mon and Monday.
    const Date d = date(2024, 6, 3);
    // With no script there is no source to point into, so these messages end at the sentence with
    // no @ part. Results print as the kind followed by the value.
    const Case cases[] = {
        {"time", {i(25), i(0)}, "error: Invalid time: 25:0:0."},
        {"time", {i(-1), i(0)}, "error: Invalid time: -1:0:0."},
        {"time", {i(9), i(60), i(0)}, "error: Invalid time: 9:60:0."},
        {"time", {i(9), i(0), i(60)}, "error: Invalid time: 9:0:60."},
        {"time", {i(9), num("1.5")}, "error: time() arguments must be whole numbers."},
        {"days_between",
         {Value(d), Value(at(d, hms(1, 0)))},
         "error: days_between() requires two dates/datetimes."},
        {"hours_between",
         {Value(hms(1, 0)), Value(at(d, hms(1, 0)))},
         "error: hours_between() requires two datetimes, or two times."},
        {"dayname", {i(1)}, "error: dayname() requires a date or datetime."},
        {"dayname_ph", {str("x")}, "error: dayname_ph() requires a date or datetime."},
        {"is_public_holiday",
         {Value(hms(1, 0))},
         "error: is_public_holiday() requires a date or datetime."},
        {"soyear", {i(2024)}, "error: soyear() requires a date or datetime."},
        // A pattern value is read as it comes: only the text "%A" gives long names.
        {"dayname", {Value(d), str("%A")}, "text Monday"},
        {"dayname", {Value(d), str("%Y")}, "text Mon"},
        {"dayname", {Value(d), i(1)}, "text Mon"},
        // Fractions of a second are ignored, not rounded.
        {"hours_between", {Value(hms(1, 0, 0, 500'000'000)), Value(hms(1, 0, 0))}, "decimal 0"},
        {"days_between",
         {Value(at(d, hms(0, 0, 0, 500'000'000))), Value(at(date(2024, 6, 2), hms(0, 0, 0)))},
         "int -1"},
        {"days_between",
         {Value(at(d, hms(0, 0, 0, 500'000'000))), Value(at(d, hms(0, 0, 0)))},
         "int 0"},
    };
    // In the fraction rows, 00:00:00.5 on 3 June back to midnight on 2 June counts as exactly
    // -86400 s, so -1 day. With the half second kept, flooring would give -2.
    for (const Case& c : cases) EXPECT_EQ(show(call(c.name, c.args)), c.expected) << c.name;
}

// The years include Easter on the earliest possible day, 22 March, and the latest, 25 April. They
// also include century years on both sides of the leap-year exception.
TEST(HolidayCalendarTest, EasterMatchesPublishedDates) {
    struct Case {
        int year, month, day;
    };
    const Case cases[] = {
        {1600, 4, 2},  {1666, 4, 25}, {1693, 3, 22}, {1700, 4, 11}, {1734, 4, 25}, {1761, 3, 22},
        {1800, 4, 13}, {1818, 3, 22}, {1886, 4, 25}, {1900, 4, 15}, {1943, 4, 25}, {1954, 4, 18},
        {1961, 4, 2},  {2000, 4, 23}, {2008, 3, 23}, {2011, 4, 24}, {2019, 4, 21}, {2024, 3, 31},
        {2025, 4, 20}, {2026, 4, 5},  {2038, 4, 25}, {2100, 3, 28}, {2190, 4, 25}, {2200, 4, 6},
        {2285, 3, 22}, {2300, 4, 8},  {2353, 3, 22}, {2400, 4, 16},
    };
    for (const Case& c : cases) {
        // Both sides are printed as text so a mismatch shows readable dates.
        EXPECT_EQ(date_text(easter_sunday(c.year)), date_text(date(c.year, c.month, c.day)))
            << c.year;
    }
}

// These rows exercise several rules. Holidays include Easter Sunday and the days 2 and 1 before
// it, 1 after it, and 60 after it. A fixed date falling on Sunday adds the next Monday, and that
// substitute is never itself moved, even when it is another holiday. 1 February counts only from
// 2026, and the 2025 and 2026 one-off dates get no substitute.
TEST(HolidayCalendarTest, Dates) {
    struct Case {
        Date day;
        bool holiday;
        const char* why;
    };
    const Case cases[] = {
        {date(2024, 3, 29), true, "Good Friday"},
        {date(2024, 3, 30), true, "Holy Saturday"},
        {date(2024, 3, 31), true, "Easter Sunday"},
        {date(2024, 4, 1), true, "Easter Monday"},
        {date(2024, 4, 2), false, "the Tuesday after Easter"},
        {date(2024, 5, 30), true, "60 days after Easter"},
        {date(2024, 5, 29), false, "59 days after Easter"},
        {date(2022, 12, 25), true, "Christmas on a Sunday"},
        {date(2022, 12, 26), true, "the Monday after a Sunday Christmas"},
        {date(2023, 1, 2), true, "a fixed date that is also the Monday after 1 January"},
        {date(2023, 1, 3), false, "no second substitute day"},
        {date(2023, 12, 26), false, "Christmas 2023 is a Monday"},
        {date(2025, 2, 1), false, "1 February before 2026"},
        {date(2026, 2, 1), true, "1 February from 2026"},
        {date(2026, 2, 2), true, "1 February 2026 is a Sunday"},
        {date(2027, 2, 1), true, "1 February from 2026"},
        {date(2025, 10, 11), true, "one-off"},
        {date(2025, 10, 13), true, "one-off"},
        {date(2025, 10, 27), true, "one-off"},
        {date(2026, 6, 30), true, "one-off"},
        {date(2024, 10, 13), false, "the one-off dates are for their year only"},
        {date(2027, 6, 30), false, "the one-off dates are for their year only"},
        // 2025-10-12 is a Sunday but one-off dates have no substitute Monday; 13 October is a
        // one-off of its own. 2020's Easter Monday 13 April: Easter dates have no substitute.
        {date(2020, 4, 14), false, "no substitute after Easter Monday"},
        {date(2024, 6, 18), true, "fixed"},
        {date(2024, 6, 29), true, "fixed"},
        {date(2024, 8, 15), true, "fixed"},
        {date(2024, 11, 1), true, "fixed"},
        {date(2024, 12, 8), true, "fixed"},
        {date(2024, 12, 9), true, "8 December 2024 is a Sunday"},
        {date(2024, 12, 31), false, "not listed"},
        {date(1, 1, 1), true, "the first day of the range"},
        {date(9999, 12, 31), false, "the last day of the range"},
        {date(9999, 12, 25), true, "fixed, in the last year"},
    };
    for (const Case& c : cases) {
        // The reason is printed with the date, so a failing row explains what it expected.
        EXPECT_EQ(is_public_holiday(c.day), c.holiday) << date_text(c.day) << ": " << c.why;
    }
}

// Walks every year of the supported range. Easter must be a Sunday (ISO weekday 7) between 22
// March and 25 April. The first and last listed holidays must fall inside the year, so no
// substitute spills into the next one.
TEST(HolidayCalendarTest, EveryYearStaysInsideItself) {
    for (std::int32_t year = MIN_YEAR; year <= MAX_YEAR; ++year) {
        // Both ends of every year in the range are expected to exist, so the results are
        // dereferenced directly.
        const Date first = *date_from_civil(year, 1, 1);
        const Date last = *date_from_civil(year, 12, 31);
        const Date easter = easter_sunday(year);
        ASSERT_EQ(iso_weekday(easter), 7u) << year;
        ASSERT_GE(easter, *date_from_civil(year, 3, 22)) << year;
        ASSERT_LE(easter, *date_from_civil(year, 4, 25)) << year;
        const std::vector<Date> days = public_holidays(year);
        ASSERT_FALSE(days.empty());
        ASSERT_GE(days.front(), first) << year;
        ASSERT_LE(days.back(), last) << year;
    }
}

// The holiday cache holds one entry per year. Asking every day of 3000 adds exactly one entry, and
// asking again adds none. Choosing an untouched year keeps before + 1 true whatever order the
// tests run in.
TEST(HolidayCalendarTest, CacheHoldsOneEntryPerYearAsked) {
    const std::size_t before = holiday_cache_size();
    // Year 3000 is asked nowhere else in the suite.
    for (Date d = date(3000, 1, 1); d <= date(3000, 12, 31); d.days++) is_public_holiday(d);
    EXPECT_EQ(holiday_cache_size(), before + 1);
    // 1 January is a holiday in 3000 just as in year 1. The answer comes from the existing entry.
    EXPECT_TRUE(is_public_holiday(date(3000, 1, 1)));
    EXPECT_EQ(holiday_cache_size(), before + 1);
}

}  // namespace
}  // namespace sumra
