// Pipelines that stream: `sum`, `min`, `max`, `len`, `avg`, `any`, `all` and `reduce` of a chain of
// `map` and `filter` calls over a range of ints, an array or a column take the chain's elements a
// chunk at a time, each step running over the whole chunk (on the batch path where the formula
// allows it), so neither the range nor any intermediate array is built (`avg`, and a sum of
// decimals, keep the last step's elements). Only a chain that is the function's argument streams:
// an array that is bound or returned is built as before.
//
// Streaming gives exactly what building the arrays gives. When anything other than a plain
// success comes up (an error in a step, a map whose values change type, an empty result, a
// source that is not a sequence), the stream is dropped, the steps it counted are given back,
// and the call is evaluated the ordinary way, which finds the same error the same way.
#pragma once

#include <optional>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/syntax/ast.h"

namespace sumra {

// The call of `spec` (which has a stream form) on `argument`, streamed; nothing when the
// argument is no such chain or streaming gave up, for the caller to evaluate the call as usual.
std::optional<Result<Value>> evaluate_streamed(const FunctionSpec& spec, const Node& argument,
                                               const Environment& env, const RowScope* row,
                                               EvalFn eval);

// `any` (`decides` true) or `all` (false) of a chain: the predicate asked of each element until
// one decides, as over the built array, and the rest of the chain run through.
std::optional<Result<Value>> visit_streamed(const Node& argument, const Node& predicate,
                                            bool decides, const Environment& env,
                                            const RowScope* row, EvalFn eval);

// `reduce(chain, start, formula)`, folding the chain's elements as they come.
std::optional<Result<Value>> reduce_streamed(const NodeList& args, const Environment& env,
                                             const RowScope* row, EvalFn eval);

}  // namespace sumra
