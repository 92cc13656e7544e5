// The table editor's module functions: build_table, parse_schema_spec and editor_types.
#pragma once

#include <pybind11/pybind11.h>

namespace sumra::py {

// Adds build_table, parse_schema_spec and editor_types, in that order.
void register_table_editor(pybind11::handle module);

}  // namespace sumra::py
