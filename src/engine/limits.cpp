#include "engine/limits.h"

#include <string>

namespace sumra {

namespace {
thread_local int walk_depth = 0;
thread_local int call_depth = 0;
}  // namespace

DepthGuard::DepthGuard(bool call) : call_(call) {
    ++walk_depth;
    if (call_) ++call_depth;
}

DepthGuard::~DepthGuard() {
    --walk_depth;
    if (call_) --call_depth;
}

std::optional<ExpressionError> DepthGuard::exceeded() const {
    if (call_depth > MAX_CALL_DEPTH) {
        return ExpressionError("Functions and closures call each other too deeply (more than " +
                               std::to_string(MAX_CALL_DEPTH) + " nested calls).");
    }
    if (walk_depth > MAX_WALK_DEPTH) return ExpressionError("The expression is nested too deeply.");
    return std::nullopt;
}

}  // namespace sumra
