// Row expressions: the formulas that table and collection functions evaluate once per row or
// element, where `[name]` reads a column of the current row, `[_]` the current element and
// `[acc]` the running accumulator. The checker and the evaluator apply the same two call
// rewrites from here, so a call is checked and run in the same rewritten form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"

namespace sumra {

// A closure at the function's row-scope argument becomes a row expression: `map(xs, |v| v * 2)` is
// `map(xs, [_] * 2)`, `reduce(xs, 0, |a, v| a + v)` is `reduce(xs, 0, [acc] + [_])`. Returns the
// rewritten call, null when nothing applies, or the error for a closure of the wrong shape.
Result<NodePtr> resolve_lambda_row_scope_arg(const Node& call, const FunctionSpec& spec);

// A copy of `node` in which every variable named in `mapping` (parameter name -> placeholder)
// is the column reference of its placeholder; a nested closure's own parameters shadow it.
NodePtr substitute_row_scope_names(const Node& node,
                                   const std::vector<std::pair<std::string, std::string>>& mapping);

// A struct named as argument `index` of `table` (or of a user function `load`) becomes the
// schema text of its fields: `table(Point)` is `table("x:int, y:decimal")`. Returns the
// rewritten call, null when nothing applies, or the error for a field a column can't hold.
Result<NodePtr> resolve_struct_schema_arg(const Node& call, std::size_t index,
                                          const FunctionMap& functions);

// The names and types a row expression of `function` sees, from the type of its first argument
// (a table's columns, or the element `_` of an array, column or lazy sequence) and, for reduce,
// the accumulator type.
Result<RowTypes> row_scope_types(std::string_view function, const Type& first,
                                 const std::optional<Type>& accumulator, std::uint32_t position);

// The (column name, column type) pairs of a table type.
std::vector<std::pair<std::string, Type>> table_fields(const Type& table_type);

}  // namespace sumra
