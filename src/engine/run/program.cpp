#include "engine/run/program.h"

#include <utility>

#include "engine/limits.h"
#include "engine/run/evaluator.h"

namespace sumra {

Result<std::shared_ptr<Program>> Program::compile(std::string_view source) {
    TRY_ASSIGN(ParsedScript script, parse_program(source));
    std::shared_ptr<Program> program(new Program(std::string(source)));
    program->script_ = std::move(script);
    return program;
}

bool Program::matches(const Checked& checked, const VariableMap& variables,
                      const ModuleSource* modules) const {
    if (checked.modules != modules || checked.types.size() != variables.size()) return false;
    for (const auto& [name, value] : variables) {
        const auto it = checked.types.find(name);
        if (it == checked.types.end() || it->second != type_of(value)) return false;
    }
    return true;
}

Result<Evaluated> Program::run(const VariableMap& variables, bool evaluate,
                               const ModuleSource* modules) {
    if (running_) {
        TRY_ASSIGN(std::shared_ptr<Program> fresh, compile(source_));
        return fresh->run(variables, evaluate, modules);
    }
    running_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{running_};

    if (checked_ && matches(*checked_, variables, modules)) {
        const std::vector<Statement>& statements = script_.statements;
        if (evaluate && statements.size() == 1 &&
            statements[0].kind() == StatementKind::Expression) {
            // A lone expression: what the walk would do for it, without the walk's tables.
            const CallScope call;
            Evaluated out;
            TRY_ASSIGN(out.value, CallScope::settle(evaluate_node(
                                      statements[0].expression(),
                                      Environment{Variables(variables), FunctionMap()})));
            out.type = *checked_->statements[0].type;
            out.used_variables = script_.used_variables;
            return out;
        }
        // The types are only read by checks, and none runs.
        static const TypeMap unread;
        StatementWalk walk(variables, unread, FunctionMap(), modules, evaluate);
        TRY(walk.run(script_, &checked_->statements));
        return std::move(walk.result());
    }
    // The check about to run re-resolves the tree for these types; until it has finished, no
    // earlier record describes the tree.
    checked_.reset();
    Checked record;
    for (const auto& [name, value] : variables) record.types.emplace(name, type_of(value));
    record.modules = modules;
    StatementWalk walk(variables, record.types, FunctionMap(), modules, evaluate);
    TRY(walk.run(script_));
    record.statements = std::move(walk.checked());
    checked_ = std::move(record);
    return std::move(walk.result());
}

}  // namespace sumra
