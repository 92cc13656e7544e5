// The resolution step: what a name, an operator, a call, a `::`, a method call or a struct literal
// means, decided from types in one place for both walks over a tree. The type checker resolves
// with the static types, derives the node's type from the record and leaves the record (a plan,
// functions/plans.h) on the tree it binds; the evaluator runs it. When the evaluator meets a node
// without a plan, or one that does not fit the value at hand, it resolves from the value's own
// type through the same functions for that evaluation, so both walks always make the same
// decision with the same message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/functions/plans.h"
#include "engine/functions/registry.h"
#include "engine/operators/casts.h"
#include "engine/operators/kernels.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"

namespace sumra {

// ---- Names ----

ExpressionError unknown_variable(std::string_view name);

// A name that is not a variable, looked up in the function table: a struct or enum names its
// type; a function with a signature (user functions, methods, closures) is a function value;
// a built-in is not a value.
struct NamedEntry {
    enum class Kind : std::uint8_t { TypeName, FunctionValue };
    Kind kind;
    const FunctionSpec* spec;
};
Result<NamedEntry> resolve_named_entry(std::string_view name, const FunctionMap& functions);

// The type a struct or enum entry names when used as a value: a struct's type carries its fields.
Type type_named_by(const FunctionSpec& spec);
// The value of a name that resolved to an entry: the type it names, or the function value.
Value named_entry_value(const SpecPtr& spec);

// ---- Row references ----

ExpressionError column_outside_row_scope(std::string_view name);
ExpressionError unknown_column(std::string_view name);

// ---- Operators ----

ExpressionError no_unary_rule(std::string_view op, const Type& operand);
ExpressionError no_binary_rule(std::string_view op, const Type& left, const Type& right);

// What `op` does to an operand of this type, or nothing when no rule applies.
std::shared_ptr<const OperatorPlan> plan_unary(std::string_view op, const Type& operand);
// What `left op right` does for these operand types, or nothing when no rule applies. `=` and
// `<>` of two values of one declared enum (`same_enum`: the checker learns it from the function
// table, the evaluator from the values) compare variants; any other pair compares through the
// "=" rule, whose answer counts only when it is true, and ordering and arithmetic through their
// own rules.
std::shared_ptr<const OperatorPlan> plan_binary(std::string_view op, const Type& left,
                                                const Type& right, bool same_enum);
// Whether two operand types are values of one declared enum in this function table.
bool same_enum(const Type& left, const Type& right, const FunctionMap& functions);
// plan_binary for the checker, which learns `same_enum` from `functions`.
std::shared_ptr<const OperatorPlan> plan_binary_in(std::string_view op, const Type& left,
                                                   const Type& right, const FunctionMap& functions);

// The operators applied to values already evaluated: the node's plan while it fits the
// operands, otherwise the operator resolved from the operands' own types for this application.
Result<Value> apply_unary(const Unary& node, const Value& operand);
Result<Value> apply_binary(const Binary& node, const Value& left, const Value& right);
// The same where the node's plan is its operator's own rule for operands of scalar types and
// fits them (the common case, kept inline), else apply_binary.
inline Result<Value> apply_binary_planned(const Binary& node, const Value& left,
                                          const Value& right) {
    const OperatorPlan* plan = node.plan.get();
    if (plan != nullptr && plan->kind == OperatorPlan::Kind::Kernel) {
        const std::uint8_t l = scalar_type_tag(left);
        if (l != NO_SCALAR_TAG && l == plan->left) {
            const std::uint8_t r = scalar_type_tag(right);
            if (r != NO_SCALAR_TAG && r == plan->right) return (*plan->binary)(left, right);
        }
    }
    return apply_binary(node, left, right);
}
// `a = b`: true or false, nothing when the two can't be compared, or the comparison's error.
Result<std::optional<bool>> equals(const Value& a, const Value& b);

// ---- Match ----

ExpressionError incomparable_pattern(const Type& subject, const Type& pattern,
                                     std::uint32_t position);

// ---- Calls ----

// How a call whose name is in the function table is made: the rewrites applied, or the error of
// a rewrite that does not fit.
// The rewritten call, when there is one, is not yet bound: the checker binds it before the plan
// is stored.
Result<std::shared_ptr<CallPlan>> plan_function_call(const Node& call, SpecPtr spec,
                                                     const FunctionMap& functions);

// Whether the plan a node carries still describes a call of `function` in this function table.
bool plan_fits(const CallPlan& plan, const FunctionSpec* function, const FunctionMap& functions);

ExpressionError unknown_function(std::string_view name);

// The arity check of a call: "{}() requires {}.".
Status check_arity(const FunctionSpec& callee, std::size_t count, const Node& node);

// ---- `value::target` ----

// Whether the type is a struct's: struct names start with an ASCII capital, every built-in type
// name with a lower-case letter, and a struct type always lists its fields.
bool is_struct_type(const Type& type);

// `Name::Variant` when the value is a variable naming an enum; nothing when it is not.
std::optional<Result<std::shared_ptr<const CastPlan>>> resolve_variant(
    const Node& node, const FunctionMap& functions);

// Every other `value::target`, from the type of the value.
Result<std::shared_ptr<const CastPlan>> resolve_cast_of(const Type& value, const Node& node,
                                                        const FunctionMap& functions);

// Whether a plan made for another value fits this one.
bool cast_plan_fits(const CastPlan& plan, const Value& value);
// Whether a variant plan still names a variant of the enum in this function table.
bool variant_plan_fits(const CastPlan& plan, const Cast& cast, const FunctionMap& functions);

// Runs the plan on the value (not used for Variant, which needs no value).
Result<Value> apply_cast(const CastPlan& plan, const Value& value);
// `value::target` for a Cast node that does not name an enum variant: the node's plan while it
// fits the value, otherwise the cast resolved from the value's type.
Result<Value> cast_value(const Node& cast, const Value& value, const FunctionMap& functions);

// ---- Method calls ----

// `receiver::method(…)`: the entry under "{receiver type name}::{method}", or null.
std::shared_ptr<const MethodPlan> resolve_method(std::string_view receiver_name,
                                                 const MethodCall& call,
                                                 const FunctionMap& functions);
ExpressionError no_method(const Type& receiver, const MethodCall& call);

// ---- Struct literals ----

// `Name { field: value, … }`: the struct and where each declared field comes from, or the error
// for a name that is not a declared struct. The field errors are the walks' to raise in their
// order (`undeclared_field` while walking the given fields in source order, `missing_field`
// while walking the declared ones).
Result<std::shared_ptr<const StructPlan>> resolve_struct_literal(const Node& node,
                                                                 const FunctionMap& functions);
ExpressionError undeclared_field(const StructLiteral& literal, std::size_t index,
                                 std::uint32_t position);
ExpressionError missing_field(const StructLiteral& literal, std::string_view field,
                              std::uint32_t position);

}  // namespace sumra
