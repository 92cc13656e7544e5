/*
 * Builds vectorcall PyMethodDefs, parses positional and keyword arguments into a slot array
 * ordered by parameter name, and adds module functions. parse_keyword_arguments is the full check
 * that the header's inline fast path falls back to. The tuple-and-dict overload repacks its
 * arguments into the vectorcall layout and then takes that same path.
 */
#include "python_bindings/methods.h"

#include <string>
#include <vector>

namespace sumra::py {

namespace pb = pybind11;

PyMethodDef fast_method(const char* name, FastFunction function, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

PyMethodDef class_method(const char* name, FastFunction function, const char* doc) {
    PyMethodDef def = fast_method(name, function, doc);
    def.ml_flags |= METH_CLASS;
    return def;
}

bool parse_keyword_arguments(const char* function, const char* const* names, int count,
                             int required, int positional, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, PyObject** out) {
    // Every slot starts null, so missing optional parameters stay null for the caller, and the
    // duplicate check below can see which slots are already taken.
    for (int i = 0; i < count; ++i) out[i] = nullptr;
    if (nargs > positional) {
        if (count == 0) {
            PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", function, nargs);
        } else {
            // For example, count 2, positional 1 and two arguments given produce "evaluate() takes
            // at most 1 positional argument (2 given)".
            PyErr_Format(PyExc_TypeError, "%s() takes at most %d %sargument%s (%zd given)",
                         function, positional, positional < count ? "positional " : "",
                         positional == 1 ? "" : "s", nargs);
        }
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        // A linear scan over the parameter names; a key matching none of them fails just below.
        for (int i = 0; i < count; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
        }
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                         key);
            return false;
        }
        // The slot was already filled, either by position or by an earlier keyword, so the
        // parameter was given twice.
        if (out[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                         names[slot]);
            return false;
        }
        // Keyword values follow the positional ones in args, so the value of the k-th name is at
        // nargs + k.
        out[slot] = args[nargs + k];
    }
    // Only the first `required` slots must be set; the message says whether that parameter could
    // also have been passed by position.
    for (int i = 0; i < required; ++i) {
        if (out[i] != nullptr) continue;
        if (i < positional) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", function,
                         names[i], i + 1);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() missing required keyword-only argument '%s'",
                         function, names[i]);
        }
        return false;
    }
    return true;
}

bool parse_arguments(const char* function, const char* const* names, int count, int required,
                     PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t nargs = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
    const Py_ssize_t keywords = kwargs == nullptr ? 0 : PyDict_GET_SIZE(kwargs);
    // The vectorcall form: the positional arguments, then the keywords' values in the order
    // of their names.
    std::vector<PyObject*> given(static_cast<std::size_t>(nargs + keywords));
    for (Py_ssize_t i = 0; i < nargs; ++i) given[i] = PyTuple_GET_ITEM(args, i);
    pb::object kwnames;
    if (keywords > 0) {
        kwnames = pb::reinterpret_steal<pb::object>(PyTuple_New(keywords));
        if (!kwnames) return false;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        // PyTuple_SET_ITEM steals a reference, so each borrowed key from PyDict_Next is increfed
        // first; values stay borrowed, since the dict holds them.
        for (Py_ssize_t k = 0; PyDict_Next(kwargs, &pos, &key, &value); ++k) {
            Py_INCREF(key);
            PyTuple_SET_ITEM(kwnames.ptr(), k, key);
            given[static_cast<std::size_t>(nargs + k)] = value;
        }
    }
    // With no keywords, kwnames stays null and the inline overload can take its fast path; every
    // parameter counts as positional here.
    return parse_arguments(function, names, count, required, given.data(), nargs, kwnames.ptr(),
                           out);
}

void add_function(pb::handle module, PyMethodDef& def) {
    PyObject* module_name = PyUnicode_FromString("sumrakit");
    if (module_name == nullptr) throw pb::error_already_set();
    // The function takes its own reference to the module name, so ours is dropped right after;
    // `def` is kept by pointer and must outlive the function.
    PyObject* function = PyCFunction_NewEx(&def, nullptr, module_name);
    Py_DECREF(module_name);
    if (function == nullptr) throw pb::error_already_set();
    module.attr(def.ml_name) = pb::reinterpret_steal<pb::object>(function);
}

void add_functions(pb::handle module, PyMethodDef* defs) {
    // Stops at the first entry whose ml_name is null, as END_OF_METHODS has.
    for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) add_function(module, *def);
}

}  // namespace sumra::py
