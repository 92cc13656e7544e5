// Table and Array: immutable Python objects holding an engine table or array built from Python
// data (a dict of columns, a list of rows, a list of values) against a schema text, passed to
// scripts as variables without converting their cells again.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/values/value.h"

namespace sumra::py {

// Adds Table and Array to the module.
void register_tables(pybind11::handle module);

// A table as a Table and an array as an Array, sharing the value's cells; any other value as
// value_to_py converts it.
pybind11::object held_to_py(const Value& value);

}  // namespace sumra::py
