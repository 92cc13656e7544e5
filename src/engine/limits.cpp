#include "engine/limits.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace sumra {

thread_local NestingDepth nesting_depth;
thread_local CallBudget call_budget;

namespace {

std::atomic<std::uint64_t> max_values{CallLimits{}.max_values};
std::atomic<std::uint64_t> max_text_bytes{CallLimits{}.max_text_bytes};
std::atomic<std::uint64_t> max_steps{CallLimits{}.max_steps};

}  // namespace

void set_call_limits(const CallLimits& limits) {
    max_values.store(limits.max_values, std::memory_order_relaxed);
    max_text_bytes.store(limits.max_text_bytes, std::memory_order_relaxed);
    max_steps.store(limits.max_steps, std::memory_order_relaxed);
}

CallLimits call_limits() {
    return CallLimits{max_values.load(std::memory_order_relaxed),
                      max_text_bytes.load(std::memory_order_relaxed),
                      max_steps.load(std::memory_order_relaxed)};
}

ExpressionError type_too_deep() {
    return ExpressionError("The value would be nested too deeply (more than " +
                           std::to_string(MAX_TYPE_DEPTH) + " levels).");
}

bool CallBudget::poll() {
    if (!active) {
        next_poll = NO_LIMIT;
        return false;
    }
    if (failure == BudgetFailure::None) {
        if (steps > limits.max_steps) {
            failure = BudgetFailure::Steps;
        } else if (interrupt != nullptr && interrupt()) {
            failure = BudgetFailure::Interrupted;
        }
    }
    if (failure != BudgetFailure::None) {
        next_poll = 0;
        return true;
    }
    const std::uint64_t limit = limits.max_steps == NO_LIMIT ? NO_LIMIT : limits.max_steps + 1;
    next_poll =
        steps > NO_LIMIT - POLL_INTERVAL ? NO_LIMIT : std::min(steps + POLL_INTERVAL, limit);
    return false;
}

ExpressionError budget_error() {
    const CallBudget& b = call_budget;
    switch (b.failure) {
        case BudgetFailure::Values:
            return ExpressionError("The calculation would hold more than " +
                                   std::to_string(b.limits.max_values) +
                                   " values; set_limits(max_values=...) raises the limit.");
        case BudgetFailure::TextBytes:
            return ExpressionError(
                "The calculation would hold more than " + std::to_string(b.limits.max_text_bytes) +
                " bytes of text; set_limits(max_text_bytes=...) raises the limit.");
        case BudgetFailure::Steps:
            return ExpressionError("The calculation took more than " +
                                   std::to_string(b.limits.max_steps) +
                                   " steps of work; set_limits(max_steps=...) raises the limit.");
        case BudgetFailure::Interrupted: return ExpressionError("The calculation was interrupted.");
        case BudgetFailure::None: break;
    }
    return ExpressionError("The calculation was stopped.");
}

Status reserve_values(std::uint64_t n) {
    CallBudget& b = call_budget;
    if (!b.active) return {};
    if (n > b.limits.max_values || b.values > b.limits.max_values - n) {
        b.fail(BudgetFailure::Values);
        return budget_error();
    }
    return {};
}

CallScope::CallScope(InterruptCheck interrupt) : outer_(!call_budget.active) {
    if (!outer_) return;
    CallBudget& b = call_budget;
    b.steps = 0;
    b.values = 0;
    b.text_bytes = 0;
    b.limits = call_limits();
    b.interrupt = interrupt;
    b.failure = BudgetFailure::None;
    b.active = true;
    b.next_poll = 0;
    (void)b.poll();  // schedules the first poll (and checks the interrupt once)
}

CallScope::~CallScope() {
    if (!outer_) return;
    CallBudget& b = call_budget;
    b.active = false;
    b.interrupt = nullptr;
    b.failure = BudgetFailure::None;
    b.next_poll = NO_LIMIT;
}

std::optional<ExpressionError> CallScope::failure() {
    if (call_budget.failure == BudgetFailure::None) return std::nullopt;
    return budget_error();
}

ExpressionError DepthGuard::limit_error() {
    if (nesting_depth.calls > MAX_CALL_DEPTH) {
        return ExpressionError("Functions and closures call each other too deeply (more than " +
                               std::to_string(MAX_CALL_DEPTH) + " nested calls).");
    }
    return ExpressionError("The expression is nested too deeply.");
}

}  // namespace sumra
