// Lazy sequences: the steps `map` and `filter` append to an endless range, and `take`, which
// pulls elements through them.
#pragma once

#include <cstdint>

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/syntax/ast.h"
#include "engine/values/value.h"

namespace sumra {

// The most source elements one `take` examines.
inline constexpr std::uint64_t TAKE_BUDGET = 50'000'000;

// The type `expression` gives for an element of type `element`, checked against the types of
// the variables it reads and the function table; the check binds `expression`, the caller's own
// copy.
Result<Type> transformed_element_type(Node& expression, const Type& element, const Environment& env,
                                      EvalFn eval);

// The sequence with one more step: `expression` applied to each element (a map step) or
// deciding whether it stays (a filter step). The step keeps its own copy of the expression and
// of the bindings and functions it needs, so later changes to the environment do not reach it.
Result<Value> append_lazy_step(const LazySequence& sequence, LazyTransformKind kind,
                               const Node& expression, const Environment& env, EvalFn eval);

// The first `count` elements the sequence produces, examining at most `budget` source elements.
Result<Value> take_from(const LazySequence& sequence, std::int64_t count, std::uint64_t budget);

}  // namespace sumra
