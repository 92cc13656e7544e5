// The module's evaluating functions and its reference functions, the EvaluatedResult class, and
// the reading of the drawing budget the Calculator class uses too.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra::py {

// The console text of a result within the budget the `rows` and `width` arguments give (see
// console_text): reads them, raising ValueError for a budget below 1 and TypeError for a non-int,
// naming `method` in the messages.
std::string render_result_within(const Value& value, const Type& type, pybind11::handle rows,
                                 pybind11::handle width, const char* method);

// Adds evaluate, evaluate_script, evaluate_expression, check, render, describe,
// builtin_functions, module_functions, casts_for and vocabulary, in that order.
void register_functions(pybind11::handle module);

// Adds the EvaluatedResult class, which only the module makes instances of.
void register_evaluated_result(pybind11::handle module);

}  // namespace sumra::py
