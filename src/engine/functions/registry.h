// Function-table entries and the function table. Every callable name of the language — built-in
// functions, user functions, struct constructors, enum markers and impl methods — is described
// by one FunctionSpec: what the type checker needs (argument counts, a result-type rule, an
// optional signature and shape) and what the evaluator needs (the implementation).
//
// There is exactly one entry per name and no overloading: every variation by argument type lives
// inside the entry's result-type rule and implementation.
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

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/syntax/ast.h"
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
    std::shared_ptr<const StructNames> names;  // shared by every value of the struct
};
struct EnumShape {
    std::vector<std::string> variants;
};
using TypeShape = std::variant<StructShape, EnumShape>;

// The user documentation of a built-in, kept beside its registration so that the REPL's help,
// the module's describe() and the generated reference page all read the same text.
struct FunctionExample {
    std::string input;
    // What the REPL prints for the input: "value  (type)", or the drawn table.
    std::string result;
};
struct FunctionDoc {
    // The call with its argument names and kinds: "round(value: number, places: int = 0)".
    std::string signature;
    // One sentence.
    std::string summary;
    std::vector<FunctionExample> examples;
};

// The static rule of a function: from the argument types and the call node (a Call, or the
// MethodCall of an impl method) to the result type, or the error the checker reports.
using ResultTypeFn = std::function<Result<Type>(std::span<const Type> args, const Node& call)>;

// The ints start, start + step, ... (`count` of them), as a range describes them before any is
// built.
struct IntRange {
    std::int64_t start = 0;
    std::int64_t step = 1;
    std::size_t count = 0;
};
// The progression a range function's arguments describe, nothing when they describe another
// value (a range of chars, an endless range), or the function's own error.
using IntRangeFn = Result<std::optional<IntRange>> (*)(std::span<const Value> args);
// What a function of one collection gives for the ints of a range, without the range being
// built; nothing when only the built range gives exactly the function's result (an overflow, an
// empty range).
using OverIntRangeFn = std::optional<Result<Value>> (*)(const IntRange& range);

// How the batch path of row formulas takes a call of a lazy built-in: as a choice between the
// rows' values of two arguments (`if`), or as a short-circuiting conjunction or disjunction.
// Other lazy functions go row by row.
enum class BatchForm : std::uint8_t { None, Choose, All, Any };

// How a function of one collection takes the elements of a `map`/`filter` pipeline a chunk at a
// time, without the pipeline's arrays being built: as a running sum, a running minimum or
// maximum (the function applied to the value so far and the next chunk), a count, or by keeping
// the last step's elements only and applying the function to them at the end.
enum class StreamForm : std::uint8_t { None, Sum, Extreme, Length, Kept };

// What a closure or a step of a lazy sequence was made from: enough to make the same function
// again elsewhere (a session sent to another process). Declared functions have none; they are
// made again from their declarations.
struct MadeFrom {
    std::vector<std::pair<std::string, Type>> params;  // a closure's parameters; none for a step
    std::shared_ptr<const Node> body;                  // the bound body, or the step's expression
    VariableMap captured;                              // the values it reads from outside
    std::uint32_t position = 0;                        // of the closure in its source
    bool in_row = false;  // made inside a row formula, and so bound to that row
};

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
    // The names of the parameters, in order, of a declared function or method (and a closure).
    std::vector<std::string> parameter_names;
    ResultTypeFn result_type;
    // Present for every built-in; user declarations have none.
    std::shared_ptr<const FunctionDoc> doc;
    // Set on the functions that build ranges of ints.
    IntRangeFn int_range = nullptr;
    // Set on functions of one collection that have a shortcut for a range of ints passed
    // straight to them (`sum(0..n)`).
    OverIntRangeFn over_int_range = nullptr;
    BatchForm batch_form = BatchForm::None;
    StreamForm stream_form = StreamForm::None;
    // Set on functions whose result depends on the clock (`today`, `now`): a call is never
    // computed once for many rows.
    bool reads_clock = false;
    // Set on functions one of whose arguments may name a struct whose fields spell out a
    // schema (`table(Point)`, `load(path, Point)`): the argument's index.
    std::optional<std::uint32_t> schema_argument;
    // Set on closures and lazy-sequence steps.
    std::shared_ptr<const MadeFrom> made_from;

    const StructShape* struct_shape() const {
        return shape ? std::get_if<StructShape>(&*shape) : nullptr;
    }
    const EnumShape* enum_shape() const {
        return shape ? std::get_if<EnumShape>(&*shape) : nullptr;
    }
};

// ---- Building entries ----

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
// The entry with its arguments from `from` on taken as row expressions.
FunctionSpec with_row_scope(FunctionSpec spec, std::uint32_t from);
FunctionSpec with_batch_form(FunctionSpec spec, BatchForm form);
// The entry marked as reading the clock.
FunctionSpec reading_clock(FunctionSpec spec);
// The entry whose argument `index` may name a struct spelling out a schema.
FunctionSpec with_schema_argument(FunctionSpec spec, std::uint32_t index);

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

// Adds an entry under its own name.
void add_spec(NameMap<SpecPtr>& table, FunctionSpec spec);
// The same with the built-in's documentation.
void add_spec(NameMap<SpecPtr>& table, FunctionSpec spec, FunctionDoc doc);

// The built-ins grouped by the family that registered them, in registration order of the
// families and by name within one.
struct FunctionFamily {
    std::string name;
    std::vector<std::string> functions;
};
const std::vector<FunctionFamily>& FUNCTION_FAMILIES();

// Help text: the heading line, the body, then each example as a REPL session shows it (input
// after "sumra> ", then the result), indented by two blanks.
std::string help_text(std::string heading, std::string_view body,
                      const std::vector<FunctionExample>& examples);

// The help text of a built-in: signature, arity, summary and the examples as a REPL session
// shows them. Null for a name that is not a built-in.
std::optional<std::string> describe_builtin(std::string_view name);

}  // namespace sumra
