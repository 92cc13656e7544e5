// The readers of str and variables arguments, with their TypeErrors (the functions and methods
// themselves are defined as methods.h says).
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "engine/functions/environment.h"
#include "python_bindings/errors.h"
#include "python_bindings/methods.h"

namespace sumra::py {
// The UTF-8 text of a str argument; anything else raises TypeError naming the function and the
// argument: "evaluate() argument 'expression' must be str, not int".
std::string_view str_argument(pybind11::handle obj, const char* function, const char* argument);

// The variables argument: None, or a dict whose keys are all str (every key is checked before
// any value is converted, as argument conversion would), converted to engine values.
VariableMap variables_argument(pybind11::handle obj, const char* function);

}  // namespace sumra::py
