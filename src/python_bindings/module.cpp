// The _sumrakit extension module: it adds its functions, then its classes, then its two
// exception types, and does nothing else at load time.
#include <pybind11/pybind11.h>

#include <new>
#include <string>

#include "engine/syntax/ast.h"
#include "python_bindings/calculator.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/errors.h"
#include "python_bindings/functions.h"
#include "python_bindings/program.h"
#include "python_bindings/table_editor.h"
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

pb::module_::module_def module_definition;

void initialise(pb::module_& m);

// The C++ runtime makes its per-thread exception state, and the loader the thread-local storage
// of this library, on first use. Made under memory pressure that first use aborts the process
// ("cannot allocate memory for thread-local data") instead of raising MemoryError, so both are
// made here, while the module loads, on the importing thread.
void prepare_exception_state() {
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    sumra::prepare_node_pool_thread();
}

}  // namespace

// PYBIND11_MODULE's entry point with the check in front of the module's creation.
PYBIND11_PLUGIN_IMPL(_sumrakit) {
    if (!first_import().empty()) {
        const std::string message =
            "The sumrakit extension is already loaded in this process as '" + first_import() +
            "'; it can't be initialised a second time under another "
            "name. Import it only through the sumrakit package.";
        PyErr_SetString(PyExc_ImportError, message.c_str());
        return nullptr;
    }
    // The module keeps process-wide state (its types, its caches) and pybind11 ties it to the
    // main interpreter: importing it in a subinterpreter would deadlock taking that
    // interpreter's lock.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "The sumrakit extension can only be imported in the main interpreter, not "
                        "in a subinterpreter.");
        return nullptr;
    }
    PYBIND11_CHECK_PYTHON_VERSION
    PYBIND11_ENSURE_INTERNALS_READY
    prepare_exception_state();
    auto m = pb::module_::create_extension_module("_sumrakit", nullptr, &module_definition);
    try {
        initialise(m);
        first_import() = pb::str(m.attr("__name__"));
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

namespace {

void initialise(pb::module_& m) {
    pb::options options;
    options.disable_function_signatures();

    sumra::py::register_functions(m);
    sumra::py::register_limits(m);
    sumra::py::register_program(m);
    sumra::py::register_table_editor(m);

    sumra::py::register_calculator(m);
    sumra::py::register_value_classes(m);
    sumra::py::register_evaluated_result(m);
    sumra::py::disallow_instantiation(m.attr("EvaluatedResult"));

    m.attr("SumraError") = pb::handle(sumra::py::sumra_error_type());
    m.attr("ExpressionError") = pb::handle(sumra::py::expression_error_type());
}

}  // namespace
