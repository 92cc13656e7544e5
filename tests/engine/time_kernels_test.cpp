/*
 * Checks the calendar arithmetic and the value kernels built on it by comparing rendered results
 * with expected text. The calendar moves (add_months and the add_duration_to_* functions) are
 * rendered by show_moved with no type name in front. The two-operand kernels are listed as Case
 * rows holding a Kernel pointer, and run calls each one, renders it with the harness's show and
 * requires every error to leave its position empty. Durations are written as months, days and
 * seconds, and range and overflow failures are matched against the shared message constants.
 */
#include "engine/operators/time_kernels.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/time/calendar.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;
using Kernel = Result<Value> (*)(const Value&, const Value&);

// Extremes of the month and day components, which overflow one step past these values in
// ComponentOverflowIsAnError.
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// Failures are compared with the "error: " prefix that show_moved and show put in front of the
// message; a date result and a datetime result each name their own kind in the range message.
constexpr const char* DATE_RANGE = "error: The resulting date is outside the valid range.";
constexpr const char* DATETIME_RANGE = "error: The resulting datetime is outside the valid range.";
constexpr const char* TOO_LARGE = "error: The result is too large to represent.";

// Renders a calendar move: a failure becomes "error: " plus its message, and a success becomes the
// plain text of the value wrapped in Value, so no type name comes before it.
template <class T>
std::string show_moved(const Result<T>& r) {
    if (!r) return "error: " + r.error().message;
    return plain(Value(*r));
}

TEST(CalendarMovesTest, AddMonthsKeepsMonthEnds) {
    struct Case {
        Date start;
        std::int64_t months;
        std::string expected;
    } cases[] = {
        {date(2024, 1, 31), 1, "2024-02-29"},
        {date(2023, 1, 31), 1, "2023-02-28"},
        {date(2023, 2, 28), 1, "2023-03-31"},
        {date(2024, 2, 29), 12, "2025-02-28"},
        {date(2023, 4, 30), 1, "2023-05-31"},
        {date(2023, 1, 30), 1, "2023-02-28"},
        {date(2024, 3, 15), -1, "2024-02-15"},
        {date(2024, 2, 29), 1, "2024-03-31"},
        {date(2024, 2, 28), 1, "2024-03-28"},
        {date(2024, 1, 15), -13, "2022-12-15"},
        {date(2024, 3, 31), -1, "2024-02-29"},
        {date(2000, 1, 31), 1, "2000-02-29"},
        {date(1900, 1, 31), 1, "1900-02-28"},
        {date(2024, 5, 10), 0, "2024-05-10"},
        {date(1, 1, 1), 9999 * 12 - 1, "9999-12-01"},
        {date(9999, 12, 15), 1, DATE_RANGE},
        {date(1, 1, 1), -1, DATE_RANGE},
        {date(2024, 1, 1), I64_MAX, DATE_RANGE},
        {date(2024, 1, 1), I64_MIN, DATE_RANGE},
    };
    // A month end stays a month end: 2023-02-28 + 1 gives 2023-03-31, while 2024-02-28, not the
    // end of a leap February, gives 2024-03-28. A day past the target month's end clamps, as
    // 2024-01-31 + 1 gives 2024-02-29. The 9999 * 12 - 1 case steps from 0001-01 to 9999-12, the
    // last month in range, and the 64-bit extremes fail as range errors, not overflow.
    for (const Case& c : cases) {
        EXPECT_EQ(show_moved(add_months(c.start, c.months)), c.expected)
            << date_text(c.start) << " + " << c.months;
    }
}

// Months are applied before days: 2024-01-31 plus one month clamps to 2024-02-29, and the day then
// gives 2024-03-01. Any nonzero seconds component is refused.
TEST(CalendarMovesTest, DatesTakeMonthsThenDaysButNoSeconds) {
    EXPECT_EQ(show_moved(add_duration_to_date(date(2024, 1, 31), Duration{1, 1, 0})), "2024-03-01");
    EXPECT_EQ(show_moved(add_duration_to_date(date(2024, 3, 1), Duration{0, -1, 0})), "2024-02-29");
    EXPECT_EQ(show_moved(add_duration_to_date(date(2024, 1, 1), Duration{0, 0, 7200})),
              "error: Cannot add hours, minutes, or seconds to a date. Use a datetime instead.");
    EXPECT_EQ(show_moved(add_duration_to_date(date(9999, 12, 31), Duration{0, 1, 0})), DATE_RANGE);
    EXPECT_EQ(show_moved(add_duration_to_date(date(1, 1, 1), Duration{0, -1, 0})), DATE_RANGE);
    // Even the smallest day count fails as a range error rather than an overflow.
    EXPECT_EQ(show_moved(add_duration_to_date(date(2024, 1, 1), Duration{0, I32_MIN, 0})),
              DATE_RANGE);
    // The month step's range failure comes before the days are looked at.
    EXPECT_EQ(show_moved(add_duration_to_date(date(9999, 12, 1), Duration{1, -40, 0})), DATE_RANGE);
}

// Months come first, then days and seconds together as one span, so the seconds can pull the
// result back across the boundary the days crossed; the nanosecond fraction of the time is carried
// through.
TEST(CalendarMovesTest, DatetimesTakeMonthsThenOneExactSpan) {
    const DateTime noon = at(date(2024, 1, 31), hms(12, 0, 0, 5));
    EXPECT_EQ(show_moved(add_duration_to_datetime(noon, Duration{1, 1, 0})),
              "2024-03-01 12:00:00+5ns");
    EXPECT_EQ(show_moved(add_duration_to_datetime(at(date(2024, 1, 1), hms(0, 30)),
                                                  Duration{0, 0, -3600})),
              "2023-12-31 23:30:00");
    // From 2024-01-01 00:00, one day reaches 2024-01-02, and -172799 seconds (two days less one
    // second) lands on 2023-12-31 00:00:01.
    EXPECT_EQ(show_moved(add_duration_to_datetime(at(date(2024, 1, 1), hms(0, 0)),
                                                  Duration{0, 1, -86400 * 2 + 1})),
              "2023-12-31 00:00:01");
    EXPECT_EQ(show_moved(add_duration_to_datetime(at(date(9999, 12, 31), hms(23, 0)),
                                                  Duration{0, 0, 3600})),
              DATETIME_RANGE);
    EXPECT_EQ(
        show_moved(add_duration_to_datetime(at(date(1, 1, 1), hms(0, 0)), Duration{0, 0, -1})),
        DATETIME_RANGE);
    // Even the largest days and seconds together give the datetime range error, not an overflow.
    EXPECT_EQ(show_moved(add_duration_to_datetime(noon, Duration{0, I32_MAX, I64_MAX})),
              DATETIME_RANGE);
    // When the month step leaves the range, the message names a date, not a datetime.
    EXPECT_EQ(
        show_moved(add_duration_to_datetime(at(date(9999, 12, 15), hms(0, 0)), Duration{1, 0, 0})),
        DATE_RANGE);
}

TEST(CalendarMovesTest, TimesWrapAroundMidnight) {
    // Clock times wrap modulo one day, so whole days leave them unchanged: {0, -3, -1} from
    // 00:00:00+7ns only takes off one second. Any month component is refused.
    struct Case {
        TimeOfDay start;
        Duration step;
        std::string expected;
    } cases[] = {
        {hms(23, 30), {0, 0, 3600}, "00:30:00"},
        {hms(10, 0), {0, 1, 0}, "10:00:00"},
        {hms(0, 30), {0, 0, -3600}, "23:30:00"},
        {hms(0, 0, 0, 7), {0, -3, -1}, "23:59:59+7ns"},
        // 2^63 - 1 seconds is 55807 seconds past a whole number of days.
        {hms(0, 0), {0, 0, I64_MAX}, "15:30:07"},
        {hms(12, 0), {1, 0, 0}, "error: Calendar months or years cannot be added to a clock time."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show_moved(add_duration_to_time(c.start, c.step)), c.expected)
            << time_text(c.start);
    }
}

// One kernel call to check: name labels a failing row, and left and right are passed to kernel in
// that order.
struct Case {
    const char* name;
    Kernel kernel;
    Value left, right;
    std::string expected;
};

// Compares show's rendering, which puts the result's type name first, and for an error also
// requires the position to be empty.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Result<Value> r = c.kernel(c.left, c.right);
        EXPECT_EQ(show(r), c.expected) << c.name;
        if (!r) {
            EXPECT_FALSE(r.error().position) << c.name;
        }
    }
}

// Scaling and division act on each component separately and take only an integer, so even 2.0 is
// refused. Division must be exact in every component, so 7d / 2 and 6d / 4 fail, while zero
// divided by a large number stays zero.
TEST(DurationKernelsTest, SumsProductsAndExactDivision) {
    run({
        {"1mo + 10d", duration_add, dur(1, 0, 0), dur(0, 10, 0), "duration 1mo 10d 0s"},
        {"2h - 3h", duration_subtract, dur(0, 0, 7200), dur(0, 0, 10800), "duration 0mo 0d -3600s"},
        {"2d * 3", duration_scale, dur(0, 2, 0), 3, "duration 0mo 6d 0s"},
        {"(1mo 1d 1s) * -2", duration_scale, dur(1, 1, 1), -2, "duration -2mo -2d -2s"},
        {"2d * 1.5", duration_scale, dur(0, 2, 0), num("1.5"),
         "error: Expected integer multiplier"},
        {"6d / 3", duration_divide, dur(0, 6, 0), 3, "duration 0mo 2d 0s"},
        {"(2mo 4d 6s) / -2", duration_divide, dur(2, 4, 6), -2, "duration -1mo -2d -3s"},
        {"7d / 2", duration_divide, dur(0, 7, 0), 2,
         "error: The duration cannot be divided into an exact duration."},
        {"6d / 4", duration_divide, dur(0, 6, 0), 4,
         "error: The duration cannot be divided into an exact duration."},
        {"1d / 0", duration_divide, dur(0, 1, 0), 0, "error: Cannot divide by zero."},
        {"0d / 10^12", duration_divide, dur(0, 0, 0), std::int64_t(1'000'000'000'000),
         "duration 0mo 0d 0s"},
        {"1d / 2.0", duration_divide, dur(0, 1, 0), num("2.0"), "error: Expected integer divisor"},
    });
}

// Each component overflows on its own: months and days at 32 bits (1mo * 2^31 passes I32_MAX), and
// seconds at 64 bits, where I64_MIN times -1 or divided by -1 has no positive counterpart.
TEST(DurationKernelsTest, ComponentOverflowIsAnError) {
    run({
        {"max months + 1mo", duration_add, dur(I32_MAX, 0, 0), dur(1, 0, 0), TOO_LARGE},
        {"min days - 1d", duration_subtract, dur(0, I32_MIN, 0), dur(0, 1, 0), TOO_LARGE},
        {"max seconds + 1s", duration_add, dur(0, 0, I64_MAX), dur(0, 0, 1), TOO_LARGE},
        {"1mo * 2^31", duration_scale, dur(1, 0, 0), std::int64_t(1) << 31, TOO_LARGE},
        {"1s * min", duration_scale, dur(0, 0, -1), I64_MIN, TOO_LARGE},
        {"min seconds / -1", duration_divide, dur(0, 0, I64_MIN), -1, TOO_LARGE},
    });
    // Negation flips each component's sign, so I32_MIN months has no counterpart.
    EXPECT_EQ(show(duration_negate(dur(I32_MIN, 0, 0))), TOO_LARGE);
    EXPECT_EQ(show(duration_negate(dur(1, -2, 3))), "duration -1mo 2d -3s");
}

// The ratio is a decimal. Months divide only by months, and fixed durations only by fixed ones,
// with days counting as 86400 seconds, so 1d / (1d -86400s) has a zero divisor. A mixed operand is
// reported before a zero divisor, and a zero divisor before the months-versus-fixed mismatch, as
// 1mo / 0d shows. The last row exceeds 64 bits: 2147483647 * 86400 + 9223372036854775807 =
// 9223557579441876607.
TEST(DurationKernelsTest, DurationOverDuration) {
    constexpr const char* COMPARE =
        "error: Cannot compare months with fixed durations without a calendar context.";
    constexpr const char* MIXED = "error: Cannot divide mixed calendar and fixed durations.";
    constexpr const char* ZERO = "error: Cannot divide by a zero duration.";
    run({
        {"1d / 12h", duration_divide_by_duration, dur(0, 1, 0), dur(0, 0, 43200), "decimal 2"},
        {"90min / 1h", duration_divide_by_duration, dur(0, 0, 5400), dur(0, 0, 3600),
         "decimal 1.5"},
        {"1d / 7d", duration_divide_by_duration, dur(0, 1, 0), dur(0, 7, 0),
         "decimal 0.1428571428571428571428571429"},
        {"3mo / 1mo", duration_divide_by_duration, dur(3, 0, 0), dur(1, 0, 0), "decimal 3"},
        {"0d / 2mo", duration_divide_by_duration, dur(0, 0, 0), dur(2, 0, 0), "decimal 0"},
        {"1mo / 1d", duration_divide_by_duration, dur(1, 0, 0), dur(0, 1, 0), COMPARE},
        {"1d / 1mo", duration_divide_by_duration, dur(0, 1, 0), dur(1, 0, 0), COMPARE},
        {"(1mo 1d) / 1d", duration_divide_by_duration, dur(1, 1, 0), dur(0, 1, 0), MIXED},
        {"1mo / (1mo 1s)", duration_divide_by_duration, dur(1, 0, 0), dur(1, 0, 1), MIXED},
        {"(1mo 1d) / 0d", duration_divide_by_duration, dur(1, 1, 0), dur(0, 0, 0), MIXED},
        {"1d / 0d", duration_divide_by_duration, dur(0, 1, 0), dur(0, 0, 0), ZERO},
        {"1mo / 0d", duration_divide_by_duration, dur(1, 0, 0), dur(0, 0, 0), ZERO},
        {"1d / (1d -86400s)", duration_divide_by_duration, dur(0, 1, 0), dur(0, 1, -86400), ZERO},
        {"max days / 1s", duration_divide_by_duration, dur(0, I32_MAX, I64_MAX), dur(0, 0, 1),
         "decimal 9223557579441876607"},
    });
}

// Subtracting a duration gives the same results and errors as adding its negation through the
// calendar moves above. Minus I64_MIN seconds adds 2^63, one more than I64_MAX, so it lands on
// 15:30:08, one second past the 15:30:07 that adding I64_MAX gives. An operand of the wrong kind
// gets the kernel's own message.
TEST(DateKernelsTest, MovesDelegateToTheCalendar) {
    const Value jan1 = Value(date(2024, 1, 1));
    run({
        {"2024-01-01 + 1mo", date_add_duration, jan1, dur(1, 0, 0), "date 2024-02-01"},
        {"2024-03-31 - 1mo", date_subtract_duration, Value(date(2024, 3, 31)), dur(1, 0, 0),
         "date 2024-02-29"},
        {"2024-01-01 + 3h", date_add_duration, jan1, dur(0, 0, 10800),
         "error: Cannot add hours, minutes, or seconds to a date. Use a datetime instead."},
        {"0001-01-01 - 1d", date_subtract_duration, Value(date(1, 1, 1)), dur(0, 1, 0), DATE_RANGE},
        // Negating the smallest month count must not overflow on the way to the calendar.
        {"date - min months", date_subtract_duration, jan1, dur(I32_MIN, 0, 0), DATE_RANGE},
        {"dt - 1h", datetime_subtract_duration, Value(at(date(2024, 1, 1), hms(0, 30))),
         dur(0, 0, 3600), "datetime 2023-12-31 23:30:00"},
        {"dt + 1mo", datetime_add_duration, Value(at(date(2024, 1, 31), hms(8, 0))), dur(1, 0, 0),
         "datetime 2024-02-29 08:00:00"},
        {"23:30 + 1h", time_add_duration, Value(hms(23, 30)), dur(0, 0, 3600), "time 00:30:00"},
        {"00:00 - min seconds", time_subtract_duration, Value(hms(0, 0)), dur(0, 0, I64_MIN),
         "time 15:30:08"},
        {"12:00 - 1mo", time_subtract_duration, Value(hms(12, 0)), dur(1, 0, 0),
         "error: Calendar months or years cannot be added to a clock time."},
        {"date + int", date_add_duration, jan1, 1, "error: Expected a date and a duration."},
        {"time + date", time_add_duration, jan1, dur(0, 0, 1),
         "error: Expected a time and a duration."},
    });
}

// Expected day counts from Python: (date(2024, 3, 1) - date(2024, 2, 1)).days and the like.
TEST(DateKernelsTest, Differences) {
    // Differences come out as days and seconds with no months, and both components take the
    // result's sign. Sub-second parts are dropped toward zero, so 1.75 s becomes 1s, -0.5 s
    // becomes 0s, and the time difference ignores its 900ns.
    run({
        {"2024-03-01 - 2024-02-01", date_subtract_date, Value(date(2024, 3, 1)),
         Value(date(2024, 2, 1)), "duration 0mo 29d 0s"},
        {"2024-02-01 - 2024-03-01", date_subtract_date, Value(date(2024, 2, 1)),
         Value(date(2024, 3, 1)), "duration 0mo -29d 0s"},
        {"9999-12-31 - 0001-01-01", date_subtract_date, Value(date(9999, 12, 31)),
         Value(date(1, 1, 1)), "duration 0mo 3652058d 0s"},
        {"1 day 1 hour later", datetime_subtract_datetime, Value(at(date(2024, 1, 2), hms(1, 0))),
         Value(at(date(2024, 1, 1), hms(0, 0))), "duration 0mo 1d 3600s"},
        {"1 hour earlier", datetime_subtract_datetime, Value(at(date(2024, 1, 1), hms(0, 0))),
         Value(at(date(2024, 1, 1), hms(1, 0))), "duration 0mo 0d -3600s"},
        {"1 day 1 hour earlier", datetime_subtract_datetime, Value(at(date(2024, 1, 1), hms(0, 0))),
         Value(at(date(2024, 1, 2), hms(1, 0))), "duration 0mo -1d -3600s"},
        {"1.75 s later", datetime_subtract_datetime,
         Value(at(date(2024, 1, 1), hms(0, 0, 2, 250'000'000))),
         Value(at(date(2024, 1, 1), hms(0, 0, 0, 500'000'000))), "duration 0mo 0d 1s"},
        {"0.5 s earlier", datetime_subtract_datetime,
         Value(at(date(2024, 1, 1), hms(0, 0, 0, 500'000'000))),
         Value(at(date(2024, 1, 1), hms(0, 0, 1))), "duration 0mo 0d 0s"},
        {"09:00 - 17:00", time_subtract_time, Value(hms(9, 0, 0, 900)), Value(hms(17, 0)),
         "duration 0mo 0d -28800s"},
        {"date + time", date_add_time, Value(date(2024, 1, 1)), Value(hms(9, 30, 0, 42)),
         "datetime 2024-01-01 09:30:00+42ns"},
        {"date - text", date_subtract_date, Value(date(2024, 1, 1)), Value::text("x"),
         "error: Expected two dates."},
    });
}

}  // namespace
}  // namespace sumra
