/*
 * Drives a whole script through one statement walk, either running it or only checking it. The
 * driver turns away source over the size limit, opens a call scope, parses, and walks. A budget
 * failure or interrupt recorded on that scope replaces whatever status the walk returned. The
 * check-only entry keeps just the last statement's type.
 */
#include "engine/script.h"

#include "engine/limits.h"
#include "engine/parser.h"

namespace sumra {

namespace {

Result<Evaluated> drive(std::string_view source, const VariableMap& variables,
                        const FunctionMap& functions, const ModuleSource* modules, bool evaluate) {
    if (source.size() > MAX_SOURCE_BYTES) return ExpressionError("The expression is too long.");
    // Opened before parsing and still open when its failure is read below, so the whole walk
    // counts against one call's budgets.
    const CallScope call;
    StatementWalk walk(variables, functions, modules, evaluate);
    TRY_ASSIGN(const std::vector<Statement> statements, parse_script(source));
    Status ran = walk.run(statements);
    // A budget failure or an interrupt wins over whatever the walk made of it.
    if (auto failure = CallScope::failure()) return std::move(*failure);
    TRY(std::move(ran));
    return std::move(walk.result());
}

}  // namespace

Result<Evaluated> run_script_with(std::string_view source, const VariableMap& variables,
                                  const FunctionMap& functions, const ModuleSource* modules) {
    return drive(source, variables, functions, modules, true);
}

Result<Type> check_script_with(std::string_view source, const VariableMap& variables,
                               const FunctionMap& functions, const ModuleSource* modules) {
    TRY_ASSIGN(Evaluated out, drive(source, variables, functions, modules, false));
    return std::move(out.type);
}

}  // namespace sumra
