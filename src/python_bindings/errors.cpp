#include "python_bindings/errors.h"

namespace sumra::py {

namespace {

PyObject* new_exception_type(const char* qualified_name) {
    PyObject* type = PyErr_NewException(qualified_name, PyExc_Exception, nullptr);
    if (type == nullptr) {
        PyErr_Clear();
        pybind11::pybind11_fail("Failed to initialize new exception type.");
    }
    return type;  // kept for the life of the process
}

}  // namespace

PyObject* sumra_error_type() {
    static PyObject* type = new_exception_type("sumrakit.SumraError");
    return type;
}

PyObject* expression_error_type() {
    static PyObject* type = new_exception_type("sumrakit.ExpressionError");
    return type;
}

void raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw pybind11::error_already_set();
}

void raise_sumra_error(const std::string& message) {
    PyErr_SetObject(sumra_error_type(), pybind11::str(message).ptr());
    throw pybind11::error_already_set();
}

void raise_as_sumra_error(const ExpressionError& error) {
    if (error.position) {
        raise_sumra_error(error.message + " (at position " + std::to_string(*error.position) + ")");
    }
    raise_sumra_error(error.message);
}

void raise_as_expression_error(const ExpressionError& error) {
    pybind11::object position = pybind11::none();
    if (error.position) position = pybind11::int_(*error.position);
    pybind11::tuple args = pybind11::make_tuple(pybind11::str(error.message), position);
    PyErr_SetObject(expression_error_type(), args.ptr());
    throw pybind11::error_already_set();
}

std::string type_name(pybind11::handle obj) {
    const pybind11::handle type(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
    return pybind11::str(type.attr("__name__"));
}

}  // namespace sumra::py
