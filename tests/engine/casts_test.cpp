/*
 * Tests the cast rule table, where a rule is looked up by source type and target name and applied
 * through its convert function. The cast helper resolves the rule from the value's type and checks
 * each successful result's type against the rule's declared result. Every expect_cast therefore
 * also checks result types. The tests cover one ordinary input per rule, case-insensitive lookup
 * and absent pairs, and ISO weeks at year ends and across the whole calendar. They also cover
 * trimming and error messages for text, characters and codepoints, and numeric limits.
 */
#include "engine/operators/casts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "engine/operators/formatting.h"
#include "engine/time/calendar.h"
#include "engine/time/date_parts.h"
#include "engine/values/value.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// The source name a value is looked up under.
std::string source_of(const Value& v) { return type_of(v).display(); }

// A missing rule becomes an error, so the callers report a failed assertion with a message instead
// of dereferencing null.
Result<Value> cast(const Value& v, std::string_view target) {
    const CastRule* rule = resolve_cast(type_of(v), target);
    if (!rule) return ExpressionError("no rule for " + source_of(v) + "::" + std::string(target));
    Result<Value> out = rule->convert(v);
    if (out) {
        // The declared result type is checked only when the conversion succeeds.
        EXPECT_EQ(type_of(*out), rule->result) << source_of(v) << "::" << target;
    }
    return out;
}

std::string describe(const Value& v, std::string_view target) {
    return source_of(v) + " " + format_result(v) + " ::" + std::string(target);
}

void expect_cast(const Value& in, std::string_view target, const Value& expected) {
    Result<Value> out = cast(in, target);
    ASSERT_TRUE(out) << describe(in, target) << ": " << out.error().message;
    EXPECT_EQ(*out, expected) << describe(in, target) << " gave " << format_result(*out);
}

// Besides matching the message exactly, the error must carry no position.
void expect_cast_error(const Value& in, std::string_view target, const std::string& message) {
    Result<Value> out = cast(in, target);
    ASSERT_FALSE(out) << describe(in, target) << " gave " << format_result(*out);
    EXPECT_EQ(out.error().message, message) << describe(in, target);
    EXPECT_FALSE(out.error().position);
}

// The weekday target counts from 0 for Monday (Friday gives 4), unlike iso_weekday in the
// calendar. week is the ISO week number.
TEST(CastsTest, EveryRuleConvertsItsOrdinaryInput) {
    struct Case {
        Value in;
        const char* target;
        Value out;
    };
    const Value friday = date(2024, 3, 15);
    const Value moment = datetime(2024, 3, 15, 10, 30, 45, 500'000'000);
    const Case cases[] = {
        {friday, "year", Value(2024)},
        {friday, "month", Value(3)},
        {friday, "day", Value(15)},
        {friday, "monthname", str("March")},
        {friday, "dayname", str("Friday")},
        {friday, "weekday", Value(4)},
        {friday, "week", Value(11)},
        {moment, "year", Value(2024)},
        {moment, "month", Value(3)},
        {moment, "day", Value(15)},
        {moment, "hour", Value(10)},
        {moment, "minute", Value(30)},
        {moment, "second", Value(45)},
        {hms(23, 59, 7, 900'000'000), "hour", Value(23)},
        {hms(23, 59, 7, 900'000'000), "minute", Value(59)},
        {hms(23, 59, 7, 900'000'000), "second", Value(7)},
        {moment, "date", friday},
        {moment, "time", hms(10, 30, 45, 500'000'000)},
        {friday, "datetime", datetime(2024, 3, 15, 0, 0, 0)},
        {friday, "date", friday},
        {hms(8, 0, 1), "time", hms(8, 0, 1)},
        {moment, "datetime", moment},
        {dur(1, 2, 3), "duration", dur(1, 2, 3)},
        {dur(0, 0, 36 * 3600), "day", num("1.5")},
        {dur(0, 0, 90 * 60), "hour", num("1.5")},
        {dur(0, 1, 30), "minute", num("1440.5")},
        // Months have no fixed length and are left out.
        {dur(1, 1, 1), "second", num("86401")},
        {money("12.34"), "decimal", num("12.34")},
        {Value(5), "currency", money("5")},
        {num("1.005"), "currency", money("1.01")},
        {tons("3.5"), "decimal", num("3.5")},
        {Value(2), "tonnage", tons("2")},
        {num("1.0005"), "tonnage", tons("1.001")},
        {pct("0.08"), "decimal", num("0.08")},
        {Value(8), "percent", pct("0.08")},
        {num("12.5"), "percent", pct("0.125")},
        {Value(3), "decimal", num("3")},
        {num("-2.9"), "int", Value(-2)},
        {Value(7), "int", Value(7)},
        {num("7.25"), "decimal", num("7.25")},
        {Value(-1234), "text", str("-1,234")},
        {num("1.50"), "text", str("1.5")},
        {Value(true), "text", str("TRUE")},
        {friday, "text", str("2024-03-15")},
        {moment, "text", str("2024-03-15 10:30:45")},
        {hms(8, 30, 0), "text", str("08:30")},
        {dur(14, 3, 5400), "text", str("1y 2mo 3d 1h 30min")},
        {money("5"), "text", str("$5.00")},
        {tons("3.5"), "text", str("3.500 t")},
        {pct("0.08"), "text", str("8%")},
        {cplx("3", "4"), "text", str("3+4i")},
        {Value(Blank{}), "text", str("blank")},
        {Value(Char{U'é'}), "text", str("é")},
        {str(" as is "), "text", str(" as is ")},
        {str(" -0.5 "), "decimal", num("-0.5")},
        {str(" 42 "), "int", Value(42)},
        {str("TRUE"), "boolean", Value(true)},
        {str("2024-03-15"), "date", friday},
        {str("2024-03-15 10:30:00"), "datetime", datetime(2024, 3, 15, 10, 30, 0)},
        {str("10:30"), "time", hms(10, 30, 0)},
        {Value(Char{U'A'}), "int", Value(65)},
        {Value(65), "char", Value(Char{U'A'})},
        {str("€"), "char", Value(Char{U'€'})},
    };
    // Collects the (source type display name, target) pair of each case. Targets here are all
    // lower case, so one rule cannot be counted under two spellings.
    std::set<std::pair<std::string, std::string>> covered;
    for (const Case& c : cases) {
        expect_cast(c.in, c.target, c.out);
        covered.emplace(source_of(c.in), c.target);
    }
    // One ordinary case for every rule in the table, and no rule beyond them.
    EXPECT_EQ(CAST_RULES->size(), 63u);
    // A duplicate pair, or a rule without a case, leaves covered smaller than the table, so this
    // catches both gaps and repeats.
    EXPECT_EQ(covered.size(), CAST_RULES->size());
}

TEST(CastsTest, LookupIsByTypeNameAndTarget) {
    // Targets are matched whatever their ASCII case, so the source text can be used as written.
    ASSERT_NE(resolve_cast(types::date(), "YEAR"), nullptr);
    // Lookup by Type and lookup by type name return the same rule pointer.
    EXPECT_EQ(resolve_cast(types::date(), "YEAR"), resolve_cast("date", "year"));
    EXPECT_EQ(resolve_cast(types::date(), "year")->result, types::int_());
    EXPECT_EQ(resolve_cast("text", "monthname"), nullptr);

    // Each pair is near an existing rule: a related source that lacks the target, a misspelled
    // target, or a target with a trailing space, which is not trimmed.
    const std::pair<const char*, const char*> missing[] = {
        {"datetime", "weekday"}, {"datetime", "week"},   {"time", "day"},    {"text", "currency"},
        {"boolean", "int"},      {"int", "year"},        {"int", "boolean"}, {"complex", "decimal"},
        {"container", "text"},   {"array{int}", "text"}, {"date", "yea"},    {"date", "year "},
    };
    for (const auto& [source, target] : missing) {
        EXPECT_EQ(resolve_cast(source, target), nullptr) << source << "::" << target;
    }
    // An array type built with with_element has no text rule, just like the name "array{int}"
    // above.
    EXPECT_EQ(resolve_cast(Type::with_element("array", types::int_()), "text"), nullptr);
}

// These are year-end days whose ISO week belongs to the neighbouring year. A Friday on January 1
// falls in week 53, and a Monday on December 29 or 30 is already in week 1. The upper-case targets
// also exercise case-insensitive lookup.
TEST(CastsTest, DateComponentsAtYearBoundaries) {
    // Checked against Python's date.isocalendar(), weekday() and strftime("%A %B").
    struct Case {
        int y, m, d;
        std::int64_t week, weekday;
        const char* dayname;
        const char* monthname;
    } cases[] = {
        {2021, 1, 1, 53, 4, "Friday", "January"},   {2020, 12, 31, 53, 3, "Thursday", "December"},
        {2019, 12, 30, 1, 0, "Monday", "December"}, {2026, 1, 1, 1, 3, "Thursday", "January"},
        {2027, 1, 1, 53, 4, "Friday", "January"},   {2010, 1, 3, 53, 6, "Sunday", "January"},
        {2008, 12, 29, 1, 0, "Monday", "December"}, {2024, 12, 30, 1, 0, "Monday", "December"},
        {1, 1, 1, 1, 0, "Monday", "January"},       {9999, 12, 31, 52, 4, "Friday", "December"},
    };
    for (const Case& c : cases) {
        const Value d = date(c.y, c.m, c.d);
        expect_cast(d, "WEEK", Value(c.week));
        expect_cast(d, "WEEKDAY", Value(c.weekday));
        expect_cast(d, "DAYNAME", str(c.dayname));
        expect_cast(d, "MONTHNAME", str(c.monthname));
    }
}

TEST(CastsTest, IsoWeeksOverTheWholeCalendar) {
    // Sums over every day from 0001-01-01 to 9999-12-31, computed with Python's isocalendar().
    std::int64_t sum = 0, weighted = 0, in_week_53 = 0, n = 0;
    // Walks every representable date once; n ends at the number of days in the range.
    for (std::int32_t day = min_date().days; day <= max_date().days; ++day) {
        const std::int64_t week = iso_week(Date{day});
        ++n;
        sum += week;
        // The weight n % 7919 makes the total depend on where each week number falls, not just on
        // how often it occurs.
        weighted += week * (n % 7919);
        in_week_53 += week == 53;
    }
    EXPECT_EQ(n, 3652059);
    EXPECT_EQ(sum, 97108775);
    EXPECT_EQ(in_week_53, 12425);
    EXPECT_EQ(weighted, 384332139877);
}

TEST(CastsTest, TextIsReadAfterTrimming) {
    struct Case {
        const char* in;
        const char* target;
        Value out;
    };
    const Case cases[] = {
        {"12", "decimal", num("12")},
        {".5", "decimal", num("0.5")},
        {"+3.", "decimal", num("3")},
        {"\t-0.5\n", "decimal", num("-0.5")},
        {"\u00a012\u3000", "decimal", num("12")},  // no-break and ideographic spaces
        {"007.50", "decimal", num("7.5")},
        {"1.5e3", "decimal", num("1500")},
        {"2E-2", "decimal", num("0.02")},
        {"-1e+2", "decimal", num("-100")},
        // Value-preserving zeros beyond the 28 places a decimal holds.
        {"1.000000000000000000000000000000", "decimal", num("1")},
        {"+7", "int", Value(7)},
        {"-0", "int", Value(0)},
        {"007", "int", Value(7)},
        {"9223372036854775807", "int", Value(INT64_MAX)},
        {"-9223372036854775808", "int", Value(INT64_MIN)},
        {" false ", "boolean", Value(false)},
        {"tRuE", "boolean", Value(true)},
        {" 2024-3-5 ", "date", date(2024, 3, 5)},
        {"2024-02-29", "date", date(2024, 2, 29)},
        {"0001-01-01", "date", date(1, 1, 1)},
        {"2024-03-15T23:59:59", "datetime", datetime(2024, 3, 15, 23, 59, 59)},
        {"10:30:15", "time", hms(10, 30, 15)},
        {"7:05", "time", hms(7, 5, 0)},
        {"00:00", "time", hms(0, 0, 0)},
    };
    for (const Case& c : cases) expect_cast(str(c.in), c.target, c.out);

    // The written scale is kept.
    Result<Value> scaled = cast(str("1.50"), "decimal");
    ASSERT_TRUE(scaled);
    // num("1.50") compares equal to the result, so scale 2 is checked separately.
    EXPECT_EQ(scaled->as_decimal().scale(), 2u);
}

// The message quotes the input exactly as given, including its surrounding whitespace, followed by
// a phrase naming the target kind.
TEST(CastsTest, TextThatDoesNotParseNamesItselfUntrimmed) {
    struct Case {
        const char* in;
        const char* target;
        const char* what;
    };
    const Case cases[] = {
        {"", "decimal", "decimal number."},
        {"   ", "decimal", "decimal number."},
        {".", "decimal", "decimal number."},
        {"-", "decimal", "decimal number."},
        {"1.2.3", "decimal", "decimal number."},
        {"1,000", "decimal", "decimal number."},
        {"12abc", "decimal", "decimal number."},
        {"0x10", "decimal", "decimal number."},
        {"e5", "decimal", "decimal number."},
        {"1e", "decimal", "decimal number."},
        {"1e+", "decimal", "decimal number."},
        {"1e5e3", "decimal", "decimal number."},
        {"1e400", "decimal", "decimal number."},
        {"79228162514264337593543950336", "decimal", "decimal number."},    // 2^96
        {"0.00000000000000000000000000001", "decimal", "decimal number."},  // 29 places
        {"4.2", "int", "integer."},
        {" 4.2 ", "int", "integer."},
        {"", "int", "integer."},
        {"+", "int", "integer."},
        {"9223372036854775808", "int", "integer."},
        {"-9223372036854775809", "int", "integer."},
        {"1e3", "int", "integer."},
        {"1 000", "int", "integer."},
        {"\uff11\uff12", "int", "integer."},  // fullwidth digits
        {"yes", "boolean", "boolean (use 'true' or 'false')."},
        {"1", "boolean", "boolean (use 'true' or 'false')."},
        {"truee", "boolean", "boolean (use 'true' or 'false')."},
        {"2024-02-30", "date", "date."},
        {"2023-02-29", "date", "date."},
        {"2024-13-01", "date", "date."},
        {"0000-01-01", "date", "date."},
        {"24-03-15", "date", "date."},
        {"2024/03/15", "date", "date."},
        {"2024-03-015", "date", "date."},
        {"2024-03-15T00:00:00", "date", "date."},
        {"2024-03-15 10:30", "datetime", "datetime."},
        {"2024-03-15T24:00:00", "datetime", "datetime."},
        {"2024-03-15 10:30:00.5", "datetime", "datetime."},
        {"2024-03-15  10:30:00", "datetime", "datetime."},
        {"2024-03-15", "datetime", "datetime."},
        {"24:00", "time", "time."},
        {"10:60", "time", "time."},
        {"10:30:60", "time", "time."},
        {"10", "time", "time."},
        {"10:30:15.5", "time", "time."},
        {"", "time", "time."},
    };
    // For the empty text and decimal this builds "\"\" is not a valid decimal number."
    for (const Case& c : cases) {
        std::string message = "\"";
        message += c.in;
        message += "\" is not a valid ";
        message += c.what;
        expect_cast_error(str(c.in), c.target, message);
    }
    // The quoted text escapes what needs escaping.
    expect_cast_error(str("a\"b\n"), "int", "\"a\\\"b\\n\" is not a valid integer.");
}

// A char cast needs exactly one codepoint, which may take several bytes. An int converts to a
// char, and a char to an int, by codepoint value.
TEST(CastsTest, CharactersAndCodepoints) {
    expect_cast(str("é"), "char", Value(Char{U'é'}));
    expect_cast(str("👍"), "char", Value(Char{U'👍'}));
    expect_cast(str(" "), "char", Value(Char{U' '}));
    expect_cast(Value(0x10FFFF), "char", Value(Char{0x10FFFF}));
    expect_cast(Value(0), "char", Value(Char{0}));
    expect_cast(Value(Char{U'👍'}), "int", Value(0x1F44D));

    // Not trimmed, and counted in characters, not bytes.
    expect_cast_error(str("ab"), "char", "\"ab\" is not a single character (has 2).");
    expect_cast_error(str(""), "char", "\"\" is not a single character (has 0).");
    expect_cast_error(str(" a"), "char", "\" a\" is not a single character (has 2).");
    // A combining mark is a character of its own, and the message shows the text as written.
    expect_cast_error(str("e\u0301"), "char", "\"e\u0301\" is not a single character (has 2).");
    expect_cast_error(str("a\x01"), "char", "\"a\\u{1}\" is not a single character (has 2).");

    // Surrogates, values above 0x10FFFF and negatives are refused, with the integer written in
    // decimal in the message.
    for (std::int64_t code : {0xD800, 0xDFFF, 0x110000, -1}) {
        expect_cast_error(Value(code), "char",
                          std::to_string(code) + " is not a valid Unicode codepoint.");
    }
    // Only the low 32 bits of 2^32 + 65 would be 'A': the integer as a whole is refused.
    expect_cast_error(Value(std::int64_t(0x100000041)), "char",
                      "4294967361 is not a valid Unicode codepoint.");
}

TEST(CastsTest, NumbersAndQuantitiesAtTheirLimits) {
    // Decimal to int truncates toward zero, so a fraction beyond INT64_MAX still yields INT64_MAX.
    // The whole value 9223372036854775808 overflows, as does infinity.
    expect_cast(num("9223372036854775807.9"), "int", Value(INT64_MAX));
    expect_cast(num("-9223372036854775808.5"), "int", Value(INT64_MIN));
    expect_cast(num("-0.5"), "int", Value(0));
    expect_cast_error(num("9223372036854775808"), "int", "The result is too large to represent.");
    expect_cast_error(Value(Decimal::infinity()), "int", "The result is too large to represent.");

    // Infinite decimals fail for currency and tonnage, whereas the percent cast of infinity gives
    // a finite percent.
    expect_cast_error(Value(Decimal::infinity()), "currency", "currency can't be infinite.");
    expect_cast_error(Value(-Decimal::infinity()), "tonnage", "tonnage can't be infinite.");
    // INT64_MIN converts to currency whole, with no overflow from negation.
    expect_cast(Value(INT64_MIN), "currency", money("-9223372036854775808"));

    // Percentage points to a fraction, rounded half away from zero to six places.
    expect_cast(num("12.34565"), "percent", pct("0.123457"));
    expect_cast(num("-12.34565"), "percent", pct("-0.123457"));
    expect_cast(num("0.00005"), "percent", pct("0.000001"));
    // Just below the halfway point at the 28th place: no intermediate rounding lifts it.
    expect_cast(num("0.0000499999999999999999999999"), "percent", pct("0"));
    expect_cast(Value(Decimal::infinity()), "percent", pct("792281625142643375935439503.35"));
    // The input is divided by 100: INT64_MAX / 100 = 92233720368547758.07.
    expect_cast(Value(INT64_MAX), "percent", pct("92233720368547758.07"));

    // Days and seconds together need more than 64 bits; months never count.
    expect_cast(dur(1, 0, 0), "day", num("0"));
    expect_cast(dur(0, -1, 0), "hour", num("-24"));
    expect_cast(dur(0, 0, -90), "hour", num("-0.025"));
    // The 5 months drop out, and 2147483647 days * 86400 = 185542587100800 seconds. Added to
    // INT64_MAX this gives 9223557579441876607.
    expect_cast(dur(5, INT32_MAX, INT64_MAX), "second", num("9223557579441876607"));
}

// Each rule's convert is called directly with a value of another kind and must fail with the given
// message. The time rule's message reads "Expected date", and the currency rule's reads "Expected
// quantity".
TEST(CastsTest, ConversionsCheckTheKindOfTheirInput) {
    struct Case {
        const char* source;
        const char* target;
        Value wrong;
        const char* message;
    } cases[] = {
        {"text", "int", Value(1), "Expected text"},
        {"date", "year", Value(1), "Expected date"},
        {"time", "hour", str("10:00"), "Expected date"},
        {"duration", "day", Value(1), "Expected duration"},
        {"currency", "decimal", Value(1), "Expected quantity"},
        {"int", "currency", num("1"), "Expected integer"},
        {"decimal", "int", Value(1), "Expected decimal"},
        {"percent", "decimal", money("1"), "Expected percent"},
    };
    for (const Case& c : cases) {
        const CastRule* rule = resolve_cast(c.source, c.target);
        ASSERT_NE(rule, nullptr);
        // Calling convert bypasses resolve_cast, so only the rule's own input check can reject the
        // value.
        Result<Value> out = rule->convert(c.wrong);
        ASSERT_FALSE(out) << c.source << "::" << c.target;
        EXPECT_EQ(out.error().message, c.message);
    }
}

}  // namespace
}  // namespace sumra
