#include "engine/session.h"

#include <cctype>
#include <set>
#include <utility>

#include "engine/checker.h"
#include "engine/declarations.h"
#include "engine/parser.h"

namespace sumra {

namespace {

std::string upper_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Walks the script's statements against copies of the session's tables, recording each `let` as
// it goes, so the rule also holds between two `let`s of one script. Returns the mutability map
// the session would have after the script.
Result<NameMap<bool>> Calculator::mutability_after(std::string_view source) const {
    FunctionMap functions = functions_;
    NameMap<bool> mutability = mutability_;
    TypeMap types;
    for (const auto& [name, value] : variables_) types.emplace(name, type_of(value));
    std::set<std::string> imported;

    TRY_ASSIGN(const std::vector<Statement> statements, parse_script(source));
    for (const Statement& statement : statements) {
        switch (statement.kind()) {
            case StatementKind::Let: {
                const Let& let = statement.as<Let>();
                TRY(reject_variable_name_collision(let.name, functions, let.position));
                TRY_ASSIGN(Type type, check_types(*let.value, types, functions));
                const auto flag = mutability.find(let.name);
                if (flag != mutability.end() && !flag->second) {
                    return ExpressionError(
                        "\"" + let.name +
                            "\" is immutable (declared with plain 'let') and can't be "
                            "reassigned. Declare it 'let mut " +
                            let.name + " = …' the first time to allow that.",
                        let.position);
                }
                if (flag != mutability.end()) {
                    const auto old = types.find(let.name);
                    if (old != types.end() && old->second != type &&
                        let.value->kind() != NodeKind::Cast) {
                        return ExpressionError("\"" + let.name + "\" is " + old->second.display() +
                                                   "; changing it to " + type.display() +
                                                   " needs an explicit cast, e.g. 'let " +
                                                   let.name + " = " + let.name +
                                                   "::" + upper_ascii(type.name()) + "'.",
                                               let.position);
                    }
                }
                if (let.is_mutable) {
                    mutability.insert_or_assign(let.name, true);
                } else {
                    mutability.emplace(let.name, false);  // keeps an existing entry
                }
                types.insert_or_assign(let.name, std::move(type));
                break;
            }
            case StatementKind::Fn:
                TRY(register_function(statement.as<FnDef>(), types, functions, nullptr));
                break;
            case StatementKind::Import: {
                const Import& import = statement.as<Import>();
                TRY(import_module(import.name, import.position, types, functions, nullptr, imported,
                                  module_source()));
                break;
            }
            case StatementKind::Struct:
                TRY(register_struct(statement.as<StructDef>(), types, functions, nullptr));
                break;
            case StatementKind::Enum:
                TRY(register_enum(statement.as<EnumDef>(), types, functions, nullptr));
                break;
            case StatementKind::ImplBlock:
                TRY(register_impl(statement.as<ImplBlock>(), types, functions, nullptr));
                break;
            case StatementKind::Expression: break;  // the driver checks these
        }
    }
    return mutability;
}

Status Calculator::check_mutability(std::string_view source) const {
    TRY(mutability_after(source));
    return {};
}

Result<SessionUpdate> Calculator::prepare(std::string_view source) const {
    TRY_ASSIGN(NameMap<bool> mutability, mutability_after(source));
    TRY_ASSIGN(Evaluated evaluated,
               run_script_with(source, variables_, functions_, module_source()));
    return SessionUpdate{std::move(evaluated), std::move(mutability)};
}

void Calculator::apply(const SessionUpdate& update) {
    const Evaluated& out = update.evaluated;
    for (const auto& [name, value] : out.bindings) variables_.insert_or_assign(name, value);
    for (const auto& [name, spec] : out.functions) functions_.set(name, spec);
    mutability_ = update.mutability;
    if (out.assigned || out.type.name() == "blank") {
        variables_.erase("_");
    } else {
        variables_.insert_or_assign("_", out.value);
    }
}

Result<Evaluated> Calculator::eval(std::string_view source) {
    TRY_ASSIGN(SessionUpdate update, prepare(source));
    apply(update);
    return std::move(update.evaluated);
}

Result<Type> Calculator::check(std::string_view source) const {
    TRY(check_mutability(source));
    return check_script_with(source, variables_, functions_, module_source());
}

const Value* Calculator::get(std::string_view name) const {
    const auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : &it->second;
}

void Calculator::set(std::string name, Value value) {
    variables_.insert_or_assign(std::move(name), std::move(value));
}

void Calculator::reset() {
    variables_.clear();
    mutability_.clear();
}

}  // namespace sumra
