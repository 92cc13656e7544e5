/*
 * Checks the canonical texts the engine gives values: grouped integers, decimals with trailing
 * zeros dropped, quantities with their unit signs, complex numbers, durations, and format_result
 * over scalars, collections, tables and matrices. Each case states the whole expected text, so a
 * change in spacing, sign placement or rounding fails here. Tables and matrices are compared as
 * complete multi-line texts, and two local helpers split such a text into lines and count its
 * UTF-8 characters so padding can be measured apart from byte widths. The last test holds column
 * padding to a 65,535 limit.
 */
#include "engine/operators/formatting.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/time/calendar.h"
#include "engine/values/value.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// Only the integer part is grouped: "-1234.5678" keeps its fraction untouched and the sign stays
// ahead of the first group. The INT64_MIN text shows grouping works on a digit string whose
// magnitude has no positive int64.
TEST(FormattingTest, ThousandsSeparators) {
    EXPECT_EQ(add_thousands_separators("1234567"), "1,234,567");
    EXPECT_EQ(add_thousands_separators("-1234.5678"), "-1,234.5678");
    EXPECT_EQ(add_thousands_separators("999"), "999");
    EXPECT_EQ(add_thousands_separators("-100"), "-100");
    EXPECT_EQ(add_thousands_separators("1000.0001"), "1,000.0001");
    EXPECT_EQ(add_thousands_separators("-9223372036854775808"), "-9,223,372,036,854,775,808");
}

// Trailing fraction zeros go after grouping, so "1234.000" becomes "1,234", and a zero never keeps
// a sign: "-0.000" prints as "0".
TEST(FormattingTest, Decimals) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"1.50", "1.5"},
        {"1234.000", "1,234"},
        {"0.00", "0"},
        {"-0.10", "-0.1"},
        {"1000000", "1,000,000"},
        {"100.00", "100"},
        {"1234567.891", "1,234,567.891"},
        {"-0.000", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_decimal(dec(c.in)), c.out) << c.in;
    EXPECT_EQ(format_decimal(Decimal::infinity()), "∞");
    EXPECT_EQ(format_decimal(-Decimal::infinity()), "-∞");
}

// Currency puts the sign before the symbol and always shows two decimals, tonnage shows three with
// " t", and percent shows the hundredfold with zeros trimmed: 0.125 gives 12.5% and 1234.56 gives
// 123,456%.
TEST(FormattingTest, Quantities) {
    struct Case {
        const char* amount;
        Unit unit;
        const char* out;
    } cases[] = {
        {"1234.5", Unit::Currency, "$1,234.50"}, {"-3", Unit::Currency, "-$3.00"},
        {"-0.5", Unit::Currency, "-$0.50"},      {"0", Unit::Currency, "$0.00"},
        {"3.5", Unit::Tonnage, "3.500 t"},       {"-1234.5", Unit::Tonnage, "-1,234.500 t"},
        {"0.08", Unit::Percent, "8%"},           {"0.125", Unit::Percent, "12.5%"},
        {"-0.005", Unit::Percent, "-0.5%"},      {"1", Unit::Percent, "100%"},
        {"1234.56", Unit::Percent, "123,456%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_quantity(*Quantity::make(dec(c.amount), c.unit)), c.out) << c.amount;
    }
    // The amount sits far above what a hundredfold can hold: the text still comes out whole.
    Quantity huge = *Quantity::make(dec("792281625142643375935439504"), Unit::Percent);
    // The expected text is the amount's digits moved two places, larger than the
    // 79228162514264337593543950335 that Decimal::infinity formats as, so the percent scaling here
    // must not go through a Decimal multiply.
    EXPECT_EQ(format_quantity(huge), "79,228,162,514,264,337,593,543,950,400%");
    // The half moves into the integer part: ...504.5 becomes ...50,450%, with the sign kept in
    // front.
    Quantity huge_negative = *Quantity::make(dec("-792281625142643375935439504.5"), Unit::Percent);
    EXPECT_EQ(format_quantity(huge_negative), "-79,228,162,514,264,337,593,543,950,450%");
}

// A zero real part is left out, a zero imaginary part drops the whole "+0i", and both zero gives
// "0". A negative imaginary part supplies its own "-" in place of "+", and a unit imaginary still
// prints "1i".
TEST(FormattingTest, ComplexNumbers) {
    EXPECT_EQ(format_complex(dec("3"), dec("4")), "3+4i");
    EXPECT_EQ(format_complex(dec("3"), dec("-4.5")), "3-4.5i");
    EXPECT_EQ(format_complex(dec("-1.5"), dec("1")), "-1.5+1i");
    EXPECT_EQ(format_complex(dec("0"), dec("2")), "2i");
    EXPECT_EQ(format_complex(dec("0"), dec("-1")), "-1i");
    EXPECT_EQ(format_complex(dec("1.50"), dec("0.0")), "1.5");
    EXPECT_EQ(format_complex(dec("0"), dec("0")), "0");
}

// Cases are {months, days, seconds}: 14 months splits into 1y 2mo and 5400 s into 1h 30min. Each
// part keeps its own sign, so {-25, -1, 3661} gives -2y -1mo -1d 1h 1min 1s; zero parts are left
// out, and an all-zero duration prints "0s".
TEST(FormattingTest, Durations) {
    struct Case {
        Duration d;
        const char* out;
    } cases[] = {
        {{14, 3, 5400}, "1y 2mo 3d 1h 30min"},
        {{0, 0, -90}, "-1min -30s"},
        {{0, 14, 0}, "14d"},
        {{0, 0, 0}, "0s"},
        {{-1, 0, 0}, "-1mo"},
        {{12, 0, 0}, "1y"},
        {{-25, -1, 3661}, "-2y -1mo -1d 1h 1min 1s"},
        {{0, 0, INT64_MIN}, "-2562047788015215h -30min -8s"},
    };
    // The INT64_MIN case shows the seconds split into hours, minutes and seconds without negating
    // the total.
    for (const Case& c : cases) EXPECT_EQ(format_duration(c.d), c.out);
}

// Splits a text at "\n".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // nl is found in the condition, and start moves one past each newline before the next search.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "Größe", 7 bytes, counts
// as 5.
std::size_t characters(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(FormatResultTest, ScalarsAndDates) {
    const Date jan31 = *date_from_civil(2026, 1, 31);
    struct Case {
        Value value;
        const char* out;
    } cases[] = {
        {Value(-1234), "-1,234"},
        {Value(INT64_MIN), "-9,223,372,036,854,775,808"},
        {Value(dec("1234567.891")), "1,234,567.891"},
        {Value(dec("100.00")), "100"},
        {Value(Decimal::infinity()), "∞"},
        {Value(true), "TRUE"},
        {Value(false), "FALSE"},
        {Value::text("plain \"text\""), "plain \"text\""},
        {Value(jan31), "2026-01-31"},
        {Value(*date_from_civil(1, 2, 3)), "0001-02-03"},
        {Value(DateTime{jan31, TimeOfDay{}}), "2026-01-31 00:00:00"},
        {Value(DateTime{jan31, *time_from_hms(8, 5, 9, 999'999'999)}), "2026-01-31 08:05:09"},
        {Value(*time_from_hms(8, 30, 0)), "08:30"},
        {Value(*time_from_hms(8, 30, 15)), "08:30:15"},
        {Value(*time_from_hms(8, 30, 0, 500'000'000)), "08:30"},
        {Value(*time_from_hms(23, 59, 59)), "23:59:59"},
        {Value(Duration{-1, 0, 0}), "-1mo"},
        {Value(*Quantity::make(dec("-0.5"), Unit::Currency)), "-$0.50"},
        {Value(*Quantity::make(dec("1"), Unit::Percent)), "100%"},
        {Value::complex(dec("3"), dec("-4.5")), "3-4.5i"},
        {Value(Blank{}), "blank"},
        {Value(Char{U'ß'}), "ß"},
        {Value(*ContainerNumber::make("ABC", "U", "123456", 0)), "ABCU1234560"},
        {Value(Type::with_element("array", types::int_())), "array{int}"},
        {Value(Type::function({types::int_()}, types::int_())), "(int) -> int"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_result(c.value), c.out);
}

TEST(FormatResultTest, CollectionsAndDeclaredValues) {
    const Value decimals = make_value(
        *Array::make({Value(dec("1")), Value(dec("2.5")), Value(dec("3.0"))}, types::decimal()));
    const Value words =
        make_value(*Array::make({Value::text("a"), Value::text("b")}, types::text()));
    const Value nested = make_value(*Array::make({int_array({1, 2}), int_array({3})},
                                                 Type::with_element("array", types::int_())));
    const Value money =
        make_value(*Array::make({Value(*Quantity::make(dec("1"), Unit::Currency)),
                                 Value(*Quantity::make(dec("2.5"), Unit::Currency))},
                                types::currency()));

    // A sequence with no end prints its upper bound as ∞; the transform count takes "transform"
    // for one and "transforms" otherwise.
    LazySequence endless;
    endless.start = 1;
    endless.element_type = types::int_();
    LazySequence bounded;
    bounded.start = -5;
    bounded.end = 10;
    bounded.element_type = types::int_();
    bounded.transforms.push_back(LazyTransform{});
    // twice starts as a copy of bounded and gets one more transform, while bounded keeps its one;
    // the case texts confirm the two are independent.
    LazySequence twice = bounded;
    twice.transforms.push_back(LazyTransform{});

    struct Case {
        Value value;
        const char* out;
    } cases[] = {
        {decimals, "[1, 2.5, 3]"},
        {words, "[a, b]"},
        {nested, "[[1, 2], [3]]"},
        {money, "[$1.00, $2.50]"},
        {int_array({}), "[]"},
        {make_value(*Column::make("qty", {Value(1), Value(2), Value(3)}, types::int_())),
         "qty: [1, 2, 3]"},
        {make_value(*Column::make("c", {}, types::int_())), "c: []"},
        {make_value(StructValue::make("Point", {{"x", Value(1)}, {"y", Value(dec("2.5"))}})),
         "Point { x: 1, y: 2.5 }"},
        {make_value(StructValue::make("Empty", {})), "Empty {  }"},
        {make_value(EnumValue{"Color", "Red", 0}), "Color::Red"},
        {make_value(FunctionValue{Type::function({types::int_()}, types::int_()), nullptr}),
         "<closure (int) -> int>"},
        {make_value(FunctionValue{Type::function({}, types::decimal()), nullptr}),
         "<closure () -> decimal>"},
        {make_value(endless), "<lazy 1..∞, 0 pending transforms>"},
        {make_value(bounded), "<lazy -5..10, 1 pending transform>"},
        {make_value(twice), "<lazy -5..10, 2 pending transforms>"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_result(c.value), c.out);
}

// A table with no columns has its own text, while columns with no rows still print header and
// rule. Each cell is left-aligned and padded to its column's width, the last column too, so "bolt
// | 12 " ends in a space.
TEST(FormatResultTest, Tables) {
    EXPECT_EQ(format_result(make_value(table({}, {}))), "(empty table)");
    EXPECT_EQ(format_result(make_value(
                  table({{"item", types::text()}, {"qty", types::int_()}},
                        {{Value::text("bolt"), Value::text("nut")}, {Value(12), Value(7)}}))),
              "item | qty\n-----+----\nbolt | 12 \nnut  | 7  ");
    EXPECT_EQ(
        format_result(make_value(table({{"a", types::int_()}, {"bb", types::int_()}}, {{}, {}}))),
        "a | bb\n--+---");
    // Cells use their canonical texts, and one wide cell widens its whole column.
    EXPECT_EQ(
        format_result(make_value(table({{"price", types::currency()}},
                                       {{Value(*Quantity::make(dec("1234.5"), Unit::Currency))}}))),
        "price    \n---------\n$1,234.50");

    // Widths are byte lengths, padding counts characters: "Größe" is 7 bytes, 5 characters.
    const std::string text = format_result(
        make_value(table({{"name", types::text()}, {"n", types::int_()}},
                         {{Value::text("Größe"), Value::text("ab")}, {Value(1), Value(22)}})));
    // The name column is 7 wide, from the byte length of "Größe", but padding counts characters:
    // "Größe" gets two spaces, "name" three, and each line is 7 + 3 + 2 = 12 characters.
    EXPECT_EQ(text, "name    | n \n--------+---\nGröße   | 1 \nab      | 22");
    for (const std::string& line : lines_of(text)) EXPECT_EQ(characters(line), 12u) << line;
}

TEST(FormatResultTest, Matrices) {
    auto matrix = [](Type element, std::vector<std::vector<Value>> rows) {
        return make_value(*Matrix::make(std::move(element), std::move(rows)));
    };
    // Matrix cells are right-aligned, with columns two spaces apart. Column widths come from "300"
    // and "20", and the element type follows on its own line.
    EXPECT_EQ(format_result(matrix(types::int_(), {{Value(1), Value(20)}, {Value(300), Value(4)}})),
              "[  1  20\n300   4]\nint");
    EXPECT_EQ(format_result(matrix(types::int_(), {{Value(1), Value(2)}})), "[1  2]\nint");
    EXPECT_EQ(format_result(matrix(types::decimal(), {})), "[]\ndecimal");
    EXPECT_EQ(
        format_result(matrix(types::decimal(), {{Value(dec("-1.50"))}, {Value(dec("1000"))}})),
        "[ -1.5\n1,000]\ndecimal");
    // Left padding by characters up to the byte width of the column.
    EXPECT_EQ(format_result(matrix(types::text(), {{Value::text("é"), Value::text("abc")},
                                                   {Value::text("xy"), Value::text("z")}})),
              "[ é  abc\nxy    z]\ntext");
}

// Column widths stop at 65,535: the header "c" is padded only that far and the rule has 65,535
// dashes, yet the 70,000-byte cell itself is written whole rather than cut.
TEST(FormatResultTest, OverlongColumnsArePaddedOnlyUpToALimit) {
    const std::string wide(70000, 'w');
    const std::string text = format_result(
        make_value(table({{"c", types::text()}, {"d", types::int_()}},
                         {{Value::text(wide), Value::text("x")}, {Value(1), Value(2)}})));
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "c" + std::string(65534, ' ') + " | d");
    EXPECT_EQ(lines[1], std::string(65535, '-') + "-+-" + "-");
    EXPECT_EQ(lines[2], wide + " | 1");
    EXPECT_EQ(lines[3], "x" + std::string(65534, ' ') + " | 2");

    const std::string m = format_result(
        make_value(*Matrix::make(types::text(), {{Value::text(wide)}, {Value::text("x")}})));
    // Matrices keep the same limit: "x" is right-aligned with 65,534 spaces, and the wide cell is
    // again kept whole.
    EXPECT_EQ(m, "[" + wide + "\n" + std::string(65534, ' ') + "x]\ntext");
}

}  // namespace
}  // namespace sumra
