// The instances of Table and Array: an engine value held by a Python object, shared with every
// script the object is passed to. The classes themselves are made in tables.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/values/value.h"

namespace sumra::py {

struct HeldObject {
    PyObject_HEAD Value value;
};

// The classes, once the module has made them.
extern PyTypeObject* table_type;
extern PyTypeObject* array_type;

// The value a Table or Array instance holds; null for any other object.
const Value* held_value(PyObject* obj);

// A new instance of `type` holding `value`.
PyObject* hold(PyTypeObject* type, Value value);

}  // namespace sumra::py
