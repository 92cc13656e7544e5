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

class DepthGuard {
public:
    // Counts one more nested walk step; `calls` counts a user-function or closure call too.
    explicit DepthGuard(bool call = false);
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    // The error when a limit is exceeded, else nothing.
    std::optional<ExpressionError> exceeded() const;

private:
    bool call_;
};

}  // namespace sumra
