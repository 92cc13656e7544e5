// The one way a body of source becomes something callable: user functions, impl methods and
// closures are all built here, with the same argument check, the same bound on nested calls and
// the same fresh scope per call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/functions/environment.h"
#include "engine/functions/registry.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"

namespace sumra {

struct CallableParts {
    // "f", "Point::area", or "<closure>".
    std::string name;
    std::vector<std::string> param_names;
    std::vector<Type> param_types;
    Type result;
    std::shared_ptr<const Node> body;
    // The values the body reads from outside (closures capture them when made).
    VariableMap captured;
    // The text the body was parsed from (declared functions and methods; closures have none):
    // an error inside the body points into it.
    SourceText source;
    // The function table the body calls into, as it was when the callable was made.
    FunctionMap functions;
    // The row scope a closure was made in.
    std::optional<RowScope> row;
    // Closures word their argument message without a name ("closure argument 1 must be …");
    // functions name themselves and the parameter ("f() argument 1 (x) must be …").
    bool closure = false;
    // What a closure was made from, kept on its entry.
    std::shared_ptr<const MadeFrom> made_from;
};

// The function-table entry: a signature (parameter types -> result), a result-type rule that checks
// each argument's type, and an eager implementation that evaluates the body with `evaluate` in a
// fresh scope of the captured values and the parameters.
SpecPtr make_callable(CallableParts parts, EvalFn evaluate);

}  // namespace sumra
