// The logic family: coalesce, not, and the short-circuiting if, and, or. The last three receive
// their argument nodes and evaluate only what the answer needs, so a branch or operand that is
// skipped can never fail.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/functions/registry.h"

namespace sumra {

namespace {

// Anything other than a boolean true counts as false here, including a blank or a value of another
// kind, so the lazy forms below treat such a value as a failed condition rather than an error.
bool is_true(const Value& v) { return v.is(ValueKind::Boolean) && v.as_bool(); }

// ---- coalesce ----

Result<Type> coalesce_result(std::span<const Type> args, const Node& call) {
    // The check compares display names: a blank first argument takes the fallback's type,
    // otherwise both must display the same, and the result is the fallback's type, e.g.
    // coalesce(blank(), "n/a") checks as text.
    if (as_str(args[0]) == "blank" || as_str(args[0]) == as_str(args[1])) return args[1];
    return fail(call, "coalesce()'s first argument must be blank or the same type as the default.");
}

Result<Value> coalesce_impl(std::span<const Value> args) {
    // Only a Blank value is replaced; false, zero or empty text is returned as it stands, so
    // coalesce(0, 5) gives 0.
    return args[0].is(ValueKind::Blank) ? args[1] : args[0];
}

// ---- if ----

Result<Type> if_result(std::span<const Type> args, const Node& call) {
    if (as_str(args[0]) != "boolean") {
        return fail(call,
                    "The first argument to if() must be a boolean condition, such as a "
                    "comparison.");
    }
    // The branches are compared as whole types rather than by display name, and the result takes
    // the then-branch's type, so either outcome fits it.
    if (args[1] != args[2]) return fail(call, "Both branches of if() must have the same type.");
    return args[1];
}

Result<Value> if_impl(const NodeList& args, const Environment& env, EvalFn eval,
                      const RowScope* row) {
    // An error in the condition returns before either branch runs; after that only the chosen
    // branch node is evaluated, so an error in the other branch never surfaces.
    TRY_ASSIGN(const Value condition, eval(*args[0], env, row));
    return eval(is_true(condition) ? *args[1] : *args[2], env, row);
}

// ---- and, or ----

Result<Type> all_boolean(std::string_view name, std::span<const Type> args, const Node& call) {
    // Every argument must display as boolean; the first one that does not fails the check, and the
    // message names the function the caller passed in.
    for (const Type& t : args) {
        if (as_str(t) != "boolean") {
            return fail(call, std::string(name) + "()'s arguments must all be boolean.");
        }
    }
    return types::boolean();
}

Result<Type> and_result(std::span<const Type> args, const Node& call) {
    return all_boolean("and", args, call);
}

Result<Type> or_result(std::span<const Type> args, const Node& call) {
    return all_boolean("or", args, call);
}

// False at the first argument that is not true; the rest are left unevaluated.
Result<Value> and_impl(const NodeList& args, const Environment& env, EvalFn eval,
                       const RowScope* row) {
    // Arguments run left to right, and an error in an evaluated argument returns at once;
    // arguments after the first non-true value are never evaluated.
    for (const NodePtr& arg : args) {
        TRY_ASSIGN(const Value v, eval(*arg, env, row));
        if (!is_true(v)) return Value(false);
    }
    return Value(true);
}

// True at the first argument that is true; the rest are left unevaluated.
Result<Value> or_impl(const NodeList& args, const Environment& env, EvalFn eval,
                      const RowScope* row) {
    // Same walk as and_impl with the test reversed: errors return at once, and nothing after the
    // first true value is evaluated.
    for (const NodePtr& arg : args) {
        TRY_ASSIGN(const Value v, eval(*arg, env, row));
        if (is_true(v)) return Value(true);
    }
    return Value(false);
}

// ---- not ----

constexpr const char* NOT_BOOLEAN = "not() requires a boolean.";

Result<Type> not_result(std::span<const Type> args, const Node& call) {
    if (as_str(args[0]) != "boolean") return fail(call, NOT_BOOLEAN);
    return types::boolean();
}

Result<Value> not_impl(std::span<const Value> args) {
    // The kind is checked again at run time and fails with the same message the type check uses.
    if (!args[0].is(ValueKind::Boolean)) return ExpressionError(NOT_BOOLEAN);
    return Value(!args[0].as_bool());
}

}  // namespace

// Registers the five logic functions as one family.
void register_logic(NameMap<SpecPtr>& table) {
    add_spec(table, new_eager("coalesce", 2, 2, coalesce_result, coalesce_impl),
             {"coalesce(value: any, fallback: any)",
              "The value, or the fallback when the value is blank.",
              {{"coalesce(blank(), \"n/a\")", "n/a  (text)"}, {"coalesce(3, 5)", "3  (int)"}}});
    // if, and and or are lazy entries that receive argument nodes rather than values, which is
    // what lets them skip operands; each is also given a batch form.
    add_spec(table, with_batch_form(new_lazy("if", 3, 3, if_result, if_impl), BatchForm::Choose),
             {"if(condition: boolean, then: any, else: any)",
              "The second argument when the condition holds, else the third; only the chosen one "
              "is evaluated.",
              {{"if(2 > 1, \"yes\", \"no\")", "yes  (text)"}}});
    // A max of nullopt means no upper bound, so and accepts two or more conditions; arity_text
    // shows this as "at least 2 arguments".
    add_spec(
        table,
        with_batch_form(new_lazy("and", 2, std::nullopt, and_result, and_impl), BatchForm::All),
        {"and(conditions: boolean...)",
         "Whether every condition holds, evaluated left to right until one fails.",
         {{"and(1 < 2, 2 < 3, 3 < 4)", "TRUE  (boolean)"}}});
    add_spec(table,
             with_batch_form(new_lazy("or", 2, std::nullopt, or_result, or_impl), BatchForm::Any),
             {"or(conditions: boolean...)",
              "Whether any condition holds, evaluated left to right until one does.",
              {{"or(false, 3 > 2)", "TRUE  (boolean)"}}});
    add_spec(table, new_eager("not", 1, 1, not_result, not_impl),
             {"not(condition: boolean)",
              "The opposite truth value.",
              {{"not(3 > 4)", "TRUE  (boolean)"}}});
}

}  // namespace sumra
