// format(value, pattern): number masks, date and time patterns, duration templates, and the
// messages of each (at the call when the checker finds them, without a position at run time).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/functions/format.h"
#include "harness.h"

namespace sumra::test {
namespace {

// format's result through its implementation: the text, or "error: message".
std::string formatted(const Value& value, const std::string& pattern) {
    const Result<Value> r = call("format", {value, str(pattern)});
    if (!r) return error_text(r.error());
    return std::string(r->as_text());
}

struct FormatCase {
    Value value;
    std::string pattern;
    std::string expected;
};

void expect_formats(std::initializer_list<FormatCase> cases) {
    for (const FormatCase& c : cases) {
        EXPECT_EQ(formatted(c.value, c.pattern), c.expected)
            << format_result(c.value) << " with " << c.pattern;
    }
}

TEST(FormatFunctions, NumberMasks) {
    expect_formats({
        {num("1234.5"), "#,##0.00", "1,234.50"},
        {num("1234.5"), "0", "1235"},
        {num("0.5"), "#.##", "0.5"},
        {num("0.125"), "0.0%", "12.5%"},
        {i(7), "000", "007"},
        {num("-1234.567"), "$#,##0.00", "$-1,234.57"},
        {num("3.5"), "0.## t", "3.5 t"},
        {num("-0.001"), "0.00", "-0.00"},  // the sign is taken before rounding
        {i(1234567), "#,##0", "1,234,567"},
        {i(1234567), "0", "1234567"},
        {num("2.5"), "0", "3"},
        {num("-2.5"), "0", "-3"},
        {num("0.045"), "0.0#", "0.05"},
        {num("1.10"), "0.0#", "1.1"},
        {num("1.999"), "0.##", "2"},
        {i(1), "#,##0.00 EUR", "1.00 EUR"},
        {i(1), "USD #", "USD 1"},
        {i(0), "#", "0"},
        {i(12), "#,#00.000#", "12.000"},
        {i(-5), "(0)", "(-5)"},
        {i(1234), "#,##0\nper line", "1,234\nper line"},
        {num("0.00001"), "0.00##%", "0.001%"},
        {i(std::numeric_limits<std::int64_t>::min()), "#,##0", "-9,223,372,036,854,775,808"},
        {Value(Decimal::infinity()), "0.0", "79228162514264337593543950335.0"},
        // Quantities give their amount; the mask supplies any symbol.
        {money("1234.5"), "$#,##0.00", "$1,234.50"},
        {pct("0.08"), "0%", "8%"},
        {pct("0.08"), "0.00", "0.08"},
        {tons("3.5"), "0.0 t", "3.5 t"},
        // A mask needs digits; ".00" has them after a one-character prefix.
        {i(1), "abc", R"(error: Invalid number format "abc".)"},
        {i(1), ",.00", R"(error: Invalid number format ",.00".)"},
        {i(1), "", R"(error: Invalid number format "".)"},
        {i(1), "a\"\\\tb", R"(error: Invalid number format "a\"\\\tb".)"},
        {num("1.5"), ".00", ".02"},
        // A percent mask multiplies first, and that can leave the decimal range.
        {Value(Decimal::infinity()), "0%", "error: Multiplication overflowed"},
    });
}

TEST(FormatFunctions, NumberMasksAreTakenApartOnce) {
    const Result<NumberFormat> f = parse_number_format("EUR #,##0.00## net");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->prefix, "EUR ");
    EXPECT_EQ(f->suffix, " net");
    EXPECT_TRUE(f->grouping);
    EXPECT_FALSE(f->percent);
    EXPECT_EQ(f->min_integer_digits, 1u);
    EXPECT_EQ(f->min_fraction_digits, 2u);
    EXPECT_EQ(f->max_fraction_digits, 4u);

    // Digit counts up to 65,535 are served; one more is refused rather than padded out.
    const std::string zeros(MAX_FORMAT_WIDTH, '0');
    const Result<std::string> widest = format_number_text(Decimal(1), zeros + ".#");
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->size(), MAX_FORMAT_WIDTH);
    for (const std::string& mask : {zeros + "0", "0." + zeros + "#"}) {
        EXPECT_EQ(formatted(i(1), mask),
                  "error: text() supports at most 65,535 digits in a number format.");
    }
}

TEST(FormatFunctions, DatePatterns) {
    const Value day = Value(date(2026, 1, 31));  // a Saturday
    const Value moment = Value(at(date(2026, 1, 4), hms(8, 5, 9)));
    const Value noon = Value(hms(12, 30));
    expect_formats({
        {day, "%d.%m.%Y", "31.01.2026"},
        {day, "%A %a %B %b %h", "Saturday Sat January Jan Jan"},
        {day, "%j %U %W %V %G %g %u %w %C %y", "031 04 04 05 2026 26 6 6 20 26"},
        {day, "%D|%F|%x|%e", "01/31/26|2026-01-31|01/31/26|31"},
        {day, "100%% %n%t", "100% \n\t"},
        {Value(date(2027, 1, 1)), "%G-W%V-%u", "2026-W53-5"},
        {Value(date(5, 3, 4)), "%Y %C %e %-Y", "0005 00  4 5"},
        {moment, "%H:%M:%S %I %p", "08:05:09 08 AM"},
        {moment, "%c", "Sun Jan  4 08:05:09 2026"},
        {moment, "%-d %-H %_m %0e %^a %^B %^c", "4 8  1 04 SUN JANUARY SUN JAN  4 08:05:09 2026"},
        {noon, "%I:%M %p|%r|%R|%T|%X", "12:30 PM|12:30:00 PM|12:30|12:30:00|12:30:00"},
        {Value(hms(0, 0)), "%I %p", "12 AM"},
        // A leap second is held as a fraction of a second or more.
        {Value(TimeOfDay{86399, 1'000'000'000u}), "%H:%M:%S", "23:59:60"},
        {day, "no directives", "no directives"},
        {day, "", ""},
        // What the value cannot give, and what is not a directive, is named in the message.
        {day, "%H", R"(error: text() can't use "%H" on a date, which has no time of day.)"},
        {day, "%d %-I", R"(error: text() can't use "%-I" on a date, which has no time of day.)"},
        {day, "%c", R"(error: text() can't use "%c" on a date, which has no time of day.)"},
        {noon, "%Y", R"(error: text() can't use "%Y" on a time, which has no date.)"},
        {noon, "%x", R"(error: text() can't use "%x" on a time, which has no date.)"},
        {moment, "%q", R"(error: text()'s format has an unknown directive "%q".)"},
        {moment, "%f", R"(error: text()'s format has an unknown directive "%f".)"},
        {moment, "%Ey", R"(error: text()'s format has an unknown directive "%E".)"},
        {moment, "%é", R"(error: text()'s format has an unknown directive "%é".)"},
        {moment, "50%", R"(error: text()'s format has an unknown directive "%".)"},
        {moment, "%-", R"(error: text()'s format has an unknown directive "%-".)"},
        {moment, "%z", R"(error: text() can't use "%z": dates and times carry no time zone.)"},
    });
}

TEST(FormatFunctions, DurationTemplates) {
    const Value d = dur(0, 1, 5025);
    const Value months = dur(-14, 2, 0);
    expect_formats({
        {d, "{days}d {hours}:{minutes:02d}:{seconds:02d}", "1d 1:23:45"},
        {dur(0, 0, -90), "{minutes}:{seconds:02d}", "1:30"},
        {months, "{months} months, {days:03d} days", "-14 months, 002 days"},
        {months, "{months:04d}", "0-14"},
        {dur(0, 0, 3600 * 100), "{hours:0000005d}h", "00100h"},
        {dur(0, 0, std::numeric_limits<std::int64_t>::min()), "{hours}h {seconds}s",
         "2562047788015215h 8s"},
        // Anything that is not a whole field is copied as it is.
        {d, "{hours:2d} {hours {} {{days}} {minutes:0d}", "{hours:2d} {hours {} {1} {minutes:0d}"},
        {d, "{weeks}", R"(error: Invalid duration format "{weeks}".)"},
        {d, "{Days}", R"(error: Invalid duration format "{Days}".)"},
        {d, "{days} {hours:0٣d}", R"(error: Invalid duration format "{days} {hours:0٣d}".)"},
        {d, "{hours:065535d}x", std::string(65534, '0') + "1x"},
        {d, "{hours:065536d}",
         "error: text() supports field widths up to 65,535 in a duration format."},
        {d, "{hours:099999999999999999999d}",
         "error: text() supports field widths up to 65,535 in a duration format."},
    });
    // Each field may be 65,535 wide, so a long template could ask for gigabytes: the text stops
    // at the 64 MiB bound.
    std::string wide;
    for (int k = 0; k < 1100; ++k) wide += "{days:065535d}";
    EXPECT_EQ(formatted(d, wide), "error: text() would build a text longer than 64 MiB.");
}

TEST(FormatFunctions, Messages) {
    EXPECT_EQ(run(R"(let r = format(true, "0"))"), "error: text() cannot format boolean. @8");
    EXPECT_EQ(run("let r = format(1, 2)"), "error: text()'s format must be text. @8");
    EXPECT_EQ(run(R"(let r = format("a", 2))"), "error: text()'s format must be text. @8");
    EXPECT_EQ(run(R"(let r = format(array(1), "0"))"),
              "error: text() cannot format array{int}. @8");
    EXPECT_EQ(run(R"(let r = format(1, "0", 2))"),
              "error: format() requires exactly 2 arguments. @8");
    EXPECT_EQ(run(R"(format(2026-01-31, "%d.%m.%Y"))"), "31.01.2026 : text");
    EXPECT_EQ(run(R"(format(1, "x"))"), R"(error: Invalid number format "x". @0)");

    EXPECT_EQ(formatted(Value(true), "0"), "error: text() cannot format boolean.");
    EXPECT_EQ(formatted(str("a"), "0"), "error: text() cannot format text.");
    EXPECT_EQ(error_text(call("format", {i(1), i(2)}).error()),
              "error: text()'s format must be text.");
}

}  // namespace
}  // namespace sumra::test
