// The evaluator: walks a type-checked tree and produces a value. Operators go to the operator
// registry, `::` to fields, columns and the cast registry, calls to the function table.
#pragma once

#include <optional>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/syntax/ast.h"
#include "engine/values/value.h"

namespace sumra {

// The value of `node`. An error that comes back without a position gets the position of the
// innermost node that produced it.
Result<Value> evaluate_node(const Node& node, const Environment& env,
                            const RowScope* row = nullptr);

// The operators and `::` applied to values already evaluated, as the walk applies them to a
// node's operands (the resolution each node keeps is used and refreshed the same way).
Result<Value> apply_unary(const Unary& node, const Value& operand);
Result<Value> apply_binary(const Binary& node, const Value& left, const Value& right);
// `value::target` for a Cast node that does not name an enum variant.
Result<Value> cast_value(const Node& cast, const Value& value, const FunctionMap& functions);

// `a = b`: true or false, nothing when the two can't be compared, or the comparison's error.
Result<std::optional<bool>> equals(const Value& a, const Value& b);

// Calls a function value (closures and user functions are eager) with evaluated arguments.
Result<Value> call_function_value(const FunctionValue& function, std::span<const Value> args);

}  // namespace sumra
