#include "engine/limits.h"

#include <string>

namespace sumra {

thread_local NestingDepth nesting_depth;

ExpressionError DepthGuard::limit_error() {
    if (nesting_depth.calls > MAX_CALL_DEPTH) {
        return ExpressionError("Functions and closures call each other too deeply (more than " +
                               std::to_string(MAX_CALL_DEPTH) + " nested calls).");
    }
    return ExpressionError("The expression is nested too deeply.");
}

}  // namespace sumra
