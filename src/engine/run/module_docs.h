// The user documentation of the functions the embedded modules declare, for the REPL's help, the
// module's describe() and the generated reference page. The module sources carry no doc comments
// of their own, so the summaries and examples live in a table here; each signature is built from
// the module's own declaration, so it always says what the module declares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/functions/registry.h"

namespace sumra {

struct ModuleFunction {
    // The module that declares it ("finance").
    std::string module;
    std::string name;
    // The number of parameters: a module function takes exactly that many arguments.
    std::uint32_t arity = 0;
    // The signature, "pmt(rate: decimal, nper: int, principal: decimal) -> decimal", built from the
    // declaration; the summary and examples from the table of docs (both empty when the table has
    // no entry for the function).
    FunctionDoc doc;
};

// Every function of the embedded modules, in the modules' table order and, within a module, in
// declaration order. Built once on first use.
const std::vector<ModuleFunction>& MODULE_FUNCTIONS();

// The (module, function) pairs the table of docs describes, so a check can find a doc that names
// no function.
std::vector<std::pair<std::string_view, std::string_view>> documented_module_functions();

// The help text of a module function, as describe_builtin gives it for a built-in, with a line
// naming the module to import. Null for a name that no embedded module declares.
std::optional<std::string> describe_module_function(std::string_view name);

}  // namespace sumra
