/*
 * Infers the static type of an expression tree. check_types wraps the recursive check_inner with a
 * depth guard and gives a position to any error that lacks one. `locals` maps variable names to
 * types, `functions` is the table of user functions, methods, structs, enums and built-ins, and
 * `row` is the current row scope, or null outside a row expression. A call first goes through the
 * row-scope rewrites, and the rewritten call is checked instead; arguments at or after a
 * function's row-scope index are checked in a fresh scope built from the earlier arguments' types.
 * Checking stops at the first error.
 */
#include "engine/checker.h"

#include "engine/casts.h"
#include "engine/declarations.h"
#include "engine/operators.h"
#include "engine/quote.h"
#include "engine/row_scope.h"
#include "engine/unicode.h"

namespace sumra {

namespace {

bool is_all_upper(const std::string& text) { return unicode::to_upper(text) == text; }

std::string label_of(const Type& t) { return std::string(label(t.display())); }

// 1 gives "", while 0 and 2 both give "s".
std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

Result<Type> check_call(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                        const RowTypes* row);
Result<Type> check_cast(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                        const RowTypes* row);
Result<Type> check_match(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                         const RowTypes* row);

// A missing max_args means no upper bound; with min 1 and max 2, a count of 3 fails with the
// callee's arity text.
Status check_arity(const FunctionSpec& callee, std::size_t count, const Node& node) {
    if (count < callee.min_args || (callee.max_args && count > *callee.max_args)) {
        return ExpressionError(callee.name + "() requires " + arity_text(callee) + ".",
                               node.position());
    }
    return {};
}

Result<Type> check_inner(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                         const RowTypes* row) {
    switch (node.kind()) {
        case NodeKind::Literal: return type_of(node.as<Literal>().value);

        // Locals are looked up before the function table, so a local hides a struct, enum or
        // function of the same name. A built-in has neither a signature nor a shape, so its name
        // ends in "Unknown variable".
        case NodeKind::Variable: {
            const std::string& name = node.as<Variable>().name;
            if (auto it = locals.find(name); it != locals.end()) return it->second;
            if (const FunctionSpec* spec = functions.find(name)) {
                if (spec->signature) return *spec->signature;
                // A struct or enum name used as a value has the type `type`.
                if (spec->shape) return types::type();
            }
            return ExpressionError("Unknown variable " + quote_text(name) + ".", node.position());
        }

        // Without a row scope, any `[name]` is an error. The lookup lower-cases the name because
        // row_scope_types stores table columns lower-cased.
        case NodeKind::ColumnRef: {
            const std::string& name = node.as<ColumnRef>().name;
            if (row == nullptr) {
                return ExpressionError(
                    "[" + name +
                        "] can only be used inside a row/element expression (filter()/extend()/"
                        "sort() on a table, or map()/filter()/reduce()/any()/all()/sort() on an "
                        "array or column).",
                    node.position());
            }
            if (const Type* t = row->find(unicode::to_lower(name))) return *t;
            return ExpressionError("Unknown column " + quote_text(name) + " in this row scope.",
                                   node.position());
        }

        case NodeKind::Unary: {
            const Unary& u = node.as<Unary>();
            TRY_ASSIGN(const Type operand, check_types(*u.operand, locals, functions, row));
            if (auto r = resolve_unary(u.op, operand)) return r->type;
            return ExpressionError(
                "Unary " + quote_text(u.op) + " cannot be applied to " + label_of(operand) + ".",
                node.position());
        }

        case NodeKind::Binary: {
            const Binary& b = node.as<Binary>();
            // The left operand is checked first, so its error is the one reported when both sides
            // fail.
            TRY_ASSIGN(const Type left, check_types(*b.left, locals, functions, row));
            TRY_ASSIGN(const Type right, check_types(*b.right, locals, functions, row));
            // `=` and `<>` both take the "=" answer from equality_type, which also covers two
            // values of one declared enum; any other operator, or an equality it rejects, goes to
            // resolve_binary.
            if (b.op == "=" || b.op == "<>") {
                if (auto t = equality_type(left, right, functions)) return *t;
            }
            if (auto r = resolve_binary(b.op, left, right)) return r->type;
            return ExpressionError(quote_text(b.op) + " is not defined for " + label_of(left) +
                                       " and " + label_of(right) + ".",
                                   node.position());
        }

        case NodeKind::Call: return check_call(node, locals, functions, row);
        case NodeKind::Cast: return check_cast(node, locals, functions, row);

        case NodeKind::MethodCall: {
            const MethodCall& m = node.as<MethodCall>();
            TRY_ASSIGN(const Type receiver, check_types(*m.receiver, locals, functions, row));
            // Methods are table entries keyed "{type name}::{method}".
            const std::string key = receiver.name() + "::" + m.method;
            const FunctionSpec* spec = functions.find(key);
            if (spec == nullptr) {
                return ExpressionError(
                    label_of(receiver) + " has no method " + quote_text(m.method) + ".",
                    node.position());
            }
            std::vector<Type> args;
            args.reserve(m.args.size() + 1);
            // The receiver is the first argument, so `p::dist(q)` is checked for arity as two
            // arguments.
            args.push_back(receiver);
            for (const NodePtr& a : m.args) {
                TRY_ASSIGN(Type t, check_types(*a, locals, functions, row));
                args.push_back(std::move(t));
            }
            TRY(check_arity(*spec, args.size(), node));
            return spec->result_type(args, node);
        }

        case NodeKind::StructLiteral: {
            const StructLiteral& s = node.as<StructLiteral>();
            const FunctionSpec* spec = functions.find(s.name);
            if (spec == nullptr) {
                return ExpressionError("Unknown struct type " + quote_text(s.name) +
                                           ". Declare it first with 'struct " + s.name +
                                           " { field: type, ... }'.",
                                       node.position());
            }
            const StructShape* shape = spec->struct_shape();
            if (shape == nullptr) {
                return ExpressionError(quote_text(s.name) + " is not a struct type.",
                                       node.position());
            }
            NameMap<Type> given;
            // Given fields are checked in source order, and an undeclared field fails before its
            // value is checked. If a field is given twice, insert_or_assign keeps the last value's
            // type.
            for (const FieldInit& f : s.fields) {
                const bool declared = std::any_of(shape->fields.begin(), shape->fields.end(),
                                                  [&](const auto& d) { return d.first == f.name; });
                if (!declared) {
                    return ExpressionError(
                        quote_text(s.name) + " has no field " + quote_text(f.name) + ".",
                        node.position());
                }
                TRY_ASSIGN(Type t, check_types(*f.value, locals, functions, row));
                given.insert_or_assign(f.name, std::move(t));
            }
            TypeParams params;
            // Declared fields are then walked in declaration order: the first missing one is
            // reported, and types must be equal exactly, with no conversion. The result is the
            // struct's type, whose parameters are its fields labelled in declared order.
            for (const auto& [field, declared] : shape->fields) {
                auto it = given.find(field);
                if (it == given.end()) {
                    return ExpressionError(
                        s.name + "{...} is missing field " + quote_text(field) + ".",
                        node.position());
                }
                if (it->second != declared) {
                    return ExpressionError(s.name + "'s " + quote_text(field) + " field must be " +
                                               declared.display() + ", got " +
                                               it->second.display() + ".",
                                           node.position());
                }
                params.push_back(TypeParam{field, declared});
            }
            return Type::make(s.name, std::move(params));
        }

        case NodeKind::Match: return check_match(node, locals, functions, row);

        case NodeKind::Lambda: {
            const Lambda& l = node.as<Lambda>();
            // Parameters go into a copy of `locals`, so they shadow outer names only inside the
            // body. `row` passes through unchanged, so the body can still read the enclosing row's
            // columns.
            TypeMap inner = locals;
            std::vector<Type> params;
            for (const LambdaParam& p : l.params) {
                if (!p.type) {
                    return ExpressionError("Closure parameter " + quote_text(p.name) +
                                               " needs a type annotation (" + p.name +
                                               ": type) — there's no argument type here to "
                                               "infer it from.",
                                           p.position);
                }
                TRY(validate_annotation(*p.type, "closure parameter " + quote_text(p.name),
                                        functions));
                inner.insert_or_assign(p.name, *p.type);
                params.push_back(*p.type);
            }
            TRY_ASSIGN(Type body, check_types(*l.body, inner, functions, row));
            return Type::function(std::move(params), std::move(body));
        }
    }
    // Reached only for a kind that none of the cases above returns for.
    return ExpressionError("Unknown node kind.", node.position());
}

Result<Type> check_call(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                        const RowTypes* row) {
    const Call& call = node.as<Call>();
    const std::string& name = call.name;
    // The function table is searched before locals, so a local function value that shares a table
    // name is never called through this path.
    if (const FunctionSpec* spec = functions.find(name)) {
        // `load` takes its schema struct at index 1 and `table` at index 0. The rewritten call is
        // checked from the top again; its argument is then a literal, so the rewrite does not
        // repeat.
        if (name == "load" || name == "table") {
            TRY_ASSIGN(NodePtr rewritten,
                       resolve_struct_schema_arg(node, name == "load" ? 1 : 0, functions));
            if (rewritten) return check_types(*rewritten, locals, functions, row);
        }
        TRY_ASSIGN(NodePtr rewritten, resolve_lambda_row_scope_arg(node, *spec));
        if (rewritten) return check_types(*rewritten, locals, functions, row);

        // Arity is checked after the rewrites, so it applies to the rewritten form of the call.
        TRY(check_arity(*spec, call.args.size(), node));

        std::vector<Type> args;
        args.reserve(call.args.size());
        std::optional<RowTypes> scope;
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            // The scope is built once, at the first argument at or after row_scope_from, from
            // args[0] and, for an index of 2 or more, args[1] as the accumulator. For `reduce(xs,
            // 0, [acc] + [_])` with xs an array of int, the scope is {_: int, acc: int}. This
            // scope replaces the outer `row` rather than extending it.
            if (spec->row_scope_from && i >= *spec->row_scope_from) {
                if (!scope) {
                    std::optional<Type> accumulator;
                    if (*spec->row_scope_from >= 2 && args.size() > 1) accumulator = args[1];
                    TRY_ASSIGN(scope, row_scope_types(name, args[0], accumulator, node.position()));
                }
                TRY_ASSIGN(Type t, check_types(*call.args[i], locals, functions, &*scope));
                args.push_back(std::move(t));
            } else {
                TRY_ASSIGN(Type t, check_types(*call.args[i], locals, functions, row));
                args.push_back(std::move(t));
            }
        }
        return spec->result_type(args, node);
    }

    // A local (or row-scope) value of a function type.
    const Type* fn_type = nullptr;
    // Locals come first, then the row scope; this row lookup does not lower-case the name.
    if (auto it = locals.find(name); it != locals.end()) fn_type = &it->second;
    if (fn_type == nullptr && row != nullptr) fn_type = row->find(name);
    if (fn_type != nullptr) {
        if (auto signature = Type::function_signature(*fn_type)) {
            const auto& [params, result] = *signature;
            // Calls through a function value need an exact count and exactly equal argument types,
            // checked in order; the first mismatch is reported with its 1-based position.
            if (call.args.size() != params.size()) {
                return ExpressionError(name + "() requires exactly " +
                                           std::to_string(params.size()) + " argument" +
                                           plural(params.size()) + ".",
                                       node.position());
            }
            for (std::size_t i = 0; i < params.size(); ++i) {
                TRY_ASSIGN(const Type t, check_types(*call.args[i], locals, functions, row));
                if (t != params[i]) {
                    return ExpressionError(name + "() argument " + std::to_string(i + 1) +
                                               " must be " + params[i].display() + ", got " +
                                               t.display() + ".",
                                           call.args[i]->position());
                }
            }
            return result;
        }
    }
    return ExpressionError("Unknown function: " + name + "().", node.position());
}

Result<Type> check_cast(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                        const RowTypes* row) {
    const Cast& cast = node.as<Cast>();
    // `Name::Variant` is tried first when the value is a name the function table holds as an enum,
    // even if a local has the same name. The variant must match target_text exactly, and the error
    // lists the variants in declared order.
    if (cast.value->kind() == NodeKind::Variable) {
        const std::string& name = cast.value->as<Variable>().name;
        const FunctionSpec* spec = functions.find(name);
        if (const EnumShape* shape = spec ? spec->enum_shape() : nullptr) {
            for (const std::string& v : shape->variants) {
                if (v == cast.target_text) return Type::flat(name);
            }
            std::string available;
            for (const std::string& v : shape->variants) {
                if (!available.empty()) available += ", ";
                available += v;
            }
            return ExpressionError(quote_text(name) + " has no variant " +
                                       quote_text(cast.target_text) + ". Available: " + available +
                                       ".",
                                   node.position());
        }
    }

    TRY_ASSIGN(const Type value, check_types(*cast.value, locals, functions, row));
    // In the branches below, a target that is not all upper-case reads a table column or a struct
    // field, while an upper-case target asks for a conversion.
    const bool upper = is_all_upper(cast.target_text);

    if (!upper && value.params()) {
        const std::string& name = value.name();
        // `t::price` on a table with a `price` column has type column, with that one labelled
        // parameter.
        if (name == "table") {
            for (const TypeParam& p : *value.params()) {
                if (p.label && *p.label == cast.target) {
                    return Type::make("column", TypeParams{TypeParam{*p.label, p.type}});
                }
            }
        } else if (name != "column" && name != "matrix" && name != "array" && name != "lazy" &&
                   name != "function") {
            // A struct type: its parameters are its fields. (A function type's last parameter
            // is labelled "return" but is no field.)
            for (const TypeParam& p : *value.params()) {
                if (p.label && *p.label == cast.target) return p.type;
            }
        }
    }

    // A one-parameter column can be read as an array of that parameter's type; this is checked
    // before the casing rule and does not pass through it.
    if (value.name() == "column" && value.params() && value.params()->size() == 1 &&
        cast.target == "array") {
        return Type::with_element("array", (*value.params())[0].type);
    }

    const FunctionSpec* spec = functions.find(value.name());
    // A value of a declared enum can only be cast to int. The casing error comes first, so `::int`
    // gets the upper-case hint rather than success.
    if (spec != nullptr && spec->enum_shape() != nullptr) {
        if (!upper) {
            return ExpressionError(
                "Cast targets must be uppercase: use '::" + unicode::to_upper(cast.target_text) +
                    "' instead of '::" + cast.target_text + "'.",
                node.position());
        }
        if (cast.target == "int") return types::int_();
        return ExpressionError("Cannot cast " + label_of(value) + " to " + cast.target + ".",
                               node.position());
    }

    // The casing hint is given only when a cast rule exists, so an unknown lower-case target gets
    // "Cannot cast" instead.
    if (const CastRule* rule = resolve_cast(value, cast.target)) {
        if (!upper) {
            return ExpressionError(
                "Cast targets must be uppercase: use '::" + unicode::to_upper(cast.target_text) +
                    "' instead of '::" + cast.target_text + "'.",
                node.position());
        }
        return rule->result;
    }
    return ExpressionError("Cannot cast " + label_of(value) + " to " + cast.target + ".",
                           node.position());
}

Result<Type> check_match(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                         const RowTypes* row) {
    const Match& match = node.as<Match>();
    TRY_ASSIGN(const Type subject, check_types(*match.subject, locals, functions, row));
    std::optional<Type> running;
    std::set<std::string> covered;
    for (const MatchArm& arm : match.arms) {
        TRY_ASSIGN(const Type pattern, check_types(*arm.pattern, locals, functions, row));
        // Each pattern must be comparable to the subject under the same rule as `=`.
        if (!equality_type(subject, pattern, functions)) {
            return ExpressionError("This match's subject (" + subject.display() +
                                       ") can't be compared to this pattern (" + pattern.display() +
                                       ") with '='.",
                                   arm.pattern->position());
        }
        // Coverage counts only patterns written as `Subject::Variant` with the subject type's own
        // name: with subject Color, `Color::Red` adds "Red", and a second `Color::Red` is an
        // error.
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
        TRY_ASSIGN(const Type body, check_types(*arm.body, locals, functions, row));
        // The first arm sets the match's type, and every later arm and the catch-all must equal
        // it.
        TRY(check_match_arm_type(running, body, arm.body->position()));
    }
    if (match.catch_all) {
        TRY_ASSIGN(const Type body, check_types(*match.catch_all, locals, functions, row));
        TRY(check_match_arm_type(running, body, match.catch_all->position()));
    } else {
        // Without a catch-all, a subject that is not a declared enum gets nullopt and needs `_`;
        // for an enum, any variants not covered are listed in declared order.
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
    // This is reached only with no arms, no catch-all and nothing missing. The error has no
    // position, so check_types gives it the match node's position.
    if (!running) return ExpressionError("a match always has at least one pattern arm");
    return *running;
}

}  // namespace

Result<Type> check_types(const Node& node, const TypeMap& locals, const FunctionMap& functions,
                         const RowTypes* row) {
    // The guard is set up once per nested check_types call, so deep trees stop with an error at
    // the node where the limit is passed.
    DepthGuard guard;
    if (auto error = guard.exceeded()) return std::move(*error).at(node.position());
    Result<Type> result = check_inner(node, locals, functions, row);
    // Only errors without a position get one. The innermost check_types fills it in first, so
    // outer levels do not move it to an enclosing node.
    if (!result.ok() && !result.error().position) result.error().position = node.position();
    return result;
}

std::optional<Type> equality_type(const Type& left, const Type& right,
                                  const FunctionMap& functions) {
    // Two values of the same declared enum compare as boolean; any other pair uses the "=" rule's
    // type, and nullopt means they can't be compared.
    if (left == right) {
        const FunctionSpec* spec = functions.find(left.name());
        if (spec != nullptr && spec->enum_shape() != nullptr) return types::boolean();
    }
    if (auto r = resolve_binary("=", left, right)) return r->type;
    return std::nullopt;
}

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

// Returns nullopt when the name is not an enum in the table; otherwise it returns the uncovered
// variants in declared order, which is empty when all are covered.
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
