// The small immutable Python classes for values Python has no faithful type for: Currency,
// Tonnage and Percent (exact amounts with a unit), Duration (months, days and seconds kept
// apart) and Complex (two exact decimals).
#pragma once

#include <pybind11/pybind11.h>

#include "engine/values/value.h"

namespace sumra::py {

template <Unit U>
struct PyQuantity {
    Quantity quantity;
};
using PyCurrency = PyQuantity<Unit::Currency>;
using PyTonnage = PyQuantity<Unit::Tonnage>;
using PyPercent = PyQuantity<Unit::Percent>;

struct PyDuration {
    Duration duration;
};

struct PyComplex {
    Decimal re;
    Decimal im;
};

// Gives a class its text signature and doc: __text_signature__ comes from
// "Name(signature)\n--\n\n" + doc, and __doc__ is the doc alone (None when it is empty).
void set_class_doc(pybind11::handle cls, const char* name, const char* signature, const char* doc);

// Adds Currency, Tonnage, Percent, Duration and Complex to the module, in that order.
void register_value_classes(pybind11::module_& m);

}  // namespace sumra::py
