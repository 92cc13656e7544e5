// The higher-order family: map, reduce, any, all over the elements of an array or column (map
// also over a lazy sequence, where it only appends a step), and reverse. The formula argument is
// a row expression over the element scope: `[_]` is the element, `[acc]` the running value of a
// fold.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/functions/lazy.h"
#include "engine/functions/registry.h"
#include "engine/functions/row_formula.h"
#include "engine/functions/stream.h"
#include "engine/limits.h"

namespace sumra {

namespace {

std::string requires_sequence(std::string_view name) {
    return std::string(name) + "() requires an array or column.";
}

// ---- map ----

Result<Type> map_result(std::span<const Type> args, const Node& call) {
    // An array or a column maps to an array, not a column, whose element type is the formula's
    // checked type, args[1].
    if (is_sequence_type(args[0])) return Type::with_element("array", args[1]);
    // A lazy input stays lazy, with the formula's type as its new element type. A lazy type that
    // has no element type falls through to the error.
    if (args[0].name() == "lazy" && args[0].element() != nullptr) {
        return Type::with_element("lazy", args[1]);
    }
    return fail(call, "map()'s first argument must be an array, column, or lazy sequence.");
}

Result<Value> map_impl(const NodeList& args, const Environment& env, EvalFn eval,
                       const RowScope* row) {
    TRY_ASSIGN(const Value collection, eval(*args[0], env, row));
    // A lazy sequence is not walked here. The formula is appended as a step and runs only when
    // take() later pulls elements, so errors in it show up then.
    if (collection.is(ValueKind::Lazy)) {
        return append_lazy_step(collection.as_lazy(), LazyTransformKind::Map, *args[1], env, eval);
    }
    const std::vector<Value>* elements = elements_of(collection);
    if (elements == nullptr) return ExpressionError(requires_sequence("map"));
    // The formula is evaluated once per element. An error from any element ends the call with that
    // error.
    TRY_ASSIGN(std::vector<Value> out, evaluate_rows(*args[1], element_rows(*elements), env, eval));
    // The element type of the result comes from the values actually produced, not from the checked
    // type.
    Type element_type = first_value_type(out);
    TRY_ASSIGN(Array result, Array::make(std::move(out), std::move(element_type)));
    return make_value(std::move(result));
}

// ---- reduce ----

Result<Type> reduce_result(std::span<const Type> args, const Node& call) {
    if (!is_sequence_type(args[0])) {
        return fail(call, "reduce()'s first argument must be an array or column.");
    }
    // The formula's result feeds back as [acc] on the next element, so it must have the start
    // value's type. For example, $0 with [acc] + [_] over currency elements is currency on both
    // sides.
    if (args[2] != args[1]) {
        return fail(call,
                    "reduce()'s expression must produce the same type as its starting value.");
    }
    return args[1];
}

Result<Value> reduce_impl(const NodeList& args, const Environment& env, EvalFn eval,
                          const RowScope* row) {
    // A streamed evaluation is tried first. When it yields a result, that result is the answer and
    // the collection is not evaluated here.
    if (auto streamed = reduce_streamed(args, env, row, eval)) return std::move(*streamed);
    TRY_ASSIGN(const Value collection, eval(*args[0], env, row));
    // The start value is evaluated once, after the collection. Over no elements it is returned
    // unchanged.
    TRY_ASSIGN(Value acc, eval(*args[1], env, row));
    const std::vector<Value>* elements = elements_of(collection);
    if (elements == nullptr) return ExpressionError(requires_sequence("reduce"));
    NodePtr hoisted;
    // The returned reference may point at a node stored in `hoisted`, which is declared here so it
    // lives as long as `step` is used.
    const Node& step = formula_for(*args[2], elements->size(), env, eval, hoisted);
    ElementScope scope(true);
    for (const Value& element : *elements) {
        scope.bind(element);
        // The previous result is moved into the scope and then replaced by this element's result.
        // Over array($5, $7) from $0, acc is $5 and then $12.
        scope.bind_accumulator(std::move(acc));
        TRY_ASSIGN(acc, eval(step, env, scope.get()));
    }
    return acc;
}

// ---- any, all ----

Result<Type> predicate_result(std::string_view name, std::span<const Type> args, const Node& call) {
    if (!is_sequence_type(args[0])) {
        return fail(call, std::string(name) + "()'s first argument must be an array or column.");
    }
    // The type check demands a boolean predicate. visit_until still tolerates non-boolean values
    // at run time by treating them as undecided.
    if (args[1] != types::boolean()) {
        return fail(call, std::string(name) + "()'s predicate must be a boolean.");
    }
    return types::boolean();
}

// Visits the elements in order until one predicate value is the boolean `decides`; nothing
// after that element is evaluated. A non-boolean value decides nothing.
Result<Value> visit_until(std::string_view name, bool decides, const NodeList& args,
                          const Environment& env, EvalFn eval, const RowScope* row) {
    // When the streamed path answers, the collection is never evaluated here.
    if (auto streamed = visit_streamed(*args[0], *args[1], decides, env, row, eval)) {
        return std::move(*streamed);
    }
    TRY_ASSIGN(const Value collection, eval(*args[0], env, row));
    const std::vector<Value>* elements = elements_of(collection);
    if (elements == nullptr) return ExpressionError(requires_sequence(name));
    NodePtr hoisted;
    const Node& predicate = formula_for(*args[1], elements->size(), env, eval, hoisted);
    ElementScope scope;
    for (const Value& element : *elements) {
        scope.bind(element);
        TRY_ASSIGN(const Value v, eval(predicate, env, scope.get()));
        // For any(array(3, 8), [_] > 5): 3 gives false, which decides nothing; 8 gives true, which
        // equals `decides`, so TRUE is returned at once.
        if (v.is(ValueKind::Boolean) && v.as_bool() == decides) return Value(decides);
    }
    // This is reached when no element decided, including an empty sequence. So any() over nothing
    // is FALSE and all() over nothing is TRUE.
    return Value(!decides);
}

// ---- reverse ----

Result<Type> reverse_result(std::span<const Type> args, const Node& call) {
    if (!is_sequence_type(args[0])) return fail(call, "reverse() requires an array or column.");
    return args[0];
}

// Builds a reversed copy that keeps the element type. A column also keeps its name.
Result<Value> reverse_impl(std::span<const Value> args) {
    if (args[0].is(ValueKind::Array)) {
        const Array& a = args[0].as_array();
        return make_value(
            Array{std::vector<Value>(a.values.rbegin(), a.values.rend()), a.element_type});
    }
    if (args[0].is(ValueKind::Column)) {
        const Column& c = args[0].as_column();
        return make_value(
            Column{c.name, std::vector<Value>(c.values.rbegin(), c.values.rend()), c.element_type});
    }
    return ExpressionError("reverse() requires an array or column.");
}

// `any` (which stops at the first element that holds) and `all` (at the first that does not).
FunctionSpec predicate_function(const char* name, bool stops_on) {
    // The 1 matches the position of the condition argument, just as reduce's formula is registered
    // with 2 below.
    return with_row_scope(new_lazy(
                              name, 2, 2,
                              [name](std::span<const Type> args, const Node& call) {
                                  return predicate_result(name, args, call);
                              },
                              [name, stops_on](const NodeList& args, const Environment& env,
                                               EvalFn eval, const RowScope* row) {
                                  return visit_until(name, stops_on, args, env, eval, row);
                              }),
                          1);
}

}  // namespace

// Registers map, reduce, any, all and reverse. Each comes with its signature text, a description
// and worked examples.
void register_higher_order(NameMap<SpecPtr>& table) {
    add_spec(
        table, with_row_scope(new_lazy("map", 2, 2, map_result, map_impl), 1),
        {"map(source: array | column | lazy, formula: row formula | closure)",
         "Each element transformed by the formula ([_] is the element) or a one-parameter closure.",
         {{"map(array(1, 2, 3), [_] * 10)", "[10, 20, 30]  (array{int})"},
          {"map(array(1, 2, 3), |x| x * 2)", "[2, 4, 6]  (array{int})"}}});
    add_spec(table, with_row_scope(new_lazy("reduce", 3, 3, reduce_result, reduce_impl), 2),
             {"reduce(source: array | column, start: any, formula: row formula | closure)",
              "Folds the elements into one value: [acc] holds the running result, [_] the element.",
              {{"reduce(array($5, $7), $0, [acc] + [_])", "$12.00  (currency)"}}});
    // any stops on the first true element and returns TRUE. all, registered with false, stops on
    // the first false element and returns FALSE.
    add_spec(table, predicate_function("any", true),
             {"any(source: array | column, condition: row formula | closure)",
              "Whether the condition holds for at least one element.",
              {{"any(array(3, 8), [_] > 5)", "TRUE  (boolean)"}}});
    add_spec(table, predicate_function("all", false),
             {"all(source: array | column, condition: row formula | closure)",
              "Whether the condition holds for every element.",
              {{"all(array(1, 2, 3), |x| x > 0)", "TRUE  (boolean)"}}});
    // reverse is eager: it receives its argument already evaluated, so it has no element scope and
    // no short-circuit.
    add_spec(table, new_eager("reverse", 1, 1, reverse_result, reverse_impl),
             {"reverse(source: array | column)",
              "The elements in reverse order.",
              {{"reverse(array(1, 2, 3))", "[3, 2, 1]  (array{int})"}}});
}

}  // namespace sumra
