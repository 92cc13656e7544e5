// Operator kernels: the functions that compute an operator's result from its operand values.
// This header also defines the kernel handles the operator registry stores and hands out, and the
// kernels for numbers, quantities (currency, tonnage, percent), complex numbers, the factorial
// and the comparisons.
//
// A kernel takes its operands in the order its rule was registered and returns the result value
// or an ExpressionError without a position (the evaluator adds the operator's position). Kernels
// keep no state and change nothing, so a failed operation leaves nothing behind.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/error.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// A binary kernel as the registry hands it out: either a plain function (optionally called with
// its operands exchanged, for the mirrored key of a commutative rule) or a shared closure (the
// element-wise wrappers made by lifting, which capture the element kernel). Copying one never
// allocates: a plain kernel is two words, a closure one more reference.
class BinaryKernel {
public:
    using Fn = Result<Value> (*)(const Value&, const Value&);
    using Closure = std::function<Result<Value>(const Value&, const Value&)>;

    BinaryKernel(Fn fn, bool exchange_operands = false) : fn_(fn), exchange_(exchange_operands) {}
    explicit BinaryKernel(std::shared_ptr<const Closure> closure) : closure_(std::move(closure)) {}

    // The same kernel with its operands exchanged before the call.
    BinaryKernel exchanged() const;
    // The plain function called as it is, or null (a closure, or operands exchanged).
    Fn plain_function() const { return exchange_ ? nullptr : fn_; }

    Result<Value> operator()(const Value& left, const Value& right) const {
        if (fn_) return exchange_ ? fn_(right, left) : fn_(left, right);
        return (*closure_)(left, right);
    }

private:
    Fn fn_ = nullptr;
    bool exchange_ = false;
    std::shared_ptr<const Closure> closure_;
};

// A unary kernel: a plain function or a shared closure (the element-wise wrappers).
class UnaryKernel {
public:
    using Fn = Result<Value> (*)(const Value&);
    using Closure = std::function<Result<Value>(const Value&)>;

    UnaryKernel(Fn fn) : fn_(fn) {}
    explicit UnaryKernel(std::shared_ptr<const Closure> closure) : closure_(std::move(closure)) {}

    Result<Value> operator()(const Value& operand) const {
        if (fn_) return fn_(operand);
        return (*closure_)(operand);
    }

private:
    Fn fn_ = nullptr;
    std::shared_ptr<const Closure> closure_;
};

// What resolving an operator gives: the result type and the kernel that computes the result.
struct BinaryResolution {
    Type type;
    BinaryKernel kernel;
};

struct UnaryResolution {
    Type type;
    UnaryKernel kernel;
};

// The failure every int kernel reports when a result leaves the signed 64-bit range.
inline constexpr const char* TOO_LARGE_MESSAGE = "The result is too large to represent.";
inline constexpr const char* DIVIDE_BY_ZERO_MESSAGE = "Cannot divide by zero.";

// The decimal of a number value (an int converts exactly, at scale 0); nothing for other values.
inline std::optional<Decimal> number_as_decimal(const Value& v) {
    if (v.is(ValueKind::Int)) return Decimal(v.as_int());
    if (v.is(ValueKind::Decimal)) return v.as_decimal();
    return std::nullopt;
}

// The int arithmetic of the number kernels on the ints themselves, for the kernels below and for
// callers that hold unboxed ints (the batch path of row formulas): false where the kernel fails
// (a result outside the int range, a zero divisor).
inline bool int_add(std::int64_t a, std::int64_t b, std::int64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}
inline bool int_subtract(std::int64_t a, std::int64_t b, std::int64_t& out) {
    return !__builtin_sub_overflow(a, b, &out);
}
inline bool int_multiply(std::int64_t a, std::int64_t b, std::int64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
// The quotient rounded toward minus infinity; the smallest int divided by -1 does not fit.
inline bool int_floor_divide(std::int64_t a, std::int64_t b, std::int64_t& out) {
    if (b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1)) return false;
    out = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --out;
    return true;
}
// The truncated remainder; the remainder by -1 is 0 (computing it with % would overflow).
inline bool int_modulo(std::int64_t a, std::int64_t b, std::int64_t& out) {
    if (b == 0) return false;
    out = b == -1 ? 0 : a % b;
    return true;
}

// int_modulo and int_floor_divide by one divisor over many ints. A hardware division takes tens
// of cycles; for a divisor from 2 to 2^32 - 1 and a dividend from 0 to 2^32 - 1 (where the
// truncated and the floored results are those of unsigned division) the quotient and remainder
// come from multiplications by a reciprocal fixed once, exact for every such pair. Other
// dividends, and other divisors, go through the kernels.
class IntDivisor {
public:
    explicit IntDivisor(std::int64_t divisor)
        : divisor_(divisor),
          reciprocal_(divisor >= 2 && divisor <= static_cast<std::int64_t>(SMALL_MAX)
                          ? ~std::uint64_t{0} / static_cast<std::uint64_t>(divisor) + 1
                          : 0) {}

    bool modulo(std::int64_t a, std::int64_t& out) const {
        if (reciprocal_ != 0 && static_cast<std::uint64_t>(a) <= SMALL_MAX) {
            const std::uint64_t low = reciprocal_ * static_cast<std::uint64_t>(a);
            out = static_cast<std::int64_t>(
                (static_cast<unsigned __int128>(low) * static_cast<std::uint64_t>(divisor_)) >> 64);
            return true;
        }
        return int_modulo(a, divisor_, out);
    }
    bool floor_divide(std::int64_t a, std::int64_t& out) const {
        if (reciprocal_ != 0 && static_cast<std::uint64_t>(a) <= SMALL_MAX) {
            out = static_cast<std::int64_t>(
                (static_cast<unsigned __int128>(reciprocal_) * static_cast<std::uint64_t>(a)) >>
                64);
            return true;
        }
        return int_floor_divide(a, divisor_, out);
    }

private:
    static constexpr std::uint64_t SMALL_MAX = 0xFFFFFFFF;
    std::int64_t divisor_;
    std::uint64_t reciprocal_;  // 0 when the divisor is not in the fast range
};

// Numbers. Two ints stay ints (checked 64-bit arithmetic); otherwise both become decimals.
// A decimal result that leaves the 96-bit range fails with the decimal type's own text
// ("Addition overflowed", ...).
Result<Value> numeric_add(const Value& left, const Value& right);
Result<Value> numeric_subtract(const Value& left, const Value& right);
Result<Value> numeric_multiply(const Value& left, const Value& right);
// Always a decimal: 6 / 3 is the decimal 2. Zero divisors and infinity over infinity fail.
Result<Value> numeric_divide(const Value& left, const Value& right);
// The quotient rounded toward minus infinity: -7 // 2 is -4, 7.5 // 2 is 3.
Result<Value> numeric_floordiv(const Value& left, const Value& right);
// The truncated remainder, with the dividend's sign: -7 % 3 is -1, 7 % -3 is 1.
Result<Value> numeric_modulo(const Value& left, const Value& right);
// Always a decimal; exponents beyond ±100 fail with "The exponent is too large.".
Result<Value> numeric_power(const Value& left, const Value& right);

// Quantities. Results are rebuilt with the quantity constructor (rounding to the unit's places,
// refusing the infinity sentinel).
Result<Value> quantity_add(const Value& left, const Value& right);
Result<Value> quantity_subtract(const Value& left, const Value& right);
Result<Value> quantity_scale(const Value& quantity, const Value& number);
Result<Value> quantity_divide(const Value& quantity, const Value& number);
// The plain decimal quotient of two amounts of one unit ($10 / $4 is 2.5).
Result<Value> quantity_ratio(const Value& left, const Value& right);
Result<Value> currency_times_tonnage(const Value& currency, const Value& tonnage);
// number × fraction as an unrounded decimal: 200 * 8% is 16.
Result<Value> percent_apply_number(const Value& number, const Value& percent);
Result<Value> percent_apply_quantity(const Value& quantity, const Value& percent);
Result<Value> percent_times_percent(const Value& left, const Value& right);

// Complex numbers; a number operand on either side counts as (number, 0). The result is always
// complex, also with a zero imaginary part.
Result<Value> complex_add(const Value& left, const Value& right);
Result<Value> complex_subtract(const Value& left, const Value& right);
Result<Value> complex_multiply(const Value& left, const Value& right);
Result<Value> complex_divide(const Value& left, const Value& right);

// Unary kernels. "+" returns its operand; "-" negates. Negating the smallest int fails with
// "The result is too large to represent."; a quantity is rebuilt in its unit.
Result<Value> unary_identity(const Value& operand);
Result<Value> int_negate(const Value& operand);
Result<Value> decimal_negate(const Value& operand);
Result<Value> complex_negate(const Value& operand);
Result<Value> quantity_negate(const Value& operand);
// n! for an int n from 0 to 20; a negative n and one above 20 fail with their own messages.
Result<Value> factorial(const Value& operand);

// The comparison kernel for "=", "<>", "<", "<=", ">" or ">=". Quantities compare by amount, an
// int against a decimal by numeric value (2 = 2.0); unordered values make every ordering false.
// Any other operator gives a kernel that fails with "Invalid comparison operator".
BinaryKernel make_comparator(std::string_view op);

// What a kernel of make_comparator does with two amounts (decimals, or quantities by their
// amount), as a plain function for loops that compare a whole lane: null when `kernel` is not
// one of those comparators.
using AmountComparison = bool (*)(const Decimal& left, const Decimal& right);
AmountComparison amount_comparison(const BinaryKernel& kernel);
// The amount a comparator compares of `v`: of a decimal, or of a quantity; else null.
inline const Decimal* compared_amount(const Value& v) {
    if (v.is(ValueKind::Decimal)) return &v.as_decimal();
    if (v.is(ValueKind::Quantity)) return &v.as_quantity().amount;
    return nullptr;
}

}  // namespace sumra
