/*
 * Implements the operator kernels applied to values: arithmetic on ints and decimals, on
 * quantities and on complex numbers, the unary operators, and the six comparisons. Every kernel
 * returns a Result that fails with a message-only ExpressionError, and TRY_ASSIGN passes the
 * failure of any inner decimal step straight out. Number kernels take an int fast path with
 * overflow-checked helpers; otherwise they convert both sides with number_as_decimal. Quantity
 * kernels read the Quantity in place and rebuild results through Quantity::make, so each result is
 * checked again. make_comparator picks a comparison template instance by operator text, and
 * amount_comparison maps such an instance back to its plain decimal comparator by function
 * address.
 */
#include "engine/operators/kernels.h"

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace sumra {

BinaryKernel BinaryKernel::exchanged() const {
    // A plain function is not wrapped; its exchange flag is flipped, so two exchanges give back
    // the original kernel. A closure is wrapped in a new closure that shares the old one through
    // the captured pointer and calls it with the operands swapped.
    if (fn_) return BinaryKernel(fn_, !exchange_);
    auto inner = closure_;
    return BinaryKernel(std::make_shared<const Closure>(
        [inner](const Value& left, const Value& right) { return (*inner)(right, left); }));
}

namespace {

constexpr const char* EXPECTED_NUMERIC = "Expected numeric value";

bool both_ints(const Value& a, const Value& b) {
    return a.is(ValueKind::Int) && b.is(ValueKind::Int);
}

// Both operands as decimals, or the internal failure for a non-number.
Result<std::pair<Decimal, Decimal>> decimal_operands(const Value& a, const Value& b) {
    // Both conversions run before either is tested, and one message serves whichever side failed.
    std::optional<Decimal> x = number_as_decimal(a);
    std::optional<Decimal> y = number_as_decimal(b);
    if (!x || !y) return ExpressionError(EXPECTED_NUMERIC);
    return std::pair{*x, *y};
}

// A decimal operation's result as a value; a range overflow keeps the decimal type's text.
Result<Value> to_value(Result<Decimal> d) {
    if (!d) return std::move(d).error();
    return Value(*d);
}

bool is_zero_number(const Value& v) {
    // Only ints and decimals count here. Every other kind, a zero quantity included, is reported
    // as non-zero, so the divide-by-zero checks that use this test leave such operands to later
    // steps.
    if (v.is(ValueKind::Int)) return v.as_int() == 0;
    if (v.is(ValueKind::Decimal)) return v.as_decimal().is_zero();
    return false;
}

// Whether |a| is more than half of |b| (both non-zero). Only used to tell on which side of an
// integer a rounded quotient lies, where the two magnitudes are far apart, so the rounding that
// |b| - |a| may need does not matter.
bool more_than_half(const Decimal& a, const Decimal& b) {
    // If |b| - |a| itself fails, the answer is false.
    Result<Decimal> rest = b.abs().sub(a.abs());
    return rest && a.abs().compare(*rest) > 0;
}

// floor(a / b) for decimals. The decimal quotient is rounded to the places that fit, so for
// operands with nearly 29 significant digits it can land exactly on an integer that the true
// quotient lies just below (0.99999...9 becoming 1). The remainder tells the two cases apart:
// a true quotient just below an integer q leaves a remainder of almost |b| when positive and of
// almost 0 when negative.
Result<Decimal> decimal_floor_divide(const Decimal& a, const Decimal& b) {
    TRY_ASSIGN(Decimal q, a.div(b));
    Decimal floored = q.floor();
    // A quotient that still has a fraction after rounding does not sit on an integer, so its floor
    // is already the answer.
    if (floored != q) return floored;
    TRY_ASSIGN(Decimal r, a.rem(b));
    // A zero remainder means the division was exact and q is the true quotient.
    if (r.is_zero()) return floored;
    const bool positive = a.is_negative() == b.is_negative();
    // For a positive quotient rounded up to 1, the remainder is nearly |b|, which is more than
    // half; just_below holds and the result is 0. For a negative quotient rounded to -1 from
    // -1.000...1, the remainder is nearly 0; just_below holds again and the result is -2. From
    // -0.999...9 the remainder is nearly |b|, and the result stays -1.
    const bool just_below = positive == more_than_half(r, b);
    if (!just_below) return floored;
    return floored.sub(Decimal(1));
}

// The quantity `v` holds, read in place; null for any other value.
const Quantity* quantity_in(const Value& v) {
    // The pointer refers into v, so it is usable only while v is alive and unchanged.
    return v.is(ValueKind::Quantity) ? &v.as_quantity() : nullptr;
}

Result<Value> make_quantity(const Result<Decimal>& amount, Unit unit) {
    // A failed decimal step keeps its own error; otherwise Quantity::make checks the amount for
    // the unit and may still refuse it.
    if (!amount) return amount.error();
    TRY_ASSIGN(Quantity q, Quantity::make(*amount, unit));
    return Value(q);
}

struct ComplexParts {
    Decimal re;
    Decimal im;
};

Result<ComplexParts> complex_of(const Value& v) {
    // A real number becomes a complex one with a zero imaginary part, so mixed operands such as 2
    // + 3i take the complex path.
    if (v.is(ValueKind::Complex)) return ComplexParts{v.as_complex().re, v.as_complex().im};
    std::optional<Decimal> d = number_as_decimal(v);
    if (!d) return ExpressionError(EXPECTED_NUMERIC);
    return ComplexParts{*d, Decimal()};
}

Value complex_value(const Decimal& re, const Decimal& im) { return Value::complex(re, im); }

// (a + bi) / (c + di) without squaring the divisor, for divisors so small that c² + d² rounds
// to zero at 28 places although the divisor is not zero.
Result<Value> complex_divide_scaled(const ComplexParts& x, const ComplexParts& y) {
    const Decimal &a = x.re, &b = x.im, &c = y.re, &d = y.im;
    // Divides by whichever of c and d is larger in magnitude, so the ratio r is at most 1 in
    // magnitude and no term is squared. With c = 0.0000000000000001 and d = 0, r is 0 and den is
    // c, so the parts come out as a/c and b/c.
    if (c.abs() >= d.abs()) {
        TRY_ASSIGN(Decimal r, d.div(c));
        TRY_ASSIGN(Decimal dr, d.mul(r));
        TRY_ASSIGN(Decimal den, c.add(dr));
        TRY_ASSIGN(Decimal br, b.mul(r));
        TRY_ASSIGN(Decimal ar, a.mul(r));
        TRY_ASSIGN(Decimal re_num, a.add(br));
        TRY_ASSIGN(Decimal im_num, b.sub(ar));
        TRY_ASSIGN(Decimal re, re_num.div(den));
        TRY_ASSIGN(Decimal im, im_num.div(den));
        return complex_value(re, im);
    }
    // Here |d| > |c|, and the same steps run with the roles of c and d swapped; the imaginary
    // numerator becomes b·r - a.
    TRY_ASSIGN(Decimal r, c.div(d));
    TRY_ASSIGN(Decimal cr, c.mul(r));
    TRY_ASSIGN(Decimal den, cr.add(d));
    TRY_ASSIGN(Decimal ar, a.mul(r));
    TRY_ASSIGN(Decimal br, b.mul(r));
    TRY_ASSIGN(Decimal re_num, ar.add(b));
    TRY_ASSIGN(Decimal im_num, br.sub(a));
    TRY_ASSIGN(Decimal re, re_num.div(den));
    TRY_ASSIGN(Decimal im, im_num.div(den));
    return complex_value(re, im);
}

}  // namespace

// --- Numbers ---------------------------------------------------------------------------------

Result<Value> numeric_add(const Value& left, const Value& right) {
    // Two ints stay ints. int_add reports whether the sum fits, and an overflow is an error rather
    // than a switch to decimals. Any other pair, an int with a decimal included, is computed in
    // decimals.
    if (both_ints(left, right)) {
        std::int64_t out;
        if (!int_add(left.as_int(), right.as_int(), out)) {
            return ExpressionError(TOO_LARGE_MESSAGE);
        }
        return Value(out);
    }
    TRY_ASSIGN(auto operands, decimal_operands(left, right));
    return to_value(operands.first.add(operands.second));
}

Result<Value> numeric_subtract(const Value& left, const Value& right) {
    if (both_ints(left, right)) {
        std::int64_t out;
        if (!int_subtract(left.as_int(), right.as_int(), out)) {
            return ExpressionError(TOO_LARGE_MESSAGE);
        }
        return Value(out);
    }
    TRY_ASSIGN(auto operands, decimal_operands(left, right));
    return to_value(operands.first.sub(operands.second));
}

Result<Value> numeric_multiply(const Value& left, const Value& right) {
    if (both_ints(left, right)) {
        std::int64_t out;
        if (!int_multiply(left.as_int(), right.as_int(), out)) {
            return ExpressionError(TOO_LARGE_MESSAGE);
        }
        return Value(out);
    }
    TRY_ASSIGN(auto operands, decimal_operands(left, right));
    return to_value(operands.first.mul(operands.second));
}

Result<Value> numeric_divide(const Value& left, const Value& right) {
    // Division always works in decimals, even for two ints, so 7 / 2 gives 3.5 and 6 / 3 gives the
    // decimal 2.
    TRY_ASSIGN(auto operands, decimal_operands(left, right));
    const auto& [a, b] = operands;
    // The zero check comes first. After it, only infinity over infinity is refused; a single
    // infinite side is left to Decimal::div.
    if (b.is_zero()) return ExpressionError(DIVIDE_BY_ZERO_MESSAGE);
    if (a.is_infinite() && b.is_infinite()) {
        return ExpressionError("infinity divided by infinity is indeterminate");
    }
    return to_value(a.div(b));
}

Result<Value> numeric_floordiv(const Value& left, const Value& right) {
    // The zero test runs before the int path, so int_floor_divide never sees a zero divisor, and a
    // decimal 0.0 divisor is caught as well.
    if (is_zero_number(right)) return ExpressionError(DIVIDE_BY_ZERO_MESSAGE);
    if (both_ints(left, right)) {
        // The divisor is not zero: the one quotient that fails does not fit.
        std::int64_t q = 0;
        if (!int_floor_divide(left.as_int(), right.as_int(), q)) {
            return ExpressionError(TOO_LARGE_MESSAGE);
        }
        return Value(q);
    }
    TRY_ASSIGN(auto operands, decimal_operands(left, right));
    return to_value(decimal_floor_divide(operands.first, operands.second));
}

Result<Value> numeric_modulo(const Value& left, const Value& right) {
    if (is_zero_number(right)) return ExpressionError(DIVIDE_BY_ZERO_MESSAGE);
    if (both_ints(left, right)) {
        std::int64_t r = 0;
        int_modulo(left.as_int(), right.as_int(), r);  // the divisor is not zero
        return Value(r);
    }
    TRY_ASSIGN(auto operands, decimal_operands(left, right));
    return to_value(operands.first.rem(operands.second));
}

Result<Value> numeric_power(const Value& left, const Value& right) {
    TRY_ASSIGN(auto operands, decimal_operands(left, right));
    const auto& [base, exponent] = operands;
    // The exponent's magnitude is capped before pow runs: 2^100 and 2^-100 proceed, while 2^101
    // and 2^100.5 are refused.
    if (exponent.abs() > Decimal(100)) return ExpressionError("The exponent is too large.");
    return to_value(base.pow(exponent));
}

// --- Quantities ------------------------------------------------------------------------------

Result<Value> quantity_add(const Value& left, const Value& right) {
    const Quantity* a = quantity_in(left);
    if (a == nullptr) return ExpressionError("Expected quantities");
    const Quantity* b = quantity_in(right);
    if (b == nullptr) return ExpressionError("Expected quantities");
    // Units must match exactly. The amounts are added as decimals, and the sum is checked again by
    // Quantity::make for the shared unit.
    if (a->unit != b->unit) return ExpressionError("Cannot add quantities with different units");
    return make_quantity(a->amount.add(b->amount), a->unit);
}

Result<Value> quantity_subtract(const Value& left, const Value& right) {
    const Quantity* a = quantity_in(left);
    if (a == nullptr) return ExpressionError("Expected quantities");
    const Quantity* b = quantity_in(right);
    if (b == nullptr) return ExpressionError("Expected quantities");
    if (a->unit != b->unit) {
        return ExpressionError("Cannot subtract quantities with different units");
    }
    return make_quantity(a->amount.sub(b->amount), a->unit);
}

Result<Value> quantity_scale(const Value& quantity, const Value& number) {
    const Quantity* q = quantity_in(quantity);
    if (q == nullptr) return ExpressionError("Expected quantity");
    // The factor is a plain number and the quantity's unit carries over, so $2.00 × 3 gives $6.00.
    std::optional<Decimal> factor = number_as_decimal(number);
    if (!factor) return ExpressionError(EXPECTED_NUMERIC);
    return make_quantity(q->amount.mul(*factor), q->unit);
}

Result<Value> quantity_divide(const Value& quantity, const Value& number) {
    const Quantity* q = quantity_in(quantity);
    if (q == nullptr) return ExpressionError("Expected quantity");
    std::optional<Decimal> divisor = number_as_decimal(number);
    if (!divisor) return ExpressionError(EXPECTED_NUMERIC);
    // A zero divisor is refused before Decimal::div is called.
    if (divisor->is_zero()) return ExpressionError(DIVIDE_BY_ZERO_MESSAGE);
    return make_quantity(q->amount.div(*divisor), q->unit);
}

Result<Value> quantity_ratio(const Value& left, const Value& right) {
    const Quantity* a = quantity_in(left);
    if (a == nullptr) return ExpressionError("Expected quantities");
    const Quantity* b = quantity_in(right);
    if (b == nullptr) return ExpressionError("Expected quantities");
    if (a->unit != b->unit) {
        return ExpressionError("Cannot compute ratio of quantities with different units");
    }
    if (b->amount.is_zero()) return ExpressionError(DIVIDE_BY_ZERO_MESSAGE);
    // The units cancel, so the ratio is a plain decimal: $6.00 / $2.00 gives 3, not a quantity.
    return to_value(a->amount.div(b->amount));
}

Result<Value> currency_times_tonnage(const Value& currency, const Value& tonnage) {
    constexpr const char* message = "Expected currency and tonnage";
    // The result is always Currency: a price of $40.00 times 2.5 t gives $100.00.
    const Quantity* price = quantity_in(currency);
    if (price == nullptr) return ExpressionError(message);
    const Quantity* weight = quantity_in(tonnage);
    if (weight == nullptr) return ExpressionError(message);
    // Rounded half away from zero to cents; the constructor also refuses the infinity sentinel.
    return make_quantity(price->amount.mul(weight->amount), Unit::Currency);
}

Result<Value> percent_apply_number(const Value& number, const Value& percent) {
    constexpr const char* message = "Expected a number and a percentage";
    const Quantity* p = quantity_in(percent);
    if (p == nullptr) return ExpressionError(message);
    std::optional<Decimal> n = number_as_decimal(number);
    if (!n) return ExpressionError(message);
    // A percentage holds its fraction, so 50 with 8% (amount 0.08) gives the plain decimal 4, not
    // a quantity.
    return to_value(n->mul(p->amount));
}

Result<Value> percent_apply_quantity(const Value& quantity, const Value& percent) {
    constexpr const char* message = "Expected a quantity and a percentage";
    const Quantity* q = quantity_in(quantity);
    if (q == nullptr) return ExpressionError(message);
    const Quantity* p = quantity_in(percent);
    if (p == nullptr) return ExpressionError(message);
    // The quantity's unit is kept: $200.00 with 8% gives $16.00, passed through Quantity::make
    // like any new amount.
    return make_quantity(q->amount.mul(p->amount), q->unit);
}

Result<Value> percent_times_percent(const Value& left, const Value& right) {
    constexpr const char* message = "Expected two percentages";
    const Quantity* a = quantity_in(left);
    if (a == nullptr) return ExpressionError(message);
    const Quantity* b = quantity_in(right);
    if (b == nullptr) return ExpressionError(message);
    // The fractions multiply: 50% × 50% is 0.5 × 0.5 = 0.25, which prints as 25%.
    return make_quantity(a->amount.mul(b->amount), Unit::Percent);
}

// --- Complex numbers -------------------------------------------------------------------------

Result<Value> complex_add(const Value& left, const Value& right) {
    TRY_ASSIGN(ComplexParts x, complex_of(left));
    TRY_ASSIGN(ComplexParts y, complex_of(right));
    TRY_ASSIGN(Decimal re, x.re.add(y.re));
    TRY_ASSIGN(Decimal im, x.im.add(y.im));
    return complex_value(re, im);
}

Result<Value> complex_subtract(const Value& left, const Value& right) {
    TRY_ASSIGN(ComplexParts x, complex_of(left));
    TRY_ASSIGN(ComplexParts y, complex_of(right));
    TRY_ASSIGN(Decimal re, x.re.sub(y.re));
    TRY_ASSIGN(Decimal im, x.im.sub(y.im));
    return complex_value(re, im);
}

Result<Value> complex_multiply(const Value& left, const Value& right) {
    TRY_ASSIGN(ComplexParts x, complex_of(left));
    TRY_ASSIGN(ComplexParts y, complex_of(right));
    TRY_ASSIGN(Decimal ac, x.re.mul(y.re));
    TRY_ASSIGN(Decimal bd, x.im.mul(y.im));
    TRY_ASSIGN(Decimal ad, x.re.mul(y.im));
    TRY_ASSIGN(Decimal bc, x.im.mul(y.re));
    TRY_ASSIGN(Decimal re, ac.sub(bd));
    TRY_ASSIGN(Decimal im, ad.add(bc));
    return complex_value(re, im);
}

Result<Value> complex_divide(const Value& left, const Value& right) {
    TRY_ASSIGN(ComplexParts x, complex_of(left));
    TRY_ASSIGN(ComplexParts y, complex_of(right));
    // Only an exactly zero divisor is refused here; a tiny one is handled below.
    if (y.re.is_zero() && y.im.is_zero()) return ExpressionError(DIVIDE_BY_ZERO_MESSAGE);
    const Decimal &a = x.re, &b = x.im, &c = y.re, &d = y.im;
    TRY_ASSIGN(Decimal cc, c.mul(c));
    TRY_ASSIGN(Decimal dd, d.mul(d));
    TRY_ASSIGN(Decimal den, cc.add(dd));
    // When c² + d² rounds to zero although the divisor is not zero, the scaled method divides
    // without squaring. Otherwise the usual (ac + bd) / (c² + d²) and (bc - ad) / (c² + d²)
    // follow.
    if (den.is_zero()) return complex_divide_scaled(x, y);
    TRY_ASSIGN(Decimal ac, a.mul(c));
    TRY_ASSIGN(Decimal bd, b.mul(d));
    TRY_ASSIGN(Decimal bc, b.mul(c));
    TRY_ASSIGN(Decimal ad, a.mul(d));
    TRY_ASSIGN(Decimal re_num, ac.add(bd));
    TRY_ASSIGN(Decimal im_num, bc.sub(ad));
    TRY_ASSIGN(Decimal re, re_num.div(den));
    TRY_ASSIGN(Decimal im, im_num.div(den));
    return complex_value(re, im);
}

// --- Unary -----------------------------------------------------------------------------------

Result<Value> unary_identity(const Value& operand) { return operand; }

Result<Value> int_negate(const Value& operand) {
    if (!operand.is(ValueKind::Int)) return ExpressionError("Expected number");
    // The smallest int64 has no positive counterpart, so its negation is refused rather than
    // wrapped.
    if (operand.as_int() == std::numeric_limits<std::int64_t>::min()) {
        return ExpressionError(TOO_LARGE_MESSAGE);
    }
    return Value(-operand.as_int());
}

Result<Value> decimal_negate(const Value& operand) {
    if (!operand.is(ValueKind::Decimal)) return ExpressionError("Expected number");
    return Value(-operand.as_decimal());
}

Result<Value> complex_negate(const Value& operand) {
    if (!operand.is(ValueKind::Complex)) return ExpressionError("Expected complex");
    const Complex& c = operand.as_complex();
    return complex_value(-c.re, -c.im);
}

Result<Value> quantity_negate(const Value& operand) {
    if (!operand.is(ValueKind::Quantity)) return ExpressionError("Expected quantity");
    const Quantity& q = operand.as_quantity();
    // The negated amount goes through Quantity::make, so it is validated for the unit like any new
    // quantity.
    TRY_ASSIGN(Quantity negated, Quantity::make(-q.amount, q.unit));
    return Value(negated);
}

// 20! is the largest factorial that fits 64 bits.
Result<Value> factorial(const Value& operand) {
    if (!operand.is(ValueKind::Int)) return ExpressionError("Expected int");
    const std::int64_t n = operand.as_int();
    if (n < 0) return ExpressionError("Factorial (!) is not defined for negative numbers.");
    // Anything above 20 is refused before the loop. For 0 and 1 the loop never runs and the
    // product stays 1; 5 gives 2·3·4·5 = 120.
    if (n > 20) {
        return ExpressionError(
            "Factorial (!) overflows a 64-bit int above 20! \xE2\x80\x94 the largest value this "
            "engine can represent.");
    }
    std::int64_t product = 1;
    for (std::int64_t k = 2; k <= n; ++k) {
        if (__builtin_mul_overflow(product, k, &product)) return ExpressionError(TOO_LARGE_MESSAGE);
    }
    return Value(product);
}

// --- Comparisons -----------------------------------------------------------------------------

namespace {

enum class Comparison { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

template <Comparison C>
bool compare_amounts(const Decimal& a, const Decimal& b) {
    // Equality uses == and the orderings use the three-way comparison, so each instance reduces to
    // a single test.
    if constexpr (C == Comparison::Equal) return a == b;
    if constexpr (C == Comparison::NotEqual) return !(a == b);
    const auto o = a <=> b;
    if constexpr (C == Comparison::Less) return o < 0;
    if constexpr (C == Comparison::LessEqual) return o <= 0;
    if constexpr (C == Comparison::Greater) return o > 0;
    if constexpr (C == Comparison::GreaterEqual) return o >= 0;
}

template <Comparison C>
Result<Value> compare_kernel(const Value& a, const Value& b) {
    // Two ints, the common case, need no conversion.
    if (a.is(ValueKind::Int) && b.is(ValueKind::Int)) {
        const std::strong_ordering o = a.as_int() <=> b.as_int();
        if constexpr (C == Comparison::Equal) return Value(o == 0);
        if constexpr (C == Comparison::NotEqual) return Value(o != 0);
        if constexpr (C == Comparison::Less) return Value(o < 0);
        if constexpr (C == Comparison::LessEqual) return Value(o <= 0);
        if constexpr (C == Comparison::Greater) return Value(o > 0);
        if constexpr (C == Comparison::GreaterEqual) return Value(o >= 0);
    }
    // Quantities compare by amount (rules only pair a unit with itself), an int against a
    // decimal by numeric value. Two amounts or decimals are compared where they are.
    if (const Decimal* da = compared_amount(a)) {
        if (const Decimal* db = compared_amount(b)) return Value(compare_amounts<C>(*da, *db));
    }
    // Quantities are replaced by their amounts, and a lone int beside a decimal is promoted. Each
    // replacement goes into local storage, so x and y point either at the operands or at these
    // copies.
    std::optional<Value> converted_a, converted_b;
    const Value* x = &a;
    const Value* y = &b;
    if (a.is(ValueKind::Quantity)) x = &converted_a.emplace(a.as_quantity().amount);
    if (b.is(ValueKind::Quantity)) y = &converted_b.emplace(b.as_quantity().amount);
    if (x->is(ValueKind::Int) && y->is(ValueKind::Decimal)) {
        x = &converted_a.emplace(Decimal(x->as_int()));
    } else if (x->is(ValueKind::Decimal) && y->is(ValueKind::Int)) {
        y = &converted_b.emplace(Decimal(y->as_int()));
    }
    if constexpr (C == Comparison::Equal) return Value(values_equal(*x, *y));
    if constexpr (C == Comparison::NotEqual) return Value(!values_equal(*x, *y));
    // An unordered pair (function or lazy values) answers false to every ordering.
    const std::partial_ordering o = value_order(*x, *y);
    if constexpr (C == Comparison::Less) return Value(o < 0);
    if constexpr (C == Comparison::LessEqual) return Value(o <= 0);
    if constexpr (C == Comparison::Greater) return Value(o > 0);
    if constexpr (C == Comparison::GreaterEqual) return Value(o >= 0);
}

// make_comparator returns this for an unknown operator text, so the error appears when the kernel
// runs, not when it is made.
Result<Value> invalid_comparison(const Value&, const Value&) {
    return ExpressionError("Invalid comparison operator");
}

}  // namespace

AmountComparison amount_comparison(const BinaryKernel& kernel) {
    // Matches by address against each of the six comparison instances; a kernel whose plain
    // function is none of them gets null.
    const BinaryKernel::Fn fn = kernel.plain_function();
    if (fn == &compare_kernel<Comparison::Equal>) return &compare_amounts<Comparison::Equal>;
    if (fn == &compare_kernel<Comparison::NotEqual>) return &compare_amounts<Comparison::NotEqual>;
    if (fn == &compare_kernel<Comparison::Less>) return &compare_amounts<Comparison::Less>;
    if (fn == &compare_kernel<Comparison::LessEqual>) {
        return &compare_amounts<Comparison::LessEqual>;
    }
    if (fn == &compare_kernel<Comparison::Greater>) return &compare_amounts<Comparison::Greater>;
    if (fn == &compare_kernel<Comparison::GreaterEqual>) {
        return &compare_amounts<Comparison::GreaterEqual>;
    }
    return nullptr;
}

BinaryKernel make_comparator(std::string_view op) {
    // Each return converts a function address into a BinaryKernel. Operator texts are matched
    // exactly, so "==" or "!=" get the failing kernel.
    if (op == "=") return &compare_kernel<Comparison::Equal>;
    if (op == "<>") return &compare_kernel<Comparison::NotEqual>;
    if (op == "<") return &compare_kernel<Comparison::Less>;
    if (op == "<=") return &compare_kernel<Comparison::LessEqual>;
    if (op == ">") return &compare_kernel<Comparison::Greater>;
    if (op == ">=") return &compare_kernel<Comparison::GreaterEqual>;
    return &invalid_comparison;
}

}  // namespace sumra
