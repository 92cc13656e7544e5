/*
 * Type-checks a script's statements in order and, when asked, evaluates them, binding `let` values
 * and registering declarations. StatementWalk keeps its own environment and a type table built
 * from the values it was given. `prepare`, when called, checks every statement against copies of
 * those tables and caches a type or the built specs per statement index. `run` then reuses a
 * cached entry where one exists and checks afresh otherwise. `declare` sends each declaration kind
 * to its register function. `import` parses a module's text and declares its statements, with the
 * shared `imported` set stopping repeats.
 */
#include "engine/walk.h"

#include "engine/ascii.h"
#include "engine/checker.h"
#include "engine/declarations.h"
#include "engine/evaluator.h"
#include "engine/limits.h"
#include "engine/parser.h"

namespace sumra {

namespace {

// The session's rule for one `let` whose value has type `type`.
Status check_rebinding(const Let& let, const Type& type, const NameMap<bool>& mutability,
                       const TypeMap& types) {
    // A name with no entry has never been bound in the session, so its first `let` always passes.
    const auto flag = mutability.find(let.name);
    if (flag == mutability.end()) return {};
    // An entry of false means the name was bound with plain `let`, so any second binding is
    // refused.
    if (!flag->second) {
        return ExpressionError("\"" + let.name +
                                   "\" is immutable (declared with plain 'let') and can't be "
                                   "reassigned. Declare it 'let mut " +
                                   let.name + " = …' the first time to allow that.",
                               let.position);
    }
    const auto old = types.find(let.name);
    // A `let mut` name may be rebound freely with the same type. A different type passes only when
    // the value's top node is a cast: with x an int, `let x = 1.5` fails here, while a cast of the
    // new value to the old type passes.
    if (old != types.end() && old->second != type && let.value->kind() != NodeKind::Cast) {
        return ExpressionError("\"" + let.name + "\" is " + old->second.display() +
                                   "; changing it to " + type.display() +
                                   " needs an explicit cast, e.g. 'let " + let.name + " = " +
                                   let.name + "::" + ascii_upper(type.name()) + "'.",
                               let.position);
    }
    return {};
}

// The module's declarations, registered as an import of the script would.
Status declare_module(std::string_view text, const TypeMap& variables, FunctionMap& functions,
                      NameMap<SpecPtr>& declared, std::set<std::string>& imported,
                      const ModuleSource* modules) {
    // The whole module is parsed first, so a syntax error returns before anything is registered.
    TRY_ASSIGN(const std::vector<Statement> statements, parse_script(text));
    for (const Statement& statement : statements) {
        switch (statement.kind()) {
            case StatementKind::Expression:
                return ExpressionError(
                    "A module may only declare functions, types and imports, not a bare "
                    "expression.");
            case StatementKind::Let:
                return ExpressionError(
                    "A module may only declare functions, types and imports, not a `let`.",
                    statement.position());
            // Declarations are registered as they pass, so a later error leaves the earlier ones
            // in `functions`. A nested import recurses through `import` with the same `imported`
            // set.
            default: TRY(declare(statement, variables, functions, declared, imported, modules));
        }
    }
    return {};
}

Status import(const Import& import, const TypeMap& variables, FunctionMap& functions,
              NameMap<SpecPtr>& declared, std::set<std::string>& imported,
              const ModuleSource* modules) {
    // The name is inserted before the module is read. A cycle or a second import of the same
    // module returns success at once.
    if (!imported.insert(import.name).second) return {};
    TRY_ASSIGN(const std::string text, module_text(import.name, import.position, modules));
    Status status = declare_module(text, variables, functions, declared, imported, modules);
    if (status.ok()) return status;
    // A failure inside the module is reported with the module's name and text, at the position of
    // the `import` statement.
    return module_error(import.name, text, status.error(), import.position);
}

}  // namespace

Status declare(const Statement& statement, const TypeMap& variables, FunctionMap& functions,
               NameMap<SpecPtr>& declared, std::set<std::string>& imported,
               const ModuleSource* modules) {
    switch (statement.kind()) {
        case StatementKind::Fn:
            return register_function(statement.as<FnDef>(), variables, functions, &declared);
        case StatementKind::Struct:
            return register_struct(statement.as<StructDef>(), variables, functions, &declared);
        case StatementKind::Enum:
            return register_enum(statement.as<EnumDef>(), variables, functions, &declared);
        case StatementKind::ImplBlock:
            return register_impl(statement.as<ImplBlock>(), variables, functions, &declared);
        case StatementKind::Import:
            return import(statement.as<Import>(), variables, functions, declared, imported,
                          modules);
        // Neither kind is a declaration, so both drop out of the switch to the error below.
        case StatementKind::Expression:
        case StatementKind::Let: break;
    }
    return ExpressionError("Only a declaration can be declared.", statement.position());
}

StatementWalk::StatementWalk(const VariableMap& variables, const FunctionMap& functions,
                             const ModuleSource* modules, bool evaluate)
    : env_{variables, functions}, modules_(modules), evaluate_(evaluate) {
    // The checker needs a type for every name the evaluator can read, so the type table starts
    // from the given values.
    for (const auto& [name, value] : variables) types_.emplace(name, type_of(value));
    // With no statements at all, the result reports the blank type.
    out_.type = types::blank();
}

Status StatementWalk::prepare(const std::vector<Statement>& statements, NameMap<bool>& mutability) {
    // Copies let `prepare` see the effect of earlier statements in the list without touching the
    // walk's own tables. `run` applies the cached results later.
    FunctionMap functions = env_.functions;
    TypeMap types = types_;
    std::set<std::string> imported = imported_;
    // Slots are matched to statements by index, so `run` relies on receiving the same vector.
    prepared_.assign(statements.size(), Prepared{});
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Statement& statement = statements[i];
        Prepared& prepared = prepared_[i];
        switch (statement.kind()) {
            case StatementKind::Expression: break;  // checked when it runs
            case StatementKind::Let: {
                const Let& let = statement.as<Let>();
                // The copy of `functions` already holds what earlier statements in this list
                // declared.
                TRY(reject_variable_name_collision(let.name, functions, let.position));
                TRY_ASSIGN(Type type, check_types(*let.value, types, functions));
                // The rule is checked against the types of the `let`s before it in this list as
                // well as the session's.
                TRY(check_rebinding(let, type, mutability, types));
                if (let.is_mutable) {
                    mutability.insert_or_assign(let.name, true);
                } else {
                    // `let mut x = 1` followed by `let x = 2` keeps x marked mutable. `mutability`
                    // is updated by reference, so entries made before a later error stay.
                    mutability.emplace(let.name, false);  // keeps an existing entry
                }
                types.insert_or_assign(let.name, type);
                prepared.type = std::move(type);
                break;
            }
            default:
                // The type table is passed as the names a declaration may not reuse. The built
                // specs land in the slot for `run` to register.
                TRY(declare(statement, types, functions, prepared.declared, imported, modules_));
                prepared.declaration = true;
        }
    }
    return {};
}

Status StatementWalk::run(const std::vector<Statement>& statements) {
    // The scope must exist before any statement runs, so that what is charged during the walk is
    // attributed to this call.
    const CallScope call;
    Status ran = run_statements(statements);
    // A failure recorded by the scope replaces `ran`, even when `ran` is itself an error.
    if (auto failure = CallScope::failure()) return std::move(*failure);
    return ran;
}

Status StatementWalk::run_statements(const std::vector<Statement>& statements) {
    // Records names the script reads that none of its `let`s has bound. When not evaluating,
    // `bindings` stays empty, so names bound by earlier `let`s are recorded too. The `let`'s own
    // name is skipped, so the x in `let x = x + 1` is not recorded.
    auto note_used = [&](const Node& node, const std::string* bound) {
        for (std::string& name : variables_in(node)) {
            if (out_.bindings.count(name) || (bound != nullptr && *bound == name)) continue;
            used_.insert(std::move(name));
        }
    };
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Statement& statement = statements[i];
        // Without `prepare`, or with a different list length, there is no slot, and every
        // statement is checked here.
        Prepared* prepared = i < prepared_.size() ? &prepared_[i] : nullptr;
        switch (statement.kind()) {
            case StatementKind::Expression: {
                const Node& e = statement.expression();
                // Expressions are never cached, so they are type-checked here even after
                // `prepare`.
                TRY_ASSIGN(out_.type, check_types(e, types_, env_.functions));
                if (evaluate_) {
                    TRY_ASSIGN(out_.value, evaluate_node(e, env_));
                }
                // Only a `let` reports an assigned name.
                out_.assigned.reset();
                note_used(e, nullptr);
                break;
            }
            case StatementKind::Let: {
                const Let& let = statement.as<Let>();
                Type type;
                // The unprepared path checks for collisions and types but does not apply the
                // rebinding rule.
                if (prepared != nullptr && prepared->type) {
                    type = *prepared->type;
                } else {
                    TRY(reject_variable_name_collision(let.name, env_.functions, let.position));
                    TRY_ASSIGN(type, check_types(*let.value, types_, env_.functions));
                }
                out_.type = type;
                // The type table is updated even in check-only mode so that later statements check
                // against it.
                types_.insert_or_assign(let.name, std::move(type));
                if (evaluate_) {
                    TRY_ASSIGN(Value value, evaluate_node(*let.value, env_));
                    // The environment feeds later evaluation; `bindings` is what the caller sees,
                    // with the last value winning.
                    env_.variables.insert_or_assign(let.name, value);
                    out_.bindings.insert_or_assign(let.name, value);
                    out_.value = std::move(value);
                }
                note_used(*let.value, &let.name);
                out_.assigned = let.name;
                break;
            }
            default: {
                // The specs were built against the same tables, so they are set directly rather
                // than registered again.
                if (prepared != nullptr && prepared->declaration) {
                    // Built by `prepare` against the same tables: registered as they are.
                    for (const auto& [name, spec] : prepared->declared) {
                        env_.functions.set(name, spec);
                        out_.functions.insert_or_assign(name, spec);
                    }
                    if (statement.kind() == StatementKind::Import) {
                        // Recording the name makes a later `run` treat the same import as already
                        // done.
                        imported_.insert(statement.as<Import>().name);
                    }
                } else {
                    NameMap<SpecPtr> declared;
                    // Here `declare` writes into the environment's table itself; `declared` only
                    // feeds the report.
                    TRY(declare(statement, types_, env_.functions, declared, imported_, modules_));
                    for (auto& [name, spec] : declared) {
                        out_.functions.insert_or_assign(name, std::move(spec));
                    }
                }
                // A declaration reports a blank type and a blank value, and no assigned name.
                out_.type = types::blank();
                out_.value = Value(Blank{});
                out_.assigned.reset();
            }
        }
    }
    // `used_` is a set that lives across runs, so the list is sorted, unique and cumulative. An
    // error returns earlier and leaves the previous list in place.
    out_.used_variables.assign(used_.begin(), used_.end());
    return {};
}

}  // namespace sumra
