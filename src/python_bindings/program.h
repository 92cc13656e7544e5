// Compiled programs at the Python boundary: `compile`, the `Program` type, and the test hook of
// the engine's cache of programs, which the module's evaluating functions share.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>

#include "engine/error.h"
#include "engine/run/program.h"

namespace sumra::py {

// What keeps a program found by program_for() alive: the Program object of a recent source,
// or the program itself.
struct ProgramHold {
    pybind11::object object;
    std::shared_ptr<const Program> owned;
};

// The program for the source `source` (which must be a str: `function` and `argument` name it
// in the TypeError), kept alive by `hold` while that lives: from the last few strs used, or the
// engine's cache of programs.
Result<const Program*> program_for(PyObject* source, const char* function, const char* argument,
                                   ProgramHold& hold);

// A Program object keeps the value of a constant program (literals and operators alone) for
// the runs given no variables, once one such run has made it, when the value is immutable.
// The kept value when a run now may give it (its steps fit the step budget), else null.
PyObject* kept_constant(PyObject* program_object);
// Keeps `result`, the value of a run of the program given no variables, if it is such a value.
void keep_constant(PyObject* program_object, const pybind11::object& result);
// The kept value of the recent source `source` (see program_for), else null.
PyObject* recent_constant(PyObject* source);

// The value of `program` run against `variables` (null, None or a dict, as the caller was
// given it; `function` names the caller in argument errors): bound by slot when the dict holds
// exactly the program's variables, through a map of them otherwise.
Result<Value> program_value(const Program& program, PyObject* variables, const char* function);

// Adds `compile`, the `Program` type and the cache's test hook.
void register_program(pybind11::handle module);

}  // namespace sumra::py
