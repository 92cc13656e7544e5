// What tools read about the language (the REPL's help and completion, the generated function
// reference), gathered from the tables the engine itself works from: the documented functions,
// the help text of one, the words of the language and the casts a type accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/functions/registry.h"

namespace sumra {

// One documented function.
struct FunctionReference {
    std::string name;
    // The built-in's family ("text"), or "<module>_module" for a module function, so that the two
    // never mix.
    std::string family;
    // The module to import ("finance"); empty for a built-in.
    std::string module;
    // "round(value: number, places: int = 0)"; none for a built-in without docs.
    std::optional<std::string> signature;
    // "exactly 1 argument", "between 1 and 2 arguments"; empty for a type's variants
    // (DuplicateKeys), which are no call.
    std::string arity;
    // One sentence; none for a built-in without docs and for a module function the table of
    // docs does not describe.
    std::optional<std::string> summary;
    std::vector<FunctionExample> examples;
};

// Every built-in, family by family, by name within one.
std::vector<FunctionReference> builtin_reference();

// Every function of the embedded modules, in the modules' order and, within one, in declaration
// order.
std::vector<FunctionReference> module_reference();

// The help text of a built-in or, for another name, of a module function (saying which module to
// import); none for a name that is neither.
std::optional<std::string> describe_function(std::string_view name);

// The words of the language, for completion and highlighting.
struct Vocabulary {
    std::vector<std::string_view> keywords;
    // Every target of `::`, lower case, sorted.
    std::vector<std::string> cast_targets;
    // The embedded modules as (name, source), in the modules' order.
    std::vector<std::pair<std::string_view, std::string_view>> modules;
    // The scalar types as (name, label): ("int", "a whole number").
    std::vector<std::pair<std::string_view, std::string_view>> types;
};
Vocabulary vocabulary();

// The cast targets `::` accepts after a value of the type whose display text is `type`
// ("currency", "date", "column{qty: int}"), upper case and sorted. Fields of structs and
// columns of tables, read with their own names, are not among them.
std::vector<std::string> casts_after(std::string_view type);

}  // namespace sumra
