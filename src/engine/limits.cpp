#include "engine/limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace sumra {

thread_local NestingDepth nesting_depth;
thread_local CallBudget call_budget;

namespace {

std::atomic<std::uint64_t> max_bytes{CallLimits{}.max_bytes};
std::atomic<std::uint64_t> max_text_bytes{CallLimits{}.max_text_bytes};
std::atomic<std::uint64_t> max_steps{CallLimits{}.max_steps};

// Every call gets an id of its own, on whatever thread it runs, so a payload can tell whether
// the call that charged it is the one running when it is freed. 0 is no call. An id is the
// thread's number in its high CALL_BITS bits and the thread's count of calls below, so opening
// a call touches no memory shared between threads. (The count wraps after 2^40 calls on one
// thread, and the thread numbers after 2^24 threads: an id then repeats, which could only
// misplace the refund of a payload kept across all those calls.)
constexpr unsigned CALL_BITS = 40;
constexpr std::uint64_t CALL_MASK = (std::uint64_t{1} << CALL_BITS) - 1;
std::atomic<std::uint64_t> last_thread_number{0};
thread_local std::uint64_t thread_calls __attribute__((tls_model("initial-exec"))) = 0;

std::uint64_t next_call_id() {
    constexpr std::uint64_t THREAD_NUMBERS = (std::uint64_t{1} << (64 - CALL_BITS)) - 1;
    std::uint64_t& calls = thread_calls;
    if (calls == 0) {  // this thread's first call: numbers 1 to THREAD_NUMBERS
        const std::uint64_t number = last_thread_number.fetch_add(1, std::memory_order_relaxed);
        calls = (number % THREAD_NUMBERS + 1) << CALL_BITS;
    }
    std::uint64_t count = (calls + 1) & CALL_MASK;
    if (count == 0) count = 1;  // the count wraps within the thread's own ids
    calls = (calls & ~CALL_MASK) | count;
    return calls;
}

std::uint64_t physical_memory() {
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page_size <= 0) return NO_LIMIT;
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }();
    return bytes;
}

}  // namespace

// What machine_bytes_budget() found last; 0 before the first time.
std::atomic<std::uint64_t> remembered_machine_budget{0};

std::uint64_t machine_bytes_budget() {
    std::uint64_t budget = std::min(MAX_DEFAULT_BYTES, physical_memory() / 2);
    // The address-space limit can change at any time (ulimit -v, setrlimit), so it is read anew.
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
        budget = std::min<std::uint64_t>(budget, address_space.rlim_cur / 2);
    }
    budget = std::max<std::uint64_t>(budget, 1);
    remembered_machine_budget.store(budget, std::memory_order_relaxed);
    return budget;
}

std::uint64_t remembered_machine_bytes_budget() {
    const std::uint64_t budget = remembered_machine_budget.load(std::memory_order_relaxed);
    return budget != 0 ? budget : machine_bytes_budget();
}

void CallBudget::check_held_bytes() {
    if (machine_bytes && !machine_asked) {
        machine_asked = true;
        limits.max_bytes = machine_bytes_budget();
    }
    check_bytes = limits.max_bytes;
    if (bytes > limits.max_bytes) fail(BudgetFailure::Bytes);
}

void set_call_limits(const CallLimits& limits) {
    max_bytes.store(limits.max_bytes, std::memory_order_relaxed);
    max_text_bytes.store(limits.max_text_bytes, std::memory_order_relaxed);
    max_steps.store(limits.max_steps, std::memory_order_relaxed);
}

CallLimits configured_call_limits() {
    return CallLimits{max_bytes.load(std::memory_order_relaxed),
                      max_text_bytes.load(std::memory_order_relaxed),
                      max_steps.load(std::memory_order_relaxed)};
}

CallLimits call_limits() {
    CallLimits limits = configured_call_limits();
    if (limits.max_bytes == MACHINE_BYTES) limits.max_bytes = machine_bytes_budget();
    return limits;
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
    schedule_poll();
    return false;
}

void CallBudget::schedule_poll() {
    const std::uint64_t limit = limits.max_steps == NO_LIMIT ? NO_LIMIT : limits.max_steps + 1;
    next_poll =
        steps > NO_LIMIT - POLL_INTERVAL ? NO_LIMIT : std::min(steps + POLL_INTERVAL, limit);
}

ExpressionError budget_error() {
    const CallBudget& b = call_budget;
    switch (b.failure) {
        case BudgetFailure::Bytes:
            return ExpressionError(
                "The calculation would hold more than " + std::to_string(b.limits.max_bytes) +
                (b.machine_bytes ? " bytes (the default budget for this machine)" : " bytes") +
                "; set_limits(max_bytes=...) raises the limit.");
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
    const unsigned __int128 needed = static_cast<unsigned __int128>(n) * VALUE_BYTES + b.bytes;
    // A large list asks for the machine's budget anew before it is compared.
    if (needed > b.check_bytes && b.machine_bytes && !b.machine_asked) {
        b.machine_asked = true;
        b.limits.max_bytes = machine_bytes_budget();
        b.check_bytes = b.limits.max_bytes;
    }
    if (needed > b.limits.max_bytes) {
        b.fail(BudgetFailure::Bytes);
        return budget_error();
    }
    return {};
}

void CallScope::open(InterruptCheck interrupt) {
    CallBudget& b = call_budget;
    b.steps = 0;
    b.bytes = 0;
    b.text_bytes = 0;
    b.limits = configured_call_limits();
    b.machine_bytes = b.limits.max_bytes == MACHINE_BYTES;
    b.check_bytes = b.limits.max_bytes;
    b.machine_asked = false;
    if (b.machine_bytes) {
        b.limits.max_bytes = remembered_machine_bytes_budget();
        b.check_bytes = std::min(b.limits.max_bytes, MACHINE_RECHECK_BYTES);
    }
    b.interrupt = interrupt;
    b.failure = BudgetFailure::None;
    b.call = next_call_id();
    b.active = true;
    // A call too short to reach its first poll does no more for its budget than count; an
    // interrupt that is already pending is the host's to act on once the call returns.
    b.schedule_poll();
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
