// The script drivers: a whole script parsed, then its statements checked and evaluated one by
// one (or only checked), with declarations registered as they are met.
#pragma once

#include <string_view>

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/run/modules.h"
#include "engine/run/walk.h"
#include "engine/values/type.h"

namespace sumra {

// Runs `source` against the given variables and function table (neither is changed). Any error
// ends the run and nothing of it survives.
Result<Evaluated> run_script_with(std::string_view source, const VariableMap& variables,
                                  const FunctionMap& functions,
                                  const ModuleSource* modules = nullptr);

// The same walk without evaluating anything: the type of the last statement.
Result<Type> check_script_with(std::string_view source, const VariableMap& variables,
                               const FunctionMap& functions, const ModuleSource* modules = nullptr);

}  // namespace sumra
