// The module's functions and methods. Every function and method is a vectorcall entry point (a
// METH_FASTCALL | METH_KEYWORDS PyMethodDef) that reads its arguments with parse_arguments.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace sumra::py {

// A vectorcall entry point: the bound object (null for a module function), the positional
// arguments followed by the keyword arguments' values, the number of positional ones and the
// keywords' names (null when there are none).
using FastFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);

// The PyMethodDef of a function or method: `doc` starts with its text signature,
// "name(parameters)\n--\n\n" (with "$self, " first for a method), from which Python derives
// __text_signature__.
PyMethodDef fast_method(const char* name, FastFunction function, const char* doc);

// A method's name as a template argument.
template <std::size_t N>
struct MethodName {
    char text[N];
    constexpr MethodName(const char (&name)[N]) {  // NOLINT: made from a literal
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
};

// The same for a class method (the class comes as `self`).
PyMethodDef class_method(const char* name, FastFunction function, const char* doc);

// The end of a table of PyMethodDefs.
inline constexpr PyMethodDef END_OF_METHODS = {nullptr, nullptr, 0, nullptr};

// Parses the arguments of a vectorcall taking `count` parameters named `names`, of which the
// first `required` must be given, positionally or by keyword, and only the first `positional`
// may be given positionally (the rest are keyword-only). Missing optional ones are left null
// (their default is the caller's). False, with TypeError set, for anything else.
bool parse_keyword_arguments(const char* function, const char* const* names, int count,
                             int required, int positional, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, PyObject** out);

// Most calls give their arguments by position alone, all that are required and no more than may
// be: those are taken here, inline, and the rest (keywords, or a count to refuse) go through the
// full parse.
inline bool parse_arguments(const char* function, const char* const* names, int count, int required,
                            int positional, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** out) {
    if (kwnames == nullptr && nargs >= required && nargs <= positional) {
        for (int i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
        return true;
    }
    return parse_keyword_arguments(function, names, count, required, positional, args, nargs,
                                   kwnames, out);
}

// The same where every parameter may be given positionally.
inline bool parse_arguments(const char* function, const char* const* names, int count, int required,
                            PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            PyObject** out) {
    return parse_arguments(function, names, count, required, count, args, nargs, kwnames, out);
}

// The same for the arguments of a slot that takes them as a tuple and a dict (tp_init).
bool parse_arguments(const char* function, const char* const* names, int count, int required,
                     PyObject* args, PyObject* kwargs, PyObject** out);

// A method without arguments as a vectorcall entry point: any argument is refused with the
// TypeError of parse_arguments.
template <MethodName name, PyObject* (*method)(PyObject* self, PyObject* unused)>
PyObject* without_arguments(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    if (!parse_arguments(name.text, nullptr, 0, 0, args, nargs, kwnames, nullptr)) return nullptr;
    return method(self, nullptr);
}

// Adds a function made from `def` to the module under its own name, with "sumrakit" as its
// module, as the package shows it.
void add_function(pybind11::handle module, PyMethodDef& def);

// The same for each PyMethodDef of a table ending in END_OF_METHODS, in order.
void add_functions(pybind11::handle module, PyMethodDef* defs);

}  // namespace sumra::py
