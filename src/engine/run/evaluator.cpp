/*
 * Evaluates a type-checked tree to a value: evaluate_node is the one entry point, which checks the
 * depth guard and the step budget and then lets evaluate_inner dispatch on the node's kind to a
 * helper that recurses back through evaluate_node for each child. Calls, casts, method calls and
 * struct literals carry plans cached on their nodes, and each plan is reused only while the
 * current function table still holds the same entry it was made against; otherwise it is resolved
 * again from the table. Lambdas become callable function values that keep their captured
 * variables, row scope and a MadeFrom record, from which remake_closure can build the closure
 * again over another function table. EVALUATOR bundles these walks for the function families.
 */
#include "engine/run/evaluator.h"

#include "engine/check/checker.h"
#include "engine/check/resolve.h"
#include "engine/functions/stream.h"
#include "engine/limits.h"
#include "engine/operators/operators.h"
#include "engine/run/callable.h"

namespace sumra {

namespace {

// Declared ahead because evaluate_inner dispatches to them before their definitions.
Result<Value> evaluate_unary(const Node& node, const Environment& env, const RowScope* row);
Result<Value> evaluate_binary(const Node& node, const Environment& env, const RowScope* row);
Result<Value> evaluate_call(const Node& node, const Environment& env, const RowScope* row);
Result<Value> evaluate_cast(const Node& node, const Environment& env, const RowScope* row);
Result<Value> evaluate_method_call(const Node& node, const Environment& env, const RowScope* row);
Result<Value> evaluate_struct_literal(const Node& node, const Environment& env,
                                      const RowScope* row);
Result<Value> evaluate_match(const Node& node, const Environment& env, const RowScope* row);
Result<Value> make_closure(const Node& node, const Environment& env, const RowScope* row);

// Arguments are evaluated left to right; the first error is returned at once and the arguments
// after it are not evaluated.
Result<std::vector<Value>> evaluate_args(const NodeList& args, const Environment& env,
                                         const RowScope* row) {
    std::vector<Value> values;
    values.reserve(args.size());
    for (const NodePtr& a : args) {
        TRY_ASSIGN(Value v, evaluate_node(*a, env, row));
        values.push_back(std::move(v));
    }
    return values;
}

Result<Value> evaluate_inner(const Node& node, const Environment& env, const RowScope* row) {
    switch (node.kind()) {
        case NodeKind::Literal: return node.as<Literal>().value;

        case NodeKind::Variable: {
            const Variable& variable = node.as<Variable>();
            // A variable shadows a function, struct or enum of the same name when it is read as a
            // value.
            if (const Value* v = env.variables.find(variable.name)) return *v;
            // The entry cached on the node is used only if the table still maps the name to that
            // very spec object; a redefinition gives a different pointer and falls through to the
            // lookup below.
            if (variable.entry && env.functions.find(variable.name) == variable.entry.get()) {
                return named_entry_value(variable.entry);
            }
            // Returns the error when the name does not resolve, so the get below runs only for a
            // name the table holds.
            TRY(resolve_named_entry(variable.name, env.functions));
            return named_entry_value(env.functions.get(variable.name));
        }

        case NodeKind::ColumnRef: {
            const ColumnRef& column = node.as<ColumnRef>();
            // A column reference outside a row scope is an error, not a missing value.
            if (row == nullptr) return column_outside_row_scope(column.name);
            // An empty key means the column is looked up by its name in the row; otherwise the key
            // is used directly.
            const Value* v =
                column.key.empty() ? find_in_row(*row, column.name) : row->find(column.key);
            if (v != nullptr) return *v;
            return unknown_column(column.name);
        }

        case NodeKind::Unary: return evaluate_unary(node, env, row);
        case NodeKind::Binary: return evaluate_binary(node, env, row);

        case NodeKind::Call: return evaluate_call(node, env, row);
        case NodeKind::Cast: return evaluate_cast(node, env, row);
        case NodeKind::MethodCall: return evaluate_method_call(node, env, row);
        case NodeKind::StructLiteral: return evaluate_struct_literal(node, env, row);
        case NodeKind::Match: return evaluate_match(node, env, row);
        case NodeKind::Lambda: return make_closure(node, env, row);
    }
    // Reached only for a node kind the switch does not list.
    return ExpressionError("Unknown node kind.");
}

Result<Value> evaluate_unary(const Node& node, const Environment& env, const RowScope* row) {
    const Unary& u = node.as<Unary>();
    TRY_ASSIGN(const Value operand, evaluate_node(*u.operand, env, row));
    return apply_unary(u, operand);
}

// An operator's operand: a literal, or a variable bound as a value, is read where it is (after
// the checks evaluate_node makes on entering a node, so that depth and steps count the same);
// anything else is evaluated into `own`. Nothing the other operand's evaluation does changes
// what a read operand points to.
Result<const Value*> operand(const Node& node, const Environment& env, const RowScope* row,
                             Value& own) {
    const Value* leaf = nullptr;
    if (node.kind() == NodeKind::Literal) leaf = &node.as<Literal>().value;
    if (node.kind() == NodeKind::Variable) leaf = env.variables.find(node.as<Variable>().name);
    // Anything not a literal or a bound variable, including a variable that names a function, goes
    // through evaluate_node.
    if (leaf == nullptr) {
        TRY_ASSIGN(own, evaluate_node(node, env, row));
        return &own;
    }
    // The guard lives only to the end of this function, so the leaf raises the depth just for this
    // check.
    const DepthGuard guard;
    if (auto error = guard.exceeded()) return std::move(*error).at(node.position());
    if (out_of_budget()) return budget_error().at(node.position());
    return leaf;
}

Result<Value> evaluate_binary(const Node& node, const Environment& env, const RowScope* row) {
    const Binary& b = node.as<Binary>();
    // Both owned values stay alive until apply_binary_planned returns, because left and right may
    // point into them; the left operand is evaluated before the right.
    Value left_own, right_own;
    TRY_ASSIGN(const Value* left, operand(*b.left, env, row, left_own));
    TRY_ASSIGN(const Value* right, operand(*b.right, env, row, right_own));
    return apply_binary_planned(b, *left, *right);
}

}  // namespace

namespace {

// `f(range(...))` for a function with a shortcut over ranges of ints: the range's arguments are
// evaluated and checked as the range would check them, and the function's shortcut gives the
// result without the range being built. When there is no shortcut for these arguments, the range
// is built from the arguments already evaluated and passed on, as the plain call would.
std::optional<Result<Value>> evaluate_over_range(const FunctionSpec& spec, const Node& arg,
                                                 const Environment& env, const RowScope* row) {
    // Only applies when the single argument is itself a call to a function that has an int_range
    // check.
    if (arg.kind() != NodeKind::Call) return std::nullopt;
    const Call& inner = arg.as<Call>();
    const FunctionSpec* range = env.functions.find(inner.name);
    if (range == nullptr || range->int_range == nullptr) return std::nullopt;
    const std::shared_ptr<const CallPlan> plan = inner.plan;
    // Without a plan, with a rewritten plan or with a stale one, nullopt hands the call back to
    // the plain path.
    if (!plan || plan->rewritten || !plan_fits(*plan, range, env.functions)) return std::nullopt;

    Result<std::vector<Value>> args = evaluate_args(inner.args, env, row);
    // An argument error ends the call here rather than returning nullopt, so the range's arguments
    // are never evaluated twice.
    if (!args) return Result<Value>(std::move(args.error()));
    Result<std::optional<IntRange>> bounds = range->int_range(*args);
    // The shortcut is tried only when int_range succeeds and gives bounds; if either fails or the
    // shortcut gives nothing, the range is built from the same evaluated arguments.
    if (bounds && *bounds) {
        if (std::optional<Result<Value>> shortcut = spec.over_int_range(**bounds)) {
            return shortcut;
        }
    }
    Result<Value> built = range->implementation.eager(*args);
    if (!built) {
        // An error from building the range with no position of its own takes the position of the
        // range call.
        if (!built.error().position) built.error().position = arg.position();
        return built;
    }
    const Value value = std::move(*built);
    // The built range is passed as the function's one argument, as a plain call would pass it.
    return spec.implementation.eager(std::span<const Value>(&value, 1));
}

Result<Value> evaluate_call(const Node& node, const Environment& env, const RowScope* row) {
    const Call& call = node.as<Call>();
    // In a call the function table is searched before variables, the opposite order to reading a
    // variable.
    if (const FunctionSpec* spec = env.functions.find(call.name)) {
        std::shared_ptr<const CallPlan> plan = call.plan;
        // A missing plan, or one that no longer fits the table, is made again; a planning error is
        // returned.
        if (!plan || !plan_fits(*plan, spec, env.functions)) {
            TRY_ASSIGN(plan, plan_function_call(node, env.functions.get(call.name), env.functions));
        }
        // A rewritten call evaluates the replacement tree in the same environment and row scope.
        if (plan->rewritten) return evaluate_node(*plan->rewritten, env, row);
        if (spec->implementation.kind == Impl::Kind::Lazy) {
            // A lazy implementation gets the unevaluated argument nodes and the EVALUATOR walks,
            // and decides itself what to evaluate.
            return spec->implementation.lazy(call.args, env, EVALUATOR, row);
        }
        // The streamed and over-range forms are tried only for one argument; when they give
        // nothing, the arguments are evaluated eagerly below.
        if (spec->stream_form != StreamForm::None && call.args.size() == 1) {
            if (auto result = evaluate_streamed(*spec, *call.args[0], env, row, EVALUATOR)) {
                return std::move(*result);
            }
        }
        if (spec->over_int_range != nullptr && call.args.size() == 1) {
            if (auto result = evaluate_over_range(*spec, *call.args[0], env, row)) {
                return std::move(*result);
            }
        }
        TRY_ASSIGN(const std::vector<Value> values, evaluate_args(call.args, env, row));
        return spec->implementation.eager(values);
    }
    // A variable, or else a row-scope entry, holding a function value.
    const Value* callee = nullptr;
    // A variable of that name that is not a function does not stop the row scope from being
    // searched.
    if (const Value* v = env.variables.find(call.name);
        v != nullptr && v->is(ValueKind::Function)) {
        callee = v;
    } else if (row != nullptr) {
        const Value* v = row->find(call.name);
        if (v != nullptr && v->is(ValueKind::Function)) callee = v;
    }
    if (callee == nullptr) return unknown_function(call.name);
    TRY_ASSIGN(const std::vector<Value> values, evaluate_args(call.args, env, row));
    return call_function_value(callee->as_function(), values);
}

Result<Value> evaluate_cast(const Node& node, const Environment& env, const RowScope* row) {
    const Cast& cast = node.as<Cast>();
    std::shared_ptr<const CastPlan> plan = cast.plan;
    // Only a variant plan is checked for staleness here; any other plan kind is kept as cached.
    if (plan && plan->kind == CastPlan::Kind::Variant &&
        !variant_plan_fits(*plan, cast, env.functions)) {
        plan = nullptr;
    }
    if (!plan) {
        // resolve_variant gives nothing when the cast is not an enum variant; an error from it is
        // returned, and a plan from it is adopted.
        if (auto variant = resolve_variant(node, env.functions)) {
            if (!variant->ok()) return std::move(*variant).error();
            plan.swap(variant->value());
        }
    }
    if (plan && plan->kind == CastPlan::Kind::Variant) {
        // A variant cast never evaluates its operand: the enum value is made from the operand's
        // name, the target text and the plan's index.
        const std::string& name = cast.value->as<Variable>().name;
        return make_value(EnumValue{name, cast.target_text, plan->index});
    }

    TRY_ASSIGN(const Value value, evaluate_node(*cast.value, env, row));
    return cast_value(node, value, env.functions);
}

Result<Value> evaluate_method_call(const Node& node, const Environment& env, const RowScope* row) {
    const MethodCall& m = node.as<MethodCall>();
    // The receiver is evaluated before any argument, and its type name selects the method.
    TRY_ASSIGN(Value receiver, evaluate_node(*m.receiver, env, row));
    const std::string_view receiver_name = type_name_of(receiver);
    std::shared_ptr<const MethodPlan> plan = m.plan;
    // The cached plan is reused only when the receiver's type name matches and the table still
    // holds the same method spec.
    if (!plan || plan->receiver != receiver_name ||
        env.functions.find(plan->method->name) != plan->method.get()) {
        plan = resolve_method(receiver_name, m, env.functions);
        if (!plan) return no_method(type_of(receiver), m);
    }
    std::vector<Value> values;
    values.reserve(m.args.size() + 1);
    // The receiver is passed as the method's first argument, ahead of the written arguments.
    values.push_back(std::move(receiver));
    for (const NodePtr& a : m.args) {
        TRY_ASSIGN(Value v, evaluate_node(*a, env, row));
        values.push_back(std::move(v));
    }
    return plan->method->implementation.eager(values);
}

Result<Value> evaluate_struct_literal(const Node& node, const Environment& env,
                                      const RowScope* row) {
    const StructLiteral& s = node.as<StructLiteral>();
    std::shared_ptr<const StructPlan> plan = s.plan;
    // The plan is reused only when the table's entry for the struct's name is still the plan's
    // marker.
    if (!plan || env.functions.find(s.name) != plan->marker.get()) {
        TRY_ASSIGN(plan, resolve_struct_literal(node, env.functions));
    }
    // Field values are evaluated in the order they are written in the literal, not the struct's
    // declared order.
    TRY_ASSIGN(std::vector<Value> given, [&]() -> Result<std::vector<Value>> {
        std::vector<Value> out;
        out.reserve(s.fields.size());
        for (const FieldInit& f : s.fields) {
            TRY_ASSIGN(Value v, evaluate_node(*f.value, env, row));
            out.push_back(std::move(v));
        }
        return out;
    }());
    const StructShape& shape = *plan->marker->struct_shape();
    StructValue out{shape.names, {}};
    out.values.reserve(shape.fields.size());
    // plan->source maps each declared field to the written field that gives it; for a struct
    // declared {a, b} written as {b: 2, a: 1}, source is {1, 0}, so the values come out as [1, 2].
    for (std::size_t f = 0; f < shape.fields.size(); ++f) {
        const std::string& field = shape.fields[f].first;
        // A missing field is reported only after every given field has been evaluated.
        if (plan->source[f] == StructPlan::NOT_GIVEN)
            return missing_field(s, field, node.position());
        out.values.push_back(given[plan->source[f]]);
    }
    return make_value(std::move(out));
}

Result<Value> evaluate_match(const Node& node, const Environment& env, const RowScope* row) {
    const Match& match = node.as<Match>();
    TRY_ASSIGN(const Value subject, evaluate_node(*match.subject, env, row));
    // Arms are tried in order and the first matching one wins; a later arm's pattern is not
    // evaluated once one matches.
    for (const MatchArm& arm : match.arms) {
        TRY_ASSIGN(const Value pattern, evaluate_node(*arm.pattern, env, row));
        TRY_ASSIGN(const std::optional<bool> same, equals(subject, pattern));
        // An empty result from equals means the subject and pattern cannot be compared, which is
        // an error rather than a non-match.
        if (!same) {
            return incomparable_pattern(type_of(subject), type_of(pattern),
                                        arm.pattern->position());
        }
        if (*same) return evaluate_node(*arm.body, env, row);
    }
    // The catch-all is evaluated only after every arm failed to match.
    if (match.catch_all) return evaluate_node(*match.catch_all, env, row);
    return ExpressionError(
        "No arm of this match matched, and it has no '_' catch-all. This should be unreachable — "
        "check_types is supposed to prove every case is covered before allowing that. Please "
        "report this as a bug.",
        node.position());
}

// A closure in a tree that was not bound (made by a rewrite at run time, say): a copy of it bound
// now against the current variables and row scope.
Result<NodePtr> bind_closure(const Node& node, const Environment& env, const RowScope* row) {
    // The types used for checking are those of the current values of the variables and row
    // entries.
    TypeMap locals;
    env.variables.for_each(
        [&](const std::string& name, const Value& value) { locals.emplace(name, type_of(value)); });
    std::optional<RowTypes> row_types;
    if (row != nullptr) {
        row_types.emplace();
        for (const auto& [name, value] : row->entries()) row_types->set(name, type_of(value));
    }
    NodePtr copy = node.clone();
    // The copy, not the given node, is checked, so the tree the node belongs to is left as it was.
    TRY(check_types(*copy, locals, env.functions, row_types ? &*row_types : nullptr));
    return copy;
}

Result<Value> make_closure(const Node& node, const Environment& env, const RowScope* row) {
    NodePtr bound;
    // A lambda already carrying a checked type is used as it is; only an unchecked one is bound
    // first.
    if (!node.as<Lambda>().checked_type) {
        TRY_ASSIGN(bound, bind_closure(node, env, row));
    }
    const Lambda& lambda = (bound ? *bound : node).as<Lambda>();
    const Type& signature = *lambda.checked_type;

    CallableParts parts;
    parts.name = "<closure>";
    parts.closure = true;
    for (const LambdaParam& p : lambda.params) {
        parts.param_names.push_back(p.name);
        parts.param_types.push_back(*p.type);
    }
    // The function signature's second part is taken as the result type.
    parts.result = Type::function_signature(signature)->second;
    // Only the captures captures_of finds in the body are stored with the closure.
    for (auto& [name, value] : captures_of(*lambda.body, env)) {
        parts.captured.emplace(std::move(name), *value);
    }
    parts.functions = env.functions;
    if (row != nullptr) parts.row = *row;
    parts.body = std::shared_ptr<const Node>(lambda.body->clone());
    // MadeFrom records parameters, body, captures, position and whether a row scope was present,
    // so remake_closure can rebuild the closure.
    auto made = std::make_shared<MadeFrom>();
    for (std::size_t i = 0; i < parts.param_names.size(); ++i) {
        made->params.emplace_back(parts.param_names[i], parts.param_types[i]);
    }
    made->body = parts.body;
    made->captured = parts.captured;
    made->position = node.position();
    made->in_row = row != nullptr;
    parts.made_from = std::move(made);
    return make_value(FunctionValue{signature, make_callable(std::move(parts), EVALUATOR)});
}

}  // namespace

// The rebuilt lambda has no checked type, so make_closure binds and checks it again against the
// captured values as its variables, with no row scope.
Result<Value> remake_closure(const MadeFrom& made, const FunctionMap& functions) {
    Lambda lambda;
    for (const auto& [name, type] : made.params) {
        lambda.params.push_back(LambdaParam{name, type, made.position});
    }
    lambda.body = made.body->clone();
    const NodePtr node = make_node(std::move(lambda), made.position);
    const Environment env{Variables::owning(made.captured), functions};
    return make_closure(*node, env, nullptr);
}

Result<Value> evaluate_node(const Node& node, const Environment& env, const RowScope* row) {
    // The guard lives through the whole evaluation of this node, so every nested evaluate_node
    // counts one level deeper.
    DepthGuard guard;
    // The one result is built in place and returned as it is (a budget's error keeps no
    // position), so no node's value is moved on its way up.
    bool evaluated = false;
    Result<Value> result = [&]() -> Result<Value> {
        if (auto error = guard.exceeded()) return std::move(*error).at(node.position());
        if (out_of_budget()) return budget_error();
        evaluated = true;
        return evaluate_inner(node, env, row);
    }();
    // Only errors from evaluate_inner get this node's position; the depth error already has one
    // and the budget error keeps none.
    if (evaluated && !result.ok() && !result.error().position) {
        result.error().position = node.position();
    }
    return result;
}

// Order of the walks: evaluation, type checking, unary, binary, cast.
const Walks EVALUATOR{&evaluate_node, &check_types, &apply_unary, &apply_binary, &cast_value};

Result<Value> call_function_value(const FunctionValue& function, std::span<const Value> args) {
    // Always calls the eager implementation.
    return function.spec->implementation.eager(args);
}

}  // namespace sumra
