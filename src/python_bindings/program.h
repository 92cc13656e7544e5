// Compiled programs at the Python boundary: `compile`, the `Program` type, and the bounded cache
// of parsed programs the module's evaluating functions share.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>

#include "engine/error.h"
#include "engine/run/program.h"

namespace sumra::py {

// The program for `source`: from the cache when it holds one (the cache keeps the most recently
// used sources, bounded by entries and by source bytes), otherwise parsed now and remembered on
// success. With the cache off, always parsed now.
Result<std::shared_ptr<Program>> program_for(std::string_view source);

// Adds `compile`, the `Program` type and the cache's test hook.
void register_program(pybind11::module_& m);

}  // namespace sumra::py
