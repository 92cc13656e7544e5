// The module's two exception types, helpers to raise them, and the type name messages use.
#pragma once

#include <pybind11/pybind11.h>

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
[[noreturn]] void raise_sumra_error(const std::string& message);
// The engine error as SumraError: the message, with " (at position N)" when it has a position.
[[noreturn]] void raise_as_sumra_error(const ExpressionError& error);
// The engine error as ExpressionError(message, position or None).
[[noreturn]] void raise_as_expression_error(const ExpressionError& error);

// The name of an object's type, as Python shows it in messages ("list", "Decimal").
std::string type_name(pybind11::handle obj);

}  // namespace sumra::py
