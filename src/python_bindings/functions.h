// The module's evaluating functions and the shared pieces the Calculator class uses too:
// argument checks and the console rendering of a result.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra::py {

// The console text of a result: a table drawn as a grid, anything else as "value  (type)", with
// the process's colour decision.
std::string render_result(const Value& value, const Type& type);

// The same within a budget of `rows` lines of `width` columns (80 when None); without `rows`, the
// whole result. Raises ValueError for a budget below 1 and TypeError for a non-int,
// naming `method` in the messages.
std::string render_result_within(const Value& value, const Type& type, pybind11::handle rows,
                                 pybind11::handle width, const char* method);

// Adds evaluate, evaluate_script, evaluate_expression, check and render, in that order.
void register_functions(pybind11::module_& m);

// Adds the EvaluatedResult class.
void register_evaluated_result(pybind11::module_& m);

}  // namespace sumra::py
