// The resolution step: what a name, a call, a `::`, a method call or a struct literal means,
// decided from types in one place for both walks over a tree. The type checker resolves with the
// static types and derives the node's type from the record; it leaves the record on the node,
// and the evaluator runs it. When the evaluator meets a node without a record, or one that does
// not fit the value at hand, it resolves from the value's own type through the same functions,
// so both walks always make the same decision with the same message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/functions/environment.h"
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

// ---- Row references ----

ExpressionError column_outside_row_scope(std::string_view name);
ExpressionError unknown_column(std::string_view name);

// `[name]` in a row scope: the entry under the lower-cased name. Lower-case ASCII names (all the
// placeholders and most columns) are looked up as they are.
template <class T>
const T* find_in_row(const ScopeMap<T>& row, std::string_view name);

// ---- Operators ----

ExpressionError no_unary_rule(std::string_view op, const Type& operand);
ExpressionError no_binary_rule(std::string_view op, const Type& left, const Type& right);

// The operator resolved for one pair of operand types that have scalar tags (or one operand
// type, for a unary operator), kept on the node: while the operands keep those tags, the
// kernel is called without looking anything up again. Operands of other types are resolved
// each time from their types.
struct OperatorPlan {
    std::uint8_t left = NO_SCALAR_TAG;
    std::uint8_t right = NO_SCALAR_TAG;
    bool equality = false;  // "=" or "<>": the kernel is the "=" rule
    bool negate = false;    // "<>"
    std::optional<BinaryKernel> binary;
    std::optional<UnaryKernel> unary;
};

// ---- Match ----

ExpressionError incomparable_pattern(const Type& subject, const Type& pattern,
                                     std::uint32_t position);

// ---- Calls ----

struct CallPlan {
    enum class Kind : std::uint8_t { Function, Local, Row };
    Kind kind = Kind::Function;
    // Function: the entry of the function table the name is bound to.
    SpecPtr function;
    // The call to check and run in place of this one, when a rewrite applies to it (a struct
    // given to `table`, a closure in a row-formula position).
    std::shared_ptr<const Node> rewritten;
    // The struct a schema rewrite spelled out; the rewrite holds while the name still names it.
    SpecPtr schema;
};

// How a call whose name is in the function table is made: the rewrites applied, or the error of
// a rewrite that does not fit.
Result<std::shared_ptr<const CallPlan>> plan_function_call(const Node& call, SpecPtr spec,
                                                           const FunctionMap& functions);

// Whether the plan a node carries still describes a call of `function` in this function table.
bool plan_fits(const CallPlan& plan, const FunctionSpec* function, const FunctionMap& functions);

ExpressionError unknown_function(std::string_view name);

// The arity check of a call: "{}() requires {}.".
Status check_arity(const FunctionSpec& callee, std::size_t count, const Node& node);

// ---- `value::target` ----

struct CastPlan {
    enum class Kind : std::uint8_t {
        Variant,        // Enum::Variant: `index` is the variant's position
        StructField,    // a struct's field: `index` into the fields, `name` the field
        TableColumn,    // a table's column as a column value: `index`, `name`
        ColumnToArray,  // column::ARRAY
        EnumToInt,      // an enum value's variant index
        Rule,           // a conversion of the cast table; `name` is the source type's name
    };
    Kind kind;
    std::uint32_t index = 0;
    std::string name;
    const CastRule* rule = nullptr;
    Type result;  // the static type of the outcome
};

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

// ---- Method calls ----

struct MethodPlan {
    std::string receiver;  // the receiver type's name the key was made from
    SpecPtr method;
};

// `receiver::method(…)`: the entry under "{receiver type name}::{method}", or null.
std::shared_ptr<const MethodPlan> resolve_method(std::string_view receiver_name,
                                                 const MethodCall& call,
                                                 const FunctionMap& functions);
ExpressionError no_method(const Type& receiver, const MethodCall& call);

// ---- Struct literals ----

struct StructPlan {
    static constexpr std::uint32_t NOT_GIVEN = UINT32_MAX;
    SpecPtr marker;  // the struct's entry in the function table
    // For each declared field, the initialiser that gives it (the last one naming it), or
    // NOT_GIVEN.
    std::vector<std::uint32_t> source;
    // The first given field the struct does not declare, if any.
    std::optional<std::uint32_t> undeclared;
};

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

// ---- Template definitions ----

bool needs_lowering(std::string_view name);
std::string lower_name(std::string_view name);

template <class T>
const T* find_in_row(const ScopeMap<T>& row, std::string_view name) {
    if (!needs_lowering(name)) return row.find(name);
    return row.find(lower_name(name));
}

}  // namespace sumra
