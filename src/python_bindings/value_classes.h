// The small immutable Python classes for values Python has no faithful type for: Currency,
// Tonnage and Percent (exact amounts with a unit), Duration (months, days and seconds kept
// apart) and Complex (two exact decimals). They are plain extension types holding the engine's
// value inline, so handing one to Python or reading one back costs one small allocation at most.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/values/value.h"

namespace sumra::py {

// Makes a class that only the module creates refuse creation from Python: calling it, or its
// __new__, raises TypeError "cannot create '{name}' instances", as for built-in types that
// cannot be instantiated. (An instance made by __new__ alone would have no C++ side.)
void disallow_instantiation(pybind11::handle cls);

// Adds Currency, Tonnage, Percent, Duration and Complex to the module, in that order.
void register_value_classes(pybind11::handle module);

// The engine value an instance of one of the classes (or of a subclass) holds; null for any
// other object.
const Quantity* quantity_of(PyObject* obj);
const Duration* duration_of(PyObject* obj);
const Complex* complex_of(PyObject* obj);

// New instances of the classes holding a copy of the value.
pybind11::object quantity_to_py(const Quantity& quantity);
pybind11::object duration_to_py(const Duration& duration);
pybind11::object complex_to_py(const Complex& complex);

}  // namespace sumra::py
