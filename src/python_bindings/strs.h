// Reading the text of Python strs.
#pragma once

#include <pybind11/pybind11.h>

namespace sumra::py {

// The text of a str as UTF-8 (`size` bytes): an ASCII str's own bytes, read where they lie, and
// Python's cached UTF-8 form of any other; null, with an error set, for a str that has none (a
// lone surrogate).
inline const char* utf8_text(PyObject* str, Py_ssize_t& size) {
    if (PyUnicode_IS_COMPACT_ASCII(str)) {
        size = PyUnicode_GET_LENGTH(str);
        return static_cast<const char*>(PyUnicode_DATA(str));
    }
    return PyUnicode_AsUTF8AndSize(str, &size);
}

}  // namespace sumra::py
