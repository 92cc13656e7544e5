// The engine's limits on nesting: how deep one walk over a tree may go, and how many user-function
// and closure calls may nest. Tree depth is bounded by the parser, but user functions and
// closures call each other (also across the calls of a session), and every such call nests a
// whole body walk: both are bounded so no chain can exhaust the stack.
#pragma once

#include <optional>

#include "engine/error.h"

namespace sumra {

inline constexpr int MAX_WALK_DEPTH = 2000;
inline constexpr int MAX_CALL_DEPTH = 200;

// The nesting of the walk on this thread. Every node the checker or the evaluator visits counts,
// so the counters are reached through the fast thread-local model.
struct NestingDepth {
    int walk = 0;
    int calls = 0;
};
extern thread_local NestingDepth nesting_depth __attribute__((tls_model("initial-exec")));

class DepthGuard {
public:
    // Counts one more nested walk step; `call` counts a user-function or closure call too.
    explicit DepthGuard(bool call = false) : call_(call) {
        NestingDepth& depth = nesting_depth;
        ++depth.walk;
        if (call) ++depth.calls;
    }
    ~DepthGuard() {
        NestingDepth& depth = nesting_depth;
        --depth.walk;
        if (call_) --depth.calls;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

    // The error when a limit is exceeded, else nothing.
    std::optional<ExpressionError> exceeded() const {
        const NestingDepth& depth = nesting_depth;
        if (depth.walk <= MAX_WALK_DEPTH && depth.calls <= MAX_CALL_DEPTH) return std::nullopt;
        return limit_error();
    }

private:
    static ExpressionError limit_error();

    bool call_;
};

}  // namespace sumra
