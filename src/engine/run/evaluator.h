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

// The closure `made` describes, made again over `functions` as the evaluator makes one: a copy
// of its body is checked against its parameters and captured values, then made callable.
Result<Value> remake_closure(const MadeFrom& made, const FunctionMap& functions);

// The evaluator and the checker as the function families are handed them.
extern const Walks EVALUATOR;

// Calls a function value (closures and user functions are eager) with evaluated arguments.
Result<Value> call_function_value(const FunctionValue& function, std::span<const Value> args);

}  // namespace sumra
