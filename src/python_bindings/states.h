// Reading the pickled state of a Table, an Array or a Calculator back: the one argument of their
// `_from_state` class methods.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>
#include <utility>

#include "engine/error.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/errors.h"
#include "python_bindings/methods.h"

namespace sumra::py {

// The one argument of a `_from_state` class method, a pickled state in any bytes-like object,
// read by `read` (given its bytes) inside a call that counts against the budgets. A state
// `read` refuses raises ValueError with its message.
template <class T, class Read>
T state_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Read&& read) {
    static constexpr const char* names[] = {"state"};
    PyObject* given = nullptr;
    if (!parse_arguments("_from_state", names, 1, 1, args, nargs, kwnames, &given)) {
        throw pybind11::error_already_set();
    }
    Py_buffer view;
    if (PyObject_GetBuffer(given, &view, PyBUF_SIMPLE) < 0) throw pybind11::error_already_set();
    struct Release {
        Py_buffer& view;
        ~Release() { PyBuffer_Release(&view); }
    } release{view};
    Result<T> out = [&] {
        const InterruptibleCall call;
        Result<T> made = read(std::string_view(static_cast<const char*>(view.buf),
                                               static_cast<std::size_t>(view.len)));
        raise_if_stopped();
        return made;
    }();
    if (!out.ok()) raise_value_error(out.error().message);
    return std::move(out).value();
}

}  // namespace sumra::py
