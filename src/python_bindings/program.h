// Compiled programs at the Python boundary: `compile`, the `Program` type, and the bounded cache
// of parsed programs the module's evaluating functions share.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>

#include "engine/error.h"
#include "engine/program.h"

namespace sumra::py {

// The program for `source`: from the cache when it holds one (the cache keeps the most recently
// used sources, bounded by entries and by source bytes), otherwise parsed now and remembered on
// success. With the cache off, always parsed now.
Result<std::shared_ptr<Program>> program_for(std::string_view source);

// Runs a vectorcall body, turning the C++ exceptions of the binding layer into a set Python
// error and a null result.
template <class F>
PyObject* guarded(F&& body) noexcept {
    try {
        return body();
    } catch (pybind11::error_already_set& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// Parses the arguments of a vectorcall taking `count` parameters named `names`, of which the
// first `required` must be given, positionally or by keyword. Missing optional ones are left
// null. False, with TypeError set, for anything else.
bool parse_arguments(const char* function, const char* const* names, int count, int required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Adds `compile`, the `Program` type and the cache's test hook.
void register_program(pybind11::module_& m);

}  // namespace sumra::py
