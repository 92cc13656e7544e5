/*
 * Both script drivers take one path: a walk is built over the caller's variables and functions,
 * the whole source is parsed, then the walk checks each statement and, when asked, evaluates it.
 * Checking alone takes that same path and keeps only the last statement's type.
 */
#include "engine/run/script.h"

#include "engine/syntax/parser.h"

namespace sumra {

namespace {

Result<Evaluated> drive(std::string_view source, const VariableMap& variables,
                        const FunctionMap& functions, const ModuleSource* modules, bool evaluate) {
    StatementWalk walk(variables, functions, modules, evaluate);
    TRY_ASSIGN(ParsedScript script, parse_program(source));
    TRY(walk.run(script));
    return std::move(walk.result());
}

}  // namespace

Result<Evaluated> run_script_with(std::string_view source, const VariableMap& variables,
                                  const FunctionMap& functions, const ModuleSource* modules) {
    return drive(source, variables, functions, modules, true);
}

Result<Type> check_script_with(std::string_view source, const VariableMap& variables,
                               const FunctionMap& functions, const ModuleSource* modules) {
    // With evaluation off, declarations still register and parse or type errors surface exactly as
    // in a run.
    TRY_ASSIGN(Evaluated out, drive(source, variables, functions, modules, false));
    return std::move(out.type);
}

}  // namespace sumra
