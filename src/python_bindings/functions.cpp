/*
 * Implements the module's top-level Python functions as vectorcall entry points, along with the
 * EvaluatedResult heap type. Each entry point wraps its body in guarded, which turns C++
 * exceptions into a set Python error and a null result. The evaluating functions share a path:
 * source_arguments picks out (source, variables), an InterruptibleCall is opened, program_for
 * supplies the program for the source, the program runs, and the engine value is converted to
 * Python while the call is still open. The reference functions convert engine descriptions of
 * functions, casts and vocabulary into lists and dicts. register_evaluated_result must run before
 * evaluate_expression is called, because make_evaluated_result allocates through
 * evaluated_result_type.
 */
#include "python_bindings/functions.h"

#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_style/console.h"
#include "engine/run/program.h"
#include "engine/run/reference.h"
#include "engine/run/script.h"
#include "engine/values/value.h"
#include "python_bindings/arguments.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/program.h"
#include "python_bindings/value_classes.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// The engine step the evaluating functions share: the program for the source (parsed once while
// the cache remembers it) run against the variables, over the built-ins and no module source.
// The caller holds the call open (an InterruptibleCall) until its result is converted, so the
// conversion counts against the same budgets.
Result<Evaluated> run(pb::handle source, pb::handle variables, const char* function,
                      const char* source_name, bool evaluate = true) {
    str_argument(source, function, source_name);  // a bad source is reported first
    // The variables are converted before the program is looked up, so a conversion failure raises
    // SumraError before any engine work. With evaluate set to false, as check passes it, the
    // program is type-checked but not evaluated.
    const VariableMap bindings = variables_argument(variables, function);
    ProgramHold hold;
    // TRY_ASSIGN returns the failed Result from run at once when no program can be made for the
    // source.
    TRY_ASSIGN(const Program* program, program_for(source.ptr(), function, source_name, hold));
    return program->run(bindings, evaluate);
}

// Each name's last value, in the order of those last bindings.
pb::dict bindings_to_py(const std::vector<std::pair<std::string, Value>>& bindings) {
    // Records the index of each name's last binding. For [(x,1),(y,2),(x,3)] the last indexes are
    // x→2 and y→1; index 0 is skipped and the result is {y: 2, x: 3}.
    NameMap<std::size_t> last;
    for (std::size_t i = 0; i < bindings.size(); ++i) last.insert_or_assign(bindings[i].first, i);
    pb::dict out;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const auto& [name, value] = bindings[i];
        if (last.find(name)->second == i) out[pb::str(name)] = value_to_py(value);
    }
    return out;
}

constexpr const char* EXPRESSION_ARGUMENTS[] = {"expression", "variables"};
constexpr const char* SCRIPT_ARGUMENTS[] = {"script", "variables"};

struct SourceArguments {
    PyObject* source;
    PyObject* variables;  // None when left out
};

// The (source, variables=None) arguments of an evaluating function, `names` naming them.
SourceArguments source_arguments(const char* function, const char* const* names,
                                 PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The common calls, by position alone, need no matching of names.
    if (kwnames == nullptr && (nargs == 1 || nargs == 2)) {
        // The returned pointers are borrowed from the call's arguments; when variables is left
        // out, None is used in its place.
        return {args[0], nargs == 2 ? args[1] : Py_None};
    }
    PyObject* given[2];
    // Two names, of which only the first is required; parse_arguments sets the Python error itself
    // on failure, so only the throw is needed here.
    if (!parse_arguments(function, names, 2, 1, args, nargs, kwnames, given)) {
        throw pb::error_already_set();
    }
    return {given[0], given[1] != nullptr ? given[1] : Py_None};
}

PyObject* evaluate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const SourceArguments in =
            source_arguments("evaluate", EXPRESSION_ARGUMENTS, args, nargs, kwnames);
        // The cached-constant shortcut is used only without variables, since with bindings the
        // same source can give different values.
        const bool no_variables = in.variables == Py_None;
        if (no_variables) {
            // Py_NewRef returns a new reference to the cached object, which the cache itself keeps
            // owning.
            if (PyObject* kept = recent_constant(in.source)) return Py_NewRef(kept);
        }
        const InterruptibleCall call;
        ProgramHold hold;
        Result<const Program*> program = program_for(in.source, "evaluate", "expression", hold);
        if (!program) {
            // The variables are checked first, so a bad variables argument raises its own error
            // instead of the program's error.
            variables_argument(in.variables, "evaluate");  // a bad argument is reported first
            raise_as_sumra_error(program.error());
        }
        Result<Value> value = program_value(**program, in.variables, "evaluate");
        if (!value) raise_as_sumra_error(value.error());
        pb::object out = value_to_py(*value);
        // The result is stored for this source only when no variables were given and the hold
        // names the source object.
        if (no_variables && hold.object) keep_constant(hold.object.ptr(), out);
        return out.release().ptr();
    });
}

PyObject* evaluate_script(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const SourceArguments in =
            source_arguments("evaluate_script", SCRIPT_ARGUMENTS, args, nargs, kwnames);
        const InterruptibleCall call;
        Result<Evaluated> r = run(in.source, in.variables, "evaluate_script", "script");
        if (!r) raise_as_sumra_error(r.error());
        pb::dict out;
        out["value"] = value_to_py(r->value);
        out["bindings"] = bindings_to_py(r->bindings);
        // assigned is None when the script did not end by assigning a name.
        out["assigned"] = r->assigned ? pb::object(pb::str(*r->assigned)) : pb::object(pb::none());
        return out.release().ptr();
    });
}

// ---- EvaluatedResult ----

struct EvaluatedResultObject {
    // Set to null by the allocator and read by the weak reference machinery through the
    // __weaklistoffset__ member; the other three fields each own one reference.
    PyObject_HEAD PyObject* weak_references;  // instances can be referred to weakly
    PyObject* value;
    PyObject* variables;
    PyObject* category;
};

// Null until register_evaluated_result runs; afterwards it is a borrowed pointer, kept alive by
// the module attribute that holds the type.
PyTypeObject* evaluated_result_type = nullptr;

EvaluatedResultObject& result_of(PyObject* self) {
    return *reinterpret_cast<EvaluatedResultObject*>(self);
}

// A new result holding the three objects.
pb::object make_evaluated_result(pb::object value, pb::object variables, pb::object category) {
    // tp_alloc zero-fills the object and, for a heap type, takes a reference to the type, which
    // dealloc releases.
    PyObject* self = evaluated_result_type->tp_alloc(evaluated_result_type, 0);
    if (self == nullptr) throw pb::error_already_set();
    EvaluatedResultObject& result = result_of(self);
    // release hands each reference over to the struct; evaluated_result_clear gives them back.
    result.value = value.release().ptr();
    result.variables = variables.release().ptr();
    result.category = category.release().ptr();
    return pb::reinterpret_steal<pb::object>(self);
}

int evaluated_result_traverse(PyObject* self, visitproc visit, void* arg) {
    EvaluatedResultObject& result = result_of(self);
    Py_VISIT(result.value);
    Py_VISIT(result.variables);
    Py_VISIT(result.category);
    // An instance of a heap type holds a reference to its type, so the type is visited as well.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int evaluated_result_clear(PyObject* self) {
    EvaluatedResultObject& result = result_of(self);
    // Py_CLEAR nulls each field, so a second clear, from the collector and then from dealloc, does
    // nothing.
    Py_CLEAR(result.value);
    Py_CLEAR(result.variables);
    Py_CLEAR(result.category);
    return 0;
}

void evaluated_result_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The object is untracked before its fields are cleared, so the collector never sees it half
    // torn down; the type is saved first because tp_free releases the memory that Py_TYPE reads.
    PyObject_GC_UnTrack(self);
    if (result_of(self).weak_references != nullptr) PyObject_ClearWeakRefs(self);
    evaluated_result_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* new_reference(PyObject* object) {
    Py_INCREF(object);
    return object;
}

PyObject* evaluated_result_value(PyObject* self, void*) {
    // Getters must return new references, so each field is increfed before it is handed out.
    return new_reference(result_of(self).value);
}
PyObject* evaluated_result_variables(PyObject* self, void*) {
    return new_reference(result_of(self).variables);
}
PyObject* evaluated_result_category(PyObject* self, void*) {
    return new_reference(result_of(self).category);
}

PyGetSetDef evaluated_result_getset[] = {
    {"value", &evaluated_result_value, nullptr, nullptr, nullptr},
    {"variables", &evaluated_result_variables, nullptr, nullptr, nullptr},
    {"category", &evaluated_result_category, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A type made from a spec declares weak reference support through this member, which gives the
// offset of the weak_references field.
PyMemberDef evaluated_result_members[] = {
    {"__weaklistoffset__", T_PYSSIZET,
     static_cast<Py_ssize_t>(offsetof(EvaluatedResultObject, weak_references)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

const char EVALUATED_RESULT_DOC[] =
    "What [`evaluate_expression`] returns: the value together with its type name "
    "(`category`, e.g. `\"currency\"`) and the variable names it actually used "
    "(`variables`) \u2014 the same triple the CLI/REPL shows under a result (`price * qty` "
    "-> `$37.50  (currency)  [uses: price, qty]`), as attributes rather than a dict so "
    "callers can write `result.value` / `result.category` / `result.variables`.";

PyType_Slot evaluated_result_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&evaluated_result_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&evaluated_result_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&evaluated_result_clear)},
    {Py_tp_getset, evaluated_result_getset},
    {Py_tp_members, evaluated_result_members},
    {Py_tp_doc, const_cast<char*>(EVALUATED_RESULT_DOC)},
    {0, nullptr},
};

// HAVE_GC is needed because the three fields can hold any objects, including ones that refer back
// to the result.
PyType_Spec evaluated_result_spec = {
    "sumrakit._sumrakit.EvaluatedResult",
    sizeof(EvaluatedResultObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    evaluated_result_slots,
};

PyObject* evaluate_expression(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const SourceArguments in =
            source_arguments("evaluate_expression", EXPRESSION_ARGUMENTS, args, nargs, kwnames);
        const InterruptibleCall call;
        Result<Evaluated> r = run(in.source, in.variables, "evaluate_expression", "expression");
        // Raises ExpressionError so that the position is a separate argument and is not folded
        // into the message.
        if (!r) raise_as_expression_error(r.error());
        const std::vector<std::string>& names = r->used();
        pb::list used(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) used[i] = pb::str(names[i]);
        // category is the display text of the result type, and variables lists the names that
        // r->used() reports, in that order.
        return make_evaluated_result(value_to_py(r->value), std::move(used),
                                     pb::str(r->type.display()))
            .release()
            .ptr();
    });
}

PyObject* check(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const SourceArguments in =
            source_arguments("check", EXPRESSION_ARGUMENTS, args, nargs, kwnames);
        const InterruptibleCall call;
        Result<Evaluated> r = run(in.source, in.variables, "check", "expression", false);
        if (!r) raise_as_sumra_error(r.error());
        // Only the type is returned; with evaluation turned off, the value is never converted.
        return pb::str(r->type.display()).release().ptr();
    });
}

PyObject* render(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const SourceArguments in =
            source_arguments("render", EXPRESSION_ARGUMENTS, args, nargs, kwnames);
        const InterruptibleCall call;
        Result<Evaluated> r = run(in.source, in.variables, "render", "expression");
        if (!r) raise_as_sumra_error(r.error());
        // The whole value is rendered to console text without row or width budgets, unlike
        // render_result_within.
        std::string text = console_text(r->value, r->type);
        // Checked after rendering, so a call stopped during rendering raises instead of returning
        // the text.
        raise_if_stopped();
        return pb::str(text).release().ptr();
    });
}

// A budget argument: None (or left out) for none, else an int of at least 1; a count past any
// screen is taken as 1'000'000 lines or columns.
std::optional<std::size_t> budget_argument(pb::handle value, const char* method, const char* name) {
    if (!value || value.is_none()) return std::nullopt;
    // bool is rejected even though it is an int subclass, so True is not read as a budget of 1.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        raise_type_error(std::string(method) + "() argument '" + name +
                         "' must be int or None, not " + type_name(value));
    }
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw pb::error_already_set();
    if (overflow != 0) n = overflow > 0 ? 1'000'000 : 0;  // past any screen, or below 1
    // Besides 0 and negative numbers, this also catches an overflow below the long long range,
    // which was set to 0 above. For example, rows=0 raises ValueError.
    if (n < 1) {
        PyErr_SetString(
            PyExc_ValueError,
            (std::string(method) + "() argument '" + name + "' must be at least 1").c_str());
        throw pb::error_already_set();
    }
    // Caps the count: 5_000_000 becomes 1,000,000, and 10**30, through the overflow branch,
    // becomes 1,000,000 too.
    return static_cast<std::size_t>(std::min<long long>(n, 1'000'000));
}

PyObject* describe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"name"};
        PyObject* name = nullptr;
        if (!parse_arguments("describe", names, 1, 1, args, nargs, kwnames, &name)) {
            return nullptr;
        }
        // str_argument raises for a name that is not a str; an unknown name yields no help text.
        const std::optional<std::string> help =
            describe_function(str_argument(name, "describe", "name"));
        if (!help) {
            // The KeyError carries the caller's own name object as its argument.
            PyErr_SetObject(PyExc_KeyError, name);
            return nullptr;
        }
        return pb::str(*help).release().ptr();
    });
}

pb::object optional_str(const std::optional<std::string>& text) {
    return text ? pb::object(pb::str(*text)) : pb::object(pb::none());
}

// The (input, result) pairs of a function's examples.
pb::list examples_to_py(const std::vector<FunctionExample>& examples) {
    pb::list out(examples.size());
    for (std::size_t i = 0; i < examples.size(); ++i) {
        pb::tuple pair(2);
        pair[0] = pb::str(examples[i].input);
        pair[1] = pb::str(examples[i].result);
        out[i] = std::move(pair);
    }
    return out;
}

// The reference entries as dicts: name, family, (for a module's function, its module and
// signature before its arity,) arity, signature, summary and examples.
pb::list references_to_py(const std::vector<FunctionReference>& functions, bool of_modules) {
    pb::list out(functions.size());
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const FunctionReference& function = functions[i];
        pb::dict entry;
        entry["name"] = pb::str(function.name);
        entry["family"] = pb::str(function.family);
        // The two branches differ only in the order of the keys, which dicts keep, and in the
        // module key.
        if (of_modules) {
            entry["module"] = pb::str(function.module);
            entry["signature"] = optional_str(function.signature);
            entry["arity"] = pb::str(function.arity);
        } else {
            entry["arity"] = pb::str(function.arity);
            entry["signature"] = optional_str(function.signature);
        }
        entry["summary"] = optional_str(function.summary);
        entry["examples"] = examples_to_py(function.examples);
        out[i] = std::move(entry);
    }
    return out;
}

PyObject* builtin_functions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // Zero names and zero required arguments, so any argument given makes parse_arguments
        // fail.
        if (!parse_arguments("builtin_functions", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        return references_to_py(builtin_reference(), false).release().ptr();
    });
}

PyObject* module_functions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (!parse_arguments("module_functions", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        return references_to_py(module_reference(), true).release().ptr();
    });
}

// Uses the pointer and the length, so the view need not end in a null character.
pb::str view_to_py(std::string_view text) { return pb::str(text.data(), text.size()); }

// A list of the texts, or of (first, second) pairs of texts.
template <class T>
pb::list texts_to_py(const std::vector<T>& texts) {
    pb::list out(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = view_to_py(texts[i]);
    return out;
}
pb::list pairs_to_py(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    pb::list out(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pb::tuple pair(2);
        pair[0] = view_to_py(pairs[i].first);
        pair[1] = view_to_py(pairs[i].second);
        out[i] = std::move(pair);
    }
    return out;
}

PyObject* vocabulary(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (!parse_arguments("vocabulary", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        const Vocabulary words = sumra::vocabulary();
        pb::dict out;
        out["keywords"] = texts_to_py(words.keywords);
        out["cast_targets"] = texts_to_py(words.cast_targets);
        pb::list modules(words.modules.size());
        pb::dict module_sources;
        for (std::size_t i = 0; i < words.modules.size(); ++i) {
            // A name appears both in the modules list and as the key of its source, at the same
            // position in the engine's order.
            const auto& [name, source] = words.modules[i];
            modules[i] = view_to_py(name);
            module_sources[view_to_py(name)] = view_to_py(source);
        }
        out["modules"] = std::move(modules);
        out["module_sources"] = std::move(module_sources);
        out["types"] = pairs_to_py(words.types);
        return out.release().ptr();
    });
}

PyObject* casts_for(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"type"};
        PyObject* type = nullptr;
        if (!parse_arguments("casts_for", names, 1, 1, args, nargs, kwnames, &type)) {
            return nullptr;
        }
        // The type's display text is passed to casts_after, and the returned targets are listed in
        // that order.
        return texts_to_py(casts_after(str_argument(type, "casts_for", "type"))).release().ptr();
    });
}

// Each docstring opens with "name(args)\n--\n\n", the form from which CPython takes a function's
// __text_signature__; END_OF_METHODS ends the table.
PyMethodDef FUNCTIONS[] = {
    fast_method(
        "evaluate", &evaluate,
        "evaluate(expression, variables=None)\n--\n\n"
        "Evaluate a sumra expression (or a full `let x = 5; x + 1` script \u2014 this accepts "
        "anything evaluate_script() does, just returning the bare value instead of a bindings "
        "dict) and return its value as a native Python object. `variables` binds names for it "
        "to use."),
    fast_method(
        "evaluate_script", &evaluate_script,
        "evaluate_script(script, variables=None)\n--\n\n"
        "Evaluate a full sumra script \u2014 `let name = expr` statements separated by `;`, "
        "ending in a plain expression or another `let`. `evaluate()` returns only the final "
        "value; this also returns the bindings, e.g. for `\"let x = 5; x + 1\"`. Returns "
        "`{\"value\": ..., \"bindings\": {name: value, ...}, \"assigned\": name_or_None}` "
        "\u2014 `bindings` holds every `let` this script made (not just the last), so callers "
        "can merge them into their own session state the same way the CLI's REPL does."),
    fast_method(
        "evaluate_expression", &evaluate_expression,
        "evaluate_expression(expression, variables=None)\n--\n\n"
        "Evaluate `expression` (a single expression or a full `let`-chain script) and return "
        "an [`EvaluatedResult`]. Raises [`ExpressionError`] \u2014 not [`SumraError`] \u2014 "
        "so a caller can read `error.position` directly instead of parsing it out of the "
        "message."),
    fast_method(
        "check", &check,
        "check(expression, variables=None)\n--\n\n"
        "Type-check `expression` (or a full script) against `variables` without evaluating "
        "it, returning the name of its result type (e.g. `\"currency\"`, `\"array{int}\"`). "
        "Raises `SumraError` on a type error."),
    fast_method("render", &render,
                "render(expression, variables=None)\n--\n\n"
                "Evaluate `expression` and return the CLI-style rendered string instead of a "
                "native value. Raises `SumraError` on any error."),
    fast_method(
        "describe", &describe,
        "describe(name)\n--\n\n"
        "The help text of a built-in function, or of a function of an embedded module (which "
        "also says which module to import): its signature, arity, a one-sentence summary "
        "and examples with their results, as the REPL's `:help NAME` shows it. Raises "
        "`KeyError` for any other name."),
    fast_method("builtin_functions", &builtin_functions,
                "builtin_functions()\n--\n\n"
                "Every built-in function as a dict: `name`, `family`, `signature`, `arity`, "
                "`summary` and `examples` (pairs of input and printed result), grouped by family."),
    fast_method(
        "module_functions", &module_functions,
        "module_functions()\n--\n\n"
        "Every function of the embedded modules (math, stats, finance, calendar) as a dict "
        "like those of `builtin_functions()`, plus `module`, the name to import; `family` is "
        "`\"<module>_module\"`. In the modules' order and, within one, in declaration order."),
    fast_method("casts_for", &casts_for,
                "casts_for(type)\n--\n\n"
                "The cast targets (upper case, sorted) that `::` accepts after a value of the type "
                "named by `type`, its display text (\"currency\", \"date\", \"column{qty: int}\"). "
                "Fields of structs and columns of tables are read with their own names besides."),
    fast_method(
        "vocabulary", &vocabulary,
        "vocabulary()\n--\n\n"
        "The language's words for tools such as the REPL: `keywords`, `cast_targets` (lower "
        "case), the embedded `modules` (and their `module_sources`) and the scalar `types` as "
        "(name, label) pairs."),
    END_OF_METHODS,
};

}  // namespace

std::string render_result_within(const Value& value, const Type& type, pb::handle rows,
                                 pb::handle width, const char* method) {
    // width is parsed before rows, so when both are bad, the width error is the one raised.
    const std::optional<std::size_t> columns = budget_argument(width, method, "width");
    return console_text(value, type, budget_argument(rows, method, "rows"), columns);
}

void register_functions(pb::handle module) { add_functions(module, FUNCTIONS); }

void register_evaluated_result(pb::handle module) {
    // A failure leaves evaluated_result_type null and propagates the Python error.
    PyObject* type = PyType_FromSpec(&evaluated_result_spec);
    if (type == nullptr) throw pb::error_already_set();
    evaluated_result_type = reinterpret_cast<PyTypeObject*>(type);
    // reinterpret_steal gives the type's only reference to the module attribute, which keeps the
    // type alive for the global pointer.
    module.attr("EvaluatedResult") = pb::reinterpret_steal<pb::object>(type);
    disallow_instantiation(type);
}

}  // namespace sumra::py
