/*
 * Tests the arithmetic kernels for ints, decimals, quantities (currency, tonnage, percent) and
 * complex numbers, mostly through tables of Case rows. Each row names a two-operand kernel, its
 * operands and the expected show() text, and run calls the kernel and compares. For every failing
 * result, run also checks that the error carries no position. One test instead checks IntDivisor
 * against int_modulo and int_floor_divide over fixed and pseudo-random dividends. A few tests
 * compare decimal strings directly, or only by their leading digits.
 */
#include "engine/operators/kernels.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;
using Kernel = Result<Value> (*)(const Value&, const Value&);

// One table row; operands are written as plain ints, int64 limits or helper-built Values, all
// converting to Value.
struct Case {
    const char* name;
    Kernel kernel;
    Value left, right;
    std::string expected;  // show() of the result: "type value" or "error: message"
};

// Uses EXPECT rather than ASSERT, so every row runs after a mismatch, and the row's name is
// streamed into each failure message.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Result<Value> r = c.kernel(c.left, c.right);
        EXPECT_EQ(show(r), c.expected) << c.name;
        // A kernel error must leave position empty; a kernel that set one fails here even when its
        // message matches.
        if (!r) {
            EXPECT_FALSE(r.error().position) << c.name;
        }
    }
}

// Negated infinity, for the sign cases in division and subtraction overflow.
const Value NEG_INF = Value(-Decimal::infinity());

// Int with int stays int and overflows to an error, but a decimal operand moves the sum to
// decimal, so I64_MAX + 1.0 is exact. 3037000500 squared is 9223372037000250000, just above
// I64_MAX (9223372036854775807).
TEST(NumberKernelsTest, IntsStayIntsAndOverflowIsAnError) {
    run({
        {"2 + 3", numeric_add, 2, 3, "int 5"},
        {"max + 1", numeric_add, I64_MAX, 1, "error: The result is too large to represent."},
        {"max + 1.0", numeric_add, I64_MAX, num("1.0"), "decimal 9223372036854775808"},
        {"min - 1", numeric_subtract, I64_MIN, 1, "error: The result is too large to represent."},
        {"5 - 7", numeric_subtract, 5, 7, "int -2"},
        {"big * big", numeric_multiply, std::int64_t(3037000500), std::int64_t(3037000500),
         "error: The result is too large to represent."},
        {"-4 * 5", numeric_multiply, -4, 5, "int -20"},
        {"0.1 * 0.1", numeric_multiply, num("0.1"), num("0.1"), "decimal 0.01"},
    });
}

// Division always yields a decimal, even 6 / 3. Floor division rounds toward negative infinity (-7
// // 2 is -3.5, floored to -4), while modulo takes the dividend's sign (-7 % 3 is -1, 7 % -3 is
// 1). I64_MIN // -1 would be 2^63 and fails, yet I64_MIN % -1 is 0.
TEST(NumberKernelsTest, DivisionFloorDivisionAndRemainder) {
    run({
        {"7 / 2", numeric_divide, 7, 2, "decimal 3.5"},
        {"6 / 3", numeric_divide, 6, 3, "decimal 2"},
        {"1 / 7", numeric_divide, 1, 7, "decimal 0.1428571428571428571428571429"},
        {"1 / 0", numeric_divide, 1, 0, "error: Cannot divide by zero."},
        {"1.5 / 0.0", numeric_divide, num("1.5"), num("0.0"), "error: Cannot divide by zero."},
        {"inf / inf", numeric_divide, INF, INF,
         "error: infinity divided by infinity is indeterminate"},
        {"-inf / inf", numeric_divide, NEG_INF, INF,
         "error: infinity divided by infinity is indeterminate"},
        {"inf / 0", numeric_divide, INF, 0, "error: Cannot divide by zero."},
        {"7 // 2", numeric_floordiv, 7, 2, "int 3"},
        {"-7 // 2", numeric_floordiv, -7, 2, "int -4"},
        {"7 // -2", numeric_floordiv, 7, -2, "int -4"},
        {"-8 // 2", numeric_floordiv, -8, 2, "int -4"},
        {"7.0 // 2", numeric_floordiv, num("7.0"), 2, "decimal 3"},
        {"7.5 // 2", numeric_floordiv, num("7.5"), 2, "decimal 3"},
        {"-7.5 // 2", numeric_floordiv, num("-7.5"), 2, "decimal -4"},
        {"1 // 0", numeric_floordiv, 1, 0, "error: Cannot divide by zero."},
        {"min // -1", numeric_floordiv, I64_MIN, -1,
         "error: The result is too large to represent."},
        {"min // 1", numeric_floordiv, I64_MIN, 1, "int -9223372036854775808"},
        {"-7 % 3", numeric_modulo, -7, 3, "int -1"},
        {"7 % -3", numeric_modulo, 7, -3, "int 1"},
        {"7.5 % 2", numeric_modulo, num("7.5"), 2, "decimal 1.5"},
        {"-7.5 % 2", numeric_modulo, num("-7.5"), 2, "decimal -1.5"},
        {"1 % 0", numeric_modulo, 1, 0, "error: Cannot divide by zero."},
        {"1.5 % 0.0", numeric_modulo, num("1.5"), num("0.0"), "error: Cannot divide by zero."},
        {"min % -1", numeric_modulo, I64_MIN, -1, "int 0"},
    });
}

// The decimal quotient of two 29-digit numbers rounds to exactly 1 although the true quotient
// lies just below it (Python: Decimal(a) // Decimal(b) is 0); the floor must not follow the
// rounding.
TEST(NumberKernelsTest, FloorDivisionIsExactWhenTheQuotientRoundsOntoAnInteger) {
    // a is b minus one, so a / b lies about 1.3e-29 below 1 and rounds to 1 at 28 digits; the
    // floor must still be 0.
    const Value a = num("79228162514264337593543950334");
    const Value b = num("79228162514264337593543950335");
    const Value neg_a = num("-79228162514264337593543950334");
    run({
        {"a // b", numeric_floordiv, a, b, "decimal 0"},
        {"-a // b", numeric_floordiv, neg_a, b, "decimal -1"},
        {"b // a", numeric_floordiv, b, a, "decimal 1"},
        {"-b // a", numeric_floordiv, num("-79228162514264337593543950335"), a, "decimal -2"},
        {"b // b", numeric_floordiv, b, b, "decimal 1"},
    });
}

// A divisor used for many rows divides through its reciprocal where it can: every pair must
// give what the kernels give, at the edges of the fast range and past them.
TEST(NumberKernelsTest, OneDivisorForManyIntsAgreesWithTheKernels) {
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    // Zero, plus and minus one, values around 2^31 and 2^32, and both int64 extremes, so divisors
    // on either side of each boundary are checked.
    const std::vector<std::int64_t> divisors = {
        0,          1,          -1,         2,          3,          7,  10,          1000, 65535,
        2147483647, 2147483648, 4294967294, 4294967295, 4294967296, -7, -4294967295, MAX,  MIN};
    std::vector<std::int64_t> dividends = {
        0, 1, -1, MIN, MAX, 4294967295, 4294967296, -4294967295, 2147483648, -2147483648};
    // A xorshift sequence (shifts 13, 7, 17) from a fixed seed, so every run uses the same 2000
    // extra dividends.
    std::uint64_t x = 0x9E3779B97F4A7C15u;  // a fixed sequence of further dividends
    for (int i = 0; i < 2000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Odd steps keep only the low 32 bits, giving non-negative dividends below 2^32. Even
        // steps keep all 64 bits and may be negative.
        dividends.push_back(static_cast<std::int64_t>(i % 2 ? x & 0xFFFFFFFF : x));
    }
    for (const std::int64_t d : divisors) {
        // One IntDivisor per divisor, reused for all 2010 dividends.
        const IntDivisor divisor(d);
        for (const std::int64_t a : dividends) {
            // expected and got are reused for the floor division below.
            std::int64_t expected = 0, got = 0;
            // int_modulo reports failure by returning false, as for a zero divisor, and its output
            // is compared only on success. The divisor must agree on failure as well.
            const bool expected_ok = int_modulo(a, d, expected);
            // ASSERT stops at the first mismatch, so 18 divisors times 2010 dividends cannot flood
            // the output.
            ASSERT_EQ(divisor.modulo(a, got), expected_ok) << a << " % " << d;
            if (expected_ok) {
                ASSERT_EQ(got, expected) << a << " % " << d;
            }
            const bool floor_ok = int_floor_divide(a, d, expected);
            ASSERT_EQ(divisor.floor_divide(a, got), floor_ok) << a << " // " << d;
            if (floor_ok) {
                ASSERT_EQ(got, expected) << a << " // " << d;
            }
        }
    }
}

// Powers always give a decimal, even 2 ** 3. The exponent is checked by magnitude before
// computing: 1 ** 101 fails though its value is 1, while 2 ** 100 passes the check and then
// overflows.
TEST(NumberKernelsTest, Powers) {
    run({
        {"2 ** 3", numeric_power, 2, 3, "decimal 8"},
        {"2 ** -1", numeric_power, 2, -1, "decimal 0.5"},
        {"2.0 ** 2.0", numeric_power, num("2.0"), num("2.0"), "decimal 4"},
        {"1 ** 101", numeric_power, 1, 101, "error: The exponent is too large."},
        {"2 ** -100.5", numeric_power, 2, num("-100.5"), "error: The exponent is too large."},
        {"2 ** 100", numeric_power, 2, 100, "error: Pow overflowed"},
        {"0 ** -1", numeric_power, 0, -1, "error: Cannot divide by zero."},
        {"-4 ** 0.5", numeric_power, -4, num("0.5"),
         "error: A negative number has no real power with a fractional exponent."},
    });
    // Digits checked against Python's decimal at 28 digits; the last places follow the decimal
    // type's rounding of each step, so only the leading ones are compared.
    Result<Value> big = numeric_power(num("1.5"), 100);
    ASSERT_TRUE(big);
    // Only the first 26 characters are compared, per the comment above.
    EXPECT_EQ(big->as_decimal().to_string().substr(0, 26), "406561177535215237.3972797");
    Result<Value> root = numeric_power(2, num("0.5"));
    ASSERT_TRUE(root);
    // The square root of 2, compared on its first 27 characters.
    EXPECT_EQ(root->as_decimal().to_string().substr(0, 27), "1.4142135623730950488016887");
}

// Decimal overflow names the operation, unlike the fixed int overflow message. Zero divisors are
// reported before this, as inf / 0 above shows.
TEST(NumberKernelsTest, DecimalRangeOverflowIsAnErrorWithTheOperationsText) {
    run({
        {"inf + 1", numeric_add, INF, 1, "error: Addition overflowed"},
        {"-inf - 1", numeric_subtract, NEG_INF, 1, "error: Subtraction overflowed"},
        {"inf * 2", numeric_multiply, INF, 2, "error: Multiplication overflowed"},
        {"inf / 0.5", numeric_divide, INF, num("0.5"), "error: Division overflowed"},
        {"inf // 0.5", numeric_floordiv, INF, num("0.5"), "error: Division overflowed"},
    });
}

// Operand scale survives: 1.10 + 2.205 keeps three places, and 1.50 - 1 keeps the trailing zero in
// 0.50.
TEST(NumberKernelsTest, DecimalScaleIsCarried) {
    EXPECT_EQ(numeric_add(num("1.10"), num("2.205"))->as_decimal().to_string(), "3.305");
    EXPECT_EQ(numeric_subtract(num("1.50"), 1)->as_decimal().to_string(), "0.50");
    EXPECT_EQ(decimal_negate(num("1.50"))->as_decimal().to_string(), "-1.50");
}

TEST(QuantityKernelsTest, ValuesAndRounding) {
    run({
        {"$10 * 0.1235", quantity_scale, money("10"), num("0.1235"), "currency 1.24"},
        {"$-10 * 0.1235", quantity_scale, money("-10"), num("0.1235"), "currency -1.24"},
        {"1t * 0.0005", quantity_scale, tons("1"), num("0.0005"), "tonnage 0.001"},
        {"$1 / 3", quantity_divide, money("1"), 3, "currency 0.33"},
        {"$1 / 0", quantity_divide, money("1"), 0, "error: Cannot divide by zero."},
        {"8% / 2", quantity_divide, pct("0.08"), 2, "percent 0.04"},
        {"$10 / $4", quantity_ratio, money("10"), money("4"), "decimal 2.5"},
        {"$1 / $3", quantity_ratio, money("1"), money("3"),
         "decimal 0.3333333333333333333333333333"},
        {"$1 / $0", quantity_ratio, money("1"), money("0"), "error: Cannot divide by zero."},
        {"$1.25 + $2.50", quantity_add, money("1.25"), money("2.50"), "currency 3.75"},
        {"1t - 2.5t", quantity_subtract, tons("1"), tons("2.5"), "tonnage -1.5"},
        {"$100 * 2.5t", currency_times_tonnage, money("100"), tons("2.5"), "currency 250"},
        {"$0.50 * 0.333t", currency_times_tonnage, money("0.50"), tons("0.333"), "currency 0.17"},
        {"50% * 50%", percent_times_percent, pct("0.5"), pct("0.5"), "percent 0.25"},
        {"200 * 8%", percent_apply_number, 200, pct("0.08"), "decimal 16"},
        {"0.5 * 8%", percent_apply_number, num("0.5"), pct("0.08"), "decimal 0.04"},
        {"$19.99 * 15%", percent_apply_quantity, money("19.99"), pct("0.15"), "currency 3"},
        {"2t * 12.5%", percent_apply_quantity, tons("2"), pct("0.125"), "tonnage 0.25"},
    });
}

// Unit mismatches and wrong operand kinds give distinct messages, each naming the operation.
TEST(QuantityKernelsTest, UnitAndOperandChecks) {
    run({
        {"$ + t", quantity_add, money("1"), tons("1"),
         "error: Cannot add quantities with different units"},
        {"$ - t", quantity_subtract, money("1"), tons("1"),
         "error: Cannot subtract quantities with different units"},
        {"$ / t", quantity_ratio, money("1"), tons("1"),
         "error: Cannot compute ratio of quantities with different units"},
        {"1 + $", quantity_add, 1, money("1"), "error: Expected quantities"},
        {"1 * 2", quantity_scale, 1, 2, "error: Expected quantity"},
        {"1 * t", currency_times_tonnage, 1, tons("1"), "error: Expected currency and tonnage"},
        {"1 * 1", percent_apply_number, 1, 1, "error: Expected a number and a percentage"},
        {"$ * 1", percent_apply_quantity, money("1"), 1,
         "error: Expected a quantity and a percentage"},
        {"% * 1", percent_times_percent, pct("0.1"), 1, "error: Expected two percentages"},
    });
}

// Plain numbers on either side act as complex values with zero imaginary part. Worked example:
// (1+2i)/(3+4i) = (1+2i)(3-4i)/25 = (11+2i)/25 = 0.44+0.08i.
TEST(ComplexKernelsTest, Arithmetic) {
    run({
        {"(1+2i) * (3+4i)", complex_multiply, cplx("1", "2"), cplx("3", "4"), "complex -5+10i"},
        {"(1+2i) / (3+4i)", complex_divide, cplx("1", "2"), cplx("3", "4"), "complex 0.44+0.08i"},
        {"(1+2i) / 0i", complex_divide, cplx("1", "2"), cplx("0", "0"),
         "error: Cannot divide by zero."},
        {"(1+0i) + 1", complex_add, cplx("1", "0"), 1, "complex 2+0i"},
        {"1 - (2+3i)", complex_subtract, 1, cplx("2", "3"), "complex -1-3i"},
        {"(2+3i) - 1.5", complex_subtract, cplx("2", "3"), num("1.5"), "complex 0.5+3i"},
        {"(1+2i) / 2", complex_divide, cplx("1", "2"), 2, "complex 0.5+1i"},
        {"2 / 1i", complex_divide, 2, cplx("0", "1"), "complex 0-2i"},
        {"text operand", complex_add, Value::text("x"), 1, "error: Expected numeric value"},
    });
}

// A divisor whose squared parts round to zero at 28 places is still not zero.
TEST(ComplexKernelsTest, TinyDivisorIsNotDivisionByZero) {
    // (2+2i) / (1e-15 i) multiplies by -i to give 2-2i, then scales by 1e15.
    run({
        {"1 / 1e-15", complex_divide, 1, cplx("0.000000000000001", "0"),
         "complex 1000000000000000+0i"},
        {"(2+2i) / 1e-15i", complex_divide, cplx("2", "2"), cplx("0", "0.000000000000001"),
         "complex 2000000000000000-2000000000000000i"},
    });
}

// Negating I64_MIN would need 2^63, which int64 lacks, so it fails. I64_MAX negates exactly.
// unary_identity returns its operand with unit and value unchanged.
TEST(UnaryKernelsTest, Negation) {
    EXPECT_EQ(show(int_negate(5)), "int -5");
    EXPECT_EQ(show(int_negate(I64_MIN)), "error: The result is too large to represent.");
    EXPECT_EQ(show(int_negate(I64_MAX)), "int -9223372036854775807");
    EXPECT_EQ(show(complex_negate(cplx("1", "-2"))), "complex -1+2i");
    EXPECT_EQ(show(quantity_negate(money("1.5"))), "currency -1.5");
    EXPECT_EQ(show(quantity_negate(pct("0.08"))), "percent -0.08");
    EXPECT_EQ(show(unary_identity(tons("2"))), "tonnage 2");
}

}  // namespace
}  // namespace sumra
