#include <gtest/gtest.h>

#include "engine/formatting.h"

namespace sumra {
namespace {

Decimal dec(const char* text) { return *Decimal::parse_rounding(text); }

TEST(FormattingTest, ThousandsSeparators) {
    EXPECT_EQ(add_thousands_separators("1234567"), "1,234,567");
    EXPECT_EQ(add_thousands_separators("-1234.5678"), "-1,234.5678");
    EXPECT_EQ(add_thousands_separators("999"), "999");
    EXPECT_EQ(add_thousands_separators("-100"), "-100");
    EXPECT_EQ(add_thousands_separators("1000.0001"), "1,000.0001");
    EXPECT_EQ(add_thousands_separators("-9223372036854775808"), "-9,223,372,036,854,775,808");
}

TEST(FormattingTest, Decimals) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"1.50", "1.5"},      {"1234.000", "1,234"},  {"0.00", "0"},
        {"-0.10", "-0.1"},    {"1000000", "1,000,000"}, {"100.00", "100"},
        {"1234567.891", "1,234,567.891"}, {"-0.000", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_decimal(dec(c.in)), c.out) << c.in;
    EXPECT_EQ(format_decimal(Decimal::infinity()), "∞");
    EXPECT_EQ(format_decimal(-Decimal::infinity()), "-∞");
}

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
    EXPECT_EQ(format_quantity(huge), "79,228,162,514,264,337,593,543,950,400%");
    Quantity huge_negative = *Quantity::make(dec("-792281625142643375935439504.5"), Unit::Percent);
    EXPECT_EQ(format_quantity(huge_negative), "-79,228,162,514,264,337,593,543,950,450%");
}

TEST(FormattingTest, ComplexNumbers) {
    EXPECT_EQ(format_complex(dec("3"), dec("4")), "3+4i");
    EXPECT_EQ(format_complex(dec("3"), dec("-4.5")), "3-4.5i");
    EXPECT_EQ(format_complex(dec("-1.5"), dec("1")), "-1.5+1i");
    EXPECT_EQ(format_complex(dec("0"), dec("2")), "2i");
    EXPECT_EQ(format_complex(dec("0"), dec("-1")), "-1i");
    EXPECT_EQ(format_complex(dec("1.50"), dec("0.0")), "1.5");
    EXPECT_EQ(format_complex(dec("0"), dec("0")), "0");
}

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
    for (const Case& c : cases) EXPECT_EQ(format_duration(c.d), c.out);
}

}  // namespace
}  // namespace sumra
