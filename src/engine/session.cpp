/*
 * Runs a session's input against the calculator's variables, functions and mutability flags
 * without changing them, then applies the outcome as a separate step. walk_session parses once and
 * lets prepare enforce the `let` rule over every statement, updating a copy of the flags. It walks
 * only when asked. eval is prepare followed by apply, so an input that fails anywhere leaves the
 * session exactly as it was.
 */
#include "engine/session.h"

#include <utility>

#include "engine/parser.h"
#include "engine/walk.h"

namespace sumra {

namespace {

// Parses the source once, applies the session's `let` rule to every statement, then walks them.
Result<SessionUpdate> walk_session(std::string_view source, const Calculator& session,
                                   bool evaluate, bool run) {
    if (source.size() > MAX_SOURCE_BYTES) return ExpressionError("The expression is too long.");
    TRY_ASSIGN(const std::vector<Statement> statements, parse_script(source));
    StatementWalk walk(session.variables(), session.functions(), session.module_source(),
                       evaluate);
    // A copy: the session's own flags change only when apply stores the update.
    NameMap<bool> mutability = session.mutability();
    TRY(walk.prepare(statements, mutability));
    // check_mutability passes run as false, so it tests the `let` rule and walks nothing.
    if (run) TRY(walk.run(statements));
    return SessionUpdate{std::move(walk.result()), std::move(mutability)};
}

}  // namespace

Status Calculator::check_mutability(std::string_view source) const {
    TRY(walk_session(source, *this, false, false));
    return {};
}

Result<SessionUpdate> Calculator::prepare(std::string_view source) const {
    return walk_session(source, *this, true, true);
}

void Calculator::apply(const SessionUpdate& update) {
    const Evaluated& out = update.evaluated;
    for (const auto& [name, value] : out.bindings) variables_.insert_or_assign(name, value);
    for (const auto& [name, spec] : out.functions) functions_.set(name, spec);
    mutability_ = update.mutability;
    // `_` holds the last value only when the input ended in an expression with a value. After a
    // `let` or a blank result such as a declaration it is erased, so an older `_` never survives
    // into later input.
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
    TRY_ASSIGN(SessionUpdate update, walk_session(source, *this, false, true));
    return std::move(update.evaluated.type);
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
