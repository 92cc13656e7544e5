// Expected values in these tables were worked out independently with a 90-digit decimal
// calculator, following the scale and rounding rules of each operation.
#include "engine/values/decimal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sumra {
namespace {

// This is 2^96 - 1, the largest coefficient. At scale 0 it is also the largest value and what
// infinity() prints as.
constexpr const char* kMax = "79228162514264337593543950335";
constexpr const char* kNegMax = "-79228162514264337593543950335";
// One unit in the 28th place, the smallest nonzero magnitude.
constexpr const char* kTiny = "0.0000000000000000000000000001";
// Zero at the maximum scale, which is how results that round away below the 28th place print.
constexpr const char* kZero28 = "0.0000000000000000000000000000";

// Parses a test literal exactly. A bad literal fails the test and yields zero, so the rest of the
// case still runs.
Decimal dec(std::string_view text) {
    auto r = Decimal::parse_exact(text);
    EXPECT_TRUE(r.ok()) << "bad test literal " << text;
    return r.ok() ? *r : Decimal();
}

// Renders either the value or its error message, so one table string can hold both.
std::string show(const Result<Decimal>& r) {
    return r.ok() ? r->to_string() : "error: " + r.error().message;
}

// For conversions that give no error text, an absent result prints as none.
std::string show(const std::optional<Decimal>& r) { return r ? r->to_string() : "none"; }

// Whether the representation obeys the type's invariants.
void expect_canonical(const Decimal& d) {
    // The coefficient must stay within 96 bits and the scale at most 28.
    EXPECT_LE(d.coefficient(), Decimal::MAX_COEFFICIENT);
    EXPECT_LE(d.scale(), Decimal::MAX_SCALE);
    // Zero is never negative at any scale, so equal zeros print and compare alike.
    if (d.is_zero()) {
        EXPECT_FALSE(d.is_negative());
    }
}

// from_parts rejects a coefficient past 2^96 - 1 and a scale past 28. Both it and the unchecked
// form clear the sign of a zero, so negative zero at scale 5 prints as 0.00000. infinity() is the
// largest coefficient at scale 0 only; the same coefficient at scale 1 is an ordinary value.
TEST(DecimalParts, ConstructionChecksRangesAndNeverMakesNegativeZero) {
    EXPECT_FALSE(Decimal::from_parts(Decimal::MAX_COEFFICIENT + 1, 0, false));
    EXPECT_FALSE(Decimal::from_parts(1, 29, false));
    const auto zero = Decimal::from_parts(0, 5, true);
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->is_negative());
    EXPECT_EQ(zero->to_string(), "0.00000");
    EXPECT_FALSE((-Decimal()).is_negative());
    EXPECT_FALSE(Decimal::from_parts_unchecked(0, 3, true).is_negative());

    // The most negative int64 converts exactly, because its magnitude, 2^63, fits the coefficient.
    EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::min()).to_string(),
              "-9223372036854775808");
    EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::max()).to_string(), "9223372036854775807");

    EXPECT_EQ(Decimal::infinity().to_string(), kMax);
    EXPECT_TRUE(Decimal::infinity().is_infinite());
    EXPECT_TRUE((-Decimal::infinity()).is_infinite());
    EXPECT_FALSE(Decimal::from_parts_unchecked(Decimal::MAX_COEFFICIENT, 1, false).is_infinite());
    EXPECT_EQ((-dec("-1.50")).to_string(), "1.50");
    EXPECT_EQ(dec("-2.5").abs().to_string(), "2.5");
}

TEST(DecimalText, PlainOutputKeepsTheScale) {
    struct Case {
        u128 coefficient;
        std::uint32_t scale;
        bool negative;
        const char* text;
    } cases[] = {
        {150, 2, false, "1.50"},
        {5, 1, false, "0.5"},
        {5, 3, true, "-0.005"},
        {0, 0, false, "0"},
        {0, 3, false, "0.000"},
        {Decimal::MAX_COEFFICIENT, 0, false, kMax},
        {Decimal::MAX_COEFFICIENT, 28, true, "-7.9228162514264337593543950335"},
        {1, 28, false, kTiny},
        {u128(1) << 64, 0, false, "18446744073709551616"},
        {u128(10'000'000'000'000'000'000ull), 19, false, "1.0000000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decimal::from_parts_unchecked(c.coefficient, c.scale, c.negative).to_string(),
                  c.text);
    }
}

// With a precision, digits past it are cut toward zero, so -1.239 becomes -1.23. Missing places
// are padded with zeros, and precision 0 drops the point.
TEST(DecimalText, PrecisionCutsWithoutRoundingAndPads) {
    struct Case {
        const char* value;
        std::uint32_t precision;
        const char* text;
    } cases[] = {
        {"2.999", 2, "2.99"}, {"1.5", 3, "1.500"}, {"-1.239", 2, "-1.23"},
        {"7", 2, "7.00"},     {"2.5", 0, "2"},     {kMax, 1, "79228162514264337593543950335.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(dec(c.value).to_string(c.precision), c.text) << c.value;
}

// parse_rounding keeps at most 28 places, and only as many as fit in 96 bits.
// 12345678901234567890.123456789012345 has 20 whole digits, so 9 places fill the 29 digits that
// fit and the rest is dropped. Too many whole digits give none. So does anything other than an
// optional sign, digits and one point, including spaces and exponents.
TEST(DecimalParse, RoundingConversion) {
    struct Case {
        const char* text;
        const char* result;  // "none" when the conversion fails
    } cases[] = {
        {"1.5", "1.5"},
        {"+1.5", "1.5"},
        {"-0.0", "0.0"},
        {"1.", "1"},
        {".5", "0.5"},
        {"007.50", "7.50"},
        // The first dropped digit alone decides: 5 rounds up even with nothing after it.
        {"0.00000000000000000000000000025", "0.0000000000000000000000000003"},
        {"0.00000000000000000000000000024999", "0.0000000000000000000000000002"},
        {"0.123456789012345678901234567890123", "0.1234567890123456789012345679"},
        {"12345678901234567890.123456789012345", "12345678901234567890.123456789"},
        {kMax, kMax},
        {"79228162514264337593543950336", "none"},
        {"99999999999999999999999999999.9", "none"},
        // Rounding up the largest coefficient moves to one place fewer.
        {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
        {"79228162514264337593543950335.5", kMax},
        {"", "none"},
        {"-", "none"},
        {".", "none"},
        {"1.2.3", "none"},
        {"1e5", "none"},
        {" 1", "none"},
        {"1 ", "none"},
        {"--1", "none"},
        {"0x10", "none"},
    };
    // When rounding up the last fitting place would pass 2^96 - 1, one place fewer is kept, as
    // with 7.92281625142643375935439503355. At scale 0 there is no place to give up, and
    // 79228162514264337593543950335.5 is expected to stay at kMax.
    for (const Case& c : cases) {
        EXPECT_EQ(show(Decimal::parse_rounding(c.text)), c.result) << '"' << c.text << '"';
    }
}

// parse_scientific requires an exponent, so plain 1.5 gives none. The scale is the mantissa's
// places minus the exponent, floored at 0: 1.50E1 is 15.0, and 123.456e-2 has 3 + 2 = 5 places.
// Places past 28 are rounded by the first dropped digit. Exponents far beyond any machine integer
// still give an answer: zero stays 0, a huge negative exponent gives kZero28, and a huge positive
// one gives none.
TEST(DecimalParse, ScientificConversion) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"1.5e3", "1500"},
        {"1.50E1", "15.0"},
        {"-2.5e-1", "-0.25"},
        {"+1e+2", "100"},
        {"1.e2", "100"},
        {".5e1", "5"},
        {"123.456e-2", "1.23456"},
        {"1e28", "10000000000000000000000000000"},
        {"7.9228162514264337593543950335e28", kMax},
        {"7.9228162514264337593543950336e28", "none"},
        {"1e40", "none"},
        {"1e-30", kZero28},
        {"5e-29", kTiny},
        {"5e-30", kZero28},  // the 29th place, a 0, is the first dropped digit
        {"0e999999999999999999999999", "0"},
        {"1e-999999999999999999999999", kZero28},
        {"1e99999999999999999999999", "none"},
        {"1e", "none"},
        {"1e+", "none"},
        {"e5", "none"},
        {"1.5", "none"},
        {"1e5.0", "none"},
        {"1ee5", "none"},
        {"1e5x", "none"},
        {"", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(Decimal::parse_scientific(c.text)), c.result) << '"' << c.text << '"';
    }
}

// parse_exact refuses to lose anything. Too many whole digits is an overflow error. A nonzero
// digit that does not fit is a precision error, as with 9.2345678901234567890123456789, whose 29
// digits exceed 2^96 - 1 at scale 28. Zeros beyond 28 places are simply dropped. An exponent
// counts as an unknown character.
TEST(DecimalParse, ExactParseAcceptsOnlyWhatFits) {
    struct Case {
        const char* text;
        const char* result;  // the value, or the error message
    } cases[] = {
        {"1.50", "1.50"},
        {"-0", "0"},
        {"+3", "3"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1.2345678901234567890123456789", "1.2345678901234567890123456789"},
        // Zeros beyond 28 places lose nothing.
        {"1.000000000000000000000000000000", "1.0000000000000000000000000000"},
        {"", "error: Invalid decimal: empty"},
        {"-", "error: Invalid decimal: no digits found"},
        {"+", "error: Invalid decimal: no digits found"},
        {".", "error: Invalid decimal: no digits found"},
        {"-.", "error: Invalid decimal: no digits found"},
        {"1.2.3", "error: Invalid decimal: two decimal points"},
        {"abc", "error: Invalid decimal: unknown character"},
        {"1E+2", "error: Invalid decimal: unknown character"},
        {"NaN", "error: Invalid decimal: unknown character"},
        {"Infinity", "error: Invalid decimal: unknown character"},
        {" 1", "error: Invalid decimal: unknown character"},
        {"+-1", "error: Invalid decimal: unknown character"},
        {"79228162514264337593543950336", "error: Invalid decimal: overflow from too many digits"},
        {"123456789012345678901234567890.5",
         "error: Invalid decimal: overflow from too many digits"},
        {"0.00000000000000000000000000001",
         "error: Number has a high precision that can not be represented."},
        {"9.2345678901234567890123456789",
         "error: Number has a high precision that can not be represented."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(Decimal::parse_exact(c.text)), c.result) << '"' << c.text << '"';
    }
}

// These inputs run to two million digits. Leading zeros and all-zero fractions parse to plain
// values, and threes repeated past the 28th place round at the first dropped digit. An exponent
// written with two million zeros before its 5 still reads as 5, and an exponent of a billion gives
// none.
TEST(DecimalParse, VeryLongInputsAreReadInOnePass) {
    const std::string thirds = std::string("0.").append(2'000'000, '3');
    EXPECT_EQ(show(Decimal::parse_rounding(thirds)), "0.3333333333333333333333333333");
    EXPECT_EQ(show(Decimal::parse_exact(std::string("0.").append(2'000'000, '0'))), kZero28);
    EXPECT_EQ(show(Decimal::parse_exact(std::string(2'000'000, '0') + "12")), "12");
    EXPECT_EQ(show(Decimal::parse_exact(std::string("1").append(2'000'000, '0'))),
              "error: Invalid decimal: overflow from too many digits");
    EXPECT_EQ(show(Decimal::parse_scientific(
                  std::string("1").append(2'000'000, '0').append("e-2000000"))),
              "1.0000000000000000000000000000");
    EXPECT_EQ(show(Decimal::parse_scientific(std::string("1e").append(2'000'000, '0').append("5"))),
              "100000");
    EXPECT_EQ(show(Decimal::parse_scientific(thirds + "e1000000000")), "none");
}

// from_double takes the shortest digits that read back as the same double, then rounds half to
// even at 28 places. So 2.5e-28 goes to the even 2 units and 3.5e-28 to 4. Negative zero becomes
// plain 0. NaN, both infinities, and values past 2^96 - 1 give none.
TEST(DecimalFromDouble, ShortestDigitsRoundedHalfEvenAt28Places) {
    struct Case {
        double value;
        const char* result;
    } cases[] = {
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {761111.0, "761111"},
        {0.0, "0"},
        {-0.0, "0"},
        {1e-30, kZero28},
        {5e-324, kZero28},
        {2.5e-28, "0.0000000000000000000000000002"},
        {3.5e-28, "0.0000000000000000000000000004"},
        {1e28, "10000000000000000000000000000"},
        {7.922816251426433e28, "79228162514264330000000000000"},
        {7.922816251426434e28, "none"},
        {1e300, "none"},
        {std::numeric_limits<double>::quiet_NaN(), "none"},
        {std::numeric_limits<double>::infinity(), "none"},
        {-std::numeric_limits<double>::infinity(), "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(Decimal::from_double(c.value)), c.result) << c.value;
}

// compare orders by value, so 1.5 equals 1.50 and zero equals negative zero. Each pair is also
// checked reversed, and through == and <, which must agree with compare.
TEST(DecimalCompare, ByValueWhateverTheScale) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.5", "1.50", 0},
        {"0.000", "-0", 0},
        {"-1", "1", -1},
        {"-2", "-10", 1},
        {"1.0000000000000000000000000001", "1", 1},
        {kTiny, "0", 1},
        {"-0.0000000000000000000000000001", "0", -1},
        {kMax, "7.9228162514264337593543950335", 1},
        {kNegMax, "-7.9228162514264337593543950335", -1},
        {kMax, kNegMax, 1},
        {"18446744073709551616", "18446744073709551615.999999999", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const Decimal a = dec(c.a), b = dec(c.b);
        EXPECT_EQ(a.compare(b), c.expected);
        EXPECT_EQ(b.compare(a), -c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a < b, c.expected < 0);
    }
}

// Equal values hash alike even when they differ in trailing zeros or in the sign of a zero, so
// they behave as one key. The inequality rows check that the hash tells apart the same coefficient
// with a different sign or scale.
TEST(DecimalCompare, EqualValuesHashAlike) {
    EXPECT_EQ(dec("1.5").hash(), dec("1.500000").hash());
    EXPECT_EQ(dec("100").hash(), dec("100.00").hash());
    EXPECT_EQ(dec("0").hash(), dec("-0.000").hash());
    EXPECT_EQ(dec("1").hash(), dec("1.0000000000000000000000000000").hash());
    EXPECT_NE(dec("1.5").hash(), dec("-1.5").hash());
    EXPECT_NE(dec("1.5").hash(), dec("15").hash());
    EXPECT_NE(dec("18446744073709551616").hash(), dec("0").hash());
}

// Shared by the multiply, divide, remainder and power tables.
struct BinaryCase {
    const char* a;
    const char* b;
    const char* result;  // the value, or "error: " and the message
};

// Sums and differences keep the larger scale: 1.10 + 2.205 = 3.305 and -2.50 + 2.5 = 0.00. When
// the exact result needs more than 96 bits, places are dropped with half-to-even rounding. kMax -
// 0.5 is ...334.5 and rounds to the even ...334. kMax + 0.5 would round to the even ...336, past
// the maximum, so it overflows.
TEST(DecimalArithmetic, AddAndSubtract) {
    struct Case {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
    } cases[] = {
        {"0.1", "0.2", "0.3", "-0.1"},
        {"1.10", "2.205", "3.305", "-1.105"},
        {"1.5", "1.5", "3.0", "0.0"},
        {"-2.50", "2.5", "0.00", "-5.00"},
        {"-1.25", "0.5", "-0.75", "-1.75"},
        {"1", kTiny, "1.0000000000000000000000000001", "0.9999999999999999999999999999"},
        // Beyond 96 bits the scale drops, rounding half to even.
        {"10", kTiny, "10.000000000000000000000000000", "10.000000000000000000000000000"},
        {kMax, "0.4", kMax, kMax},
        {"79228162514264337593543950334", "0.5", "79228162514264337593543950334",
         "79228162514264337593543950334"},
        {kMax, kTiny, kMax, kMax},
        {kMax, "1", "error: Addition overflowed", "79228162514264337593543950334"},
        {kNegMax, "1", "-79228162514264337593543950334", "error: Subtraction overflowed"},
        {kMax, "0.5", "error: Addition overflowed", "79228162514264337593543950334"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        EXPECT_EQ(show(dec(c.a).add(dec(c.b))), c.sum);
        EXPECT_EQ(show(dec(c.a).sub(dec(c.b))), c.difference);
    }
}

// A product's scale is the sum of the scales, as 0.1 × 0.1 = 0.01. Past 28 places it rounds half
// to even, so 15 and 25 units of the 29th place both become 2 units of the 28th. kMax × 0.5 is
// ...167.5 and rounds to the even ...168. 2^48 × 2^48 is 2^96 and overflows.
TEST(DecimalArithmetic, Multiply) {
    const BinaryCase cases[] = {
        {"0.1", "0.1", "0.01"},
        {"1.5", "-2", "-3.0"},
        {"-0.5", "0", "0.0"},
        {"0.00000000000001", "0.00000000000001", kTiny},
        // More than 28 places: rounded half to even at 28.
        {"0.000000000000001", "0.00000000000001", kZero28},
        {"0.0000000000000000000000000015", "0.1", "0.0000000000000000000000000002"},
        {"0.0000000000000000000000000025", "0.1", "0.0000000000000000000000000002"},
        {"1.2345678901234567890123456789", "1.2345678901234567890123456789",
         "1.5241578753238836750495351563"},
        // More than 96 bits: fewer places.
        {kMax, "0.5", "39614081257132168796771975168"},
        {kMax, "1.0", kMax},
        {"281474976710656", "281474976710656", "error: Multiplication overflowed"},
        {"-123456789012345678901234.5678", "1000000", "error: Multiplication overflowed"},
    };
    // Both operand orders must give the same result.
    for (const BinaryCase& c : cases) {
        EXPECT_EQ(show(dec(c.a).mul(dec(c.b))), c.result) << c.a << " * " << c.b;
        EXPECT_EQ(show(dec(c.b).mul(dec(c.a))), c.result) << c.b << " * " << c.a;
    }
}

// An exact quotient keeps the dividend's places less the divisor's, never below zero, so 2.00 / 1
// is 2.00 and 0.5 / 0.25 is 2. Otherwise places are added until the quotient is exact, as 1 / 4 =
// 0.25. Failing that, they stop at 28 places or at 96 bits, so 100 / 3 stops at 27 places. A zero
// divisor fails whatever the dividend, even 0 / 0.00.
TEST(DecimalArithmetic, Divide) {
    const BinaryCase cases[] = {
        {"1", "3", "0.3333333333333333333333333333"},
        {"2", "3", "0.6666666666666666666666666667"},
        {"100", "3", "33.333333333333333333333333333"},
        {"1.00", "3", "0.3333333333333333333333333333"},
        {"1", "4", "0.25"},
        {"6", "3", "2"},
        {"2.00", "1", "2.00"},
        {"0.5", "0.25", "2"},
        {"-7", "2", "-3.5"},
        {"1", "-8", "-0.125"},
        {"0", "5.5", "0"},
        {"0.000", "-2", "0.000"},
        {"1", kTiny, "10000000000000000000000000000"},
        {"12345678901234567890.123456789", "0.000000001", "12345678901234567890123456789"},
        {kMax, "7", "11318308930609191084791992905"},
        {kNegMax, kNegMax, "1"},
        {"1", "18446744073709551617", "0.0000000000000000000542101086"},
        {"1", kMax, kZero28},
        // Rounding reaches 2^96 at the last place that fits: one place fewer.
        {"5545971375998503631548076523.5", "7", "792281625142643375935439503.4"},
        {"55459713759985036315480765235", "0.7", "error: Division overflowed"},
        {kMax, "0.5", "error: Division overflowed"},
        {"1", "0", "error: Cannot divide by zero."},
        {"0", "0.00", "error: Cannot divide by zero."},
    };
    // For 5545971375998503631548076523.5 / 7 the true quotient is
    // 792281625142643375935439503.357…. Two places would round to ...503.36, a coefficient of
    // exactly 2^96, so one place is kept.
    for (const BinaryCase& c : cases) {
        EXPECT_EQ(show(dec(c.a).div(dec(c.b))), c.result) << c.a << " / " << c.b;
    }
}

// The remainder takes the dividend's sign and the larger of the two scales, so kMax % 0.7 is 0.0.
// A dividend smaller in magnitude than the divisor comes back unchanged at the divisor's scale, as
// -12345678901234567890.0 shows. Tiny divisors still give a remainder even when the quotient would
// be far beyond 96 bits.
TEST(DecimalArithmetic, RemainderTakesTheDividendsSign) {
    const BinaryCase cases[] = {
        {"7.5", "2", "1.5"},
        {"-7", "3", "-1"},
        {"7", "-3", "1"},
        {"-6", "3", "0"},
        {"10", "0.3", "0.1"},
        {"0.5", "10", "0.5"},
        {"1", "0.0000000000000000000000000003", kTiny},
        {"12345678901234567890", "0.0000000000000000000000000007",
         "0.0000000000000000000000000004"},
        {kNegMax, "0.0000000000000000000000000007", kZero28},
        {"0.0000000000000000000000000005", kMax, "0.0000000000000000000000000005"},
        {kMax, "0.7", "0.0"},
        {"-12345678901234567890", "18446744073709551617.5", "-12345678901234567890.0"},
        {"1.5", "0.0", "error: Cannot divide by zero."},
    };
    for (const BinaryCase& c : cases) {
        EXPECT_EQ(show(dec(c.a).rem(dec(c.b))), c.result) << c.a << " % " << c.b;
    }
}

// Each row gives one result per mode. Floor and Ceiling depend on the sign: -2.5 goes to -3 and -2
// where 2.5 goes to 2 and 3. Rounding -0.001 to two places gives 0.00, never -0.00. round_dp only
// removes places: 7.00 at one place is 7.0, but 1.5 at three places stays 1.5.
TEST(DecimalRounding, EveryModeAtTiesAndBetween) {
    using M = RoundingMode;
    const M modes[] = {M::HalfEven,   M::HalfAwayFromZero, M::HalfTowardZero,
                       M::TowardZero, M::AwayFromZero,     M::Floor,
                       M::Ceiling};
    struct Case {
        const char* value;
        std::uint32_t places;
        const char* results[7];  // in the order of `modes`
    } cases[] = {
        {"2.5", 0, {"2", "3", "2", "2", "3", "2", "3"}},
        {"-2.5", 0, {"-2", "-3", "-2", "-2", "-3", "-3", "-2"}},
        {"3.5", 0, {"4", "4", "3", "3", "4", "3", "4"}},
        {"2.51", 0, {"3", "3", "3", "2", "3", "2", "3"}},
        {"-2.49", 0, {"-2", "-2", "-2", "-2", "-3", "-3", "-2"}},
        {"1.2345", 2, {"1.23", "1.23", "1.23", "1.23", "1.24", "1.23", "1.24"}},
        {"-0.001", 2, {"0.00", "0.00", "0.00", "0.00", "-0.01", "-0.01", "0.00"}},
        {"7.00", 1, {"7.0", "7.0", "7.0", "7.0", "7.0", "7.0", "7.0"}},
        {"1.5", 3, {"1.5", "1.5", "1.5", "1.5", "1.5", "1.5", "1.5"}},
        {"7.9228162514264337593543950335", 0, {"8", "8", "8", "7", "8", "7", "8"}},
    };
    for (const Case& c : cases) {
        for (std::size_t m = 0; m < std::size(modes); ++m) {
            const Decimal r = dec(c.value).round_dp(c.places, modes[m]);
            EXPECT_EQ(r.to_string(), c.results[m]) << c.value << " mode " << m;
            expect_canonical(r);
        }
    }
    EXPECT_EQ(dec("2.5").round_dp(0).to_string(), "2");  // half to even by default
}

// Coefficients that fit a machine word are divided by the power of ten without a division
// instruction: every power from 10 to 10^19, around its multiples and up to 2^64 - 1.
TEST(DecimalRounding, WordSizedCoefficientsAtEveryPowerOfTen) {
    using u128 = unsigned __int128;
    constexpr std::uint64_t WORD_MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t power = 1;
    for (std::uint32_t k = 1; k <= 19; ++k) {
        power *= 10;
        // The candidates cover both sides of each power and of its half-way tie. They also include
        // the largest multiples of the power that fit in 64 bits, and the top of the word with its
        // top bit alone.
        std::vector<std::uint64_t> coefficients = {0,
                                                   1,
                                                   power - 1,
                                                   power,
                                                   power + 1,
                                                   power / 2 - 1,
                                                   power / 2,
                                                   power / 2 + 1,
                                                   WORD_MAX,
                                                   WORD_MAX - 1,
                                                   WORD_MAX / power * power,
                                                   WORD_MAX / power * power - 1,
                                                   std::uint64_t{1} << 63};
        // A fixed xorshift sequence, seeded differently for each power, adds 200 pseudo-random
        // words. The same words are drawn on every run.
        std::uint64_t x = 0x9E3779B97F4A7C15ULL * k;
        for (int i = 0; i < 200; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Shifting by i % 64 spreads the samples from full words down to small numbers.
            coefficients.push_back(x >> (i % 64));
        }
        for (const std::uint64_t c : coefficients) {
            // Every 64-bit coefficient is below 2^96 - 1 and k stays at most 19, so from_parts
            // succeeds here.
            const Decimal d = *Decimal::from_parts(c, k, false);
            const Decimal down = d.round_dp(0, RoundingMode::TowardZero);
            // Rounding toward zero at scale 0 must equal plain integer division by 10^k.
            EXPECT_EQ(down.coefficient(), u128(c / power)) << c << " / 10^" << k;
            EXPECT_EQ(down.scale(), 0u);
            // The reference is computed in 128 bits, so adding half the power to a coefficient
            // near 2^64 cannot wrap. Ties go up, which matches HalfAwayFromZero for these positive
            // values.
            const u128 half_up = (u128(c) + power / 2) / power;
            EXPECT_EQ(d.round_dp(0, RoundingMode::HalfAwayFromZero).coefficient(), half_up)
                << c << " / 10^" << k;
        }
    }
}

// floor, ceil and trunc return whole numbers at scale 0, so 2.000 becomes 2. fract keeps the scale
// and the sign, so -7.5 gives -0.5 and 2.000 gives 0.000. The ceiling of -0.25 is 0, not -0.
TEST(DecimalRounding, WholeAndFractionalParts) {
    struct Case {
        const char* value;
        const char* floor;
        const char* ceil;
        const char* trunc;
        const char* fract;
    } cases[] = {
        {"7.5", "7", "8", "7", "0.5"},      {"-7.5", "-8", "-7", "-7", "-0.5"},
        {"-0.25", "-1", "0", "0", "-0.25"}, {"3", "3", "3", "3", "0"},
        {"2.000", "2", "2", "2", "0.000"},  {"-2.000", "-2", "-2", "-2", "0.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Decimal d = dec(c.value);
        EXPECT_EQ(d.floor().to_string(), c.floor);
        EXPECT_EQ(d.ceil().to_string(), c.ceil);
        EXPECT_EQ(d.trunc().to_string(), c.trunc);
        EXPECT_EQ(d.fract().to_string(), c.fract);
        expect_canonical(d.ceil());
        expect_canonical(d.fract());
    }
}

// normalize strips trailing zeros, down to plain 0 for a negative zero. rescale_up only adds
// places. It leaves a larger scale alone, ignores a target past 28, and leaves kMax as it is since
// more places would not fit. to_int64 succeeds only for whole values in the int64 range; trailing
// zeros are allowed.
TEST(DecimalRounding, NormalizeRescaleAndIntegerConversion) {
    EXPECT_EQ(dec("1.500").normalize().to_string(), "1.5");
    EXPECT_EQ(dec("100").normalize().to_string(), "100");
    EXPECT_EQ(dec("-0.000").normalize().to_string(), "0");
    EXPECT_EQ(dec("1.0000000000000000000000000000").normalize().to_string(), "1");
    EXPECT_EQ(dec("-18446744073709551616.00").normalize().to_string(), "-18446744073709551616");

    EXPECT_EQ(dec("1.5").rescale_up(3).to_string(), "1.500");
    EXPECT_EQ(dec("1.500").rescale_up(1).to_string(), "1.500");
    EXPECT_EQ(dec("1.5").rescale_up(29).to_string(), "1.5");
    EXPECT_EQ(dec(kMax).rescale_up(1).to_string(), kMax);
    EXPECT_EQ(dec("7.9").rescale_up(28).to_string(), "7.9000000000000000000000000000");

    EXPECT_TRUE(dec("2.000").is_integer());
    EXPECT_FALSE(dec("2.5").is_integer());
    EXPECT_EQ(dec("9223372036854775807").to_int64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(dec("-9223372036854775808.00").to_int64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(dec("-2.0").to_int64(), -2);
    EXPECT_FALSE(dec("9223372036854775808").to_int64());
    EXPECT_FALSE(dec("-9223372036854775809").to_int64());
    EXPECT_FALSE(dec("2.5").to_int64());
    EXPECT_FALSE(dec(kMax).to_int64());
}

// to_double returns the double nearest the exact value. kMax, 2^96 - 1, is nearer to 2^96 than to
// any other double.
TEST(DecimalConvert, ToDoubleIsCorrectlyRounded) {
    EXPECT_EQ(dec("0.1").to_double(), 0.1);
    EXPECT_EQ(dec("-2.5").to_double(), -2.5);
    EXPECT_EQ(dec(kTiny).to_double(), 1e-28);
    EXPECT_EQ(dec(kMax).to_double(), 0x1p96);
    EXPECT_EQ(dec("0.3333333333333333333333333333").to_double(), 1.0 / 3.0);
    // Dividing the coefficient by a power of ten would round twice and miss by one unit here.
    EXPECT_EQ(dec("74.668603945166232909564202552").to_double(), 74.66860394516624);
    EXPECT_EQ(dec("3689.0427386910359756026471152").to_double(), 3689.042738691036);
}

// A perfect square gets half the places of its argument: 4.00 gives 2.0, 0.0004 gives 0.02, and
// kTiny gives one unit at scale 14. Other roots take as many places as fit within 28 places and 96
// bits. The root of kMax, just under 2^48, rounds to 2^48 with 14 zero places. A negative argument
// gives none.
TEST(DecimalMath, SquareRoot) {
    struct Case {
        const char* value;
        const char* root;
    } cases[] = {
        {"2", "1.4142135623730950488016887242"},
        {"10", "3.1622776601683793319988935444"},
        {"4", "2"},
        {"4.00", "2.0"},
        {"2.25", "1.5"},
        {"0.04", "0.2"},
        {"0.0004", "0.02"},
        {kTiny, "0.00000000000001"},
        {"0.0000000000000000000000000002", "0.0000000000000141421356237310"},
        // Just below a tie at the 28th place.
        {"1.0000000000000000000000000001", "1.0000000000000000000000000000"},
        {kMax, "281474976710656.00000000000000"},
        {"0", "0"},
        {"-1", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(dec(c.value).sqrt()), c.root) << c.value;
}

// ln(kMax) is about 66.542, so exp(66) fits and exp(66.6) overflows, reporting pow's message.
// ln(kTiny) is about -64.47, so exp(-65) is about 0.59 units of the 28th place and rounds up to
// one unit. exp(-66), at about 0.22 units, rounds to 0.
TEST(DecimalMath, ExpAndLn) {
    struct Case {
        const char* function;
        const char* argument;
        const char* result;
    } cases[] = {
        {"exp", "1", "2.7182818284590452353602874714"},
        {"exp", "-1", "0.3678794411714423215955237702"},
        {"exp", "0.5", "1.6487212707001281468486507878"},
        {"exp", "10.5", "36315.502674246637738912026901"},
        {"exp", "0.000", "1"},
        {"exp", "-0.0000000000000000000000000001", "0.9999999999999999999999999999"},
        {"exp", "66", "46071866343312915426773184428"},
        {"exp", "-65", kTiny},
        {"exp", "-66", "0"},
        {"exp", "-1000000", "0"},
        {"exp", "66.6", "error: Pow overflowed"},
        {"exp", "67.5", "error: Pow overflowed"},
        {"ln", "10", "2.3025850929940456840179914547"},
        {"ln", "2", "0.6931471805599453094172321215"},
        {"ln", "0.5", "-0.6931471805599453094172321215"},
        {"ln", "123456.789", "11.723646487185880981139958984"},
        {"ln", "1.000", "0"},
        {"ln", "1.0000000000000000000000000001", kTiny},
        {"ln", kTiny, "-64.472382603833279152503760731"},
        {"ln", kMax, "66.54212933375474970405428366"},
        {"ln", "0", "error: The logarithm is only defined for positive numbers."},
        {"ln", "-1", "error: The logarithm is only defined for positive numbers."},
    };
    for (const Case& c : cases) {
        const Decimal x = dec(c.argument);
        // The function name picks exp or ln on the same parsed argument.
        EXPECT_EQ(show(std::string_view(c.function) == "exp" ? x.exp() : x.ln()), c.result)
            << c.function << "(" << c.argument << ")";
    }
}

// A negative whole exponent inverts the power: 0.5^-94 comes out as exactly 2^94, and 0.5^-95 as
// 2^95, just under kMax. 0^0 is 1. Zero to any negative power, whole or fractional, is a division
// by zero, while a negative base with a fractional exponent has its own error.
TEST(DecimalMath, Power) {
    const BinaryCase cases[] = {
        {"2", "3", "8"},
        {"2", "-1", "0.5"},
        {"1.1", "2", "1.21"},
        {"-2", "3", "-8"},
        {"2", "2.0", "4"},
        // Each product is rounded in turn, which differs from squaring in the last digits.
        {"1.5", "100", "406561177535215237.39727970759"},
        {"1.01", "100", "2.7048138294215260932671947111"},
        {"5", "0", "1"},
        {"0", "0", "1"},
        {"1.00", "7", "1"},
        {"1.50", "1", "1.50"},
        {"0", "3", "0"},
        {"0.0", "3", "0.000"},
        {"0.1", "-28", "10000000000000000000000000000"},
        {"10", "-30", "0"},  // 10^30 is beyond the range, so its reciprocal rounds to 0
        // Below magnitude 1 the reciprocal is raised, so no significant digits are lost.
        {"0.5", "-94", "19807040628566084398385987584"},
        {"0.5", "-95", "39614081257132168796771975168"},
        {"2", "100", "error: Pow overflowed"},
        {"0.1", "-40", "error: Pow overflowed"},
        {"0", "-1", "error: Cannot divide by zero."},
        // Fractional exponents.
        {"4", "0.5", "2"},
        {"3", "2.5", "15.588457268119895641747017074"},
        {"2", "-0.5", "0.7071067811865475244008443621"},
        {"0.5", "1.5", "0.3535533905932737622004221811"},
        {"1.0000001", "1000000.5", "1.1051709678083376626644819272"},
        {"10", "28.5", "31622776601683793319988935444"},
        {"10", "-28.3", kTiny},
        {"0", "0.5", "0"},
        {"0", "-0.5", "error: Cannot divide by zero."},
        {"-4", "0.5", "error: A negative number has no real power with a fractional exponent."},
        {"2", "1000000.5", "error: Pow overflowed"},
        {"2", "-1000000.5", "0"},
    };
    for (const BinaryCase& c : cases) {
        EXPECT_EQ(show(dec(c.a).pow(dec(c.b))), c.result) << c.a << " ** " << c.b;
    }
    // Fractional powers need not match the true value in the last places. 2^0.5 only has to lie
    // within 1e-26 of √2 written to 28 places.
    const auto root2 = dec("2").pow(dec("0.5"));
    ASSERT_TRUE(root2.ok());
    const auto diff = root2->sub(dec("1.4142135623730950488016887242"));
    ASSERT_TRUE(diff.ok());
    EXPECT_LT(diff->abs().compare(dec("0.00000000000000000000000001")), 0);
}

// Exponents around 10^20, and as large as kMax, settle to zero, to overflow, or to -1 for an odd
// power of -1. The whole test must finish within the five seconds checked at the end.
TEST(DecimalMath, HugeWholeExponentsFinishQuickly) {
    const auto start = std::chrono::steady_clock::now();
    const Decimal big = dec("100000000000000000000");
    EXPECT_EQ(show(dec("0.5").pow(big)), kZero28);
    EXPECT_EQ(show(dec("2").pow(big)), "error: Pow overflowed");
    EXPECT_EQ(show(dec("-1").pow(dec("100000000000000000001"))), "-1");
    EXPECT_EQ(show(dec("2").pow(dec(kMax))), "error: Pow overflowed");
    EXPECT_EQ(show(dec("2").pow(dec(kNegMax))), "0");
    // (1 + 1e-28)^(1e20) = e^(1e-8) = 1.00000001000000005...
    const auto near_one = dec("1.0000000000000000000000000001").pow(big);
    ASSERT_TRUE(near_one.ok());
    const auto err = near_one->sub(dec("1.00000001000000005"));
    ASSERT_TRUE(err.ok());
    // The 1e-15 tolerance lets the last digits drift while still confirming the value of e^(1e-8).
    EXPECT_LT(err->abs().compare(dec("0.000000000000001")), 0) << near_one->to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Every operation over combinations of boundary values: results keep the invariants and the
// algebraic identities that must hold exactly. Mainly a net for undefined behaviour under the
// sanitizer build.
TEST(DecimalSweep, BoundaryValuesKeepInvariants) {
    // Eleven coefficients, around the 64-bit boundary, 10^19 and the maximum, at five scales and
    // both signs give 110 values. Every ordered pair of them is tried below.
    std::vector<Decimal> values;
    const u128 coefficients[] = {0,
                                 1,
                                 5,
                                 9,
                                 10,
                                 (u128(1) << 64) - 1,
                                 u128(1) << 64,
                                 u128(10'000'000'000'000'000'000ull),
                                 Decimal::MAX_COEFFICIENT / 10,
                                 Decimal::MAX_COEFFICIENT - 1,
                                 Decimal::MAX_COEFFICIENT};
    for (const u128 c : coefficients) {
        for (const std::uint32_t s : {0u, 1u, 14u, 27u, 28u}) {
            for (const bool neg : {false, true}) {
                // The unchecked form also builds negative zeros, which come out unsigned.
                values.push_back(Decimal::from_parts_unchecked(c, s, neg));
            }
        }
    }
    const Decimal small_exponents[] = {dec("2"), dec("-3"), dec("0.5"), dec("-1.5")};
    for (const Decimal& a : values) {
        SCOPED_TRACE(a.to_string());
        expect_canonical(a.normalize());
        // normalize changes only the scale, so the value compares equal.
        EXPECT_EQ(a.normalize(), a);
        // Printing and reading back through parse_exact must give identical text. This shows every
        // representable value prints in a form parse_exact accepts without loss.
        const auto round_trip = Decimal::parse_exact(a.to_string());
        ASSERT_TRUE(round_trip.ok());
        EXPECT_EQ(round_trip->to_string(), a.to_string());
        // std::stod of the printed text is the correctly rounded double, so to_double must match
        // it exactly.
        EXPECT_EQ(a.to_double(), std::stod(a.to_string()));
        // Rounds at 0, 7, 14, 21 and 28 places.
        for (std::uint32_t p = 0; p <= 28; p += 7) expect_canonical(a.round_dp(p));
        if (auto r = a.sqrt()) expect_canonical(*r);
        if (auto r = a.exp(); r.ok()) expect_canonical(*r);
        if (auto r = a.ln(); r.ok()) expect_canonical(*r);
        for (const Decimal& e : small_exponents) {
            if (auto r = a.pow(e); r.ok()) expect_canonical(*r);
        }
        for (const Decimal& b : values) {
            const auto sum = a.add(b), sum2 = b.add(a), product = a.mul(b), product2 = b.mul(a);
            // Addition and multiplication must succeed or fail together in both orders, and give
            // the same text when they succeed.
            ASSERT_EQ(sum.ok(), sum2.ok());
            if (sum.ok()) {
                expect_canonical(*sum);
                EXPECT_EQ(sum->to_string(), sum2->to_string());
            }
            ASSERT_EQ(product.ok(), product2.ok());
            if (product.ok()) {
                expect_canonical(*product);
                EXPECT_EQ(product->to_string(), product2->to_string());
            }
            if (auto d = a.sub(b); d.ok()) expect_canonical(*d);
            if (auto q = a.div(b); q.ok()) expect_canonical(*q);
            if (auto r = a.rem(b); r.ok()) {
                expect_canonical(*r);
                // A remainder must be smaller in magnitude than its divisor.
                EXPECT_LT(r->abs().compare(b.abs()), 0);
            }
            EXPECT_EQ(a.compare(b), -b.compare(a));
        }
        // A value minus itself must succeed and be zero, even at the extremes.
        EXPECT_TRUE(a.sub(a)->is_zero());
    }
}

}  // namespace
}  // namespace sumra
