// The one walk over a script's statements, used by the script drivers, the modules and the
// session. Expressions are checked, then evaluated; `let`s are checked, evaluated and bound;
// `fn`, `struct`, `enum`, `impl` and `import` are registered into the function table as they
// are met. The walk works on its own copies of the variables and functions it was given and
// reports what the script did in an `Evaluated` record.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/run/modules.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// Names worked out once from a script's text and shared by every result of running it.
using SharedNames = std::shared_ptr<const std::vector<std::string>>;

struct Evaluated {
    Value value;                          // of the last statement; blank after a declaration
    Type type;                            // the checker's type of the last statement
    SharedNames used_variables;           // free names read from outside, sorted; null when none
    std::optional<std::string> assigned;  // bound by the last statement, when it is a `let`
    // Every `let` the script made, in order: a name bound twice is there twice, and whoever
    // reads them in order ends with the later value.
    std::vector<std::pair<std::string, Value>> bindings;
    NameMap<SpecPtr> functions;  // every function, type and method declared
    // The names of `functions` in the order the statements declared them (sorted within one
    // statement).
    std::vector<std::string> declared;

    // The free names read from outside, sorted (empty when none).
    const std::vector<std::string>& used() const {
        static const std::vector<std::string> none;
        return used_variables ? *used_variables : none;
    }
};

// A parsed script and what its text alone decides, worked out once so that a script run many
// times (a compiled program, a session's repeated input) pays for it once.
struct ParsedScript {
    std::vector<Statement> statements;
    // Names read from outside the script: not bound by an earlier `let` of the script, nor by
    // the `let` that reads them. Sorted.
    SharedNames used_variables;
    // Every name the script may read from its variables, in order of first use (a `let` reading
    // the name it binds counts).
    std::vector<std::string> free_variables;
    // The text, kept when the script declares functions or methods: errors in their bodies
    // point into it.
    SourceText source;

    // A deep copy (with whatever plans the tree carries).
    ParsedScript clone() const;
};

Result<ParsedScript> parse_program(std::string_view source);

// Whether the script is one `let` or one expression statement.
bool is_lone_value_statement(const ParsedScript& script);

// One statement's check: the type of a `let`'s value or of an expression, or what a declaration
// registered. A walk that is given the records of an earlier successful walk of the same
// statements against the same variable types and functions checks nothing and builds nothing
// again (the checker is a pure function of those).
struct CheckedStatement {
    std::optional<Type> type;
    NameMap<SpecPtr> declared;
    bool declaration = false;
};
using CheckedScript = std::vector<CheckedStatement>;

// The session's flags after the script's `let`s: `let mut` makes a name mutable, a plain `let`
// marks a new name immutable and leaves an existing flag alone.
void note_mutability(const std::vector<Statement>& statements, NameScope<bool>& mutability);
void note_mutability(const Let& let, NameScope<bool>& mutability);

class StatementWalk {
public:
    // Reads through `variables` and `functions` (borrowed, never changed; they must outlive the
    // walk). `evaluate` false: check and register, evaluate nothing.
    StatementWalk(const VariableMap& variables, const FunctionMap& functions,
                  const ModuleSource* modules, bool evaluate);
    // The same over a session, which keeps the types of its variables in `types`.
    StatementWalk(const VariableMap& variables, const TypeMap& types, const FunctionMap& functions,
                  const ModuleSource* modules, bool evaluate);

    // The session's rule, applied to every statement before any is run: a name bound with
    // plain `let` is not bound again, and a `let mut` name keeps its type unless the new value
    // is a cast. `mutability` is updated as the `let`s pass. The types found and the
    // declarations built are kept, so `run` checks and builds nothing twice. Binds the `let`s'
    // values: `script` is the walk's own copy of the tree.
    Status prepare(ParsedScript& script, NameScope<bool>& mutability);

    // Checks and (unless check-only) evaluates the statements in order; the first error ends
    // the walk. The check binds the tree, so `script` is the walk's own copy, which later runs
    // may share once this walk has succeeded. The walk is one call for the budgets of limits.h
    // (or part of the call already running), and a budget failure or an interrupt wins over
    // whatever the walk made of it.
    Status run(ParsedScript& script);
    // The same for a script that an earlier successful walk bound against the same types and
    // functions, given its records: nothing is checked and the tree is only read.
    Status run(const ParsedScript& script, const CheckedScript& checked);

    // The same for a script of one `let` or expression statement (is_lone_value_statement),
    // evaluated against `env` into `out` (a fresh record) without a walk's own tables: a
    // session's repeated one-line input, whose variables and functions `env` reads.
    static Status run_lone(const ParsedScript& script, const CheckedScript& checked,
                           const Environment& env, bool evaluate, Evaluated& out);

    Evaluated& result() { return out_; }
    // The records of this walk's checks, complete once `run` succeeded.
    CheckedScript& checked() { return checked_; }

private:
    // `binding` is the script itself when the walk binds it, null when `checked` is given.
    Status run_statements(const ParsedScript& script, ParsedScript* binding,
                          const CheckedScript* checked);
    static Status finish(const ParsedScript& script, Status status);
    // A `let` or expression statement of the type `type` (checked), evaluated against `env`
    // unless `evaluate` is false, and recorded in `out`: its type and value, and a `let`'s
    // binding.
    static Status value_statement(const Statement& statement, const Type& type,
                                  const Environment& env, bool evaluate, Evaluated& out);
    void note_declared(const NameMap<SpecPtr>& declared);

    Environment env_;
    TypeScope types_;
    std::set<std::string> imported_;
    Evaluated out_;
    const ModuleSource* modules_;
    bool evaluate_;
    CheckedScript checked_;
};

// Registers one declaration (`fn`, `struct`, `enum`, `impl` or `import`) into `functions` and
// `declared`. `variables` are the names a declaration may not reuse; `imported` the modules
// already imported, which importing again leaves alone (this also ends import cycles).
// `source` is the text the statement was parsed from.
Status declare(const Statement& statement, const TypeScope& variables, FunctionMap& functions,
               NameMap<SpecPtr>& declared, std::set<std::string>& imported,
               const ModuleSource* modules, const SourceText& source);

}  // namespace sumra
