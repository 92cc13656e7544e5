// The min/max family: the smallest or largest of the arguments, or of the elements of a single
// array or column argument.
#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/functions/candidates.h"
#include "engine/functions/registry.h"

namespace sumra {

namespace {

Result<Type> extreme_result(std::string_view fn, std::span<const Type> args, const Node& call) {
    const std::string name(fn);
    if (const Type* element = single_sequence_element(args)) {
        if (is_one_of(as_str(*element), {"int", "decimal", "date", "datetime", "time", "currency",
                                         "tonnage", "percent"})) {
            return *element;
        }
        return fail(call, name +
                              "() over a column requires a number, date, datetime, time, "
                              "currency, tonnage, or percent column.");
    }
    const NumberTypes numbers = number_types(args);
    if (numbers.all_numbers) return numbers.all_ints ? types::int_() : types::decimal();
    if (is_one_of(as_str(args[0]),
                  {"date", "datetime", "time", "text", "currency", "tonnage", "percent"}) &&
        all_same_type(args)) {
        return args[0];
    }
    for (const Type& t : args) {
        if (as_str(t) == "duration") {
            return fail(call, name +
                                  "() does not compare calendar durations: they have no single "
                                  "ordering (is 1mo more than 30d?).");
        }
    }
    return fail(call, name + "() arguments must all have the same type.");
}

Result<Type> min_result(std::span<const Type> args, const Node& call) {
    return extreme_result("min", args, call);
}

Result<Type> max_result(std::span<const Type> args, const Node& call) {
    return extreme_result("max", args, call);
}

// The pick of the candidates; an int pick among decimal candidates comes back as a decimal.
// `replaces(candidate, pick)` decides whether a candidate takes the pick's place.
template <class Replaces>
Result<Value> extreme(std::span<const Value> args, Replaces replaces) {
    const std::span<const Value> values = candidates(args);
    if (values.empty()) return ExpressionError("Cannot find min/max of empty sequence.");
    const Value* pick = &values[0];
    bool any_decimal = false;
    for (const Value& v : values) {
        if (v.is(ValueKind::Decimal)) any_decimal = true;
        if (replaces(compare_values(v, *pick))) pick = &v;
    }
    if (any_decimal && pick->is(ValueKind::Int)) return Value(Decimal(pick->as_int()));
    return *pick;
}

// The first of several equal minima wins.
Result<Value> min_impl(std::span<const Value> args) {
    return extreme(args, [](std::partial_ordering c) { return c < 0; });
}

// The last of several equal maxima wins.
Result<Value> max_impl(std::span<const Value> args) {
    return extreme(args, [](std::partial_ordering c) { return !(c < 0); });
}

// Both fold: the pick so far is the first element of the next chunk it is compared with.
FunctionSpec streamed(FunctionSpec spec) {
    spec.stream_form = StreamForm::Extreme;
    return spec;
}

}  // namespace

void register_minmax(NameMap<SpecPtr>& table) {
    add_spec(
        table, streamed(new_eager("min", 1, std::nullopt, min_result, min_impl)),
        {"min(values: comparable...)",
         "The smallest of the arguments, or of the elements of one array or column.",
         {{"min(array(4, 2, 9))", "2  (int)"}, {"min(\"pear\", \"apple\")", "apple  (text)"}}});
    add_spec(
        table, streamed(new_eager("max", 1, std::nullopt, max_result, max_impl)),
        {"max(values: comparable...)",
         "The largest of the arguments, or of the elements of one array or column.",
         {{"max(3, 7, 5)", "7  (int)"}, {"max(2026-01-31, 2026-03-01)", "2026-03-01  (date)"}}});
}

}  // namespace sumra
