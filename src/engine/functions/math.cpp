// The math family: the parts of a complex number (re, im, conj) and ceil to a multiple.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/functions/registry.h"
#include "engine/operators/kernels.h"

namespace sumra {

namespace {

// ---- re, im, conj ----

std::string needs_complex(std::string_view name) {
    // Builds the shared error message from the function name, e.g. "re() requires a complex
    // number.".
    return std::string(name) + "() requires a complex number.";
}

// Only the first argument's display name is checked; the caller supplies the result type, decimal
// for the parts and complex for the conjugate.
Result<Type> complex_part(std::string_view name, const Type& result, std::span<const Type> args,
                          const Node& call) {
    if (as_str(args[0]) != "complex") return fail(call, needs_complex(name));
    return result;
}

Result<Type> re_result(std::span<const Type> args, const Node& call) {
    return complex_part("re", types::decimal(), args, call);
}

Result<Type> im_result(std::span<const Type> args, const Node& call) {
    return complex_part("im", types::decimal(), args, call);
}

Result<Type> conj_result(std::span<const Type> args, const Node& call) {
    return complex_part("conj", types::complex(), args, call);
}

Result<Value> re_impl(std::span<const Value> args) {
    // The kind is checked again at run time with the same message the type check gives.
    if (!args[0].is(ValueKind::Complex)) return ExpressionError(needs_complex("re"));
    return Value(args[0].as_complex().re);
}

Result<Value> im_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Complex)) return ExpressionError(needs_complex("im"));
    return Value(args[0].as_complex().im);
}

Result<Value> conj_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Complex)) return ExpressionError(needs_complex("conj"));
    const Complex& z = args[0].as_complex();
    // The real part is kept and the imaginary part negated, so 3+4i becomes 3-4i.
    return Value::complex(z.re, -z.im);
}

// ---- ceil ----

constexpr const char* CEIL_SAME_KIND =
    "ceil() requires x and multiple to be the same kind of value.";
constexpr const char* CEIL_KINDS = "ceil() accepts numbers, quantities, or durations.";
constexpr const char* CEIL_POSITIVE = "ceil()'s multiple must be positive.";
constexpr const char* CEIL_MONTHS =
    "ceil() can't use a duration that includes calendar months or years against a multiple, "
    "since they have no fixed length.";

Result<Type> ceil_result(std::span<const Type> args, const Node& call) {
    const std::string& x = as_str(args[0]);
    // Both arguments must display the same type name before the kind list is consulted, so the
    // check rejects an int x with a decimal multiple, although ceil_impl's numeric path accepts
    // that mix.
    if (x != as_str(args[1])) return fail(call, CEIL_SAME_KIND);
    if (x == "int" || x == "decimal" || x == "currency" || x == "tonnage" || x == "percent" ||
        x == "duration") {
        // The result has x's type, e.g. currency for ceil($12.01, $0.05).
        return args[0];
    }
    return fail(call, CEIL_KINDS);
}

// The smallest multiple of `multiple` (> 0) not below x, exact: x minus its truncated remainder
// is the multiple toward zero, one step up when the remainder is positive.
Result<Decimal> ceil_decimal(const Decimal& x, const Decimal& multiple) {
    // For x = 12.01 and multiple 0.05 the remainder is 0.01 and toward_zero is 12.00, so the
    // result steps up to 12.05; for x = -12.01 the remainder is -0.01, and toward_zero, -12.00, is
    // already the ceiling.
    TRY_ASSIGN(const Decimal rest, x.rem(multiple));
    TRY_ASSIGN(const Decimal toward_zero, x.sub(rest));
    if (rest.is_negative() || rest.is_zero()) return toward_zero;
    Result<Decimal> up = toward_zero.add(multiple);
    // Only the upward step can overflow, because toward_zero lies between zero and x.
    if (!up) return ExpressionError(TOO_LARGE_MESSAGE);
    return up;
}

// The same on whole numbers; nothing when the result leaves the 64-bit range.
std::optional<std::int64_t> ceil_int(std::int64_t x, std::int64_t multiple) {
    // Working in 128 bits keeps x % m and the upward step from overflowing; x = INT64_MAX with
    // multiple 2 reaches INT64_MAX + 1, and the range check below then rejects it.
    const __int128 m = multiple;
    __int128 out = x - x % m;
    if (x % m > 0) out += m;
    // Only the upper bound needs checking: for negative x the result lies between x and zero, so
    // it can't drop below the 64-bit minimum.
    if (out > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return static_cast<std::int64_t>(out);
}

Result<Value> ceil_number(const Value& x, const Value& multiple) {
    // Positivity is tested on the decimal form, so it covers int and decimal multiples alike
    // before either path is taken.
    const Decimal m = *number_as_decimal(multiple);
    if (m.is_negative() || m.is_zero()) return ExpressionError(CEIL_POSITIVE);
    // Two ints stay an int; if either operand is a decimal, both go through the decimal path and
    // the result is a decimal.
    if (x.is(ValueKind::Int) && multiple.is(ValueKind::Int)) {
        const std::optional<std::int64_t> out = ceil_int(x.as_int(), multiple.as_int());
        if (!out) return ExpressionError(TOO_LARGE_MESSAGE);
        return Value(*out);
    }
    TRY_ASSIGN(const Decimal out, ceil_decimal(*number_as_decimal(x), m));
    return Value(out);
}

Result<Value> ceil_quantity(const Quantity& x, const Quantity& multiple) {
    if (multiple.amount.is_negative() || multiple.amount.is_zero()) {
        return ExpressionError(CEIL_POSITIVE);
    }
    TRY_ASSIGN(const Decimal amount, ceil_decimal(x.amount, multiple.amount));
    // The result keeps x's unit, the multiple's amount alone sets the step, and Quantity::make can
    // still fail with the rounded amount.
    TRY_ASSIGN(const Quantity out, Quantity::make(amount, x.unit));
    return Value(out);
}

constexpr std::int64_t SECONDS_PER_DAY = 86400;

Result<Value> ceil_duration(const Duration& x, const Duration& multiple) {
    // Months on either side are rejected, because a month has no fixed number of seconds to divide
    // by.
    if (x.months != 0 || multiple.months != 0) return ExpressionError(CEIL_MONTHS);
    // Each duration is flattened to seconds in 128 bits (days times 86400 plus seconds), so a
    // large day count can't overflow.
    const __int128 step = __int128(multiple.days) * SECONDS_PER_DAY + multiple.seconds;
    if (step <= 0) return ExpressionError(CEIL_POSITIVE);
    const __int128 length = __int128(x.days) * SECONDS_PER_DAY + x.seconds;
    // Same rounding as ceil_int: 50min against 15min gives length 3000 and step 900 with remainder
    // 300, so out is 2700 + 900 = 3600 seconds, shown as 1h.
    __int128 out = length - length % step;
    if (length % step > 0) out += step;
    const __int128 days = out / SECONDS_PER_DAY;  // toward zero, so days and seconds share a sign
    // Only the day count is range-checked, because the seconds part, out % 86400, is always
    // smaller than one day.
    if (days > std::numeric_limits<std::int32_t>::max() ||
        days < std::numeric_limits<std::int32_t>::min()) {
        return ExpressionError(TOO_LARGE_MESSAGE);
    }
    // The result has no months, only whole days and the leftover seconds: 3600 seconds becomes 0
    // days and 3600 seconds.
    return Value(Duration{0, static_cast<std::int32_t>(days),
                          static_cast<std::int64_t>(out % SECONDS_PER_DAY)});
}

Result<Value> ceil_impl(std::span<const Value> args) {
    const Value& x = args[0];
    const Value& multiple = args[1];
    // Any two numbers, int or decimal, take the numeric path before kinds are compared, so ints
    // and decimals can mix here.
    if (x.is_number() && multiple.is_number()) return ceil_number(x, multiple);
    // Otherwise both values must share a kind; quantities and durations are then handled by kind,
    // and every other kind fails.
    if (x.kind() != multiple.kind()) return ExpressionError(CEIL_SAME_KIND);
    if (x.is(ValueKind::Quantity)) return ceil_quantity(x.as_quantity(), multiple.as_quantity());
    if (x.is(ValueKind::Duration)) return ceil_duration(x.as_duration(), multiple.as_duration());
    return ExpressionError(CEIL_KINDS);
}

}  // namespace

// Registers the four functions as eager entries with a fixed arity: one argument for re, im and
// conj, two for ceil.
void register_math(NameMap<SpecPtr>& table) {
    add_spec(
        table, new_eager("re", 1, 1, re_result, re_impl),
        {"re(z: complex)", "The real part of a complex number.", {{"re(3 + 4i)", "3  (decimal)"}}});
    add_spec(table, new_eager("im", 1, 1, im_result, im_impl),
             {"im(z: complex)",
              "The imaginary part of a complex number.",
              {{"im(3 + 4i)", "4  (decimal)"}}});
    add_spec(table, new_eager("conj", 1, 1, conj_result, conj_impl),
             {"conj(z: complex)", "The complex conjugate.", {{"conj(3 + 4i)", "3-4i  (complex)"}}});
    add_spec(table, new_eager("ceil", 2, 2, ceil_result, ceil_impl),
             {"ceil(x: number | quantity | duration, multiple: same type as x)",
              "The smallest multiple of the second argument that is not less than the first.",
              {{"ceil($12.01, $0.05)", "$12.05  (currency)"},
               {"ceil(50min, 15min)", "1h  (duration)"}}});
}

}  // namespace sumra
