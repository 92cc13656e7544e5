/*
 * Gathers reference material for help and completion tools. builtin_reference lists each built-in
 * function by family from the engine's function table, module_reference lists the functions of the
 * embedded modules, and describe_function gives help text, trying built-ins before module
 * functions. vocabulary collects the reserved words, cast targets, embedded modules and scalar
 * types, and casts_after lists, upper-cased, the casts possible from one type name.
 */
#include "engine/run/reference.h"

#include <algorithm>

#include "engine/operators/casts.h"
#include "engine/run/module_docs.h"
#include "engine/run/modules.h"
#include "engine/syntax/parser.h"
#include "engine/text/ascii.h"
#include "engine/values/scalar_types.h"

namespace sumra {

std::vector<FunctionReference> builtin_reference() {
    std::vector<FunctionReference> out;
    const NameMap<SpecPtr>& table = FUNCTIONS();
    for (const FunctionFamily& family : FUNCTION_FAMILIES()) {
        for (const std::string& name : family.functions) {
            // Every name a family lists must be in the function table: the found entry is
            // dereferenced without a check.
            const FunctionSpec& function = *table.find(name)->second;
            FunctionReference entry;
            entry.name = name;
            entry.family = family.name;
            // An arity text is given only to a spec without a shape; the doc fields are copied
            // only when a doc exists.
            if (!function.shape) entry.arity = arity_text(function);
            if (function.doc) {
                entry.signature = function.doc->signature;
                entry.summary = function.doc->summary;
                entry.examples = function.doc->examples;
            }
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::vector<FunctionReference> module_reference() {
    std::vector<FunctionReference> out;
    for (const ModuleFunction& function : MODULE_FUNCTIONS()) {
        // A module function takes exactly its parameters.
        FunctionSpec shape;
        shape.min_args = function.arity;
        shape.max_args = function.arity;
        FunctionReference entry;
        entry.name = function.name;
        // The module "stats" gives the family "stats_module".
        entry.family = function.module + "_module";
        entry.module = function.module;
        entry.signature = function.doc.signature;
        entry.arity = arity_text(shape);
        // An empty summary is left unassigned instead of copied.
        if (!function.doc.summary.empty()) entry.summary = function.doc.summary;
        entry.examples = function.doc.examples;
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::string> describe_function(std::string_view name) {
    // Built-ins are tried first, so a name that is both gets the built-in's help.
    std::optional<std::string> help = describe_builtin(name);
    if (!help) help = describe_module_function(name);
    return help;
}

Vocabulary vocabulary() {
    Vocabulary out;
    out.keywords.assign(RESERVED_WORDS.begin(), RESERVED_WORDS.end());
    out.cast_targets = CAST_RULES->targets();
    // The (name, source) pairs are copied in the embedded table's order.
    out.modules.assign(builtin_module_sources().begin(), builtin_module_sources().end());
    for (const ScalarType& t : SCALAR_TYPES) out.types.emplace_back(t.name, t.label);
    return out;
}

std::vector<std::string> casts_after(std::string_view type) {
    std::vector<std::string> targets = CAST_RULES->targets_from(type);
    // A column also converts to the array of its values.
    if (type.starts_with("column{")) targets.push_back("array");
    // Sorted first, then each target is upper-cased in place: a column type's added "array" is
    // shown as "ARRAY".
    std::sort(targets.begin(), targets.end());
    for (std::string& target : targets) target = ascii_upper(target);
    return targets;
}

}  // namespace sumra
