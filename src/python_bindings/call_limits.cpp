#include "python_bindings/call_limits.h"

#include <optional>
#include <string>
#include <string_view>

#include "python_bindings/arguments.h"
#include "python_bindings/errors.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// Runs the Python signal handlers that are due; true when one raised (KeyboardInterrupt for
// Ctrl-C). The exception stays set for the binding to raise once the engine has unwound.
bool python_interrupt() { return PyErr_CheckSignals() != 0; }

// A limit argument: None for no limit, else a positive int.
std::uint64_t limit_argument(std::string_view name, pb::handle value) {
    if (value.is_none()) return NO_LIMIT;
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        raise_type_error("set_limits() argument '" + std::string(name) +
                         "' must be int or None, not " + type_name(value));
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw pb::error_already_set();
    if (overflow > 0) return NO_LIMIT;  // more than can be counted is no limit
    if (overflow < 0 || n <= 0) {
        PyErr_SetString(PyExc_ValueError, ("set_limits() argument '" + std::string(name) +
                                           "' must be positive or None.")
                                              .c_str());
        throw pb::error_already_set();
    }
    return static_cast<std::uint64_t>(n);
}

pb::object limit_to_py(std::uint64_t limit) {
    if (limit == NO_LIMIT) return pb::none();
    return pb::int_(limit);
}

// A budget of `values` values held in collections, in bytes: the old name of max_bytes.
std::uint64_t values_in_bytes(std::uint64_t values) {
    if (values == NO_LIMIT || values > NO_LIMIT / VALUE_BYTES) return NO_LIMIT;
    return values * VALUE_BYTES;
}

// Every argument is read before any limit changes, so a bad one changes nothing; they are read
// in the order they are given.
PyObject* set_limits(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"max_bytes", "max_text_bytes", "max_steps",
                                                "max_values"};
        PyObject* given[4];
        if (!parse_arguments("set_limits", names, 4, 0, 0, args, nargs, kwnames, given)) {
            return nullptr;
        }
        CallLimits limits = configured_call_limits();
        const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
            if (key == nullptr) throw pb::error_already_set();
            const std::string_view name = key;
            PyObject* value = args[nargs + k];
            if (name == "max_bytes") {
                limits.max_bytes = limit_argument(name, value);
            } else if (name == "max_values") {
                limits.max_bytes = values_in_bytes(limit_argument(name, value));
            } else if (name == "max_text_bytes") {
                limits.max_text_bytes = limit_argument(name, value);
            } else {  // max_steps, the only name left
                limits.max_steps = limit_argument(name, value);
            }
        }
        if (given[0] != nullptr && given[3] != nullptr) {
            raise_type_error(
                "set_limits() takes max_bytes or max_values (its old name, in values), not both");
        }
        set_call_limits(limits);
        Py_RETURN_NONE;
    });
}

PyObject* limits(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (!parse_arguments("limits", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        const CallLimits limits = call_limits();
        pb::dict out;
        out["max_bytes"] = limit_to_py(limits.max_bytes);
        out["max_text_bytes"] = limit_to_py(limits.max_text_bytes);
        out["max_steps"] = limit_to_py(limits.max_steps);
        return out.release().ptr();
    });
}

PyMethodDef LIMIT_FUNCTIONS[] = {
    fast_method(
        "set_limits", &set_limits,
        "set_limits(*, max_bytes=..., max_text_bytes=..., max_steps=..., max_values=...)\n--\n\n"
        "Sets the budgets of every later call into the engine (evaluate(), Calculator.eval() "
        "and the others), for the whole process. `max_bytes`: how many bytes of memory the "
        "values made during one call may hold at once (collections, texts, structs, problem "
        "lists; what is freed during the call counts no more). By default half of the memory "
        "the process may use (the smaller of its address-space limit and the physical "
        "memory), at most 2400000000. `max_text_bytes`: how many bytes the texts made during "
        "one call may hold at once (default 1073741824). `max_steps`: how many steps of work "
        "(elements visited, rows, calls) one call may take (default None: no limit). "
        "`max_values`: the old name of max_bytes, counted in values held by collections: "
        "max_values=n is max_bytes=24*n. A call past a budget raises SumraError. None lifts a "
        "limit; an argument left out keeps its setting."),
    fast_method(
        "limits", &limits,
        "limits()\n--\n\n"
        "The current budgets as a dict: {\"max_bytes\": ..., \"max_text_bytes\": ..., "
        "\"max_steps\": ...}, None where there is no limit. max_bytes shows the number in force, "
        "also where it is taken from the machine."),
    END_OF_METHODS,
};

}  // namespace

InterruptibleCall::InterruptibleCall() : CallScope(&python_interrupt) {
    // Opening the call polls the signal check once: a Ctrl-C already pending raises here,
    // before anything is converted or changed.
    if (PyErr_Occurred() != nullptr) throw pb::error_already_set();
}

void raise_if_stopped() {
    if (std::optional<ExpressionError> failure = CallScope::failure()) {
        raise_as_sumra_error(*failure);
    }
}

void register_limits(pb::handle module) { add_functions(module, LIMIT_FUNCTIONS); }

}  // namespace sumra::py
