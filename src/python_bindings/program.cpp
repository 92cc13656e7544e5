#include "python_bindings/program.h"

#include <cstdlib>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "python_bindings/arguments.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// Parsed programs by source text, least recently used first out. Every use runs with the GIL
// held, so no lock is needed. A run may call back into Python (the interrupt check runs signal
// handlers, which may evaluate again), but the cache is only touched before a program runs, and
// a program is held by a shared pointer while it runs, so an eviction meanwhile cannot free it.
class ProgramCache {
public:
    static constexpr std::size_t MAX_ENTRIES = 256;
    static constexpr std::size_t MAX_BYTES = 4u << 20;

    bool enabled = true;

    std::shared_ptr<Program> find(std::string_view source) {
        const auto it = index_.find(source);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void add(std::shared_ptr<Program> program) {
        const std::size_t size = program->source().size();
        if (size > MAX_BYTES) return;
        while (!order_.empty() && (order_.size() >= MAX_ENTRIES || bytes_ + size > MAX_BYTES)) {
            bytes_ -= order_.back().first.size();
            index_.erase(std::string_view(order_.back().first));
            order_.pop_back();
        }
        order_.emplace_front(program->source(), std::move(program));
        index_.emplace(std::string_view(order_.front().first), order_.begin());
        bytes_ += size;
    }

    void clear() {
        index_.clear();
        order_.clear();
        bytes_ = 0;
    }
    std::size_t entries() const { return order_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    using Entry = std::pair<std::string, std::shared_ptr<Program>>;
    std::list<Entry> order_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
    std::size_t bytes_ = 0;
};

ProgramCache& cache() {
    // Never destroyed: programs may still be referenced while the interpreter shuts down.
    static ProgramCache* instance = [] {
        auto* c = new ProgramCache;
        const char* setting = std::getenv("SUMRA_PROGRAM_CACHE");
        c->enabled = setting == nullptr || std::string_view(setting) != "0";
        return c;
    }();
    return *instance;
}

// ---- the Program type ----

struct ProgramObject {
    PyObject_HEAD std::shared_ptr<Program> program;
};

PyTypeObject* program_type = nullptr;

Program& program_of(PyObject* self) { return *reinterpret_cast<ProgramObject*>(self)->program; }

PyObject* make_program_object(std::shared_ptr<Program> program) {
    PyObject* obj = PyType_GenericAlloc(program_type, 0);
    if (obj == nullptr) return nullptr;
    new (&reinterpret_cast<ProgramObject*>(obj)->program)
        std::shared_ptr<Program>(std::move(program));
    return obj;
}

void program_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<ProgramObject*>(self)->program.~shared_ptr();
    type->tp_free(self);
    Py_DECREF(type);
}

constexpr const char* VARIABLES_ONLY[] = {"variables"};

// The program run against the optional `variables` argument, keeping the program alive for the
// run however the caller's objects behave. Argument and engine errors raise.
Evaluated run_program(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      const char* function, bool evaluate) {
    const InterruptibleCall call;
    PyObject* variables = nullptr;
    if (!parse_arguments(function, VARIABLES_ONLY, 1, 0, args, nargs, kwnames, &variables)) {
        throw pb::error_already_set();
    }
    const VariableMap bindings =
        variables_argument(variables != nullptr ? variables : Py_None, function);
    std::shared_ptr<Program> program = reinterpret_cast<ProgramObject*>(self)->program;
    Result<Evaluated> r = program->run(bindings, evaluate);
    if (!r) raise_as_sumra_error(r.error());
    return std::move(*r);
}

PyObject* program_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        return value_to_py(run_program(self, args, nargs, kwnames, "evaluate", true).value)
            .release()
            .ptr();
    });
}

PyObject* program_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const Evaluated checked = run_program(self, args, nargs, kwnames, "check", false);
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
    {"evaluate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&program_evaluate)),
     METH_FASTCALL | METH_KEYWORDS,
     "evaluate($self, variables=None)\n--\n\n"
     "Type-checks the program against the types of `variables` (once for each distinct set of "
     "variable types; the check is remembered) and evaluates it, returning the value of its "
     "last statement exactly as `evaluate(source, variables)` would."},
    {"check", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&program_check)),
     METH_FASTCALL | METH_KEYWORDS,
     "check($self, variables=None)\n--\n\n"
     "Type-checks the program against `variables` without evaluating it and returns the name "
     "of its result type, exactly as `check(source, variables)` would."},
    {"__reduce__", &program_reduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nHelper for pickle: a program is sent by its source."},
    {nullptr, nullptr, 0, nullptr},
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
    "checking again while the variables keep their types. Immutable; one program may be shared "
    "between threads, and pickles as its source.";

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
        Result<std::shared_ptr<Program>> program = program_for(text);
        if (!program) raise_as_sumra_error(program.error());
        return make_program_object(std::move(*program));
    });
}

PyMethodDef compile_def = {
    "compile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compile_program)),
    METH_FASTCALL | METH_KEYWORDS,
    "compile(source)\n--\n\n"
    "Parse a sumra expression or script once and return a `Program` that evaluates it "
    "(`program.evaluate(variables)`) as often as needed. Raises `SumraError` for a syntax "
    "error, with its position."};

}  // namespace

Result<std::shared_ptr<Program>> program_for(std::string_view source) {
    ProgramCache& programs = cache();
    if (programs.enabled) {
        if (std::shared_ptr<Program> found = programs.find(source)) return found;
    }
    TRY_ASSIGN(std::shared_ptr<Program> program, Program::compile(source));
    if (programs.enabled) programs.add(program);
    return program;
}

void register_program(pb::module_& m) {
    PyObject* type = PyType_FromSpec(&program_type_def);
    if (type == nullptr) throw pb::error_already_set();
    program_type = reinterpret_cast<PyTypeObject*>(type);
    m.attr("Program") = pb::reinterpret_steal<pb::object>(type);

    add_function(m, compile_def);

    m.def(
        "_program_cache",
        [](pb::object enabled) {
            ProgramCache& programs = cache();
            if (!enabled.is_none()) {
                programs.enabled = enabled.cast<bool>();
                programs.clear();
            }
            return pb::make_tuple(programs.enabled, programs.entries(), programs.bytes());
        },
        pb::arg("enabled") = pb::none(),
        "_program_cache(enabled=None)\n--\n\n"
        "For tests: turns the cache of parsed programs on or off (emptying it) when `enabled` "
        "is given, and returns (enabled, entries, source bytes).");
}

}  // namespace sumra::py
