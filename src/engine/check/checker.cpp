/*
 * Type-checks an expression tree recursively and returns each node's Type. Along the way it stores
 * the resolved operator, call, method, cast and struct plans, and the column keys, on the nodes
 * themselves for later evaluation to read. check_types is the single entry point for recursion: it
 * guards nesting depth, caps the depth of the result type, and adds the node's position to errors
 * that lack one. check_inner dispatches by node kind to the helpers, which call back into
 * check_types for their children. locals is the chain of local types, extended by lambda
 * parameters; row holds the column types in scope, or is null; functions supplies named functions,
 * structs and enums.
 */
#include "engine/check/checker.h"

#include <algorithm>

#include "engine/check/resolve.h"
#include "engine/check/row_scope.h"
#include "engine/limits.h"
#include "engine/operators/operators.h"
#include "engine/text/quote.h"
#include "engine/values/scalar_types.h"

namespace sumra {

namespace {

// check_inner dispatches to these helpers before their definitions, so they are declared here
// first.
Result<Type> check_call(Node& node, const TypeScope& locals, const FunctionMap& functions,
                        const RowTypes* row);
Result<Type> check_cast(Node& node, const TypeScope& locals, const FunctionMap& functions,
                        const RowTypes* row);
Result<Type> check_match(Node& node, const TypeScope& locals, const FunctionMap& functions,
                         const RowTypes* row);
Result<Type> check_struct_literal(Node& node, const TypeScope& locals, const FunctionMap& functions,
                                  const RowTypes* row);
Result<Type> check_lambda(Node& node, const TypeScope& locals, const FunctionMap& functions,
                          const RowTypes* row);

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The check of one node without the guards check_types keeps around it: the body of the
// checker's recursion, built into check_types itself.
[[gnu::always_inline]] inline Result<Type> check_inner(Node& node, const TypeScope& locals,
                                                       const FunctionMap& functions,
                                                       const RowTypes* row) {
    switch (node.kind()) {
        case NodeKind::Literal: return type_of(node.as<Literal>().value);

        case NodeKind::Variable: {
            Variable& v = node.as<Variable>();
            // A local of this name is found before any named function or type.
            if (const Type* t = locals.find(v.name)) return *t;
            TRY_ASSIGN(const NamedEntry entry, resolve_named_entry(v.name, functions));
            // The entry is recorded on the node only after resolve_named_entry succeeds. A name
            // that is not a function value checks as the type value types::type().
            v.entry = functions.get(v.name);
            if (entry.kind == NamedEntry::Kind::FunctionValue) return *entry.spec->signature;
            return types::type();
        }

        case NodeKind::ColumnRef: {
            ColumnRef& c = node.as<ColumnRef>();
            // A column reference is an error when no row scope is in effect, for example inside a
            // call argument that has no row scope.
            if (row == nullptr) return column_outside_row_scope(c.name);
            // Row types are looked up by their lowered name. The key is stored on the node only on
            // success, so a failed check leaves c.key unchanged.
            std::string key = needs_lowering(c.name) ? lower_name(c.name) : c.name;
            if (const Type* t = row->find(key)) {
                c.key = std::move(key);
                return *t;
            }
            return unknown_column(c.name);
        }

        case NodeKind::Unary: {
            Unary& u = node.as<Unary>();
            TRY_ASSIGN(const Type operand, check_types(*u.operand, locals, functions, row));
            std::shared_ptr<const OperatorPlan> plan = plan_unary(u.op, operand);
            if (!plan) return no_unary_rule(u.op, operand);
            // The result is copied out before the plan is moved onto the node, because plan is
            // empty after the move.
            Type result = plan->result;
            u.plan = std::move(plan);
            return result;
        }

        case NodeKind::Binary: {
            Binary& b = node.as<Binary>();
            TRY_ASSIGN(const Type left, check_types(*b.left, locals, functions, row));
            TRY_ASSIGN(const Type right, check_types(*b.right, locals, functions, row));
            // The left operand is checked before the right, so an error in the left operand is the
            // one reported. plan_binary_in also receives functions, so session declarations can
            // supply rules.
            std::shared_ptr<const OperatorPlan> plan = plan_binary_in(b.op, left, right, functions);
            if (!plan) return no_binary_rule(b.op, left, right);
            Type result = plan->result;
            b.plan = std::move(plan);
            return result;
        }

        case NodeKind::Call: return check_call(node, locals, functions, row);
        case NodeKind::Cast: return check_cast(node, locals, functions, row);

        case NodeKind::MethodCall: {
            MethodCall& m = node.as<MethodCall>();
            TRY_ASSIGN(const Type receiver, check_types(*m.receiver, locals, functions, row));
            // The method is resolved from the receiver's type name before any argument is checked.
            // The receiver then becomes args[0], so x.f(a, b) is arity-checked with 3 arguments.
            auto plan = resolve_method(receiver.name(), m, functions);
            if (!plan) return no_method(receiver, m);
            std::vector<Type> args;
            args.reserve(m.args.size() + 1);
            args.push_back(receiver);
            for (NodePtr& a : m.args) {
                TRY_ASSIGN(Type t, check_types(*a, locals, functions, row));
                args.push_back(std::move(t));
            }
            TRY(check_arity(*plan->method, args.size(), node));
            TRY_ASSIGN(Type result, plan->method->result_type(args, node));
            m.plan = std::move(plan);
            return result;
        }

        case NodeKind::StructLiteral: return check_struct_literal(node, locals, functions, row);
        case NodeKind::Match: return check_match(node, locals, functions, row);

        case NodeKind::Lambda: return check_lambda(node, locals, functions, row);
    }
    // Reached only for a kind value outside the enumerators handled above.
    return ExpressionError("Unknown node kind.", node.position());
}

Result<Type> check_lambda(Node& node, const TypeScope& locals, const FunctionMap& functions,
                          const RowTypes* row) {
    Lambda& l = node.as<Lambda>();
    // Parameters are set in a child scope of locals, so they shadow outer locals of the same name
    // only inside the body.
    TypeScope inner(&locals);
    std::vector<Type> params;
    for (const LambdaParam& p : l.params) {
        // Parameter types are never inferred. A lambda without an annotation is refused even where
        // the argument type might be known from context.
        if (!p.type) {
            return ExpressionError("Closure parameter " + quote_text(p.name) +
                                       " needs a type annotation (" + p.name +
                                       ": type) — there's no argument type here to "
                                       "infer it from.",
                                   p.position);
        }
        TRY(validate_annotation(*p.type, "closure parameter", p.name, functions));
        inner.set(p.name, *p.type);
        params.push_back(*p.type);
    }
    TRY_ASSIGN(Type body, check_types(*l.body, inner, functions, row));
    // The resulting function type is also stored on the node as checked_type.
    Type signature = Type::function(std::move(params), std::move(body));
    l.checked_type = signature;
    return signature;
}

Result<Type> check_call(Node& node, const TypeScope& locals, const FunctionMap& functions,
                        const RowTypes* row) {
    Call& call = node.as<Call>();
    const std::string& name = call.name;
    // A registered function of this name is used before any local or column value of function type
    // that has the same name.
    if (SpecPtr entry = functions.get(name)) {
        TRY_ASSIGN(std::shared_ptr<CallPlan> plan,
                   plan_function_call(node, std::move(entry), functions));
        // The planner produced a replacement tree. A clone of it is type-checked and then
        // installed on the plan, so the tree the plan was built from is never annotated.
        if (plan->rewritten) {
            // The rewrite is this check's own tree: bound here, then read only.
            NodePtr rewritten = plan->rewritten->clone();
            Result<Type> type = check_types(*rewritten, locals, functions, row);
            plan->rewritten = std::move(rewritten);
            call.plan = std::move(plan);
            return type;
        }
        const FunctionSpec& callee = *plan->function;
        call.plan = plan;

        TRY(check_arity(callee, call.args.size(), node));

        std::vector<Type> args;
        args.reserve(call.args.size());
        std::optional<RowTypes> scope;
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            const RowTypes* arg_row = row;
            // Arguments from row_scope_from onward are checked in a row scope built lazily, once,
            // from the first argument's type. When row_scope_from is at least 2, the second
            // argument's type is passed as the accumulator. For row_scope_from = 2 with three
            // arguments, arguments 0 and 1 are checked in the outer row and argument 2 in the new
            // scope.
            if (callee.row_scope_from && i >= *callee.row_scope_from) {
                if (!scope) {
                    std::optional<Type> accumulator;
                    if (*callee.row_scope_from >= 2 && args.size() > 1) accumulator = args[1];
                    TRY_ASSIGN(scope, row_scope_types(name, args[0], accumulator, node.position()));
                }
                arg_row = &*scope;
            }
            TRY_ASSIGN(Type t, check_types(*call.args[i], locals, functions, arg_row));
            args.push_back(std::move(t));
        }
        return callee.result_type(args, node);
    }

    // A local (or row-scope) value of a function type.
    const Type* fn_type = nullptr;
    // A local of non-function type does not block the lookup; the row scope is tried next.
    if (const Type* t = locals.find(name); t != nullptr && Type::function_signature(*t)) {
        fn_type = t;
    } else if (row != nullptr) {
        const Type* t = row->find(name);
        if (t != nullptr && Type::function_signature(*t)) fn_type = t;
    }
    if (fn_type == nullptr) return unknown_function(name);
    const auto [params, result] = *Type::function_signature(*fn_type);
    // Arity must match exactly, which gives messages such as "f() requires exactly 1 argument.".
    if (call.args.size() != params.size()) {
        return ExpressionError(name + "() requires exactly " + std::to_string(params.size()) +
                                   " argument" + plural(params.size()) + ".",
                               node.position());
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        TRY_ASSIGN(const Type t, check_types(*call.args[i], locals, functions, row));
        // Argument types must equal the parameter types; no conversion is attempted.
        if (t != params[i]) {
            return ExpressionError(name + "() argument " + std::to_string(i + 1) + " must be " +
                                       params[i].display() + ", got " + t.display() + ".",
                                   call.args[i]->position());
        }
    }
    return result;
}

Result<Type> check_cast(Node& node, const TypeScope& locals, const FunctionMap& functions,
                        const RowTypes* row) {
    Cast& cast = node.as<Cast>();
    // When resolve_variant recognises the cast, its plan alone decides the result and cast.value
    // is not checked.
    if (auto variant = resolve_variant(node, functions)) {
        TRY_ASSIGN(std::shared_ptr<const CastPlan> plan, std::move(*variant));
        cast.plan = plan;
        return plan->result;
    }
    TRY_ASSIGN(const Type value, check_types(*cast.value, locals, functions, row));
    TRY_ASSIGN(std::shared_ptr<const CastPlan> plan, resolve_cast_of(value, node, functions));
    cast.plan = plan;
    return plan->result;
}

Result<Type> check_struct_literal(Node& node, const TypeScope& locals, const FunctionMap& functions,
                                  const RowTypes* row) {
    StructLiteral& s = node.as<StructLiteral>();
    TRY_ASSIGN(std::shared_ptr<const StructPlan> plan, resolve_struct_literal(node, functions));
    std::vector<Type> given;
    given.reserve(s.fields.size());
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        // Fields before the undeclared one are checked first, so a type error in an earlier field
        // is reported instead.
        if (plan->undeclared && *plan->undeclared == i) {
            return undeclared_field(s, i, node.position());
        }
        TRY_ASSIGN(Type t, check_types(*s.fields[i].value, locals, functions, row));
        given.push_back(std::move(t));
    }
    const StructShape& shape = *plan->marker->struct_shape();
    TypeParams params;
    params.reserve(shape.fields.size());
    // Declared fields are walked in declaration order. plan->source maps each one to the index of
    // its given value, or to NOT_GIVEN, and each value must match the declared type exactly.
    for (std::size_t f = 0; f < shape.fields.size(); ++f) {
        const auto& [field, declared] = shape.fields[f];
        if (plan->source[f] == StructPlan::NOT_GIVEN)
            return missing_field(s, field, node.position());
        const Type& actual = given[plan->source[f]];
        if (actual != declared) {
            return ExpressionError(s.name + "'s " + quote_text(field) + " field must be " +
                                       declared.display() + ", got " + actual.display() + ".",
                                   node.position());
        }
        params.push_back(TypeParam{field, declared});
    }
    s.plan = std::move(plan);
    // Every field holds its declared type: the literal's type is the declaration's own.
    if (shape.names && shape.names->name == s.name && shape.names->type.params()) {
        return shape.names->type;
    }
    return Type::make(s.name, std::move(params));
}

Result<Type> check_match(Node& node, const TypeScope& locals, const FunctionMap& functions,
                         const RowTypes* row) {
    Match& match = node.as<Match>();
    TRY_ASSIGN(const Type subject, check_types(*match.subject, locals, functions, row));
    std::optional<Type> running;
    std::set<std::string> covered;
    for (MatchArm& arm : match.arms) {
        TRY_ASSIGN(const Type pattern, check_types(*arm.pattern, locals, functions, row));
        // A pattern only needs to be comparable with the subject through "="; the plan found here
        // is discarded.
        if (!plan_binary_in("=", subject, pattern, functions)) {
            return incomparable_pattern(subject, pattern, arm.pattern->position());
        }
        // Only a cast pattern whose value is a variable named after the subject's type counts as
        // covering a variant. Each such target may appear once.
        if (arm.pattern->kind() == NodeKind::Cast) {
            const Cast& c = arm.pattern->as<Cast>();
            if (c.value->kind() == NodeKind::Variable &&
                c.value->as<Variable>().name == subject.name()) {
                if (!covered.insert(c.target_text).second) {
                    return ExpressionError(subject.display() + "::" + c.target_text +
                                               " is already covered by an earlier arm.",
                                           arm.pattern->position());
                }
            }
        }
        // The first arm body fixes the match's type, and every later body, including the
        // catch-all, must equal it.
        TRY_ASSIGN(const Type body, check_types(*arm.body, locals, functions, row));
        TRY(check_match_arm_type(running, body, arm.body->position()));
    }
    if (match.catch_all) {
        TRY_ASSIGN(const Type body, check_types(*match.catch_all, locals, functions, row));
        TRY(check_match_arm_type(running, body, match.catch_all->position()));
    } else {
        // nullopt means the subject is not a declared enum, so a catch-all arm is required. An
        // empty list means every variant is covered.
        auto missing = missing_enum_variants(subject.name(), covered, functions);
        if (!missing) {
            return ExpressionError(
                "This match over " + subject.display() +
                    " needs a '_ => …' arm — only a match over a session-declared enum, with "
                    "every variant covered by a literal 'EnumName::Variant' pattern, can omit "
                    "one.",
                node.position());
        }
        if (!missing->empty()) {
            std::string list;
            for (const std::string& v : *missing) {
                if (!list.empty()) list += ", ";
                list += v;
            }
            return ExpressionError("This match over " + subject.display() +
                                       " doesn't cover every variant (missing: " + list +
                                       "). Add a '_' arm, or add patterns for the rest.",
                                   node.position());
        }
    }
    // Reached only when there are no arms, no catch-all, and the enum's missing list came back
    // empty.
    if (!running) return ExpressionError("a match always has at least one pattern arm");
    return *running;
}

}  // namespace

Result<Type> check_types(Node& node, const TypeScope& locals, const FunctionMap& functions,
                         const RowTypes* row) {
    // One DepthGuard per recursion level limits how deeply nodes may nest, and the error is
    // reported at this node.
    DepthGuard guard;
    if (auto error = guard.exceeded()) return std::move(*error).at(node.position());
    Result<Type> result = check_inner(node, locals, functions, row);
    if (result.ok() && result->depth() > MAX_TYPE_DEPTH) result = type_too_deep();
    // Errors are positioned innermost-first: the deepest check_types that sees an error without a
    // position assigns its own node's position, and outer levels leave it alone.
    if (!result.ok() && !result.error().position) result.error().position = node.position();
    return result;
}

Status validate_annotation(const Type& type, std::string_view what, std::string_view subject,
                           const FunctionMap& functions) {
    // Builds the refusal message, adding the quoted subject only when one is given, and names the
    // failing part of the type rather than the whole annotation.
    auto refuse = [&](const Type& failed) {
        std::string context(what);
        if (!subject.empty()) {
            context += ' ';
            context += quote_text(subject);
        }
        return ExpressionError("Unknown or unsupported " + context + " type " +
                               quote_text(failed.display()) + ".");
    };
    if (type.scalar_index() >= 0) return {};  // a scalar type: its one shared instance
    // A function type is valid only when every parameter type and the result type are valid,
    // checked in that order.
    if (auto signature = Type::function_signature(type)) {
        for (const Type& p : signature->first) {
            TRY(validate_annotation(p, what, subject, functions));
        }
        return validate_annotation(signature->second, what, subject, functions);
    }
    const std::string& name = type.name();
    // A declared struct, by name or (as `Self` resolves inside an impl block) with its fields.
    const FunctionSpec* spec = functions.find(name);
    if (spec != nullptr && spec->struct_shape() != nullptr) return {};
    // An unparameterised name must be a scalar type name when no struct of that name is declared.
    if (!type.params()) {
        if (is_scalar_type_name(name)) return {};
        return refuse(type);
    }
    // array, column and matrix are accepted only with a single unlabelled parameter, and that
    // parameter is validated recursively. Any other parameterised type is refused.
    if (name == "array" || name == "column" || name == "matrix") {
        const TypeParams& params = *type.params();
        if (params.size() == 1 && !params[0].label) {
            return validate_annotation(params[0].type, what, subject, functions);
        }
    }
    return refuse(type);
}

// The first arm sets running; each later arm must have exactly the same type.
Status check_match_arm_type(std::optional<Type>& running, const Type& arm, std::uint32_t position) {
    if (!running) {
        running = arm;
        return {};
    }
    if (*running != arm) {
        return ExpressionError("A match's arms must all have the same type; got " +
                                   running->display() + " and " + arm.display() + ".",
                               position);
    }
    return {};
}

// Returns nullopt when type_name is not a declared enum. Otherwise it returns the uncovered
// variants in declaration order, which is empty when all are covered.
std::optional<std::vector<std::string>> missing_enum_variants(const std::string& type_name,
                                                              const std::set<std::string>& covered,
                                                              const FunctionMap& functions) {
    const FunctionSpec* spec = functions.find(type_name);
    const EnumShape* shape = spec ? spec->enum_shape() : nullptr;
    if (shape == nullptr) return std::nullopt;
    std::vector<std::string> missing;
    for (const std::string& v : shape->variants) {
        if (!covered.count(v)) missing.push_back(v);
    }
    return missing;
}

}  // namespace sumra
