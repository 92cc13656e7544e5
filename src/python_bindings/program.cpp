#include "python_bindings/program.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/functions/environment.h"
#include "python_bindings/arguments.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/strs.h"
#include "python_bindings/tables.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// The Program objects of the last few source strs, found by the str object itself (held, so
// that its address names it while it is kept): a loop evaluating one source finds its program
// without reading or hashing the text, locking the engine's cache or counting a shared
// reference. Used only while the engine's cache is on, and emptied with it; read and written
// under the GIL.
class RecentSources {
public:
    // A str seen lately and its program. A str seen again gets a Program object for the
    // program, which then keeps the value of a constant program for the next calls; a str seen
    // once costs no object.
    struct Entry {
        pb::object source;
        std::shared_ptr<const Program> program;
        pb::object object;  // null until the str is seen again
    };

    // The entry of `source`, valid until Python code runs; null when there is none.
    Entry* find(PyObject* source) {
        for (Entry& entry : entries_) {
            if (entry.source.ptr() == source) return &entry;
        }
        return nullptr;
    }
    void add(PyObject* source, std::shared_ptr<const Program> program) {
        Entry& entry = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        // The entry is replaced before what it held is released: releasing may run Python code
        // (a finaliser), which must find no half-made entry.
        Entry old = std::move(entry);
        entry.source = pb::reinterpret_borrow<pb::object>(source);
        entry.program = std::move(program);
        entry.object = pb::object();
    }
    void clear() {
        std::array<Entry, 4> old;
        old.swap(entries_);
    }
    bool on = true;

private:
    std::array<Entry, 4> entries_;
    std::size_t next_ = 0;
};

RecentSources& recent_sources() {
    // Never destroyed: it holds Python objects, which must not be released after the
    // interpreter has gone.
    static RecentSources* recent = [] {
        auto* made = new RecentSources;
        made->on = program_cache::status().enabled;
        return made;
    }();
    return *recent;
}

// ---- the Program type ----

// The value of a constant program (literals and operators alone) as a Python object, kept for
// the runs given no variables: only values of immutable types, and only while their steps stay
// under one poll of the interrupt check, so giving the kept value is all that running again
// would do.
struct KeptConstant {
    pb::object value;
    std::uint64_t steps = 0;
};

struct ProgramObject {
    PyObject_HEAD std::shared_ptr<const Program> program;
    KeptConstant constant;
};

bool immutable_result(PyObject* value) {
    return PyLong_CheckExact(value) || PyBool_Check(value) || PyFloat_CheckExact(value) ||
           PyUnicode_CheckExact(value) || value == Py_None ||
           std::string_view(Py_TYPE(value)->tp_name) == "decimal.Decimal";
}

PyTypeObject* program_type = nullptr;

const Program& program_of(PyObject* self) {
    return *reinterpret_cast<ProgramObject*>(self)->program;
}

PyObject* make_program_object(std::shared_ptr<const Program> program) {
    PyObject* obj = PyType_GenericAlloc(program_type, 0);
    if (obj == nullptr) return nullptr;
    new (&reinterpret_cast<ProgramObject*>(obj)->program)
        std::shared_ptr<const Program>(std::move(program));
    new (&reinterpret_cast<ProgramObject*>(obj)->constant) KeptConstant();
    return obj;
}

void program_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<ProgramObject*>(self)->constant.~KeptConstant();
    reinterpret_cast<ProgramObject*>(self)->program.~shared_ptr();
    type->tp_free(self);
    Py_DECREF(type);
}

constexpr const char* VARIABLES_ONLY[] = {"variables"};

// The program run against the optional `variables` argument, keeping the program alive for the
// run however the caller's objects behave. Argument and engine errors raise.
Evaluated run_program(PyObject* self, PyObject* variables, const char* function, bool evaluate) {
    const InterruptibleCall call;
    const VariableMap bindings =
        variables_argument(variables != nullptr ? variables : Py_None, function);
    std::shared_ptr<const Program> program = reinterpret_cast<ProgramObject*>(self)->program;
    Result<Evaluated> r = program->run(bindings, evaluate);
    if (!r) raise_as_sumra_error(r.error());
    return std::move(*r);
}

// At most this many variables are bound by slot; a program reading more builds its map.
constexpr std::size_t SLOT_LIMIT = 8;

// Room for SLOT_LIMIT values, of which only those bound are made (and unmade): a call of few
// variables pays for no more.
class Slots {
public:
    Slots() = default;
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots() {
        for (std::size_t i = 0; i < size_; ++i) data()[i].~Value();
    }

    // Makes the first `n` values (empty, to be assigned).
    void make(std::size_t n) {
        for (; size_ < n; ++size_) new (&room_[size_ * sizeof(Value)]) Value();
    }
    Value* data() { return std::launder(reinterpret_cast<Value*>(room_)); }
    Value& operator[](std::size_t i) { return data()[i]; }

private:
    alignas(Value) std::byte room_[SLOT_LIMIT * sizeof(Value)];
    std::size_t size_ = 0;
};

// References to a few Python objects, each taken once and all released together: only as many
// as were taken cost anything.
class HeldObjects {
public:
    HeldObjects() = default;
    HeldObjects(const HeldObjects&) = delete;
    HeldObjects& operator=(const HeldObjects&) = delete;
    ~HeldObjects() {
        for (std::size_t i = 0; i < size_; ++i) Py_DECREF(objects_[i]);
    }

    void hold(PyObject* object) { objects_[size_++] = Py_NewRef(object); }
    pb::handle operator[](std::size_t i) const { return objects_[i]; }

private:
    std::array<PyObject*, SLOT_LIMIT> objects_;
    std::size_t size_ = 0;
};

// The values of `variables` (None or a dict) in the order of `names`, when its keys are exactly
// those names, each an exact str: converted in the dict's own order, as the general path converts
// them, so any failure is the one it would give. False, having converted nothing, for any other
// keys: the caller takes the general path, which reports what is wrong with them.
bool slot_arguments(PyObject* variables, const std::vector<std::string>& names, Slots& slots) {
    if (names.size() > SLOT_LIMIT) return false;
    if (variables == nullptr || variables == Py_None) return names.empty();
    if (!PyDict_CheckExact(variables) ||
        PyDict_GET_SIZE(variables) != static_cast<Py_ssize_t>(names.size())) {
        return false;
    }
    std::array<std::size_t, SLOT_LIMIT> index{};
    // Held, so that a conversion running Python code that changes the dict changes nothing here.
    HeldObjects values;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    for (std::size_t k = 0; PyDict_Next(variables, &pos, &key, &value); ++k) {
        if (!PyUnicode_CheckExact(key)) return false;
        Py_ssize_t size = 0;
        const char* text = utf8_text(key, size);
        if (text == nullptr) {
            PyErr_Clear();  // the general path reports it
            return false;
        }
        const std::string_view name(text, static_cast<std::size_t>(size));
        std::size_t i = 0;
        while (i < names.size() && !same_name(names[i], name)) ++i;
        if (i == names.size()) return false;
        index[k] = i;  // the keys are distinct, and as many as the names: each name once
        values.hold(value);
    }
    slots.make(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) slots[index[k]] = py_to_value(values[k]);
    return true;
}

PyObject* program_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"variables", "keep_tables"};
        PyObject* given[2] = {nullptr, nullptr};
        if (kwnames == nullptr && nargs <= 1) {  // by position alone: nothing to match
            if (nargs == 1) given[0] = args[0];
        } else if (!parse_arguments("evaluate", names, 2, 0, 1, args, nargs, kwnames, given)) {
            return nullptr;
        }
        const bool keep_tables = given[1] != nullptr && PyObject_IsTrue(given[1]) == 1;
        const bool no_variables = given[0] == nullptr || given[0] == Py_None;
        if (no_variables && !keep_tables) {
            if (PyObject* kept = kept_constant(self)) return Py_NewRef(kept);
        }
        Result<Value> value = [&] {
            const InterruptibleCall call;
            // The program object, and with it the program, stays alive for the run however the
            // caller's objects behave.
            const pb::object keep = pb::reinterpret_borrow<pb::object>(self);
            return program_value(program_of(self), given[0], "evaluate");
        }();
        if (!value) raise_as_sumra_error(value.error());
        pb::object out = keep_tables ? held_to_py(*value) : value_to_py(*value);
        if (no_variables && !keep_tables) keep_constant(self, out);
        return out.release().ptr();
    });
}

PyObject* program_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* variables = nullptr;
        if (!parse_arguments("check", VARIABLES_ONLY, 1, 0, args, nargs, kwnames, &variables)) {
            return nullptr;
        }
        const Evaluated checked = run_program(self, variables, "check", false);
        return pb::str(checked.type.display()).release().ptr();
    });
}

PyObject* program_source(PyObject* self, void*) {
    const std::string& source = program_of(self).source();
    return PyUnicode_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size()));
}

PyObject* program_variables(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const std::vector<std::string>& names = program_of(self).variables();
        pb::tuple out(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) out[i] = pb::str(names[i]);
        return out.release().ptr();
    });
}

PyObject* program_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        pb::object source = pb::reinterpret_steal<pb::object>(program_source(self, nullptr));
        if (!source) throw pb::error_already_set();
        return pb::str("sumrakit.compile({})").format(pb::repr(source)).release().ptr();
    });
}

// A program travels by its source: unpickling compiles it again (through the cache of parsed
// programs), so it can be sent to another process or worker.
PyObject* program_reduce(PyObject* self, PyObject*) {
    PyObject* module = PyImport_ImportModule("sumrakit");
    if (module == nullptr) return nullptr;
    PyObject* compile = PyObject_GetAttrString(module, "compile");
    Py_DECREF(module);
    if (compile == nullptr) return nullptr;
    PyObject* source = program_source(self, nullptr);
    if (source == nullptr) {
        Py_DECREF(compile);
        return nullptr;
    }
    return Py_BuildValue("(N(N))", compile, source);
}

PyMethodDef program_methods[] = {
    fast_method("evaluate", &program_evaluate,
                "evaluate($self, variables=None, *, keep_tables=False)\n--\n\n"
                "Type-checks the program against the types of `variables` (once for each distinct "
                "set of variable types; the check is remembered) and evaluates it, returning the "
                "value of its last statement exactly as `evaluate(source, variables)` would. With "
                "`keep_tables=True` a table result comes back as a `Table` and an array as an "
                "`Array`, holding the engine's cells unconverted, ready to pass to the next "
                "program."),
    fast_method("check", &program_check,
                "check($self, variables=None)\n--\n\n"
                "Type-checks the program against `variables` without evaluating it and returns "
                "the name of its result type, exactly as `check(source, variables)` would."),
    fast_method("__reduce__", &without_arguments<"__reduce__", &program_reduce>,
                "__reduce__($self, /)\n--\n\nHelper for pickle: a program is sent by its source."),
    END_OF_METHODS,
};

PyGetSetDef program_getset[] = {
    {"source", &program_source, nullptr, "The source text the program was compiled from.", nullptr},
    {"variables", &program_variables, nullptr,
     "The names the program reads from its variables, in order of first use (a tuple).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char PROGRAM_DOC[] =
    "A sumra source parsed once, to be evaluated many times: made by `compile(source)`. "
    "`evaluate(variables)` and `check(variables)` give exactly what `evaluate(source, "
    "variables)` and `check(source, variables)` give, without parsing again, and without "
    "checking again while the variables keep their types. Immutable and pickles as its source. "
    "One program may be shared between threads: a run reads the checked form current when it "
    "starts, which is never changed; a run with other variable types checks a copy of its own.";

PyType_Slot program_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&program_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&program_repr)},
    {Py_tp_methods, program_methods},
    {Py_tp_getset, program_getset},
    {Py_tp_doc, const_cast<char*>(PROGRAM_DOC)},
    {0, nullptr},
};

PyType_Spec program_type_def = {
    "sumrakit.Program",
    sizeof(ProgramObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    program_slots,
};

PyObject* compile_program(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"source"};
        PyObject* source = nullptr;
        if (!parse_arguments("compile", names, 1, 1, args, nargs, kwnames, &source)) {
            return nullptr;
        }
        const std::string_view text = str_argument(source, "compile", "source");
        Result<std::shared_ptr<const Program>> program = program_cache::get(text);
        if (!program) raise_as_sumra_error(program.error());
        return make_program_object(std::move(*program));
    });
}

// For tests: switches the engine's cache of programs and reports on it.
PyObject* program_cache_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"enabled"};
        PyObject* enabled = nullptr;
        if (!parse_arguments("_program_cache", names, 1, 0, args, nargs, kwnames, &enabled)) {
            return nullptr;
        }
        if (enabled != nullptr && enabled != Py_None) {
            const PyNumberMethods* number = Py_TYPE(enabled)->tp_as_number;
            if (!PyBool_Check(enabled) && (number == nullptr || number->nb_bool == nullptr)) {
                raise_type_error("_program_cache() argument 'enabled' must be bool or None, not " +
                                 type_name(enabled));
            }
            const int on = PyObject_IsTrue(enabled);
            if (on < 0) throw pb::error_already_set();
            program_cache::enable(on != 0);
            recent_sources().on = on != 0;
            recent_sources().clear();
        }
        const program_cache::Status cache = program_cache::status();
        return Py_BuildValue("(Onn)", cache.enabled ? Py_True : Py_False,
                             static_cast<Py_ssize_t>(cache.entries),
                             static_cast<Py_ssize_t>(cache.bytes));
    });
}

PyMethodDef PROGRAM_FUNCTIONS[] = {
    fast_method("compile", &compile_program,
                "compile(source)\n--\n\n"
                "Parse a sumra expression or script once and return a `Program` that evaluates "
                "it (`program.evaluate(variables)`) as often as needed. Raises `SumraError` for a "
                "syntax error, with its position."),
    fast_method("_program_cache", &program_cache_hook,
                "_program_cache(enabled=None)\n--\n\n"
                "For tests: turns the cache of parsed programs on or off (emptying it) when "
                "`enabled` is given, and returns (enabled, entries, source bytes)."),
    END_OF_METHODS,
};

}  // namespace

PyObject* kept_constant(PyObject* program_object) {
    const KeptConstant& kept = reinterpret_cast<ProgramObject*>(program_object)->constant;
    if (!kept.value || kept.steps > configured_call_limits().max_steps) return nullptr;
    return kept.value.ptr();
}

void keep_constant(PyObject* program_object, const pb::object& result) {
    KeptConstant& kept = reinterpret_cast<ProgramObject*>(program_object)->constant;
    if (kept.value || !immutable_result(result.ptr())) return;
    const BoundScript::Folded* folded = program_of(program_object).constant();
    if (folded == nullptr || folded->steps >= POLL_INTERVAL) return;
    kept.steps = folded->steps;
    kept.value = result;
}

PyObject* recent_constant(PyObject* source) {
    RecentSources& recent = recent_sources();
    if (!recent.on) return nullptr;
    const RecentSources::Entry* known = recent.find(source);
    return known != nullptr && known->object ? kept_constant(known->object.ptr()) : nullptr;
}

Result<const Program*> program_for(PyObject* source, const char* function, const char* argument,
                                   ProgramHold& hold) {
    RecentSources& recent = recent_sources();
    const bool remembered = recent.on && PyUnicode_CheckExact(source);
    if (remembered) {
        if (RecentSources::Entry* known = recent.find(source)) {
            if (!known->object) {
                // Seen again: from now on a Program object holds it (making one, of a type the
                // collector does not track, runs no Python code that could change the entry).
                known->object =
                    pb::reinterpret_steal<pb::object>(make_program_object(known->program));
                if (!known->object) throw pb::error_already_set();
            }
            hold.object = known->object;
            return &program_of(hold.object.ptr());
        }
    }
    const std::string_view text = str_argument(source, function, argument);
    TRY_ASSIGN(std::shared_ptr<const Program> program, program_cache::get(text));
    const Program* found = program.get();
    if (remembered) recent.add(source, program);
    hold.owned = std::move(program);
    return found;
}

void register_program(pb::handle module) {
    PyObject* type = PyType_FromSpec(&program_type_def);
    if (type == nullptr) throw pb::error_already_set();
    program_type = reinterpret_cast<PyTypeObject*>(type);
    module.attr("Program") = pb::reinterpret_steal<pb::object>(type);
    add_functions(module, PROGRAM_FUNCTIONS);
}

Result<Value> program_value(const Program& program, PyObject* variables, const char* function) {
    const std::vector<std::string>& names = program.variables();
    Slots slots;
    if (slot_arguments(variables, names, slots)) {
        return program.value(std::span<const Value>(slots.data(), names.size()));
    }
    return program.value(variables_argument(variables != nullptr ? variables : Py_None, function));
}

}  // namespace sumra::py
