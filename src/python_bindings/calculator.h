// The Calculator class: a persistent engine session behind Python methods.
#pragma once

#include <pybind11/pybind11.h>

namespace sumra::py {

void register_calculator(pybind11::handle module);

}  // namespace sumra::py
