// The module's two exception types, helpers to raise them, the guard that turns C++ exceptions
// into Python errors at the C entry points, and the type name messages use.
#pragma once

#include <pybind11/pybind11.h>

#include <new>
#include <stdexcept>
#include <string>

#include "engine/error.h"

namespace sumra::py {

// "sumrakit.SumraError" and "sumrakit.ExpressionError", both based on Exception and created
// once per process on first use.
PyObject* sumra_error_type();
PyObject* expression_error_type();

// Sets TypeError(message) and throws pybind11::error_already_set.
[[noreturn]] void raise_type_error(const std::string& message);
// Sets SumraError(message) and throws pybind11::error_already_set.
[[noreturn]] void raise_value_error(const std::string& message);
[[noreturn]] void raise_sumra_error(const std::string& message);
// The engine error as SumraError: the message, with " (at position N)" when it has a position.
[[noreturn]] void raise_as_sumra_error(const ExpressionError& error);
// The engine error as ExpressionError(message, position or None).
[[noreturn]] void raise_as_expression_error(const ExpressionError& error);
// Raises SumraError with `message` and, as its `problems` attribute, the list of every problem
// (dicts of row, column and message).
[[noreturn]] void raise_problems(const std::string& message, pybind11::list problems);

// Runs a C entry point's body (a vectorcall, a slot), turning the C++ exceptions of the binding
// layer into a set Python error and a null result.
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

// The name of an object's type, as Python shows it in messages ("list", "Decimal").
std::string type_name(pybind11::handle obj);

}  // namespace sumra::py
