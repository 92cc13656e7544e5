/*
 * Parses scripts and walks their statements for the drivers and the session. parse_program parses
 * a source and, in one pass, finds the names its expressions and `let` values read before any of
 * its own `let`s binds them. StatementWalk either checks and binds a script's own tree as it goes,
 * keeping a record per statement, or runs a tree against records made earlier, taking types and
 * declared entries from them instead of checking again. prepare checks every `let` and declaration
 * ahead of a run against copies of the walk's tables, applying the session's `let` rule; run then
 * reuses those records. declare and import register declarations, parsing each module's text at
 * most once per walk.
 */
#include "engine/run/walk.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "engine/check/checker.h"
#include "engine/limits.h"
#include "engine/run/declarations.h"
#include "engine/run/evaluator.h"
#include "engine/syntax/parser.h"
#include "engine/text/ascii.h"
#include "engine/text/bytes.h"

namespace sumra {

namespace {

// A set of names viewed in a tree, for the one pass over a script that finds its free names:
// open addressing in one flat table, so adding a name allocates nothing but the occasional
// doubling of the table.
class ViewSet {
public:
    // True when the name was not in the set.
    bool insert(std::string_view name) {
        // Keeps the table at most half full, so a probe always meets a free slot: an empty table
        // grows to 16 on the first name, and one of 16 slots grows to 32 when the ninth name
        // arrives (9 * 2 > 16).
        if ((count_ + 1) * 2 > slots_.size()) grow();
        // slot_of gives either the slot already holding the name or the free slot where it
        // belongs, so a used slot means a duplicate.
        Slot& slot = slots_[slot_of(slots_, name)];
        if (slot.used) return false;
        // Only the view is stored: the text it points into must outlive the set.
        slot = Slot{name, true};
        ++count_;
        return true;
    }
    // Room for `n` names without growing.
    void reserve(std::size_t n) {
        // The size stays a power of two, as slot_of's mask needs, and is at least 16 and at least
        // twice `n`: n = 20 gives 16, 32, then 64.
        std::size_t size = 16;
        while (size < n * 2) size *= 2;
        // Never shrinks a table that is already larger.
        if (size > slots_.size()) grow_to(size);
    }
    bool contains(std::string_view name) const {
        // An empty table has no mask to probe with, so it holds nothing.
        return !slots_.empty() && slots_[slot_of(slots_, name)].used;
    }

private:
    struct Slot {
        std::string_view name;
        bool used = false;
    };

    // Where the name is, or the free slot where it would go. Names are hashed as the engine's
    // name tables hash them.
    static std::size_t slot_of(const std::vector<Slot>& slots, std::string_view name) {
        const std::size_t mask = slots.size() - 1;
        // Linear probing, wrapping at the end; the loop ends because the load rule leaves a free
        // slot.
        for (std::size_t i = hash_bytes(name) & mask;; i = (i + 1) & mask) {
            if (!slots[i].used || slots[i].name == name) return i;
        }
    }
    void grow() { grow_to(std::max<std::size_t>(16, slots_.size() * 2)); }
    void grow_to(std::size_t size) {
        // The old slots are swapped out and every used one is placed again in the larger table,
        // since its probe position depends on the size; the count stays as it was.
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.used) slots_[slot_of(slots_, slot.name)] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The session's rule for one `let` whose value has type `type`.
Status check_rebinding(const Let& let, const Type& type, const NameScope<bool>& mutability,
                       const TypeScope& types) {
    // A name with no flag in the session or in this script so far is bound for the first time, and
    // no rule applies.
    const bool* flag = mutability.find(let.name);
    if (flag == nullptr) return {};
    // A plain `let` name is refused even when the new value has the same type.
    if (!*flag) {
        return ExpressionError("\"" + let.name +
                                   "\" is immutable (declared with plain 'let') and can't be "
                                   "reassigned. Declare it 'let mut " +
                                   let.name + " = …' the first time to allow that.",
                               let.position);
    }
    const Type* old = types.find(let.name);
    // For a `let mut` name, a new type is allowed only when the value expression is itself a cast;
    // a name with no known type passes.
    if (old != nullptr && *old != type && let.value->kind() != NodeKind::Cast) {
        return ExpressionError("\"" + let.name + "\" is " + old->display() + "; changing it to " +
                                   type.display() + " needs an explicit cast, e.g. 'let " +
                                   let.name + " = " + let.name + "::" + ascii_upper(type.name()) +
                                   "'.",
                               let.position);
    }
    return {};
}

// The module's declarations, registered as an import of the script would.
Status declare_module(std::string_view text, const TypeScope& variables, FunctionMap& functions,
                      NameMap<SpecPtr>& declared, std::set<std::string>& imported,
                      const ModuleSource* modules) {
    // Any bare expression or `let` ends the module's registration with an error, even after
    // declarations before it were registered.
    TRY_ASSIGN(const std::vector<Statement> statements, parse_script(text));
    // One shared copy of the module's text, passed to every declaration in it.
    const SourceText source = std::make_shared<const std::string>(text);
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
            default:
                // A nested import comes back through declare with the same imported set.
                TRY(declare(statement, variables, functions, declared, imported, modules, source));
        }
    }
    return {};
}

Status import(const Import& import, const TypeScope& variables, FunctionMap& functions,
              NameMap<SpecPtr>& declared, std::set<std::string>& imported,
              const ModuleSource* modules) {
    // The name is inserted before the module's declarations run, so a module already imported, or
    // still being imported through a cycle, is skipped.
    if (!imported.insert(import.name).second) return {};
    TRY_ASSIGN(const std::string text, module_text(import.name, import.position, modules));
    Status status = declare_module(text, variables, functions, declared, imported, modules);
    if (status.ok()) return status;
    // A failure is passed to module_error with the module's name, its text and the position of the
    // import.
    return module_error(import.name, text, status.error(), import.position);
}

}  // namespace

// Registers one declaration statement into `functions`, and its entries into `declared`, checked
// against the variable types given.
Status declare(const Statement& statement, const TypeScope& variables, FunctionMap& functions,
               NameMap<SpecPtr>& declared, std::set<std::string>& imported,
               const ModuleSource* modules, const SourceText& source) {
    switch (statement.kind()) {
        case StatementKind::Fn:
            return register_function(statement.as<FnDef>(), variables, functions, &declared,
                                     source);
        case StatementKind::Struct:
            return register_struct(statement.as<StructDef>(), variables, functions, &declared);
        case StatementKind::Enum:
            return register_enum(statement.as<EnumDef>(), variables, functions, &declared);
        case StatementKind::ImplBlock:
            return register_impl(statement.as<ImplBlock>(), variables, functions, &declared,
                                 source);
        case StatementKind::Import:
            return import(statement.as<Import>(), variables, functions, declared, imported,
                          modules);
        case StatementKind::Expression:
        case StatementKind::Let: break;
    }
    // Reached only for an expression or a `let`.
    return ExpressionError("Only a declaration can be declared.", statement.position());
}

Result<ParsedScript> parse_program(std::string_view source) {
    // Too long a source is refused before any parsing.
    if (source.size() > MAX_SOURCE_BYTES) return ExpressionError("The expression is too long.");
    ParsedScript script;
    TRY_ASSIGN(script.statements, parse_script(source));
    // Views into the tree, which outlives this walk over it.
    ViewSet bound;
    // Most statements of a long script are `let`s, each binding a name; a short one may bind
    // none, and then allocates nothing.
    if (script.statements.size() > 8) bound.reserve(script.statements.size());
    // An ordered set, so the used names come out sorted and without duplicates.
    std::set<std::string_view> used;
    // Keeps free_variables free of duplicates while leaving them in the order they were first
    // read.
    ViewSet seen;
    std::vector<std::string_view> names;
    // A name is outside when no earlier `let` of the script bound it. It is free when read
    // outside; it is also used unless it is the name the `let` binds. Alone, `let x = x + 1` makes
    // x free but leaves the used list null.
    auto note = [&](const Node& node, const std::string* binds) {
        names.clear();
        variable_names(node, names);
        for (const std::string_view name : names) {
            const bool outside = !bound.contains(name);
            if (outside && seen.insert(name)) script.free_variables.emplace_back(name);
            if (outside && (binds == nullptr || *binds != name)) used.insert(name);
        }
    };
    for (const Statement& statement : script.statements) {
        if (statement.kind() == StatementKind::Expression) {
            note(statement.expression(), nullptr);
        } else if (statement.kind() == StatementKind::Let) {
            const Let& let = statement.as<Let>();
            note(*let.value, &let.name);
            // Bound only after its value is noted, so the value reads the name as it stood before
            // the `let`.
            bound.insert(let.name);
        }
    }
    // Left null when nothing is used.
    if (!used.empty()) {
        script.used_variables =
            std::make_shared<const std::vector<std::string>>(used.begin(), used.end());
    }
    const bool declares_bodies = std::any_of(
        script.statements.begin(), script.statements.end(), [](const Statement& statement) {
            return statement.kind() == StatementKind::Fn ||
                   statement.kind() == StatementKind::ImplBlock;
        });
    // Only `fn` and `impl` statements carry bodies, and so keep the text; otherwise the source
    // stays null, and finish then leaves errors as they are.
    if (declares_bodies) script.source = std::make_shared<const std::string>(source);
    return script;
}

ParsedScript ParsedScript::clone() const {
    ParsedScript copy;
    copy.statements.reserve(statements.size());
    // Each statement is cloned, so the copy can be bound again without touching the tree it came
    // from.
    for (const Statement& statement : statements) copy.statements.push_back(statement.clone());
    copy.used_variables = used_variables;
    copy.free_variables = free_variables;
    copy.source = source;
    return copy;
}

// Records the flag a `let` gives its name: `let mut` marks it mutable unless it already is, and a
// plain `let` marks it immutable only when it has no flag yet, so a mutable name stays mutable.
void note_mutability(const Let& let, NameScope<bool>& mutability) {
    const bool* flag = mutability.find(let.name);
    if (let.is_mutable) {
        // A name already mutable needs no entry of this script's own.
        if (flag == nullptr || !*flag) mutability.set(let.name, true);
    } else if (flag == nullptr) {
        mutability.set(let.name, false);
    }
}

void note_mutability(const std::vector<Statement>& statements, NameScope<bool>& mutability) {
    for (const Statement& statement : statements) {
        // Only `let`s carry flags; other statements are passed over.
        if (statement.kind() == StatementKind::Let)
            note_mutability(statement.as<Let>(), mutability);
    }
}

// Derives each variable's type from its value. The result starts blank, so a script with no
// statements yields blank.
StatementWalk::StatementWalk(const VariableMap& variables, const FunctionMap& functions,
                             const ModuleSource* modules, bool evaluate)
    : env_{Variables(variables), functions}, modules_(modules), evaluate_(evaluate) {
    TypeMap types;
    for (const auto& [name, value] : variables) types.emplace(name, type_of(value));
    types_ = TypeScope::owning(std::move(types));
    out_.type = types::blank();
}

StatementWalk::StatementWalk(const VariableMap& variables, const TypeMap& types,
                             const FunctionMap& functions, const ModuleSource* modules,
                             bool evaluate)
    : env_{Variables(variables), functions}, types_(types), modules_(modules), evaluate_(evaluate) {
    out_.type = types::blank();
}

// Copies the function table and the imported set and opens a child type scope, so the walk's own
// tables stay as they were; records go in checked_ for run to reuse.
Status StatementWalk::prepare(ParsedScript& script, NameScope<bool>& mutability) {
    std::vector<Statement>& statements = script.statements;
    FunctionMap functions = env_.functions;
    TypeScope types(&types_);
    std::set<std::string> imported = imported_;
    // Replaces the records of any earlier prepare.
    checked_.assign(statements.size(), CheckedStatement{});
    for (std::size_t i = 0; i < statements.size(); ++i) {
        Statement& statement = statements[i];
        CheckedStatement& record = checked_[i];
        switch (statement.kind()) {
            case StatementKind::Expression: break;  // checked when it runs
            case StatementKind::Let: {
                Let& let = statement.as<Let>();
                TRY(reject_variable_name_collision(let.name, functions, let.position));
                TRY_ASSIGN(Type type, check_types(*let.value, types, functions));
                // The rule is checked before the `let`'s own flag and type are noted, so it judges
                // the name as it stood before this statement.
                TRY(check_rebinding(let, type, mutability, types));
                note_mutability(let, mutability);
                types.set(let.name, type);
                record.type = std::move(type);
                break;
            }
            default:
                // Registered into the copied table, so later `let`s are checked against it; the
                // entries stay in the record for run to register without declaring them again.
                TRY(declare(statement, types, functions, record.declared, imported, modules_,
                            script.source));
                record.declaration = true;
        }
    }
    return {};
}

Status StatementWalk::run(ParsedScript& script) {
    const CallScope call;
    // Binds the script's own tree while checking it, keeping its records in checked_.
    return finish(script, CallScope::settle(run_statements(script, &script, nullptr)));
}

Status StatementWalk::run(const ParsedScript& script, const CheckedScript& checked) {
    const CallScope call;
    // The tree is only read, and types and declarations are taken from the records given.
    return finish(script, CallScope::settle(run_statements(script, nullptr, &checked)));
}

// True only for a script of exactly one expression or `let`.
bool is_lone_value_statement(const ParsedScript& script) {
    if (script.statements.size() != 1) return false;
    const StatementKind kind = script.statements[0].kind();
    return kind == StatementKind::Expression || kind == StatementKind::Let;
}

// Works against the environment and result the caller gives, not the walk's. checked[0].type must
// have been recorded by an earlier run.
Status StatementWalk::run_lone(const ParsedScript& script, const CheckedScript& checked,
                               const Environment& env, bool evaluate, Evaluated& out) {
    const CallScope call;
    Status status = CallScope::settle(
        value_statement(script.statements[0], *checked[0].type, env, evaluate, out));
    // The used names are set only when the statement succeeded.
    if (status) out.used_variables = script.used_variables;
    return finish(script, std::move(status));
}

Status StatementWalk::value_statement(const Statement& statement, const Type& type,
                                      const Environment& env, bool evaluate, Evaluated& out) {
    out.type = type;
    if (statement.kind() == StatementKind::Expression) {
        if (evaluate) {
            TRY_ASSIGN(out.value, evaluate_node(statement.expression(), env));
        }
        // A bare expression binds nothing; without evaluation, only its type is set.
        out.assigned.reset();
        return {};
    }
    const Let& let = statement.as<Let>();
    if (evaluate) {
        TRY_ASSIGN(Value value, evaluate_node(*let.value, env));
        out.bindings.emplace_back(let.name, value);
        out.value = std::move(value);
    }
    // Set even when nothing is evaluated, so a check still knows its last statement was a `let`.
    out.assigned = let.name;
    return {};
}

// Appends the names of one declaration's entries, sorted among themselves only: existing [z] plus
// {b, a} gives [z, a, b].
void StatementWalk::note_declared(const NameMap<SpecPtr>& declared) {
    const std::size_t from = out_.declared.size();
    out_.declared.reserve(from + declared.size());
    for (const auto& entry : declared) out_.declared.push_back(entry.first);
    std::sort(out_.declared.begin() + static_cast<std::ptrdiff_t>(from), out_.declared.end());
}

Status StatementWalk::finish(const ParsedScript& script, Status status) {
    // A position inside this script's own text needs no other source to be shown.
    if (!status.ok() && status.error().source && script.source &&
        (status.error().source == script.source || *status.error().source == *script.source)) {
        status.error().source.reset();
    }
    return status;
}

// Exactly one of `binding` and `checked` is set: the tree to bind and check, or the records to
// trust.
Status StatementWalk::run_statements(const ParsedScript& script, ParsedScript* binding,
                                     const CheckedScript* checked) {
    const std::vector<Statement>& statements = script.statements;
    if (checked == nullptr) {
        // Resized rather than reset, so the records prepare left (`let` types, declarations) are
        // kept.
        checked_.resize(statements.size());
        // A long script is mostly `let`s, whose types later statements read: room for them all
        // spares the scope its rehashes.
        if (statements.size() > 8) {
            types_.reserve(static_cast<std::size_t>(
                std::count_if(statements.begin(), statements.end(),
                              [](const Statement& s) { return s.kind() == StatementKind::Let; })));
        }
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Statement& statement = statements[i];
        const CheckedStatement* trusted = checked != nullptr ? &(*checked)[i] : nullptr;
        CheckedStatement* record = checked == nullptr ? &checked_[i] : nullptr;
        switch (statement.kind()) {
            case StatementKind::Expression: {
                Type type;
                if (trusted != nullptr) {
                    type = *trusted->type;
                } else {
                    // Checks go through the mutable tree, which is the same script that
                    // `statements` only reads.
                    Node& bound = binding->statements[i].expression();
                    TRY_ASSIGN(type, check_types(bound, types_, env_.functions));
                    record->type = type;
                }
                TRY(value_statement(statement, type, env_, evaluate_, out_));
                break;
            }
            case StatementKind::Let: {
                const Let& let = statement.as<Let>();
                Type type;
                if (trusted != nullptr) {
                    type = *trusted->type;
                } else if (record->type) {
                    type = *record->type;  // found by `prepare`
                } else {
                    // A `let` that prepare did not reach gets the same name check and type check
                    // here.
                    TRY(reject_variable_name_collision(let.name, env_.functions, let.position));
                    Node& bound = *binding->statements[i].as<Let>().value;
                    TRY_ASSIGN(type, check_types(bound, types_, env_.functions));
                    record->type = type;
                }
                // Later checks of this walk read it; a walk with records checks nothing.
                if (trusted == nullptr) types_.set(let.name, type);
                TRY(value_statement(statement, type, env_, evaluate_, out_));
                // Only later statements read the walk's own variables.
                if (evaluate_ && i + 1 < statements.size())
                    env_.variables.set(let.name, out_.value);
                break;
            }
            default: {
                // Entries built earlier against the same tables are registered as they are,
                // without declaring again.
                const CheckedStatement* built =
                    trusted != nullptr ? trusted : (record->declaration ? record : nullptr);
                if (built != nullptr) {
                    // Built against the same tables: registered as they are.
                    for (const auto& [name, spec] : built->declared) {
                        env_.functions.set(name, spec);
                        out_.functions.insert_or_assign(name, spec);
                    }
                    note_declared(built->declared);
                    if (statement.kind() == StatementKind::Import) {
                        // Recorded so that a later import of the same module in this walk is
                        // skipped.
                        imported_.insert(statement.as<Import>().name);
                    }
                } else {
                    // Declared now against the walk's tables, and recorded for any later run.
                    TRY(declare(statement, types_, env_.functions, record->declared, imported_,
                                modules_, script.source));
                    record->declaration = true;
                    for (const auto& [name, spec] : record->declared) {
                        out_.functions.insert_or_assign(name, spec);
                    }
                    note_declared(record->declared);
                }
                // A declaration leaves a blank, unassigned result, so a script ending in one
                // yields blank.
                out_.type = types::blank();
                out_.value = Value(Blank{});
                out_.assigned.reset();
            }
        }
    }
    // Set only when every statement succeeded.
    out_.used_variables = script.used_variables;
    return {};
}

}  // namespace sumra
