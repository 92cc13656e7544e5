// The _sumrakit extension module: it adds its functions, then its classes, then its two
// exception types, and does nothing else at load time.
#include <pybind11/pybind11.h>

#include <cstring>
#include <new>
#include <string>

#include "engine/syntax/ast.h"
#include "python_bindings/calculator.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/errors.h"
#include "python_bindings/functions.h"
#include "python_bindings/program.h"
#include "python_bindings/table_editor.h"
#include "python_bindings/tables.h"
#include "python_bindings/tooling.h"
#include "python_bindings/value_classes.h"

namespace pb = pybind11;

namespace {

// The name the module was first initialised under. The same library loaded again under another
// name (`_sumrakit` beside `sumrakit._sumrakit`) shares this state, and initialising it again
// would rebuild the module definition the interpreter still holds (so that it is freed at exit
// although it was never allocated) and register the classes twice. The entry point below
// refuses that before anything is created.
std::string& first_import() {
    static std::string name;
    return name;
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_sumrakit",
    nullptr,  // no doc
    -1,       // process-wide state: no second instance
    nullptr,  // the functions are added by initialise()
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

void initialise(pb::handle m);

// The C++ runtime makes its per-thread exception state, and the loader the thread-local storage
// of this library, on first use. Made under memory pressure that first use aborts the process
// ("cannot allocate memory for thread-local data") instead of raising MemoryError, so both are
// made here, while the module loads, on the importing thread. So is the interpreter state of
// pybind11, whose error type takes pybind11's hold of the interpreter lock to release its
// error: made on first use, a failure there would end the process too.
void prepare_exception_state() {
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    sumra::prepare_node_pool_thread();
    const pb::gil_scoped_acquire pybind11_state;
}

// Raises ImportError("initialization failed") from the error set, which made the module fail.
void raise_import_error() {
    PyObject* type = nullptr;
    PyObject* cause = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &cause, &trace);
    PyErr_NormalizeException(&type, &cause, &trace);
    if (trace != nullptr) {
        PyException_SetTraceback(cause, trace);
        Py_DECREF(trace);
    }
    Py_XDECREF(type);
    PyErr_SetString(PyExc_ImportError, "initialization failed");
    if (cause == nullptr) return;
    PyObject* error = nullptr;
    PyErr_Fetch(&type, &error, &trace);
    PyErr_NormalizeException(&type, &error, &trace);
    Py_INCREF(cause);
    PyException_SetCause(error, cause);    // takes one reference
    PyException_SetContext(error, cause);  // and the other
    PyErr_Restore(type, error, trace);
}

}  // namespace

// The module's entry point: the checks come before anything is created.
PyMODINIT_FUNC PyInit__sumrakit() {
    if (!first_import().empty()) {
        const std::string message =
            "The sumrakit extension is already loaded in this process as '" + first_import() +
            "'; it can't be initialised a second time under another "
            "name. Import it only through the sumrakit package.";
        PyErr_SetString(PyExc_ImportError, message.c_str());
        return nullptr;
    }
    // The module keeps process-wide state (its types, its caches, pybind11's interpreter state)
    // tied to the main interpreter: importing it in a subinterpreter would deadlock taking that
    // interpreter's lock.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "The sumrakit extension can only be imported in the main interpreter, not "
                        "in a subinterpreter.");
        return nullptr;
    }
    // The interpreter must be the Python version the module was built for ("3.11", not "3.1").
    const std::string compiled =
        std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    const char* running = Py_GetVersion();
    if (std::strncmp(running, compiled.c_str(), compiled.size()) != 0 ||
        (running[compiled.size()] >= '0' && running[compiled.size()] <= '9')) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the "
                     "interpreter version is incompatible: %s.",
                     compiled.c_str(), running);
        return nullptr;
    }
    prepare_exception_state();
    PyObject* module = PyModule_Create(&module_definition);
    if (module == nullptr) return nullptr;
    try {
        initialise(module);
        first_import() = pb::str(pb::handle(module).attr("__name__"));
        return module;
    } catch (pb::error_already_set& e) {
        e.restore();
        raise_import_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    Py_DECREF(module);
    return nullptr;
}

namespace {

void initialise(pb::handle m) {
    sumra::py::register_functions(m);
    sumra::py::register_limits(m);
    sumra::py::register_program(m);
    sumra::py::register_table_editor(m);
    sumra::py::register_tooling(m);

    sumra::py::register_calculator(m);
    sumra::py::register_value_classes(m);
    sumra::py::register_tables(m);
    sumra::py::register_evaluated_result(m);

    m.attr("SumraError") = pb::handle(sumra::py::sumra_error_type());
    m.attr("ExpressionError") = pb::handle(sumra::py::expression_error_type());
}

}  // namespace
