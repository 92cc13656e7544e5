// The module's functions for tools that show, complete or colour sumra source (the REPL's line
// editor among them): tokens() and the terminal colour decision of the renderer.
#pragma once

#include <pybind11/pybind11.h>

namespace sumra::py {

// Adds tokens, color_enabled and color_depth, in that order.
void register_tooling(pybind11::handle module);

}  // namespace sumra::py
