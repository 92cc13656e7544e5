// The numeric family: abs and round.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/functions/registry.h"
#include "engine/operators/kernels.h"
#include "engine/operators/time_kernels.h"

namespace sumra {

namespace {

// ---- abs ----

Result<Type> abs_result(std::span<const Type> args, const Node& call) {
    const std::string& t = as_str(args[0]);
    if (t == "int" || t == "decimal" || t == "currency" || t == "tonnage" || t == "percent" ||
        t == "duration") {
        return args[0];
    }
    if (t == "complex") return types::decimal();
    return fail(call, "abs() accepts numbers, duration, currency, tonnage, percent, or complex.");
}

// The modulus of a + bi. The plain root of a² + b² is used when both squares are exact; when a
// square would leave the decimal range, or lose its digits below the 28th place (for parts
// around 1e-15 and smaller), the larger part is factored out instead: |a| * sqrt(1 + (b/a)²).
Result<Decimal> modulus(const Decimal& re, const Decimal& im) {
    Decimal big = re.abs();
    Decimal small = im.abs();
    if (big < small) std::swap(big, small);
    if (small.is_zero()) return big;
    const Result<Decimal> big_sq = big.mul(big);
    const Result<Decimal> small_sq = small.mul(small);
    if (big_sq && small_sq && big_sq->scale() == 2 * big.scale() &&
        small_sq->scale() == 2 * small.scale()) {
        if (Result<Decimal> sum = big_sq->add(*small_sq)) return *sum->sqrt();
    }
    TRY_ASSIGN(const Decimal ratio, small.div(big));  // at most 1
    TRY_ASSIGN(const Decimal ratio_sq, ratio.mul(ratio));
    TRY_ASSIGN(const Decimal radicand, Decimal(1).add(ratio_sq));
    Result<Decimal> m = big.mul(*radicand.sqrt());
    if (!m) return ExpressionError(TOO_LARGE_MESSAGE);
    return m;
}

Result<Value> abs_impl(std::span<const Value> args) {
    const Value& x = args[0];
    switch (x.kind()) {
        case ValueKind::Int: {
            // Fails for the smallest int, whose magnitude does not fit.
            if (x.as_int() < 0) return int_negate(x);
            return x;
        }
        case ValueKind::Decimal: return Value(x.as_decimal().abs());
        case ValueKind::Quantity: {
            const Quantity& q = x.as_quantity();
            TRY_ASSIGN(const Quantity out, Quantity::make(q.amount.abs(), q.unit));
            return Value(out);
        }
        case ValueKind::Duration: {
            const Duration& d = x.as_duration();
            const bool any_negative = d.months < 0 || d.days < 0 || d.seconds < 0;
            const bool any_positive = d.months > 0 || d.days > 0 || d.seconds > 0;
            if (!any_negative) return x;
            if (!any_positive) return duration_negate(x);
            return ExpressionError(
                "abs() cannot normalize a mixed positive and negative duration.");
        }
        case ValueKind::Complex: {
            const Complex& z = x.as_complex();
            TRY_ASSIGN(const Decimal m, modulus(z.re, z.im));
            return Value(m);
        }
        default: return ExpressionError("abs() requires a numeric value.");
    }
}

// ---- round ----

constexpr std::int64_t MAX_ROUND_PLACES = 28;

Result<Type> round_result(std::span<const Type> args, const Node& call) {
    const std::string& x = as_str(args[0]);
    if (x != "int" && x != "decimal") return fail(call, "round() accepts a number.");
    if (args.size() == 1) return types::int_();
    if (as_str(args[1]) != "int") {
        return fail(call, "The second argument to round() must be a whole number.");
    }
    return args[0];
}

// 10^places (places <= 28, so it fits the 96-bit coefficient of a decimal).
u128 power_of_ten(std::int64_t places) {
    u128 p = 1;
    for (std::int64_t i = 0; i < places; ++i) p *= 10;
    return p;
}

// x rounded half away from zero to a multiple of 10^places (1 <= places <= 28), at scale 0.
// Decided on the exact remainder: a quotient x / 10^places could round at its 28th place and
// tip a value just below a half over it.
Result<Decimal> round_to_power_of_ten(const Decimal& x, std::int64_t places) {
    const Decimal unit = Decimal::from_parts_unchecked(power_of_ten(places), 0, false);
    const Decimal half = Decimal::from_parts_unchecked(5 * power_of_ten(places - 1), 0, false);
    TRY_ASSIGN(const Decimal rest, x.rem(unit));  // exact, with x's sign
    TRY_ASSIGN(const Decimal toward_zero, x.sub(rest));
    const Decimal down = toward_zero.trunc();
    if (rest.abs() < half) return down;
    Result<Decimal> away = x.is_negative() ? down.sub(unit) : down.add(unit);
    if (!away) return ExpressionError(TOO_LARGE_MESSAGE);
    return away;
}

Result<Value> round_impl(std::span<const Value> args) {
    const Value& x = args[0];
    if (!x.is_number()) return ExpressionError("round() requires a number.");
    if (x.is(ValueKind::Decimal) && x.as_decimal().is_infinite()) {
        return ExpressionError("Cannot round an infinite value.");
    }
    if (args.size() == 1) {
        if (x.is(ValueKind::Int)) return x;
        const Decimal whole = x.as_decimal().round_dp(0, RoundingMode::HalfAwayFromZero);
        const std::optional<std::int64_t> n = whole.to_int64();
        if (!n) return ExpressionError(TOO_LARGE_MESSAGE);
        return Value(*n);
    }
    if (!args[1].is(ValueKind::Int)) return ExpressionError("Digits must be an integer.");
    const std::int64_t digits = args[1].as_int();
    if (digits > MAX_ROUND_PLACES || digits < -MAX_ROUND_PLACES) {
        return ExpressionError("The number of decimal places can't exceed 28.");
    }
    if (digits >= 0) {
        if (x.is(ValueKind::Int)) return x;
        return Value(x.as_decimal().round_dp(static_cast<std::uint32_t>(digits),
                                             RoundingMode::HalfAwayFromZero));
    }
    if (x.is(ValueKind::Int)) {
        TRY_ASSIGN(const Decimal rounded, round_to_power_of_ten(Decimal(x.as_int()), -digits));
        const std::optional<std::int64_t> n = rounded.to_int64();
        if (!n) return ExpressionError(TOO_LARGE_MESSAGE);
        return Value(*n);
    }
    TRY_ASSIGN(const Decimal rounded, round_to_power_of_ten(x.as_decimal(), -digits));
    return Value(rounded);
}

}  // namespace

void register_numeric(NameMap<SpecPtr>& table) {
    add_spec(table, new_eager("abs", 1, 1, abs_result, abs_impl),
             {"abs(x: number | quantity)",
              "The magnitude of a number, amount or tonnage.",
              {{"abs(-3)", "3  (int)"}, {"abs(-$12.50)", "$12.50  (currency)"}}});
    add_spec(table, new_eager("round", 1, 2, round_result, round_impl),
             {"round(x: number, places: int = 0)",
              "Rounds half away from zero to a number of decimal places (negative places round to "
              "tens, hundreds, …).",
              {{"round(2.345, 2)", "2.35  (decimal)"}, {"round(1250, -2)", "1,300  (int)"}}});
}

}  // namespace sumra
