// The script driver: parses a whole script, then checks and evaluates its statements one by one,
// registering declarations as it meets them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/modules.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

struct Evaluated {
    Value value;                              // of the last statement; blank after a declaration
    Type type;                                // the checker's type of the last statement
    std::vector<std::string> used_variables;  // free names read from outside, sorted
    std::optional<std::string> assigned;      // bound by the last statement, when it is a `let`
    VariableMap bindings;                     // every `let` the script made (last value wins)
    NameMap<SpecPtr> functions;               // every function, type and method declared
};

// Runs `source` against the given variables and function table (neither is changed). Any error
// ends the run and nothing of it survives.
Result<Evaluated> run_script_with(std::string_view source, const VariableMap& variables,
                                  const FunctionMap& functions,
                                  const ModuleSource* modules = nullptr);

// The same walk without evaluating anything: the type of the last statement.
Result<Type> check_script_with(std::string_view source, const VariableMap& variables,
                               const FunctionMap& functions, const ModuleSource* modules = nullptr);

}  // namespace sumra
