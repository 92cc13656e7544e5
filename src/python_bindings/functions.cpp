#include "python_bindings/functions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "cli_style/renderer.h"
#include "cli_style/terminal.h"
#include "engine/functions/registry.h"
#include "engine/operators/casts.h"
#include "engine/operators/formatting.h"
#include "engine/run/module_docs.h"
#include "engine/run/modules.h"
#include "engine/run/program.h"
#include "engine/run/script.h"
#include "engine/syntax/parser.h"
#include "engine/text/ascii.h"
#include "engine/values/scalar_types.h"
#include "engine/values/value.h"
#include "python_bindings/arguments.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/program.h"

namespace sumra::py {

namespace pb = pybind11;

// What evaluate_expression returns; made only by the module.
struct PyEvaluatedResult {
    pb::object value;
    pb::object variables;
    pb::object category;
};

namespace {

// The engine step the evaluating functions share: the program for the source (parsed once while
// the cache remembers it) run against the variables, over the built-ins and no module source.
// The caller holds the call open (an InterruptibleCall) until its result is converted, so the
// conversion counts against the same budgets.
Result<Evaluated> run(pb::handle source, pb::handle variables, const char* function,
                      const char* source_name, bool evaluate = true) {
    const std::string_view text = str_argument(source, function, source_name);
    const VariableMap bindings = variables_argument(variables, function);
    TRY_ASSIGN(std::shared_ptr<Program> program, program_for(text));
    return program->run(bindings, evaluate);
}

pb::dict bindings_to_py(const VariableMap& bindings) {
    pb::dict out;
    for (const auto& [name, value] : bindings) out[pb::str(name)] = value_to_py(value);
    return out;
}

PyObject* evaluate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"expression", "variables"};
        PyObject* given[2];
        if (!parse_arguments("evaluate", names, 2, 1, args, nargs, kwnames, given)) {
            return nullptr;
        }
        const InterruptibleCall call;
        Result<Evaluated> r =
            run(given[0], given[1] != nullptr ? given[1] : Py_None, "evaluate", "expression");
        if (!r) raise_as_sumra_error(r.error());
        return value_to_py(r->value).release().ptr();
    });
}

PyMethodDef evaluate_def = {
    "evaluate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&evaluate)),
    METH_FASTCALL | METH_KEYWORDS,
    "evaluate(expression, variables=None)\n--\n\n"
    "Evaluate a sumra expression (or a full `let x = 5; x + 1` script \u2014 this accepts "
    "anything evaluate_script() does, just returning the bare value instead of a bindings "
    "dict) and return its value as a native Python object. `variables` binds names for it "
    "to use."};

pb::object evaluate_script(pb::handle script, pb::handle variables) {
    const InterruptibleCall call;
    Result<Evaluated> r = run(script, variables, "evaluate_script", "script");
    if (!r) raise_as_sumra_error(r.error());
    pb::dict out;
    out["value"] = value_to_py(r->value);
    out["bindings"] = bindings_to_py(r->bindings);
    out["assigned"] = r->assigned ? pb::object(pb::str(*r->assigned)) : pb::object(pb::none());
    return out;
}

pb::object evaluate_expression(pb::handle expression, pb::handle variables) {
    const InterruptibleCall call;
    Result<Evaluated> r = run(expression, variables, "evaluate_expression", "expression");
    if (!r) raise_as_expression_error(r.error());
    pb::list used(r->used_variables.size());
    for (std::size_t i = 0; i < r->used_variables.size(); ++i) {
        used[i] = pb::str(r->used_variables[i]);
    }
    return pb::cast(
        PyEvaluatedResult{value_to_py(r->value), std::move(used), pb::str(r->type.display())});
}

pb::str check(pb::handle expression, pb::handle variables) {
    const InterruptibleCall call;
    Result<Evaluated> r = run(expression, variables, "check", "expression", false);
    if (!r) raise_as_sumra_error(r.error());
    return pb::str(r->type.display());
}

pb::str render(pb::handle expression, pb::handle variables) {
    const InterruptibleCall call;
    Result<Evaluated> r = run(expression, variables, "render", "expression");
    if (!r) raise_as_sumra_error(r.error());
    std::string text = render_result(r->value, r->type);
    raise_if_stopped();
    return pb::str(text);
}

}  // namespace

std::string render_result(const Value& value, const Type& type) {
    const bool colour = colour_wanted();
    if (value.is(ValueKind::Table)) return render_table(value.as_table(), colour);
    return render_scalar(value, type, colour);
}

namespace {

std::size_t budget_argument(pb::handle value, const char* method, const char* name,
                            std::size_t fallback) {
    if (value.is_none()) return fallback;
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        raise_type_error(std::string(method) + "() argument '" + name +
                         "' must be int or None, not " + type_name(value));
    }
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw pb::error_already_set();
    if (overflow != 0) n = overflow > 0 ? 1'000'000 : 0;  // past any screen, or below 1
    if (n < 1) {
        PyErr_SetString(
            PyExc_ValueError,
            (std::string(method) + "() argument '" + name + "' must be at least 1").c_str());
        throw pb::error_already_set();
    }
    return static_cast<std::size_t>(std::min<long long>(n, 1'000'000));
}

}  // namespace

std::string render_result_within(const Value& value, const Type& type, pb::handle rows,
                                 pb::handle width, const char* method) {
    const std::size_t columns = budget_argument(width, method, "width", 80);
    if (rows.is_none()) return render_result(value, type);
    const PreviewLimits limits{budget_argument(rows, method, "rows", 0), columns};
    return render_preview(value, type, colour_wanted(), limits);
}

pb::str describe(pb::handle name) {
    const std::string_view text = str_argument(name, "describe", "name");
    std::optional<std::string> help = describe_builtin(text);
    if (!help) help = describe_module_function(text);
    if (!help) {
        PyErr_SetObject(PyExc_KeyError, name.ptr());
        throw pb::error_already_set();
    }
    return pb::str(*help);
}

// Every built-in with its documentation, family by family.
pb::list builtin_functions() {
    pb::list out;
    const NameMap<SpecPtr>& table = FUNCTIONS();
    for (const FunctionFamily& family : FUNCTION_FAMILIES()) {
        for (const std::string& name : family.functions) {
            const FunctionSpec& function = *table.find(name)->second;
            pb::dict entry;
            entry["name"] = name;
            entry["family"] = family.name;
            entry["arity"] = function.shape ? std::string() : arity_text(function);
            pb::list examples;
            if (function.doc) {
                entry["signature"] = function.doc->signature;
                entry["summary"] = function.doc->summary;
                for (const FunctionExample& example : function.doc->examples) {
                    examples.append(pb::make_tuple(example.input, example.result));
                }
            } else {
                entry["signature"] = pb::none();
                entry["summary"] = pb::none();
            }
            entry["examples"] = examples;
            out.append(entry);
        }
    }
    return out;
}

// Every function of the embedded modules with its documentation, module by module, in the shape
// of builtin_functions() plus the module's name. The family is "<module>_module", so it never
// mixes with a family of built-ins.
pb::list module_functions() {
    pb::list out;
    for (const ModuleFunction& function : MODULE_FUNCTIONS()) {
        FunctionSpec shape;
        shape.min_args = function.arity;
        shape.max_args = function.arity;
        pb::dict entry;
        entry["name"] = function.name;
        entry["family"] = function.module + "_module";
        entry["module"] = function.module;
        entry["signature"] = function.doc.signature;
        entry["arity"] = arity_text(shape);
        entry["summary"] = function.doc.summary.empty() ? pb::object(pb::none())
                                                        : pb::object(pb::str(function.doc.summary));
        pb::list examples;
        for (const FunctionExample& example : function.doc.examples) {
            examples.append(pb::make_tuple(example.input, example.result));
        }
        entry["examples"] = examples;
        out.append(entry);
    }
    return out;
}

// The names a REPL completes and highlights, from the tables the engine itself uses.
pb::dict vocabulary() {
    pb::dict out;
    pb::list keywords;
    for (std::string_view word : RESERVED_WORDS) keywords.append(pb::str(word.data(), word.size()));
    out["keywords"] = keywords;
    pb::list targets;
    for (const std::string& target : CAST_RULES->targets()) targets.append(target);
    out["cast_targets"] = targets;
    pb::list modules;
    pb::dict module_sources;
    for (const auto& [name, source] : builtin_module_sources()) {
        modules.append(pb::str(name.data(), name.size()));
        module_sources[pb::str(name.data(), name.size())] = pb::str(source.data(), source.size());
    }
    out["modules"] = modules;
    out["module_sources"] = module_sources;
    pb::list scalar_types;
    for (const ScalarType& t : SCALAR_TYPES) {
        scalar_types.append(pb::make_tuple(pb::str(t.name.data(), t.name.size()),
                                           pb::str(t.label.data(), t.label.size())));
    }
    out["types"] = scalar_types;
    return out;
}

// The cast targets `::` accepts after a value of the type, upper case and sorted.
pb::list casts_for(pb::handle type) {
    const std::string_view text = str_argument(type, "casts_for", "type");
    std::vector<std::string> targets = CAST_RULES->targets_from(text);
    if (text.starts_with("column{")) targets.push_back("array");
    std::sort(targets.begin(), targets.end());
    pb::list out;
    for (const std::string& target : targets) out.append(pb::str(ascii_upper(target)));
    return out;
}

void register_functions(pb::module_& m) {
    const auto expression = pb::arg("expression");
    const auto script = pb::arg("script");
    const auto variables = pb::arg("variables") = pb::none();
    add_function(m, evaluate_def);
    m.def("evaluate_script", &evaluate_script, script, variables,
          "evaluate_script(script, variables=None)\n--\n\n"
          "Evaluate a full sumra script \u2014 `let name = expr` statements separated by `;`, "
          "ending in a plain expression or another `let`. `evaluate()` returns only the final "
          "value; this also returns the bindings, e.g. for `\"let x = 5; x + 1\"`. Returns "
          "`{\"value\": ..., \"bindings\": {name: value, ...}, \"assigned\": name_or_None}` "
          "\u2014 `bindings` holds every `let` this script made (not just the last), so callers "
          "can merge them into their own session state the same way the CLI's REPL does.");
    m.def("evaluate_expression", &evaluate_expression, expression, variables,
          "evaluate_expression(expression, variables=None)\n--\n\n"
          "Evaluate `expression` (a single expression or a full `let`-chain script) and return "
          "an [`EvaluatedResult`]. Raises [`ExpressionError`] \u2014 not [`SumraError`] \u2014 "
          "so a caller can read `error.position` directly instead of parsing it out of the "
          "message.");
    m.def("check", &check, expression, variables,
          "check(expression, variables=None)\n--\n\n"
          "Type-check `expression` (or a full script) against `variables` without evaluating "
          "it, returning the name of its result type (e.g. `\"currency\"`, `\"array{int}\"`). "
          "Raises `SumraError` on a type error.");
    m.def("render", &render, expression, variables,
          "render(expression, variables=None)\n--\n\n"
          "Evaluate `expression` and return the CLI-style rendered string instead of a native "
          "value. Raises `SumraError` on any error.");
    m.def("describe", &describe, pb::arg("name"),
          "describe(name)\n--\n\n"
          "The help text of a built-in function, or of a function of an embedded module (which "
          "also says which module to import): its signature, arity, a one-sentence summary "
          "and examples with their results, as the REPL's `:help NAME` shows it. Raises "
          "`KeyError` for any other name.");
    m.def("builtin_functions", &builtin_functions,
          "builtin_functions()\n--\n\n"
          "Every built-in function as a dict: `name`, `family`, `signature`, `arity`, "
          "`summary` and `examples` (pairs of input and printed result), grouped by family.");
    m.def("module_functions", &module_functions,
          "module_functions()\n--\n\n"
          "Every function of the embedded modules (math, stats, finance, calendar) as a dict "
          "like those of `builtin_functions()`, plus `module`, the name to import; `family` is "
          "`\"<module>_module\"`. In the modules' order and, within one, in declaration order.");
    m.def("casts_for", &casts_for, pb::arg("type"),
          "casts_for(type)\n--\n\n"
          "The cast targets (upper case, sorted) that `::` accepts after a value of the type "
          "named by `type`, its display text (\"currency\", \"date\", \"column{qty: int}\"). "
          "Fields of structs and columns of tables are read with their own names besides.");
    m.def("vocabulary", &vocabulary,
          "vocabulary()\n--\n\n"
          "The language's words for tools such as the REPL: `keywords`, `cast_targets` (lower "
          "case), the embedded `modules` (and their `module_sources`) and the scalar `types` as "
          "(name, label) pairs.");
}

void register_evaluated_result(pb::module_& m) {
    pb::class_<PyEvaluatedResult>(
        m, "EvaluatedResult",
        "What [`evaluate_expression`] returns: the value together with its type name "
        "(`category`, e.g. `\"currency\"`) and the variable names it actually used "
        "(`variables`) \u2014 the same triple the CLI/REPL shows under a result (`price * qty` "
        "-> `$37.50  (currency)  [uses: price, qty]`), as attributes rather than a dict so "
        "callers can write `result.value` / `result.category` / `result.variables`.")
        .def_property_readonly("value", [](const PyEvaluatedResult& r) { return r.value; })
        .def_property_readonly("variables", [](const PyEvaluatedResult& r) { return r.variables; })
        .def_property_readonly("category", [](const PyEvaluatedResult& r) { return r.category; });
}

}  // namespace sumra::py
