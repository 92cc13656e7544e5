/*
 * Reads the str and variables arguments of the Python-facing functions and raises TypeError,
 * naming the function and the argument, when one has the wrong type. Both helpers throw
 * error_already_set instead of returning a failure, so callers need no result check.
 */
#include "python_bindings/arguments.h"

#include <string>
#include <vector>

#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/strs.h"

namespace sumra::py {

namespace pb = pybind11;

std::string_view str_argument(pb::handle obj, const char* function, const char* argument) {
    if (!PyUnicode_Check(obj.ptr())) {
        raise_type_error(std::string(function) + "() argument '" + argument +
                         "' must be str, not " + type_name(obj));
    }
    Py_ssize_t size = 0;
    // A null pointer means the text could not be read as UTF-8, and the Python error already set
    // is carried out by the throw.
    const char* data = utf8_text(obj.ptr(), size);
    if (data == nullptr) throw pb::error_already_set();
    return std::string_view(data, static_cast<std::size_t>(size));
}

VariableMap variables_argument(pb::handle obj, const char* function) {
    if (obj.is_none()) return {};
    if (!PyDict_Check(obj.ptr())) {
        raise_type_error(std::string(function) +
                         "() argument 'variables' must be dict or None, not " + type_name(obj));
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    // The whole dict is walked for non-str keys first, so a bad key raises TypeError before
    // py_variables_to_map converts any value, and a value's own conversion code never runs for a
    // dict that is refused anyway.
    while (PyDict_Next(obj.ptr(), &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            raise_type_error(std::string(function) +
                             "() argument 'variables' must have str keys, not " + type_name(key));
        }
    }
    return py_variables_to_map(obj);
}

}  // namespace sumra::py
