// Compiled programs at the Python boundary: `compile`, the `Program` type, and the test hook of
// the engine's cache of programs, which the module's evaluating functions share.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>

#include "engine/error.h"
#include "engine/run/program.h"

namespace sumra::py {

// The program for `source`, from the engine's cache of programs.
Result<std::shared_ptr<const Program>> program_for(std::string_view source);

// The value of `program` run against `variables` (null, None or a dict, as the caller was
// given it; `function` names the caller in argument errors): bound by slot when the dict holds
// exactly the program's variables, through a map of them otherwise.
Result<Value> program_value(const Program& program, PyObject* variables, const char* function);

// Adds `compile`, the `Program` type and the cache's test hook.
void register_program(pybind11::handle module);

}  // namespace sumra::py
