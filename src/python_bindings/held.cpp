/*
 * Finds the engine value inside a Table or Array instance by exact type match, so subclasses give
 * null, and makes new instances holding a value.
 */
#include "python_bindings/held.h"

#include <new>
#include <utility>

namespace sumra::py {

PyTypeObject* table_type = nullptr;
PyTypeObject* array_type = nullptr;

const Value* held_value(PyObject* obj) {
    if (table_type != nullptr && Py_TYPE(obj) == table_type) {
        return &reinterpret_cast<HeldObject*>(obj)->value;
    }
    if (array_type != nullptr && Py_TYPE(obj) == array_type) {
        return &reinterpret_cast<HeldObject*>(obj)->value;
    }
    return nullptr;
}

PyObject* hold(PyTypeObject* type, Value value) {
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj == nullptr) throw pybind11::error_already_set();
    // tp_alloc leaves the Value field unconstructed, so the Value is moved into it with placement
    // new.
    new (&reinterpret_cast<HeldObject*>(obj)->value) Value(std::move(value));
    return obj;
}

}  // namespace sumra::py
