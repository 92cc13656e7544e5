#include "engine/script.h"

#include <algorithm>
#include <set>

#include "engine/checker.h"
#include "engine/declarations.h"
#include "engine/evaluator.h"
#include "engine/parser.h"

namespace sumra {

namespace {

// One pass over the statements; `evaluate` is false for the check-only driver.
Result<Evaluated> drive(std::string_view source, const VariableMap& variables,
                        const FunctionMap& functions, const ModuleSource* modules, bool evaluate) {
    if (source.size() > MAX_SOURCE_BYTES) return ExpressionError("The expression is too long.");

    Evaluated out;
    out.type = types::blank();
    Environment env{variables, functions};
    TypeMap types;
    for (const auto& [name, value] : variables) types.emplace(name, type_of(value));
    std::set<std::string> imported;
    std::set<std::string> used;

    TRY_ASSIGN(const std::vector<Statement> statements, parse_script(source));

    auto note_used = [&](const Node& node, const std::string* bound) {
        for (std::string& name : variables_in(node)) {
            if (out.bindings.count(name) || (bound != nullptr && *bound == name)) continue;
            used.insert(std::move(name));
        }
    };
    auto declared = [&] {
        out.type = types::blank();
        out.value = Value(Blank{});
        out.assigned.reset();
    };
    NameMap<SpecPtr>* declared_map = evaluate ? &out.functions : nullptr;

    for (const Statement& statement : statements) {
        switch (statement.kind()) {
            case StatementKind::Expression: {
                const Node& e = statement.expression();
                TRY_ASSIGN(out.type, check_types(e, types, env.functions));
                if (evaluate) {
                    TRY_ASSIGN(out.value, evaluate_node(e, env));
                }
                out.assigned.reset();
                note_used(e, nullptr);
                break;
            }
            case StatementKind::Let: {
                const Let& let = statement.as<Let>();
                TRY(reject_variable_name_collision(let.name, env.functions, let.position));
                TRY_ASSIGN(Type type, check_types(*let.value, types, env.functions));
                out.type = type;
                types.insert_or_assign(let.name, std::move(type));
                if (evaluate) {
                    TRY_ASSIGN(Value value, evaluate_node(*let.value, env));
                    env.variables.insert_or_assign(let.name, value);
                    out.bindings.insert_or_assign(let.name, value);
                    out.value = std::move(value);
                }
                note_used(*let.value, &let.name);
                out.assigned = let.name;
                break;
            }
            case StatementKind::Fn:
                TRY(register_function(statement.as<FnDef>(), types, env.functions, declared_map));
                declared();
                break;
            case StatementKind::Import: {
                const Import& import = statement.as<Import>();
                TRY(import_module(import.name, import.position, types, env.functions, declared_map,
                                  imported, modules));
                declared();
                break;
            }
            case StatementKind::Struct:
                TRY(register_struct(statement.as<StructDef>(), types, env.functions, declared_map));
                declared();
                break;
            case StatementKind::Enum:
                TRY(register_enum(statement.as<EnumDef>(), types, env.functions, declared_map));
                declared();
                break;
            case StatementKind::ImplBlock:
                TRY(register_impl(statement.as<ImplBlock>(), types, env.functions, declared_map));
                declared();
                break;
        }
    }
    out.used_variables.assign(used.begin(), used.end());
    return out;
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
