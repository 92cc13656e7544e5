// Reading the arguments of the module's functions and methods: str and variables arguments with
// their TypeErrors, and the argument parsing of vectorcall entry points.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "engine/functions/environment.h"
#include "python_bindings/errors.h"

namespace sumra::py {

// Parses the arguments of a vectorcall taking `count` parameters named `names`, of which the
// first `required` must be given, positionally or by keyword. Missing optional ones are left
// null. False, with TypeError set, for anything else.
bool parse_arguments(const char* function, const char* const* names, int count, int required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Adds a function made from `def` (a vectorcall entry point) to the module under its own name,
// with "sumrakit" as its module, as the package shows it.
void add_function(pybind11::module_& m, PyMethodDef& def);

// The UTF-8 text of a str argument; anything else raises TypeError naming the function and the
// argument: "evaluate() argument 'expression' must be str, not int".
std::string_view str_argument(pybind11::handle obj, const char* function, const char* argument);

// The variables argument: None, or a dict whose keys are all str (every key is checked before
// any value is converted, as argument conversion would), converted to engine values.
VariableMap variables_argument(pybind11::handle obj, const char* function);

}  // namespace sumra::py
