/*
 * Evaluates parsed expression nodes against an environment and an optional row scope.
 * evaluate_node is the entry every recursive step goes back through: it checks the nesting depth,
 * dispatches on the node's kind in evaluate_inner, and gives any error that has no place the
 * position of the innermost node that failed. Named calls go to function specs, where lazy
 * implementations receive the argument nodes and eager ones receive values evaluated left to
 * right. Casts try enum variants, struct fields and table columns before the cast rules. Lambdas
 * are type-checked when they are made and become closures that keep snapshots of what they can
 * see.
 */
#include "engine/evaluator.h"

#include <algorithm>

#include "engine/casts.h"
#include "engine/checker.h"
#include "engine/operators.h"
#include "engine/quote.h"
#include "engine/row_scope.h"
#include "engine/unicode.h"

namespace sumra {

namespace {

// Declared ahead because evaluate_inner dispatches to them and each of them recurses back through
// evaluate_node.
Result<Value> evaluate_call(const Node& node, const Environment& env, const RowScope* row);
Result<Value> evaluate_cast(const Node& node, const Environment& env, const RowScope* row);
Result<Value> evaluate_match(const Node& node, const Environment& env, const RowScope* row);
Result<Value> make_closure(const Node& node, const Environment& env, const RowScope* row);

// True when upper-casing changes nothing: "USD" and "123" are all upper, "usd" and "Qty" are not.
bool is_all_upper(const std::string& text) { return unicode::to_upper(text) == text; }

// The type a function entry names when used as a bare value: a struct's type carries its fields.
Type type_named_by(const FunctionSpec& spec) {
    // The struct's fields become the type's parameters in their declared order; any other entry
    // gives a flat type with no parameters.
    if (const StructShape* shape = spec.struct_shape()) {
        TypeParams params;
        for (const auto& [field, type] : shape->fields) params.push_back(TypeParam{field, type});
        return Type::make(spec.name, std::move(params));
    }
    return Type::flat(spec.name);
}

// Arguments are evaluated left to right, and the first failure returns at once, so later arguments
// are never evaluated.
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

// Runs an eager implementation. Functions with a signature (user functions, methods, closures)
// walk a whole body of their own, so their nesting is counted.
Result<Value> invoke_eager(const FunctionSpec& spec, std::span<const Value> args) {
    // Built-ins without a signature run with no depth check. Signed functions are checked before
    // their body runs, so deep recursion of user functions ends with the guard's error.
    if (!spec.signature) return spec.implementation.eager(args);
    DepthGuard guard(true);
    if (auto error = guard.exceeded()) return std::move(*error);
    return spec.implementation.eager(args);
}

Result<Value> call_spec(const FunctionSpec& spec, const NodeList& args, const Environment& env,
                        const RowScope* row) {
    // A lazy implementation gets the unevaluated argument nodes, the environment, the evaluator
    // entry and the row, so it decides which arguments to evaluate, when, and in which scope.
    if (spec.implementation.kind == Impl::Kind::Lazy) {
        return spec.implementation.lazy(args, env, &evaluate_node, row);
    }
    TRY_ASSIGN(const std::vector<Value> values, evaluate_args(args, env, row));
    return invoke_eager(spec, values);
}

Result<Value> evaluate_inner(const Node& node, const Environment& env, const RowScope* row) {
    switch (node.kind()) {
        case NodeKind::Literal: return node.as<Literal>().value;

        case NodeKind::Variable: {
            const std::string& name = node.as<Variable>().name;
            // Variables are looked up before functions, so a variable hides a function of the same
            // name. A function entry used as a bare value gives its type if it has a shape, or a
            // function value if it has a signature; any other entry is reported as an unknown
            // variable.
            if (auto it = env.variables.find(name); it != env.variables.end()) return it->second;
            if (SpecPtr spec = env.functions.get(name)) {
                if (spec->shape) return Value(type_named_by(*spec));
                if (spec->signature) return make_value(FunctionValue{*spec->signature, spec});
            }
            return ExpressionError("Unknown variable " + quote_text(name) + ".");
        }

        case NodeKind::ColumnRef: {
            const std::string& name = node.as<ColumnRef>().name;
            // A column reference only has meaning inside a row or element expression.
            if (row == nullptr) {
                return ExpressionError("Row reference [" + name + "] used outside row scope.");
            }
            // Row scopes hold columns under lower-case names, so [Qty] and [qty] find the same
            // value.
            const std::string lower = unicode::to_lower(name);
            if (const Value* v = row->find(lower)) return *v;
            return ExpressionError("Unknown column " + quote_text(lower) + " in row scope.");
        }

        case NodeKind::Unary: {
            const Unary& u = node.as<Unary>();
            TRY_ASSIGN(const Value operand, evaluate_node(*u.operand, env, row));
            const Type type = type_of(operand);
            // The operator is chosen by the operand's type at run time.
            if (auto r = resolve_unary(u.op, type)) return r->kernel(operand);
            return ExpressionError("Unary operator " + quote_text(u.op) + " not defined for " +
                                   type.display() + ".");
        }

        case NodeKind::Binary: {
            const Binary& b = node.as<Binary>();
            TRY_ASSIGN(const Value left, evaluate_node(*b.left, env, row));
            TRY_ASSIGN(const Value right, evaluate_node(*b.right, env, row));
            // Both operands have already been evaluated, left then right, with no short-circuit.
            // For "=" and "<>", equals answers first; when it finds no equality rule, evaluation
            // falls through to the ordinary operator lookup below.
            if (b.op == "=" || b.op == "<>") {
                TRY_ASSIGN(const std::optional<bool> same, equals(left, right));
                if (same) return Value(b.op == "=" ? *same : !*same);
            }
            const Type lt = type_of(left);
            const Type rt = type_of(right);
            if (auto r = resolve_binary(b.op, lt, rt)) return r->kernel(left, right);
            return ExpressionError("Binary operator " + quote_text(b.op) + " not defined for " +
                                   lt.display() + " and " + rt.display() + ".");
        }

        case NodeKind::Call: return evaluate_call(node, env, row);
        case NodeKind::Cast: return evaluate_cast(node, env, row);

        case NodeKind::MethodCall: {
            const MethodCall& m = node.as<MethodCall>();
            TRY_ASSIGN(Value receiver, evaluate_node(*m.receiver, env, row));
            // The method is looked up as the receiver's type name, then "::", then the method
            // name. The receiver is passed as the first argument, and the call always goes through
            // the eager implementation.
            const std::string key = type_of(receiver).name() + "::" + m.method;
            const FunctionSpec* spec = env.functions.find(key);
            if (spec == nullptr) {
                return ExpressionError("No method " + quote_text(m.method) + " on this value.");
            }
            std::vector<Value> values;
            values.reserve(m.args.size() + 1);
            values.push_back(std::move(receiver));
            for (const NodePtr& a : m.args) {
                TRY_ASSIGN(Value v, evaluate_node(*a, env, row));
                values.push_back(std::move(v));
            }
            return invoke_eager(*spec, values);
        }

        case NodeKind::StructLiteral: {
            const StructLiteral& s = node.as<StructLiteral>();
            const FunctionSpec* spec = env.functions.find(s.name);
            if (spec == nullptr) {
                return ExpressionError("Unknown struct type " + quote_text(s.name) + ".");
            }
            const StructShape* shape = spec->struct_shape();
            if (shape == nullptr)
                return ExpressionError(quote_text(s.name) + " is not a struct type.");
            std::vector<std::pair<std::string, Value>> given;
            // Fields are collected in the order they are written; a field given twice keeps its
            // last value.
            for (const FieldInit& f : s.fields) {
                TRY_ASSIGN(Value v, evaluate_node(*f.value, env, row));
                auto it = std::find_if(given.begin(), given.end(),
                                       [&](const auto& g) { return g.first == f.name; });
                if (it != given.end()) {
                    it->second = std::move(v);
                } else {
                    given.emplace_back(f.name, std::move(v));
                }
            }
            StructValue out{s.name, {}};
            out.fields.reserve(shape->fields.size());
            // The result follows the declared field order, whatever order the literal used. A
            // declared field that is absent fails, and a given field the shape does not declare is
            // not copied.
            for (const auto& declared : shape->fields) {
                const std::string& field = declared.first;
                auto it = std::find_if(given.begin(), given.end(),
                                       [&](const auto& g) { return g.first == field; });
                if (it == given.end()) {
                    return ExpressionError(s.name + "{...} is missing field " + quote_text(field) +
                                           ".");
                }
                out.fields.emplace_back(field, std::move(it->second));
            }
            return make_value(std::move(out));
        }

        case NodeKind::Match: return evaluate_match(node, env, row);
        case NodeKind::Lambda: return make_closure(node, env, row);
    }
    // Reached only for a kind the switch does not handle.
    return ExpressionError("Unknown node kind.");
}

Result<Value> evaluate_call(const Node& node, const Environment& env, const RowScope* row) {
    const Call& call = node.as<Call>();
    // A function table entry wins over a variable holding a function. For table the schema
    // argument is at index 0 and for load at index 1; if resolve_struct_schema_arg rewrites the
    // call, the rewritten call is evaluated instead of the original.
    if (const FunctionSpec* spec = env.functions.find(call.name)) {
        if (call.name == "table" || call.name == "load") {
            TRY_ASSIGN(NodePtr rewritten,
                       resolve_struct_schema_arg(node, call.name == "load" ? 1 : 0, env.functions));
            if (rewritten) return evaluate_node(*rewritten, env, row);
        }
        TRY_ASSIGN(NodePtr rewritten, resolve_lambda_row_scope_arg(node, *spec));
        if (rewritten) return evaluate_node(*rewritten, env, row);
        return call_spec(*spec, call.args, env, row);
    }
    // The callee is a variable holding a function. If there is none, the row scope is tried under
    // the exact call name, without lower-casing it. Arguments are evaluated only once a callee has
    // been found.
    const Value* callee = nullptr;
    if (auto it = env.variables.find(call.name); it != env.variables.end()) callee = &it->second;
    if ((callee == nullptr || !callee->is(ValueKind::Function)) && row != nullptr) {
        callee = row->find(call.name);
    }
    if (callee != nullptr && callee->is(ValueKind::Function)) {
        TRY_ASSIGN(const std::vector<Value> values, evaluate_args(call.args, env, row));
        return call_function_value(callee->as_function(), values);
    }
    return ExpressionError("Unknown function: " + call.name + "().");
}

Result<Value> evaluate_cast(const Node& node, const Environment& env, const RowScope* row) {
    const Cast& cast = node.as<Cast>();
    // A bare name of an enum type cast to a variant builds that variant without evaluating
    // anything. The variant's ordinal is its index: with variants low and high, the target high
    // gives ordinal 1. An unknown variant fails here rather than falling back to the cast rules.
    if (cast.value->kind() == NodeKind::Variable) {
        const std::string& name = cast.value->as<Variable>().name;
        const FunctionSpec* spec = env.functions.find(name);
        if (const EnumShape* shape = spec ? spec->enum_shape() : nullptr) {
            for (std::size_t i = 0; i < shape->variants.size(); ++i) {
                if (shape->variants[i] == cast.target_text) {
                    return make_value(
                        EnumValue{name, shape->variants[i], static_cast<std::uint32_t>(i)});
                }
            }
            return ExpressionError(quote_text(name) + " has no variant " +
                                   quote_text(cast.target_text) + ".");
        }
    }

    TRY_ASSIGN(const Value value, evaluate_node(*cast.value, env, row));
    // A target that is not all upper case may name a struct field or a table column, compared with
    // cast.target. The first match returns; a column match gives a Column that copies that
    // column's name, data and type. When nothing matches, the cast rules below are tried.
    if (!is_all_upper(cast.target_text)) {
        if (value.is(ValueKind::Struct)) {
            for (const auto& [field, v] : value.as_struct().fields) {
                if (field == cast.target) return v;
            }
        } else if (value.is(ValueKind::Table)) {
            const Table& table = value.as_table();
            for (std::size_t c = 0; c < table.columns.size(); ++c) {
                if (table.columns[c].name == cast.target) {
                    return make_value(
                        Column{table.columns[c].name, table.data[c], table.columns[c].type});
                }
            }
        }
    }
    // An enum cast to int gives its ordinal, and a column cast to array keeps its values and
    // element type.
    if (value.is(ValueKind::Enum) && cast.target == "int") {
        return Value(static_cast<std::int64_t>(value.as_enum().ordinal));
    }
    if (value.is(ValueKind::Column) && cast.target == "array") {
        const Column& column = value.as_column();
        return make_value(Array{column.values, column.element_type});
    }
    const Type type = type_of(value);
    // Any other cast needs a rule for the source type and the target; the error carries this
    // cast's position.
    if (const CastRule* rule = resolve_cast(type, cast.target)) return rule->convert(value);
    return ExpressionError("Cannot cast " + type.display() + " to " + cast.target + ".",
                           node.position());
}

Result<Value> evaluate_match(const Node& node, const Environment& env, const RowScope* row) {
    const Match& match = node.as<Match>();
    // The subject is evaluated once. Patterns are evaluated in order, and only up to the first one
    // equal to the subject, whose body alone is evaluated.
    TRY_ASSIGN(const Value subject, evaluate_node(*match.subject, env, row));
    for (const MatchArm& arm : match.arms) {
        TRY_ASSIGN(const Value pattern, evaluate_node(*arm.pattern, env, row));
        TRY_ASSIGN(const std::optional<bool> same, equals(subject, pattern));
        // A pattern whose type has no "=" with the subject fails the whole match rather than being
        // skipped.
        if (!same) {
            return ExpressionError("'=' is not defined for " + type_of(subject).display() +
                                   " and " + type_of(pattern).display() + ".");
        }
        if (*same) return evaluate_node(*arm.body, env, row);
    }
    if (match.catch_all) return evaluate_node(*match.catch_all, env, row);
    return ExpressionError(
        "No arm of this match matched, and it has no '_' catch-all. This should be unreachable — "
        "check_types is supposed to prove every case is covered before allowing that. Please "
        "report this as a bug.",
        node.position());
}

// What a closure keeps: the captured variables, the function table and row scope it was made
// with, its parameters and a copy of its body.
struct ClosureState {
    // Only the variables the body names, copied when the closure is made, so later changes to them
    // are not seen.
    VariableMap captured;
    FunctionMap functions;
    // A copy of the row scope, so the closure can still read the row's columns after the row is
    // gone.
    std::optional<RowScope> row;
    std::vector<std::string> params;
    // A copy of the body, so the closure does not depend on the lifetime of the parsed tree.
    std::shared_ptr<const Node> body;
};

Result<Value> make_closure(const Node& node, const Environment& env, const RowScope* row) {
    const Lambda& lambda = node.as<Lambda>();

    // The body is checked when the closure is made. Its locals are the current variables' types,
    // with each parameter's declared type replacing a variable of the same name.
    TypeMap locals;
    for (const auto& [name, value] : env.variables) locals.emplace(name, type_of(value));
    std::vector<Type> param_types;
    for (const LambdaParam& p : lambda.params) {
        if (!p.type) {
            return ExpressionError("Closure parameter " + quote_text(p.name) +
                                       " needs a type annotation (" + p.name +
                                       ": type) — there's no argument type here to infer it from.",
                                   p.position);
        }
        locals.insert_or_assign(p.name, *p.type);
        param_types.push_back(*p.type);
    }
    // The row scope's values are turned into types so that column references in the body can be
    // checked.
    std::optional<RowTypes> row_types;
    if (row != nullptr) {
        row_types.emplace();
        for (const auto& [name, value] : row->entries()) row_types->set(name, type_of(value));
    }
    TRY_ASSIGN(Type result,
               check_types(*lambda.body, locals, env.functions, row_types ? &*row_types : nullptr));

    auto state = std::make_shared<ClosureState>();
    // A parameter that shares a name with an outer variable may be captured too, but it is
    // overwritten when the closure is called.
    for (const std::string& name : variables_in(*lambda.body)) {
        if (auto it = env.variables.find(name); it != env.variables.end()) {
            state->captured.emplace(name, it->second);
        }
    }
    // Copying the function table is cheap, because the declarations are shared.
    state->functions = env.functions;
    if (row != nullptr) state->row = *row;
    for (const LambdaParam& p : lambda.params) state->params.push_back(p.name);
    state->body = std::shared_ptr<const Node>(lambda.body->clone());

    Type signature = Type::function(param_types, result);
    const auto count = static_cast<std::uint32_t>(param_types.size());
    // Exactly as many arguments as parameters. The check compares each argument type with the
    // declared parameter type, and a call evaluates the body in an environment built from the
    // captured variables, with the parameters bound over them.
    FunctionSpec closure = new_eager(
        "<closure>", count, count,
        [param_types, result](std::span<const Type> args, const Node& call) -> Result<Type> {
            for (std::size_t i = 0; i < args.size() && i < param_types.size(); ++i) {
                if (args[i] != param_types[i]) {
                    return fail(call, "closure argument " + std::to_string(i + 1) + " must be " +
                                          param_types[i].display() + ", got " + args[i].display() +
                                          ".");
                }
            }
            return result;
        },
        [state](std::span<const Value> args) -> Result<Value> {
            Environment inner{state->captured, state->functions};
            // Binds the parameters up to the shorter of the parameter list and the argument list.
            for (std::size_t i = 0; i < state->params.size() && i < args.size(); ++i) {
                inner.variables.insert_or_assign(state->params[i], args[i]);
            }
            return evaluate_node(*state->body, inner, state->row ? &*state->row : nullptr);
        });
    closure = with_signature(std::move(closure), signature);
    return make_value(FunctionValue{std::move(signature),
                                    std::make_shared<const FunctionSpec>(std::move(closure))});
}

}  // namespace

Result<Value> evaluate_node(const Node& node, const Environment& env, const RowScope* row) {
    // Every node counts one level of nesting; a depth error gets this node's position unless it
    // already has one.
    DepthGuard guard;
    if (auto error = guard.exceeded()) return std::move(*error).at(node.position());
    Result<Value> result = evaluate_inner(node, env, row);
    // Inner calls fill the position first, so an error keeps the innermost node's place and outer
    // nodes leave it unchanged.
    if (!result.ok() && !result.error().position) result.error().position = node.position();
    return result;
}

Result<std::optional<bool>> equals(const Value& a, const Value& b) {
    // Enums are compared directly, without going through the operator table.
    if (a.is(ValueKind::Enum) && b.is(ValueKind::Enum)) {
        return std::optional<bool>(values_equal(a, b));
    }
    auto rule = resolve_binary("=", type_of(a), type_of(b));
    // An empty optional means there is no equality rule for these types, which is not the same as
    // a false answer; callers must handle both.
    if (!rule) return std::optional<bool>();
    TRY_ASSIGN(const Value v, rule->kernel(a, b));
    // A rule whose kernel returns a value that is not a boolean counts as not equal.
    if (v.is(ValueKind::Boolean)) return std::optional<bool>(v.as_bool());
    return std::optional<bool>(false);
}

// Function values always go through the eager path, so signed specs get the depth check.
Result<Value> call_function_value(const FunctionValue& function, std::span<const Value> args) {
    return invoke_eager(*function.spec, args);
}

}  // namespace sumra
