// Function specs and the function table. Every callable name of the language — built-in
// functions, user functions, struct constructors, enum markers and impl methods — is described
// by one FunctionSpec: what the type checker needs (argument counts, a result-type rule, an
// optional signature and shape) and what the evaluator needs (the implementation).
//
// There is exactly one spec per name and no overloading: every variation by argument type lives
// inside the spec's result-type rule and implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/ast.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

using EagerFn = std::function<Result<Value>(std::span<const Value> args)>;
using LazyFn = std::function<Result<Value>(const NodeList& args, const Environment& env,
                                           EvalFn eval, const RowScope* row)>;

// The implementation of a callable: evaluated arguments, or the argument nodes themselves for
// functions that decide what to evaluate (if, and, or, the row-formula functions).
struct Impl {
    enum class Kind : std::uint8_t { Eager, Lazy };
    Kind kind = Kind::Eager;
    EagerFn eager;
    LazyFn lazy;

    static Impl make_eager(EagerFn f) { return Impl{Kind::Eager, std::move(f), {}}; }
    static Impl make_lazy(LazyFn f) { return Impl{Kind::Lazy, {}, std::move(f)}; }
};

// The declared fields of a struct or the variants of an enum.
struct StructShape {
    std::vector<std::pair<std::string, Type>> fields;
};
struct EnumShape {
    std::vector<std::string> variants;
};
using TypeShape = std::variant<StructShape, EnumShape>;

// The static rule of a function: from the argument types and the call node (a Call, or the
// MethodCall of an impl method) to the result type, or the error the checker reports.
using ResultTypeFn = std::function<Result<Type>(std::span<const Type> args, const Node& call)>;

struct FunctionSpec {
    std::string name;
    std::uint32_t min_args = 0;
    std::optional<std::uint32_t> max_args;
    Impl implementation;
    // Arguments from this position on are row expressions.
    std::optional<std::uint32_t> row_scope_from;
    std::optional<TypeShape> shape;
    // Present when the function can be used as a value (user functions, methods, closures).
    std::optional<Type> signature;
    ResultTypeFn result_type;

    const StructShape* struct_shape() const {
        return shape ? std::get_if<StructShape>(&*shape) : nullptr;
    }
    const EnumShape* enum_shape() const {
        return shape ? std::get_if<EnumShape>(&*shape) : nullptr;
    }
};

// ---- Building specs ----

FunctionSpec new_eager(std::string name, std::uint32_t min_args,
                       std::optional<std::uint32_t> max_args, ResultTypeFn result_type,
                       EagerFn implementation);
// The same with a lazy implementation, for functions that decide what to evaluate.
FunctionSpec new_lazy(std::string name, std::uint32_t min_args,
                      std::optional<std::uint32_t> max_args, ResultTypeFn result_type,
                      LazyFn implementation);
// The marker a struct declaration registers: 0 arguments, a struct shape, and a rule and an
// implementation that refuse to be called.
FunctionSpec new_struct(std::string name, std::vector<std::pair<std::string, Type>> fields);
// The marker an enum declaration registers.
FunctionSpec new_enum(std::string name, std::vector<std::string> variants);
FunctionSpec with_signature(FunctionSpec spec, Type signature);

// ---- Result-type building blocks ----

// A rule that ignores its arguments and gives the named type.
ResultTypeFn fixed_category(std::string_view type_name);
// The error with that message at the call's position.
ExpressionError fail(const Node& call, std::string message);
const std::string& as_str(const Type& type);
// True when the type has as many parameters as the list and pairwise the names are equal
// ignoring ASCII case (a missing name counts as empty) and the types are equal.
bool fields_match(const Type& type, const std::vector<std::pair<std::string, Type>>& params);

// ---- Reading the call node ----

// The i-th argument node of the call, or null when the node is not a call or has fewer.
const Node* arg_node(const Node& call, std::size_t i);
// The text of a string literal argument node; null for anything else (or no node).
std::optional<std::string_view> text_literal(const Node* node);

// ---- Value operations shared by the families ----

// Numbers by value (an int against a decimal converted), texts byte-wise, dates, datetimes and
// times chronologically, quantities by amount; every other pair is unordered.
std::partial_ordering compare_values(const Value& a, const Value& b);
// One scope per row, each column's lower-case name mapped to that row's cell.
std::vector<RowScope> row_dicts(const Table& table);

// "exactly 1 argument", "between 1 and 2 arguments", "at least 2 arguments".
std::string arity_text(const FunctionSpec& spec);

// ---- The built-in table ----

// Every built-in function, built once on first use and read-only afterwards.
const NameMap<SpecPtr>& FUNCTIONS();

// The families register into the table being built, in a fixed order.
void register_core(NameMap<SpecPtr>& table);
void register_numeric(NameMap<SpecPtr>& table);
void register_minmax(NameMap<SpecPtr>& table);
void register_aggregate(NameMap<SpecPtr>& table);
void register_logic(NameMap<SpecPtr>& table);
void register_text(NameMap<SpecPtr>& table);
void register_collection(NameMap<SpecPtr>& table);
void register_math(NameMap<SpecPtr>& table);
void register_datetime(NameMap<SpecPtr>& table);
void register_table(NameMap<SpecPtr>& table);
void register_table_verbs(NameMap<SpecPtr>& table);
void register_format(NameMap<SpecPtr>& table);
void register_higher_order(NameMap<SpecPtr>& table);
void register_lazy(NameMap<SpecPtr>& table);

// Adds a spec under its own name.
void add_spec(NameMap<SpecPtr>& table, FunctionSpec spec);

}  // namespace sumra
