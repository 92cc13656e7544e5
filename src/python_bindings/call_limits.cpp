#include "python_bindings/call_limits.h"

#include <string>
#include <string_view>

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

// Every argument is read before any limit changes, so a bad one changes nothing.
void set_limits(const pb::kwargs& arguments) {
    CallLimits limits = call_limits();
    for (const auto& [key, value] : arguments) {
        const std::string name = pb::cast<std::string>(key);
        if (name == "max_values") {
            limits.max_values = limit_argument(name, value);
        } else if (name == "max_text_bytes") {
            limits.max_text_bytes = limit_argument(name, value);
        } else if (name == "max_steps") {
            limits.max_steps = limit_argument(name, value);
        } else {
            raise_type_error("set_limits() got an unexpected keyword argument '" + name + "'");
        }
    }
    set_call_limits(limits);
}

pb::dict limits() {
    const CallLimits limits = call_limits();
    pb::dict out;
    out["max_values"] = limit_to_py(limits.max_values);
    out["max_text_bytes"] = limit_to_py(limits.max_text_bytes);
    out["max_steps"] = limit_to_py(limits.max_steps);
    return out;
}

}  // namespace

InterruptibleCall::InterruptibleCall() : CallScope(&python_interrupt) {
    // Opening the call polls the signal check once: a Ctrl-C already pending raises here,
    // before anything is converted or changed.
    if (PyErr_Occurred() != nullptr) throw pb::error_already_set();
}

void register_limits(pb::module_& m) {
    m.def("set_limits", &set_limits,
          "set_limits(*, max_values=..., max_text_bytes=..., max_steps=...)\n--\n\n"
          "Sets the budgets of every later call into the engine (evaluate(), Calculator.eval() "
          "and the others), for the whole process. `max_values`: how many values the "
          "collections made during one call may hold in total, intermediate results included "
          "(default 100000000, about 2.4 GB). `max_text_bytes`: how many bytes the texts made "
          "during one call may hold in total (default 1073741824). `max_steps`: how many steps "
          "of work (elements visited, rows, calls) one call may take (default None: no limit). "
          "A call past a budget raises SumraError. None lifts a limit; an argument left out "
          "keeps its setting.");
    m.def("limits", &limits,
          "limits()\n--\n\n"
          "The current budgets as a dict: {\"max_values\": ..., \"max_text_bytes\": ..., "
          "\"max_steps\": ...}, None where there is no limit.");
}

}  // namespace sumra::py
