#include "python_bindings/errors.h"

namespace sumra::py {

namespace {

// The parts an error was raised with live in the instance's dict under these keys; the
// read-only attributes `message`, `position` and `source` read them, falling back on the
// arguments for an instance made from Python (`SumraError("text")`,
// `ExpressionError("text", 3)`). The dict travels with a pickled exception.
constexpr const char* MESSAGE_KEY = "_sumra_message";
constexpr const char* POSITION_KEY = "_sumra_position";
constexpr const char* SOURCE_KEY = "_sumra_source";

// The entry `key` of the instance's dict (borrowed), or null.
PyObject* stored(PyObject* self, const char* key) {
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (dict == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* entry = PyDict_GetItemString(dict, key);  // still held by the instance's dict
    Py_DECREF(dict);
    return entry;
}

// Argument `index` of the exception (borrowed), or null.
PyObject* argument(PyObject* self, Py_ssize_t index) {
    PyObject* args = reinterpret_cast<PyBaseExceptionObject*>(self)->args;
    if (args == nullptr || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) <= index) return nullptr;
    return PyTuple_GET_ITEM(args, index);
}

PyObject* new_reference(PyObject* object) {
    if (object == nullptr) Py_RETURN_NONE;
    Py_INCREF(object);
    return object;
}

PyObject* get_message(PyObject* self, void*) {
    if (PyObject* message = stored(self, MESSAGE_KEY)) return new_reference(message);
    if (PyObject* first = argument(self, 0)) return PyObject_Str(first);
    return PyUnicode_FromString("");
}

PyObject* get_position(PyObject* self, void*) {
    if (PyObject* position = stored(self, POSITION_KEY)) return new_reference(position);
    PyObject* second = argument(self, 1);
    return new_reference(second != nullptr && PyLong_Check(second) ? second : nullptr);
}

PyObject* get_source(PyObject* self, void*) { return new_reference(stored(self, SOURCE_KEY)); }

PyGetSetDef ERROR_PARTS[] = {
    {"message", &get_message, nullptr,
     "The message, without the position the text of the exception may add.", nullptr},
    {"position", &get_position, nullptr,
     "The byte offset into the source that the error points at, or None.", nullptr},
    {"source", &get_source, nullptr,
     "The source text `position` points into when it is not the text of the call that failed "
     "(the earlier input or module that declared the function whose body failed), or None.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// An exception class is a heap type made from a spec, as the module's other classes are: a
// subclass of Exception with the read-only parts. `qualified_name` is a literal, which the type
// keeps.
PyObject* new_exception_type(const char* qualified_name) {
    PyType_Slot slots[] = {
        {Py_tp_getset, ERROR_PARTS},
        {0, nullptr},
    };
    PyType_Spec spec = {qualified_name, 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    PyObject* bases = PyTuple_Pack(1, PyExc_Exception);
    PyObject* type = bases != nullptr ? PyType_FromSpecWithBases(&spec, bases) : nullptr;
    Py_XDECREF(bases);
    if (type == nullptr) {
        PyErr_Clear();
        throw std::runtime_error("Failed to initialize new exception type.");
    }
    return type;  // kept for the life of the process
}

// Raises an instance of `type` made from `args`, with the error's parts stored for the
// attributes.
[[noreturn]] void raise_with_parts(PyObject* type, const pybind11::tuple& args,
                                   const ExpressionError& error) {
    pybind11::object instance =
        pybind11::reinterpret_steal<pybind11::object>(PyObject_CallObject(type, args.ptr()));
    if (!instance) throw pybind11::error_already_set();
    pybind11::object dict = instance.attr("__dict__");
    dict[MESSAGE_KEY] = pybind11::str(error.message);
    dict[POSITION_KEY] = error.position ? pybind11::object(pybind11::int_(*error.position))
                                        : pybind11::object(pybind11::none());
    dict[SOURCE_KEY] = error.source ? pybind11::object(pybind11::str(*error.source))
                                    : pybind11::object(pybind11::none());
    PyErr_SetObject(type, instance.ptr());
    throw pybind11::error_already_set();
}

// An engine call stopped by a Python exception (a signal handler's, such as KeyboardInterrupt)
// raises that exception rather than the engine's error.
void raise_pending() {
    if (PyErr_Occurred() != nullptr) throw pybind11::error_already_set();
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

void raise_value_error(const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    throw pybind11::error_already_set();
}

void raise_sumra_error(const std::string& message) {
    PyErr_SetObject(sumra_error_type(), pybind11::str(message).ptr());
    throw pybind11::error_already_set();
}

void raise_as_sumra_error(const ExpressionError& error) {
    raise_pending();
    std::string text = error.message;
    if (error.position) text += " (at position " + std::to_string(*error.position) + ")";
    pybind11::tuple args(1);
    args[0] = pybind11::str(text);
    raise_with_parts(sumra_error_type(), args, error);
}

void raise_as_expression_error(const ExpressionError& error) {
    raise_pending();
    pybind11::object position = pybind11::none();
    if (error.position) position = pybind11::int_(*error.position);
    pybind11::tuple args(2);
    args[0] = pybind11::str(error.message);
    args[1] = position;
    raise_with_parts(expression_error_type(), args, error);
}

void raise_problems(const std::string& message, pybind11::list problems) {
    raise_pending();
    pybind11::object instance = pybind11::reinterpret_steal<pybind11::object>(
        PyObject_CallFunction(sumra_error_type(), "s", message.c_str()));
    if (!instance) throw pybind11::error_already_set();
    instance.attr("__dict__")["problems"] = std::move(problems);
    PyErr_SetObject(sumra_error_type(), instance.ptr());
    throw pybind11::error_already_set();
}

std::string type_name(pybind11::handle obj) {
    const pybind11::handle type(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
    return pybind11::str(type.attr("__name__"));
}

}  // namespace sumra::py
