/*
 * Exposes the engine's Calculator session to Python as the Calculator type, built from a
 * PyType_Spec by register_calculator. Each method runs inside guarded. It first reaches the
 * session through session_of, which checks the instance against calculator_type, then parses its
 * arguments. It then takes a SharedAccess or ExclusiveAccess on the borrow count, and an
 * InterruptibleCall when its work counts against the budgets. The evaluating methods prepare a
 * SessionUpdate, convert or render its result, and only then commit it, so any failure on the way
 * leaves the session unchanged. Copies fork the session into a new instance, and pickling writes
 * the wire session state that _from_state reads back.
 */
#include "python_bindings/calculator.h"

#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/run/outline.h"
#include "engine/run/session.h"
#include "engine/workbench/session_state.h"
#include "python_bindings/arguments.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/functions.h"
#include "python_bindings/states.h"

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
};

namespace {

// A Calculator instance. Its session is made by __init__, so an instance made by
// Calculator.__new__ alone has none.
struct CalculatorObject {
    PyObject_HEAD PyObject* weak_references;  // instances can be referred to weakly
    // Empty until __init__ runs. tp_alloc gives raw memory, so calculator_new constructs the
    // optional in place and calculator_dealloc destroys it explicitly.
    std::optional<PyCalculator> state;
};

// Set once by register_calculator. session_of tests every instance against it, so no method can
// succeed before registration.
PyTypeObject* calculator_type = nullptr;

// A plain cast with no check: callers must have checked the type (session_of) or made the object
// themselves (calculator_new, instance_with).
std::optional<PyCalculator>& state_of(PyObject* self) {
    return reinterpret_cast<CalculatorObject*>(self)->state;
}

// Sets the Python error first, so the thrown error_already_set carries it out of the C++ code.
[[noreturn]] void raise_runtime_error(const char* message) {
    PyErr_SetString(PyExc_RuntimeError, message);
    throw pb::error_already_set();
}

// A reader borrow, refused only while a writer holds the session (borrows is -1). Otherwise it
// counts up, so two nested readers give 2, and each one's destructor gives one back.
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

// A writer borrow, refused while anyone holds the session, readers or a writer. The destructor can
// set 0 outright because the borrow could only be taken from 0.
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

// Every member reaches the session through here, which refuses an instance without one, an
// object of another type and a call without any, with TypeError.
PyCalculator& session_of(PyObject* self, const char* member) {
    // A null self comes from calling the method descriptor's function without an instance.
    if (self == nullptr) {
        raise_type_error(std::string(member) + " missing required argument 'self' (pos 1)");
    }
    if (!PyObject_TypeCheck(self, calculator_type)) {
        raise_type_error(std::string(member) + " requires a Calculator, not " + type_name(self));
    }
    std::optional<PyCalculator>& state = state_of(self);
    // Reached for an instance whose __new__ ran without __init__, so its optional is still empty.
    if (!state) raise_type_error(std::string(member) + " used on an uninitialised Calculator");
    return *state;
}

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "get()");
        static constexpr const char* names[] = {"name"};
        PyObject* name = nullptr;
        if (!parse_arguments("get", names, 1, 1, args, nargs, kwnames, &name)) return nullptr;
        // A reader borrow, because a lookup does not change the session; a re-entrant eval() from
        // the conversion below is refused as "Already borrowed".
        SharedAccess access(calc);
        const Value* value = calc.session.get(str_argument(name, "get", "name"));
        // An unbound name gives None rather than KeyError; show() raises KeyError instead.
        if (value == nullptr) Py_RETURN_NONE;
        // A conversion the budgets count is made within a call.
        if (!conversion_is_counted(*value)) return value_to_py(*value).release().ptr();
        const InterruptibleCall call;
        return value_to_py(*value).release().ptr();
    });
}

PyObject* set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "set()");
        static constexpr const char* names[] = {"name", "value"};
        PyObject* given[2];
        if (!parse_arguments("set", names, 2, 2, args, nargs, kwnames, given)) return nullptr;
        // The writer borrow is taken before py_to_value, which can run Python code (an __index__
        // or __float__); a call back into this object then fails instead of seeing a half-made
        // change.
        ExclusiveAccess access(calc);
        const InterruptibleCall call;
        // Copied into an owned string, because the key is moved into the session.
        std::string key(str_argument(given[0], "set", "name"));
        Value converted = py_to_value(given[1]);
        // A value past the call's budgets (a text over max_text_bytes, say) is refused as it
        // would be when passed to evaluate().
        if (std::optional<ExpressionError> failure = CallScope::failure()) {
            raise_as_sumra_error(*failure);
        }
        calc.session.set(std::move(key), std::move(converted));
        Py_RETURN_NONE;
    });
}

// Takes the update into the session as the call's last step, once no signal is pending: a
// Ctrl-C that arrived while the call ran raises (KeyboardInterrupt) out of this call with the
// session as it was. Nothing runs a signal handler between this check and the return.
void commit(PyCalculator& calc, SessionUpdate&& update) {
    // PyErr_CheckSignals runs any pending handlers, and a nonzero result means one raised
    // (KeyboardInterrupt for Ctrl-C). The throw then skips the apply below.
    if (PyErr_CheckSignals() != 0) throw pb::error_already_set();
    calc.session.apply(std::move(update));
}

// The result is converted before the session takes the update, so a failed conversion leaves the
// session as it was too.
PyObject* eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "eval()");
        static constexpr const char* names[] = {"expression"};
        PyObject* expression = nullptr;
        if (!parse_arguments("eval", names, 1, 1, args, nargs, kwnames, &expression)) {
            return nullptr;
        }
        ExclusiveAccess access(calc);
        const InterruptibleCall call;
        const std::string_view text = str_argument(expression, "eval", "expression");
        // prepare only computes the update; nothing in the session changes until commit applies
        // it.
        Result<SessionUpdate> update = calc.session.prepare(text);
        if (!update) raise_as_sumra_error(update.error());
        // Converted before commit: if the conversion raises, the update is dropped and the session
        // keeps its old state.
        pb::object out = value_to_py(update->evaluated.value);
        commit(calc, std::move(*update));
        return out.release().ptr();
    });
}

PyObject* check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "check()");
        static constexpr const char* names[] = {"source"};
        PyObject* source = nullptr;
        if (!parse_arguments("check", names, 1, 1, args, nargs, kwnames, &source)) {
            return nullptr;
        }
        // A reader borrow is enough because check only type-checks against the current bindings.
        SharedAccess access(calc);
        const InterruptibleCall call;
        Result<Type> type = calc.session.check(str_argument(source, "check", "source"));
        if (!type) raise_as_sumra_error(type.error());
        return pb::str(type->display()).release().ptr();
    });
}

// Evaluates into the session and draws the result, within the budget when `rows` is given.
PyObject* render_into(PyCalculator& calc, pb::handle source, const char* method, pb::handle rows,
                      pb::handle width) {
    // Both render() and display() get here, so they share the same borrow, budget and commit order
    // as eval().
    ExclusiveAccess access(calc);
    const InterruptibleCall call;
    const std::string_view text = str_argument(source, method, "source");
    Result<SessionUpdate> update = calc.session.prepare(text);
    if (!update) raise_as_sumra_error(update.error());
    // With rows null (render()), render_result_within is given no row budget and draws the whole
    // result.
    pb::str out(
        render_result_within(update->evaluated.value, update->evaluated.type, rows, width, method));
    // A budget stop hit while drawing raises here, before commit, so a result too costly to draw
    // also leaves the session unchanged.
    raise_if_stopped();
    commit(calc, std::move(*update));
    return out.release().ptr();
}

PyObject* render(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "render()");
        static constexpr const char* names[] = {"source"};
        PyObject* source = nullptr;
        if (!parse_arguments("render", names, 1, 1, args, nargs, kwnames, &source)) {
            return nullptr;
        }
        // render() is display() with neither rows nor width given.
        return render_into(calc, source, "render", nullptr, nullptr);
    });
}

PyObject* display(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "display()");
        static constexpr const char* names[] = {"source", "rows", "width"};
        PyObject* given[3];
        if (!parse_arguments("display", names, 3, 1, 1, args, nargs, kwnames, given)) {
            return nullptr;
        }
        // given[0] is the source; given[1] and given[2] are rows and width, and either may be null
        // when not passed.
        return render_into(calc, given[0], "display", given[1], given[2]);
    });
}

// The rendered text of a variable, or of the last result; reads the session only.
PyObject* show(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "show()");
        static constexpr const char* names[] = {"name", "rows", "width"};
        PyObject* given[3];
        if (!parse_arguments("show", names, 3, 0, 1, args, nargs, kwnames, given)) {
            return nullptr;
        }
        PyObject* const name = given[0];
        // Only reads, so a reader borrow; rendering still counts against the budgets through the
        // InterruptibleCall.
        SharedAccess access(calc);
        const InterruptibleCall call;
        // A missing name and an explicit None both select the last result.
        if (name == nullptr || name == Py_None) {
            const std::pair<Value, Type>* last = calc.session.last_result();
            // Before any eval(), render() or display() has produced a result, last_result is null
            // and show() returns None.
            if (last == nullptr) Py_RETURN_NONE;
            std::string text =
                render_result_within(last->first, last->second, given[1], given[2], "show");
            raise_if_stopped();
            return pb::str(text).release().ptr();
        }
        const Value* value = calc.session.get(str_argument(name, "show", "name"));
        if (value == nullptr) {
            // The name object itself becomes the KeyError's argument, and returning null with the
            // error set signals the failure.
            PyErr_SetObject(PyExc_KeyError, name);
            return nullptr;
        }
        std::string text =
            render_result_within(*value, type_of(*value), given[1], given[2], "show");
        raise_if_stopped();
        return pb::str(text).release().ptr();
    });
}

PyObject* reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "reset()");
        if (!parse_arguments("reset", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        // Clearing the session is a write, so the writer borrow refuses a reset() made from inside
        // another call on this object.
        ExclusiveAccess access(calc);
        calc.session.reset();
        Py_RETURN_NONE;
    });
}

// Turns (name, type) pairs into a list of (str, displayed type) tuples. It serves both function
// parameters and struct fields.
pb::list typed_names_to_py(const std::vector<std::pair<std::string, Type>>& names) {
    pb::list out(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        out[i] = pb::make_tuple(pb::str(names[i].first), pb::str(names[i].second.display()));
    }
    return out;
}

// One function as a dict with the keys name, parameters, result and signature. Struct methods use
// the same shape.
pb::dict function_to_py(const OutlinedFunction& function) {
    pb::dict out;
    out["name"] = pb::str(function.name);
    out["parameters"] = typed_names_to_py(function.parameters);
    out["result"] = pb::str(function.result.display());
    out["signature"] = pb::str(function.signature());
    return out;
}

PyObject* declarations(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "declarations()");
        if (!parse_arguments("declarations", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        SharedAccess access(calc);
        // Taken under the reader borrow, and kept as a copy while the Python dicts are built.
        const SessionDeclarations declared = declarations_of(calc.session);
        pb::list functions;
        for (const OutlinedFunction& function : declared.functions) {
            functions.append(function_to_py(function));
        }
        pb::list structs;
        for (const OutlinedStruct& type : declared.structs) {
            pb::dict entry;
            entry["name"] = pb::str(type.name);
            entry["fields"] = typed_names_to_py(type.fields);
            pb::list methods;
            for (const OutlinedFunction& method : type.methods) {
                methods.append(function_to_py(method));
            }
            entry["methods"] = std::move(methods);
            structs.append(std::move(entry));
        }
        pb::list enums;
        for (const OutlinedEnum& type : declared.enums) {
            pb::dict entry;
            entry["name"] = pb::str(type.name);
            pb::list variants;
            for (const std::string& variant : type.variants) variants.append(pb::str(variant));
            entry["variants"] = std::move(variants);
            enums.append(std::move(entry));
        }
        pb::dict out;
        out["functions"] = std::move(functions);
        out["structs"] = std::move(structs);
        out["enums"] = std::move(enums);
        return out.release().ptr();
    });
}

PyObject* variable_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "variable_names()");
        if (!parse_arguments("variable_names", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        SharedAccess access(calc);
        std::vector<std::string_view> names;
        names.reserve(calc.session.variables().size());
        for (const auto& entry : calc.session.variables()) names.emplace_back(entry.first);
        // Sorted, so the list does not depend on the order of the session's variable map.
        std::sort(names.begin(), names.end());
        pb::list out(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The views point into the session's own keys. They stay valid because the reader
            // borrow keeps any writer out until the list is built.
            out[i] = pb::str(names[i].data(), names[i].size());
        }
        return out.release().ptr();
    });
}

PyObject* members(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "members()");
        static constexpr const char* names[] = {"name"};
        PyObject* name = nullptr;
        if (!parse_arguments("members", names, 1, 1, args, nargs, kwnames, &name)) {
            return nullptr;
        }
        SharedAccess access(calc);
        const std::vector<Member> found =
            members_of(calc.session, str_argument(name, "members", "name"));
        pb::list out(found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            // The kind enum becomes the text shown to Python, such as "variant", "column", "field"
            // or "method".
            const std::string_view kind = member_kind_name(found[i].kind);
            out[i] = pb::make_tuple(pb::str(found[i].name), pb::str(kind.data(), kind.size()),
                                    pb::str(found[i].type.display()));
        }
        return out.release().ptr();
    });
}

// The getter of the read-only variables property: a dict of every binding, each value converted as
// get() would.
PyObject* variables(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "variables");
        SharedAccess access(calc);
        const InterruptibleCall call;  // the conversion counts against the budgets
        pb::dict out;
        for (const auto& [name, value] : calc.session.variables()) {
            out[pb::str(name)] = value_to_py(value);
        }
        return out.release().ptr();
    });
}

// Lists only the names, sorted, and converts no values, so a repr never spends the call budgets.
PyObject* repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "repr()");
        SharedAccess access(calc);
        std::vector<std::string_view> names;
        names.reserve(calc.session.variables().size());
        for (const auto& entry : calc.session.variables()) names.emplace_back(entry.first);
        std::sort(names.begin(), names.end());
        std::string out = "Calculator(variables=[";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ", ";
            out += names[i];
        }
        return pb::str(out + "])").release().ptr();
    });
}

// ---- the Calculator type ----

// Any arguments are accepted here and judged by __init__.
PyObject* calculator_new(PyTypeObject* type, PyObject*, PyObject*) {
    // tp_alloc returns zeroed memory, so weak_references starts null.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // Placement new makes the optional empty, so session_of refuses the instance until __init__
    // fills it.
    new (&state_of(self)) std::optional<PyCalculator>();
    return self;
}

// Makes the session. An instance gets it once: a later __init__ leaves the session as it is,
// whatever its arguments.
int calculator_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::optional<PyCalculator>& state = state_of(self);
    // A second __init__ returns success before its arguments are even parsed.
    if (state) return 0;
    // The first __init__ refuses any positional or keyword argument.
    if (!parse_arguments("Calculator", nullptr, 0, 0, args, kwargs, nullptr)) return -1;
    // The session is made inside guarded, so a C++ exception from its construction becomes a
    // Python error and __init__ returns -1.
    const PyObject* done = guarded([&]() -> PyObject* {
        state.emplace();
        return Py_None;
    });
    return done != nullptr ? 0 : -1;
}

void calculator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Weak references are cleared while the object is still whole, before its state is destroyed.
    if (reinterpret_cast<CalculatorObject*>(self)->weak_references != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    // Pairs with the placement new in calculator_new; tp_free only releases memory and runs no C++
    // destructor.
    state_of(self).~optional();
    type->tp_free(self);
    // Instances of a heap type made by PyType_FromSpec hold a reference to their type, which is
    // released last because tp_free is read from it.
    Py_DECREF(type);
}

// ---- Forks and pickles ----

// A new instance of `type` holding `session`.
PyObject* instance_with(PyTypeObject* type, Calculator session) {
    // Uses calculator_new directly, so __init__ never runs for a fork or a restored pickle.
    PyObject* made = calculator_new(type, nullptr, nullptr);
    if (made == nullptr) return nullptr;
    // The new session starts with borrows 0, whatever borrows the source held during the copy.
    state_of(made).emplace(PyCalculator{std::move(session), 0});
    return made;
}

// The attributes a subclass instance carries, or null when there are none.
pb::object instance_dict(PyObject* self) {
    // Fails on the base Calculator, which has no __dict__, and then the error is cleared.
    // Subclasses defined in Python have one.
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (dict == nullptr) {
        PyErr_Clear();
        return pb::object();
    }
    pb::object out = pb::reinterpret_steal<pb::object>(dict);
    // An empty dict is treated as none, so __reduce__ gives a two-item tuple and a fork copies
    // nothing.
    if (PyDict_Size(dict) == 0) return pb::object();
    return out;
}

// An independent session with everything this one has: later inputs to either are not seen by
// the other. Values are immutable and shared.
PyObject* fork(PyObject* self, PyObject* memo, bool deep) {
    PyCalculator& calc = session_of(self, deep ? "__deepcopy__()" : "__copy__()");
    PyObject* made = nullptr;
    {
        // The reader borrow covers only the copy of the session. It is released before deepcopy
        // below runs Python code that may call back into this object.
        SharedAccess access(calc);
        made = instance_with(Py_TYPE(self), calc.session);
    }
    if (made == nullptr) return nullptr;
    pb::object out = pb::reinterpret_steal<pb::object>(made);
    pb::object dict = instance_dict(self);
    if (dict) {
        pb::object copied;
        if (deep) {
            // The new instance is stored in memo under id(self) before the dict is copied. Then a
            // reference from the dict back to this object resolves to the copy instead of
            // recursing.
            if (memo != nullptr && PyDict_Check(memo)) {
                pb::int_ key(reinterpret_cast<std::uintptr_t>(self));
                if (PyDict_SetItem(memo, key.ptr(), made) < 0) throw pb::error_already_set();
            }
            copied = pb::module_::import("copy").attr("deepcopy")(
                dict, memo != nullptr ? pb::handle(memo) : pb::handle(Py_None));
        } else {
            // A shallow copy: a new dict holding the same attribute objects.
            copied = pb::dict(dict);
        }
        // Attributes go onto the new instance through its own __dict__, after the session is
        // already in place.
        out.attr("__dict__").attr("update")(copied);
    }
    return out.release().ptr();
}

PyObject* calculator_copy(PyObject* self, PyObject*) {
    // __copy__ is a shallow fork: the session is copied, and the instance attributes are copied as
    // a new dict.
    return guarded([&] { return fork(self, nullptr, false); });
}

PyObject* calculator_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"memo"};
        PyObject* memo = nullptr;
        // memo is optional here although the docstring shows it as required; fork handles a null
        // memo and passes None to deepcopy.
        if (!parse_arguments("__deepcopy__", names, 1, 0, args, nargs, kwnames, &memo)) {
            return nullptr;
        }
        return fork(self, memo, true);
    });
}

PyObject* calculator_reduce(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        PyCalculator& calc = session_of(self, "__reduce__()");
        // The lambda scopes the reader borrow and the budget to writing the state, releasing both
        // before the pickle tuple is built.
        Result<std::string> state = [&] {
            SharedAccess access(calc);
            const InterruptibleCall call;
            Result<std::string> made = wire::session_state(calc.session);
            // A budget stop while writing raises here, before the state is checked or used.
            raise_if_stopped();
            return made;
        }();
        if (!state.ok()) {
            // A session the wire format cannot hold becomes TypeError, which pickle reports for an
            // object it cannot pickle.
            raise_type_error("cannot pickle this Calculator: " + state.error().message);
        }
        // _from_state is looked up on the instance's own type, so a subclass is restored as that
        // subclass.
        pb::object restore =
            pb::reinterpret_borrow<pb::object>(reinterpret_cast<PyObject*>(Py_TYPE(self)))
                .attr("_from_state");
        pb::bytes bytes(state.value());
        pb::object dict = instance_dict(self);
        if (dict) {
            // The attribute dict is the third item, which pickle applies to the restored
            // instance's __dict__ after _from_state returns.
            return pb::make_tuple(restore, pb::make_tuple(bytes), dict).release().ptr();
        }
        return pb::make_tuple(restore, pb::make_tuple(bytes)).release().ptr();
    });
}

// A class method: cls is the type it was called on, and the decoded session is placed in a new
// instance of that type.
PyObject* calculator_from_state(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        return instance_with(
            reinterpret_cast<PyTypeObject*>(cls),
            state_argument<Calculator>(args, nargs, kwnames, &wire::session_from_state));
    });
}

// Every method is a method descriptor: the type checks the instance before the call, and
// looking a method up on an instance makes no bound method (about a tenth of a small
// statement's call).
PyMethodDef calculator_methods[] = {
    fast_method("eval", &eval,
                "eval($self, expression)\n--\n\n"
                "Evaluates an expression or a full `let x = 5; x + 1` script, merging any new "
                "bindings into this session, and returns the value of the last statement."),
    fast_method("get", &get,
                "get($self, name)\n--\n\n"
                "The value bound to `name`, or `None` if it isn't bound."),
    fast_method("set", &set, "set($self, name, value)\n--\n\n"),
    fast_method("check", &check,
                "check($self, source)\n--\n\n"
                "Type-checks `source` against the current bindings without evaluating it; "
                "returns the result type's name."),
    fast_method("render", &render,
                "render($self, source)\n--\n\n"
                "Like `eval()`, but returns the CLI-style rendered string (a rounded-border "
                "table, or `value  (type)`) instead of a native value. `python -m sumrakit`'s "
                "REPL prints this."),
    fast_method(
        "display", &display,
        "display($self, source, *, rows=None, width=None)\n--\n\n"
        "Like `render()`, but a long result is cut to about `rows` lines of `width` columns "
        "(80 by default): a table shows its first and last rows and its size, a long array "
        "or text its start and a count of what is left out. Without `rows` it is "
        "`render()`. The REPL prints this."),
    fast_method(
        "show", &show,
        "show($self, name=None, *, rows=None, width=None)\n--\n\n"
        "The rendered text of the variable `name`, or of the last result `eval()`, "
        "`render()` or `display()` gave when `name` is None (None before the first). `rows` "
        "and `width` cut it as `display()` does. Changes nothing; raises `KeyError` for an "
        "unbound name."),
    fast_method("reset", &reset, "reset($self)\n--\n\n"),
    fast_method(
        "declarations", &declarations,
        "declarations($self)\n--\n\n"
        "What this session has declared, in the order it was declared (an `import` counts as "
        "declaring the module's functions): `{\"functions\": [...], \"structs\": [...], "
        "\"enums\": [...]}`. A function is `{\"name\", \"parameters\": [(name, type), ...], "
        "\"result\", \"signature\"}` (\"net(x: currency) -> currency\"); a struct is "
        "`{\"name\", \"fields\": [(name, type), ...], \"methods\": [function, ...]}` with "
        "the methods of its impl blocks; an enum is `{\"name\", \"variants\": [name, ...]}`. "
        "Types are written as in the declarations."),
    fast_method("variable_names", &variable_names,
                "variable_names($self)\n--\n\n"
                "The names bound in this session, sorted, without converting their values (as "
                "the `variables` property does)."),
    fast_method(
        "members", &members,
        "members($self, name)\n--\n\n"
        "What `::` reads after `name` in this session, besides the casts of its type "
        "(`casts_for()`): a list of `(member, kind, type)`. After an enum's name (declared or "
        "built-in) its variants, kind `\"variant\"`; after a variable holding a table its "
        "columns (`\"column\"`, with their element type), holding a struct its fields "
        "(`\"field\"`) and then its methods (`\"method\"`, with their function type). "
        "Empty for any other name."),
    fast_method("__copy__", &without_arguments<"__copy__", &calculator_copy>,
                "__copy__($self, /)\n--\n\n"
                "An independent session with this one's bindings, declarations, flags and last "
                "result: later inputs to one are not seen by the other."),
    fast_method("__deepcopy__", &calculator_deepcopy,
                "__deepcopy__($self, memo, /)\n--\n\nThe same as `__copy__()`."),
    fast_method("__reduce__", &without_arguments<"__reduce__", &calculator_reduce>,
                "__reduce__($self, /)\n--\n\n"
                "Helper for pickle: the session's state (bindings with `_`, `let`/`let mut` "
                "flags, the texts of its declarations, its last result), restored without "
                "running any input again."),
    class_method("_from_state", &calculator_from_state,
                 "_from_state($type, state, /)\n--\n\nThe session a pickled state describes."),
    END_OF_METHODS,
};

// The variables property has a getter and no setter, so assigning to it raises AttributeError.
PyGetSetDef calculator_getset[] = {
    {"variables", &variables, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Declaring __weaklistoffset__ as a member is how a type made with PyType_FromSpec tells Python
// where its weak reference list lives.
PyMemberDef calculator_members[] = {
    {"__weaklistoffset__", T_PYSSIZET,
     static_cast<Py_ssize_t>(offsetof(CalculatorObject, weak_references)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// "Calculator()\n--\n\n" + doc: Python derives __text_signature__ and __doc__ from it.
const char CALCULATOR_DOC[] =
    "Calculator()\n--\n\n"
    "A persistent session: variables set with `set()` or bound by a `let` in `eval()` stay "
    "available to later calls, and `_` holds the last bare-expression result (unbound again "
    "right after a `let`), the same behaviour as the interactive loop of the command-line front "
    "end. A thin wrapper over the engine's session.";

// tp_new, tp_init and tp_dealloc together keep the optional's lifetime: constructed empty, filled
// once, destroyed once.
PyType_Slot calculator_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&calculator_new)},
    {Py_tp_init, reinterpret_cast<void*>(&calculator_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&calculator_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr)},
    {Py_tp_methods, calculator_methods},
    {Py_tp_getset, calculator_getset},
    {Py_tp_members, calculator_members},
    {Py_tp_doc, const_cast<char*>(CALCULATOR_DOC)},
    {0, nullptr},
};

// BASETYPE lets Python code subclass Calculator; the basic size covers the C++ state, and
// subclasses add their own __dict__.
PyType_Spec calculator_spec = {
    "sumrakit._sumrakit.Calculator",          sizeof(CalculatorObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, calculator_slots,
};

}  // namespace

void register_calculator(pb::handle module) {
    // A new heap type is made each time this runs.
    PyObject* type = PyType_FromSpec(&calculator_spec);
    if (type == nullptr) throw pb::error_already_set();
    pb::object cls = pb::reinterpret_steal<pb::object>(type);
    // Stored as a plain pointer; the module attribute set below holds the reference that keeps the
    // type alive.
    calculator_type = reinterpret_cast<PyTypeObject*>(type);
    module.attr("Calculator") = cls;
}

}  // namespace sumra::py
