// Conversions between Python objects and engine values.
#pragma once

#include <pybind11/pybind11.h>

#include <span>

#include "engine/functions/registry.h"
#include "engine/values/value.h"

namespace sumra::py {

// None, the module's value classes, bool (before int), ints in the 64-bit range, float and
// Decimal, naive datetimes, dates (an aware datetime gives its date), times and str; anything
// else raises SumraError "Can't convert a Python {type} to a sumra value.".
Value py_to_value(pybind11::handle obj);

// The entries of a dict (None gives no entries) converted with py_to_value; the first failure
// raises. The keys must already be known to be str.
VariableMap py_variables_to_map(pybind11::handle variables);

// The native Python object for a value: ints, Decimals, bools, str, dates and times, the value
// classes, None, lists for arrays and columns, lists of rows for matrices, dicts for tables and
// structs, and the text of everything Python has no counterpart for.
pybind11::object value_to_py(const Value& value);
pybind11::list values_to_py_list(std::span<const Value> values);
// Whether converting `value` is work that a call's budgets count: the elements of a collection
// are counted as they are converted, a single value is not.
bool conversion_is_counted(const Value& value);

}  // namespace sumra::py
