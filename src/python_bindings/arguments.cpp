#include "python_bindings/arguments.h"

#include <string>

#include "python_bindings/convert.h"
#include "python_bindings/errors.h"

namespace sumra::py {

namespace pb = pybind11;

bool parse_arguments(const char* function, const char* const* names, int count, int required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    for (int i = 0; i < count; ++i) out[i] = nullptr;
    if (nargs > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d argument%s (%zd given)", function,
                     count, count == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        for (int i = 0; i < count; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
        }
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                         key);
            return false;
        }
        if (out[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                         names[slot]);
            return false;
        }
        out[slot] = args[nargs + k];
    }
    for (int i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", function,
                         names[i], i + 1);
            return false;
        }
    }
    return true;
}

void add_function(pb::module_& m, PyMethodDef& def) {
    PyObject* module_name = PyUnicode_FromString("sumrakit");
    if (module_name == nullptr) throw pb::error_already_set();
    PyObject* function = PyCFunction_NewEx(&def, nullptr, module_name);
    Py_DECREF(module_name);
    if (function == nullptr) throw pb::error_already_set();
    m.attr(def.ml_name) = pb::reinterpret_steal<pb::object>(function);
}

std::string_view str_argument(pb::handle obj, const char* function, const char* argument) {
    if (!PyUnicode_Check(obj.ptr())) {
        raise_type_error(std::string(function) + "() argument '" + argument +
                         "' must be str, not " + type_name(obj));
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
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
    while (PyDict_Next(obj.ptr(), &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            raise_type_error(std::string(function) +
                             "() argument 'variables' must have str keys, not " + type_name(key));
        }
    }
    return py_variables_to_map(obj);
}

}  // namespace sumra::py
