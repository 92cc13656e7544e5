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

// Adds evaluate, evaluate_script, evaluate_expression, check and render, in that order.
void register_functions(pybind11::module_& m);

// Adds the EvaluatedResult class.
void register_evaluated_result(pybind11::module_& m);

}  // namespace sumra::py
