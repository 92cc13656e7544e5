#include "python_bindings/calculator.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/run/session.h"
#include "python_bindings/arguments.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/functions.h"
#include "python_bindings/value_classes.h"

namespace sumra::py {

namespace pb = pybind11;

// The session and a borrow count guarding it: readers share it, a writer has it alone. The
// engine never calls Python, so an overlapping call can only come from Python code that runs
// while a method converts values (an __index__ or __float__ of an argument, a warning hook) and
// calls back into the same object. Such a call is refused instead of changing or reading a
// session that is halfway through an operation.
struct PyCalculator {
    Calculator session;
    int borrows = 0;  // > 0: that many readers; -1: one writer
    // The result of the last successful eval or render, for `show()`.
    std::optional<std::pair<Value, Type>> last;
};

namespace {

[[noreturn]] void raise_runtime_error(const char* message) {
    PyErr_SetString(PyExc_RuntimeError, message);
    throw pb::error_already_set();
}

class SharedAccess {
public:
    explicit SharedAccess(PyCalculator& calc) : calc_(calc) {
        if (calc_.borrows < 0) raise_runtime_error("Already mutably borrowed");
        ++calc_.borrows;
    }
    ~SharedAccess() { --calc_.borrows; }
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;

private:
    PyCalculator& calc_;
};

class ExclusiveAccess {
public:
    explicit ExclusiveAccess(PyCalculator& calc) : calc_(calc) {
        if (calc_.borrows != 0) raise_runtime_error("Already borrowed");
        calc_.borrows = -1;
    }
    ~ExclusiveAccess() { calc_.borrows = 0; }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;

private:
    PyCalculator& calc_;
};

// The C++ side of a Calculator is built by __init__, so an instance made by Calculator.__new__
// alone has none (pybind11 would hand its methods raw memory). Every method reaches the session
// through here, which refuses such an instance, or an object of another type, with TypeError.
const pb::detail::type_info* calculator_info = nullptr;

PyCalculator& session_of(pb::handle self, const char* member) {
    if (!PyObject_TypeCheck(self.ptr(), calculator_info->type)) {
        raise_type_error(std::string(member) + " requires a Calculator, not " + type_name(self));
    }
    auto* inst = reinterpret_cast<pb::detail::instance*>(self.ptr());
    const pb::detail::value_and_holder v_h = inst->get_value_and_holder(calculator_info, false);
    if (v_h.inst == nullptr || !v_h.holder_constructed()) {
        raise_type_error(std::string(member) + " used on an uninitialised Calculator");
    }
    return *v_h.value_ptr<PyCalculator>();
}

// `body` as a method of the class: `self` goes through session_of before anything else.
template <class R, class... A>
auto on_session(const char* member, R (*body)(PyCalculator&, A...)) {
    return [member, body](pb::handle self, A... args) -> R {
        return body(session_of(self, member), args...);
    };
}

pb::object get(PyCalculator& self, pb::handle name) {
    SharedAccess access(self);
    const InterruptibleCall call;  // the conversion counts against the budgets
    const Value* value = self.session.get(str_argument(name, "get", "name"));
    return value ? value_to_py(*value) : pb::none();
}

void set(PyCalculator& self, pb::handle name, pb::handle value) {
    ExclusiveAccess access(self);
    const InterruptibleCall call;
    std::string key(str_argument(name, "set", "name"));
    Value converted = py_to_value(value);
    // A value past the call's budgets (a text over max_text_bytes, say) is refused as it would
    // be when passed to evaluate().
    if (std::optional<ExpressionError> failure = CallScope::failure()) {
        raise_as_sumra_error(*failure);
    }
    self.session.set(std::move(key), std::move(converted));
}

// Takes the update into the session as the call's last step, once no signal is pending: a
// Ctrl-C that arrived while the call ran raises (KeyboardInterrupt) out of this call with the
// session as it was. Nothing runs a signal handler between this check and the return.
void commit(PyCalculator& self, const SessionUpdate& update) {
    if (PyErr_CheckSignals() != 0) throw pb::error_already_set();
    self.session.apply(update);
}

// The result is converted before the session takes the update, so a failed conversion leaves the
// session as it was too.
pb::object eval(PyCalculator& self, pb::handle expression) {
    ExclusiveAccess access(self);
    const InterruptibleCall call;
    Result<SessionUpdate> update =
        self.session.prepare(str_argument(expression, "eval", "expression"));
    if (!update) raise_as_sumra_error(update.error());
    pb::object out = value_to_py(update->evaluated.value);
    commit(self, *update);
    self.last.emplace(update->evaluated.value, update->evaluated.type);
    return out;
}

// `eval` as a vectorcall method: the session call is the hot path of interactive hosts, and the
// generic dispatcher costs about as much as a small statement.
PyObject* fast_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"expression"};
        PyObject* expression = nullptr;
        if (!parse_arguments("eval", names, 1, 1, args, nargs, kwnames, &expression)) {
            return nullptr;
        }
        return eval(session_of(self, "eval()"), expression).release().ptr();
    });
}

PyMethodDef fast_eval_def = {
    "eval", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_eval)),
    METH_FASTCALL | METH_KEYWORDS,
    "eval($self, expression)\n--\n\n"
    "Evaluates an expression or a full `let x = 5; x + 1` script, merging any new bindings into "
    "this session, and returns the value of the last statement."};

pb::str check(PyCalculator& self, pb::handle source) {
    SharedAccess access(self);
    const InterruptibleCall call;
    Result<Type> type = self.session.check(str_argument(source, "check", "source"));
    if (!type) raise_as_sumra_error(type.error());
    return pb::str(type->display());
}

// Evaluates into the session and draws the result, within the budget when `rows` is given.
pb::str render_into(PyCalculator& self, pb::handle source, const char* method, pb::handle rows,
                    pb::handle width) {
    ExclusiveAccess access(self);
    const InterruptibleCall call;
    Result<SessionUpdate> update = self.session.prepare(str_argument(source, method, "source"));
    if (!update) raise_as_sumra_error(update.error());
    pb::str out(
        render_result_within(update->evaluated.value, update->evaluated.type, rows, width, method));
    raise_if_stopped();
    commit(self, *update);
    self.last.emplace(update->evaluated.value, update->evaluated.type);
    return out;
}

pb::str render(PyCalculator& self, pb::handle source) {
    return render_into(self, source, "render", pb::none(), pb::none());
}

pb::str display(PyCalculator& self, pb::handle source, pb::handle rows, pb::handle width) {
    return render_into(self, source, "display", rows, width);
}

// The rendered text of a variable, or of the last result; reads the session only.
pb::object show(PyCalculator& self, pb::handle name, pb::handle rows, pb::handle width) {
    SharedAccess access(self);
    const InterruptibleCall call;
    if (name.is_none()) {
        if (!self.last) return pb::none();
        std::string text =
            render_result_within(self.last->first, self.last->second, rows, width, "show");
        raise_if_stopped();
        return pb::str(text);
    }
    const Value* value = self.session.get(str_argument(name, "show", "name"));
    if (value == nullptr) {
        PyErr_SetObject(PyExc_KeyError, name.ptr());
        throw pb::error_already_set();
    }
    std::string text = render_result_within(*value, type_of(*value), rows, width, "show");
    raise_if_stopped();
    return pb::str(text);
}

void reset(PyCalculator& self) {
    ExclusiveAccess access(self);
    self.session.reset();
    self.last.reset();
}

pb::dict variables(PyCalculator& self) {
    SharedAccess access(self);
    const InterruptibleCall call;  // the conversion counts against the budgets
    pb::dict out;
    for (const auto& [name, value] : self.session.variables()) {
        out[pb::str(name)] = value_to_py(value);
    }
    return out;
}

std::string repr(PyCalculator& self) {
    SharedAccess access(self);
    std::vector<std::string_view> names;
    names.reserve(self.session.variables().size());
    for (const auto& entry : self.session.variables()) names.emplace_back(entry.first);
    std::sort(names.begin(), names.end());
    std::string out = "Calculator(variables=[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
    return out + "])";
}

}  // namespace

void register_calculator(pb::module_& m) {
    pb::class_<PyCalculator> cls(m, "Calculator");
    cls.def(pb::init([] { return PyCalculator{}; }))
        .def("get", on_session("get()", &get), pb::arg("name"),
             "get($self, name)\n--\n\n"
             "The value bound to `name`, or `None` if it isn't bound.")
        .def("set", on_session("set()", &set), pb::arg("name"), pb::arg("value"),
             "set($self, name, value)\n--\n\n")
        .def("check", on_session("check()", &check), pb::arg("source"),
             "check($self, source)\n--\n\n"
             "Type-checks `source` against the current bindings without evaluating it; returns "
             "the result type's name.")
        .def("render", on_session("render()", &render), pb::arg("source"),
             "render($self, source)\n--\n\n"
             "Like `eval()`, but returns the CLI-style rendered string (a rounded-border table, "
             "or `value  (type)`) instead of a native value. `python -m sumrakit`'s REPL prints "
             "this.")
        .def("display", on_session("display()", &display), pb::arg("source"), pb::kw_only(),
             pb::arg("rows") = pb::none(), pb::arg("width") = pb::none(),
             "display($self, source, *, rows=None, width=None)\n--\n\n"
             "Like `render()`, but a long result is cut to about `rows` lines of `width` columns "
             "(80 by default): a table shows its first and last rows and its size, a long array "
             "or text its start and a count of what is left out. Without `rows` it is "
             "`render()`. The REPL prints this.")
        .def("show", on_session("show()", &show), pb::arg("name") = pb::none(), pb::kw_only(),
             pb::arg("rows") = pb::none(), pb::arg("width") = pb::none(),
             "show($self, name=None, *, rows=None, width=None)\n--\n\n"
             "The rendered text of the variable `name`, or of the last result `eval()`, "
             "`render()` or `display()` gave when `name` is None (None before the first). `rows` "
             "and `width` "
             "cut it as `display()` does. Changes nothing; raises `KeyError` for an unbound "
             "name.")
        .def("reset", on_session("reset()", &reset), "reset($self)\n--\n\n")
        .def_property_readonly("variables", on_session("variables", &variables))
        .def("__repr__", on_session("repr()", &repr));
    calculator_info = pb::detail::get_type_info(typeid(PyCalculator));
    PyObject* method =
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &fast_eval_def);
    if (method == nullptr) throw pb::error_already_set();
    cls.attr("eval") = pb::reinterpret_steal<pb::object>(method);
    set_class_doc(cls, "Calculator", "()",
                  "A persistent session: variables set with `set()` or bound by a `let` in "
                  "`eval()` stay available to later calls, and `_` holds the last bare-expression "
                  "result (unbound again right after a `let`), the same behaviour as the "
                  "interactive loop of the command-line front end. A thin wrapper over the "
                  "engine's session.");
}

}  // namespace sumra::py
