// The one walk over a script's statements, used by the script drivers, the modules and the
// session. Expressions are checked, then evaluated; `let`s are checked, evaluated and bound;
// `fn`, `struct`, `enum`, `impl` and `import` are registered into the function table as they
// are met. The walk works on its own copies of the variables and functions it was given and
// reports what the script did in an `Evaluated` record.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ast.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/modules.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

struct Evaluated {
    Value value;                              // of the last statement; blank after a declaration
    Type type;                                // the checker's type of the last statement
    std::vector<std::string> used_variables;  // free names read from outside, sorted
    std::optional<std::string> assigned;      // bound by the last statement, when it is a `let`
    VariableMap bindings;                     // every `let` the script made (last value wins)
    NameMap<SpecPtr> functions;               // every function, type and method declared
};

class StatementWalk {
public:
    // `evaluate` false: check and register, evaluate nothing.
    StatementWalk(const VariableMap& variables, const FunctionMap& functions,
                  const ModuleSource* modules, bool evaluate);

    // The session's rule, applied to every statement before any is run: a name bound with
    // plain `let` is not bound again, and a `let mut` name keeps its type unless the new value
    // is a cast. `mutability` is updated as the `let`s pass. The types found and the
    // declarations built are kept, so `run` checks and builds nothing twice.
    Status prepare(const std::vector<Statement>& statements, NameMap<bool>& mutability);

    // Checks and (unless check-only) evaluates the statements in order; the first error ends
    // the walk. The walk is one call for the budgets of limits.h (or part of the call already
    // running), and a budget failure or an interrupt wins over whatever the walk made of it.
    Status run(const std::vector<Statement>& statements);

    Evaluated& result() { return out_; }

private:
    Status run_statements(const std::vector<Statement>& statements);

    struct Prepared {
        std::optional<Type> type;   // a `let`'s value type
        NameMap<SpecPtr> declared;  // what a declaration or import registered
        bool declaration = false;
    };

    Environment env_;
    TypeMap types_;
    std::set<std::string> imported_;
    std::set<std::string> used_;
    Evaluated out_;
    const ModuleSource* modules_;
    bool evaluate_;
    std::vector<Prepared> prepared_;
};

// Registers one declaration (`fn`, `struct`, `enum`, `impl` or `import`) into `functions` and
// `declared`. `variables` are the names a declaration may not reuse; `imported` the modules
// already imported, which importing again leaves alone (this also ends import cycles).
Status declare(const Statement& statement, const TypeMap& variables, FunctionMap& functions,
               NameMap<SpecPtr>& declared, std::set<std::string>& imported,
               const ModuleSource* modules);

}  // namespace sumra
