// The aggregate family: sum and avg of the arguments, or of the elements of a single array or
// column argument.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/functions/candidates.h"
#include "engine/functions/registry.h"
#include "engine/limits.h"
#include "engine/operators/kernels.h"
#include "engine/operators/time_kernels.h"

namespace sumra {

namespace {

// ---- Shared sums ----

bool any_decimal(std::span<const Value> values) {
    for (const Value& v : values) {
        if (v.is(ValueKind::Decimal)) return true;
    }
    return false;
}

// The exact sum of numbers that all have one scale (ints count as scale 0), as long as every
// running total stays within the decimal range: then each step of the sum below is exact too,
// so adding the coefficients in a wider integer gives the same decimal. Nothing otherwise.
std::optional<Decimal> same_scale_sum(std::span<const Value> values) {
    using i128 = __int128;
    const i128 max = static_cast<i128>((static_cast<unsigned __int128>(1) << 96) - 1);
    std::uint32_t scale = 0;
    bool first = true;
    i128 total = 0;
    for (const Value& v : values) {
        i128 coefficient;
        std::uint32_t s;
        if (v.is(ValueKind::Int)) {
            coefficient = v.as_int();
            s = 0;
        } else if (v.is(ValueKind::Decimal)) {
            const Decimal& d = v.as_decimal();
            coefficient = static_cast<i128>(d.coefficient());
            if (d.is_negative()) coefficient = -coefficient;
            s = d.scale();
        } else {
            return std::nullopt;
        }
        if (first) {
            scale = s;
            first = false;
        } else if (s != scale) {
            return std::nullopt;
        }
        total += coefficient;
        if (total > max || total < -max) return std::nullopt;
    }
    const bool negative = total < 0;
    return Decimal::from_parts(static_cast<unsigned __int128>(negative ? -total : total), scale,
                               negative);
}

// The decimal sum of numbers, ints converted.
Result<Decimal> decimal_sum(std::span<const Value> values) {
    if (std::optional<Decimal> exact = same_scale_sum(values)) return *exact;
    Decimal total;
    for (const Value& v : values) {
        const std::optional<Decimal> d = number_as_decimal(v);
        if (!d) return ExpressionError("Expected numeric value");
        TRY_ASSIGN(total, total.add(*d));
    }
    return total;
}

// The decimal sum of the amounts of quantities.
Result<Decimal> amount_sum(std::span<const Value> values) {
    Decimal total;
    for (const Value& v : values) {
        if (!v.is(ValueKind::Quantity)) return ExpressionError("Expected quantities");
        TRY_ASSIGN(total, total.add(v.as_quantity().amount));
    }
    return total;
}

// The component sums of complex numbers.
Result<Value> complex_sum(std::span<const Value> values) {
    Value total = values[0];
    for (const Value& v : values.subspan(1)) {
        TRY_ASSIGN(total, complex_add(total, v));
    }
    return total;
}

// ---- sum ----

Result<Type> sum_result(std::span<const Type> args, const Node& call) {
    if (const Type* element = single_sequence_element(args)) {
        if (is_one_of(as_str(*element), {"int", "decimal", "currency", "tonnage", "percent",
                                         "duration", "complex"})) {
            return *element;
        }
        return fail(call,
                    "sum() over a column requires a numeric, quantity, duration, or complex "
                    "column.");
    }
    const NumberTypes numbers = number_types(args);
    if (numbers.all_numbers) return numbers.all_ints ? types::int_() : types::decimal();
    if (is_one_of(as_str(args[0]), {"currency", "tonnage", "percent", "duration", "complex"}) &&
        all_same_type(args)) {
        return args[0];
    }
    return fail(call,
                "sum() arguments must all be numbers, or all the same quantity, duration, or "
                "complex type.");
}

Result<Value> sum_impl(std::span<const Value> args) {
    const std::span<const Value> values = candidates(args);
    if (values.empty()) return ExpressionError("sum() requires at least one value.");
    TRY(work_step(values.size()));
    const Value& first = values[0];
    if (first.is_number()) {
        if (any_decimal(values)) {
            TRY_ASSIGN(const Decimal total, decimal_sum(values));
            return Value(total);
        }
        std::int64_t total = 0;
        for (const Value& v : values) {
            if (__builtin_add_overflow(total, v.as_int(), &total)) {
                return ExpressionError(TOO_LARGE_MESSAGE);
            }
        }
        return Value(total);
    }
    switch (first.kind()) {
        case ValueKind::Quantity: {
            TRY_ASSIGN(const Decimal total, amount_sum(values));
            TRY_ASSIGN(const Quantity q, Quantity::make(total, first.as_quantity().unit));
            return Value(q);
        }
        case ValueKind::Duration: {
            Value total = first;
            for (const Value& v : values.subspan(1)) {
                TRY_ASSIGN(total, duration_add(total, v));
            }
            return total;
        }
        case ValueKind::Complex: return complex_sum(values);
        default: return ExpressionError("sum() requires numeric or summable values.");
    }
}

// The sum of a range of ints in closed form. The built range would be summed element by element,
// failing at the first partial sum outside the int range; the partial sums k * start + step *
// k(k-1)/2 are a parabola in k, so they all fit when the ends and the turning point fit. Anything
// that would fail (and the empty range) is left to the built range, which fails the same way.
std::optional<Result<Value>> sum_over_int_range(const IntRange& range) {
    using i128 = __int128;
    if (range.count == 0) return std::nullopt;
    const i128 start = range.start;
    const i128 step = range.step;
    const i128 count = static_cast<i128>(range.count);
    auto partial = [&](i128 k) { return k * start + step * (k * (k - 1) / 2); };
    auto fits = [](i128 v) {
        return v >= std::numeric_limits<std::int64_t>::min() &&
               v <= std::numeric_limits<std::int64_t>::max();
    };
    if (!fits(partial(count))) return std::nullopt;
    // The turning point of the parabola lies near k = 1/2 - start/step.
    const i128 turn = step == 0 ? 1 : (step - 2 * start) / (2 * step);
    for (i128 k = turn - 1; k <= turn + 1; ++k) {
        if (k >= 1 && k <= count && !fits(partial(k))) return std::nullopt;
    }
    return std::optional<Result<Value>>(std::in_place,
                                        Value(static_cast<std::int64_t>(partial(count))));
}

// ---- avg ----

Result<Type> avg_result(std::span<const Type> args, const Node& call) {
    if (const Type* element = single_sequence_element(args)) {
        const std::string& name = as_str(*element);
        if (name == "int" || name == "decimal") return types::decimal();
        if (is_one_of(name, {"currency", "tonnage", "percent", "complex"})) return *element;
        return fail(call, "avg() over a column requires a numeric, quantity, or complex column.");
    }
    if (number_types(args).all_numbers) return types::decimal();
    if (is_one_of(as_str(args[0]), {"currency", "tonnage", "percent", "complex"}) &&
        all_same_type(args)) {
        return args[0];
    }
    return fail(call, "avg() arguments must all be numbers, or all the same quantity type.");
}

Result<Value> avg_impl(std::span<const Value> args) {
    const std::span<const Value> values = candidates(args);
    if (values.empty()) return ExpressionError("avg() requires at least one value.");
    const Decimal count(static_cast<std::int64_t>(values.size()));
    const Value& first = values[0];
    if (first.is_number()) {
        TRY_ASSIGN(const Decimal total, decimal_sum(values));
        TRY_ASSIGN(const Decimal mean, total.div(count));
        return Value(mean);
    }
    switch (first.kind()) {
        case ValueKind::Quantity: {
            TRY_ASSIGN(const Decimal total, amount_sum(values));
            TRY_ASSIGN(const Decimal mean, total.div(count));
            TRY_ASSIGN(const Quantity q, Quantity::make(mean, first.as_quantity().unit));
            return Value(q);
        }
        case ValueKind::Complex: {
            TRY_ASSIGN(const Value total, complex_sum(values));
            const Complex& z = total.as_complex();
            TRY_ASSIGN(const Decimal re, z.re.div(count));
            TRY_ASSIGN(const Decimal im, z.im.div(count));
            return Value::complex(re, im);
        }
        default: return ExpressionError("avg() requires numbers, quantities, or complex numbers.");
    }
}

}  // namespace

void register_aggregate(NameMap<SpecPtr>& table) {
    FunctionSpec sum = new_eager("sum", 1, std::nullopt, sum_result, sum_impl);
    sum.over_int_range = sum_over_int_range;
    sum.stream_form = StreamForm::Sum;
    add_spec(table, std::move(sum),
             {"sum(values: number | quantity...)",
              "The total of the arguments, or of the elements of one array or column.",
              {{"sum(1, 2, 3)", "6  (int)"}, {"sum(array($1.20, $3.40))", "$4.60  (currency)"}}});
    FunctionSpec avg = new_eager("avg", 1, std::nullopt, avg_result, avg_impl);
    avg.stream_form = StreamForm::Kept;
    add_spec(table, std::move(avg),
             {"avg(values: number | quantity...)",
              "The arithmetic mean of the arguments, or of the elements of one array or column.",
              {{"avg(2, 4, 9)", "5  (decimal)"}, {"avg($10, $20, $25)", "$18.33  (currency)"}}});
}

}  // namespace sumra
