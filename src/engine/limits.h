// The engine's limits. On nesting: how deep one walk over a tree may go, and how many
// user-function and closure calls may nest. Tree depth is bounded by the parser, but user
// functions and closures call each other (also across the calls of a session), and every such
// call nests a whole body walk: both are bounded so no chain can exhaust the stack.
//
// On sizes: whatever could allocate in proportion to a number the user chose (a width, a repeat
// count, a product of sizes) is held against one of these bounds before the allocation happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace sumra {

inline constexpr int MAX_WALK_DEPTH = 2000;
inline constexpr int MAX_CALL_DEPTH = 200;

// How deeply a type, and so a value of it, may nest (array{array{…}} counts one per level). Every
// walk over a value recurses along its nesting, so values deeper than this are refused where an
// expression would make them.
inline constexpr std::uint32_t MAX_TYPE_DEPTH = 200;
ExpressionError type_too_deep();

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

// The longest text a built-in may build: 64 MiB of UTF-8. Functions whose result size follows
// from their arguments (padding to a width, replacing a short text by a long one, joining many
// pieces) compute that size first and refuse a larger result with text_too_long_message.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{64} << 20;

// The most elements a collection built in one step may hold (an eager range, the pieces of a
// split text); more fail before anything is allocated.
inline constexpr std::int64_t MAX_COLLECTION_ELEMENTS = 10'000'000;

// Whether a text of `bytes` bytes may be built. Takes a wide count so that callers can add and
// multiply sizes without overflow before asking.
inline bool text_fits(unsigned __int128 bytes) { return bytes <= MAX_TEXT_BYTES; }

// Budgets of one call into the engine (a script run, a session evaluation): how many bytes of
// memory its values may hold at once (collections, texts, structs and the other heap payloads,
// problem lists), how many of those bytes may be text, and how many steps of work it may take.
// Memory goes back to the budget when it is freed during the call, so a loop that makes and
// drops values costs only what it holds at once. A call also polls an interrupt check every
// POLL_INTERVAL steps, so a caller can stop a long evaluation from outside.
inline constexpr std::uint64_t NO_LIMIT = UINT64_MAX;

// The size of one value, as held by a collection's list (static_assert in value.cpp).
inline constexpr std::uint64_t VALUE_BYTES = 24;

// `max_bytes` taken from the machine: half of the memory the process may use (the smaller of its
// address-space limit and the physical memory), and never more than MAX_DEFAULT_BYTES. So the
// budget trips before the allocator fails.
inline constexpr std::uint64_t MACHINE_BYTES = 0;
inline constexpr std::uint64_t MAX_DEFAULT_BYTES = 2'400'000'000;
// Reads the address-space limit anew (a system call) and remembers the result.
std::uint64_t machine_bytes_budget();
// The budget machine_bytes_budget() last found, without asking the system again.
std::uint64_t remembered_machine_bytes_budget();
// A call on the machine's budget starts with the remembered one and asks the system again once,
// when it first holds more than this many bytes: a short call makes no system call, and one
// that holds a lot learns of an address-space limit set since (ulimit -v, setrlimit) well before
// it could run into it.
inline constexpr std::uint64_t MACHINE_RECHECK_BYTES = std::uint64_t{16} << 20;

struct CallLimits {
    std::uint64_t max_bytes = MACHINE_BYTES;
    std::uint64_t max_text_bytes = std::uint64_t{1} << 30;
    std::uint64_t max_steps = NO_LIMIT;

    friend bool operator==(const CallLimits&, const CallLimits&) = default;
};

// The limits every call started from now on uses (process-wide). `max_bytes` may be
// MACHINE_BYTES.
void set_call_limits(const CallLimits& limits);
// The limits as set, MACHINE_BYTES included.
CallLimits configured_call_limits();
// The limits a call opened now runs with: MACHINE_BYTES replaced by machine_bytes_budget().
CallLimits call_limits();

// Asked every POLL_INTERVAL steps while a call runs; true stops the call. It runs on the thread
// of the call and may read state of the caller (such as pending signals).
using InterruptCheck = bool (*)();
inline constexpr std::uint64_t POLL_INTERVAL = 1024;

enum class BudgetFailure : std::uint8_t { None, Bytes, TextBytes, Steps, Interrupted };

// The accounting of the call running on this thread. Outside a call nothing is counted against
// any limit. A failure is sticky: once recorded, every later step of the same call fails, so no
// part of the language can catch it and carry on.
struct CallBudget {
    std::uint64_t steps = 0;
    std::uint64_t next_poll = NO_LIMIT;  // the step count at which poll() runs
    std::uint64_t bytes = 0;             // held now by what the call made
    std::uint64_t text_bytes = 0;        // held now by the call's texts (their contents)
    std::uint64_t call = 0;              // the id of the running call; 0 outside any
    CallLimits limits;
    InterruptCheck interrupt = nullptr;
    bool active = false;         // a call is running: `call` is its id
    bool machine_bytes = false;  // limits.max_bytes was taken from the machine
    bool machine_asked = false;  // ... and asked of the system during this call
    // The bytes held past which charging looks again: at limits.max_bytes, or sooner while the
    // machine's budget is still the remembered one.
    std::uint64_t check_bytes = NO_LIMIT;
    BudgetFailure failure = BudgetFailure::None;

    // Holding more than check_bytes: the machine's budget asked anew if it was not yet, and a
    // failure recorded past the budget.
    void check_held_bytes();

    // Checks the step limit and the interrupt, and schedules the next poll; true to stop.
    bool poll();
    // Sets next_poll POLL_INTERVAL steps on, or at the step past the limit if that is sooner.
    void schedule_poll();
    void fail(BudgetFailure why) {
        if (failure == BudgetFailure::None) failure = why;
        next_poll = 0;
    }
};
extern thread_local CallBudget call_budget __attribute__((tls_model("initial-exec")));

// Counts `n` steps of work (elements visited, rows, lazy steps, calls); true when the call must
// stop, with budget_error() telling why.
inline bool out_of_budget(std::uint64_t n = 1) {
    CallBudget& b = call_budget;
    b.steps += n;
    if (b.steps < b.next_poll) [[likely]]
        return false;
    return b.poll();
}

// The error for the failure recorded in this call.
ExpressionError budget_error();

// out_of_budget as a Status.
inline Status work_step(std::uint64_t n = 1) {
    if (out_of_budget(n)) return budget_error();
    return {};
}

// Fails, before anything is allocated, when a list of `n` more values would not fit in the
// memory budget of the call. Nothing is charged: the payload that takes the list charges it.
Status reserve_values(std::uint64_t n);

// What the allocator takes for a request of `n` bytes: a header word, rounded up to 16 bytes,
// 32 at least.
inline constexpr std::uint64_t heap_block_bytes(std::uint64_t n) {
    if (n == 0) return 0;
    const std::uint64_t block = (n + 8 + 15) & ~std::uint64_t{15};
    return block < 32 ? 32 : block;
}

// Counts `n` bytes now held by the running call until it ends (memory that is never freed
// earlier, such as the problems a table build collects). Going over the budget is recorded and
// surfaces at the next step or when the call ends.
inline void charge_bytes(std::uint64_t n) {
    CallBudget& b = call_budget;
    if (!b.active) return;
    b.bytes += n;
    if (b.bytes > b.check_bytes) b.check_held_bytes();
}

// What one heap payload (a collection, a struct, a complex number, …) charged to the call that
// made it. Freeing the payload while that call still runs on this thread gives the bytes back;
// a payload that outlives its call (a session's variable, a result handed to the host) gives
// them back to no one. Copies charge nothing.
class BudgetCharge {
public:
    BudgetCharge() = default;
    BudgetCharge(const BudgetCharge&) = delete;
    BudgetCharge& operator=(const BudgetCharge&) = delete;
    ~BudgetCharge() {
        CallBudget& b = call_budget;
        if (call_ != 0 && b.call == call_) b.bytes -= bytes_;
    }

    // Charges `bytes` to the running call, if any. Called once, when the payload is made.
    void charge(std::uint64_t bytes) {
        CallBudget& b = call_budget;
        if (!b.active) return;
        call_ = b.call;
        bytes_ = bytes;
        charge_bytes(bytes);
    }

private:
    std::uint64_t call_ = 0;
    std::uint64_t bytes_ = 0;
};

// A text's block: `block_bytes` of memory holding `text_bytes` of contents. Returns the id of
// the call charged (0 outside a call), for the refund when the block is freed.
inline std::uint64_t charge_text(std::uint64_t block_bytes, std::uint64_t text_bytes) {
    CallBudget& b = call_budget;
    if (!b.active) return 0;
    b.text_bytes += text_bytes;
    if (b.text_bytes > b.limits.max_text_bytes) b.fail(BudgetFailure::TextBytes);
    charge_bytes(block_bytes);
    return b.call;
}
inline void refund_text(std::uint64_t call, std::uint64_t block_bytes, std::uint64_t text_bytes) {
    CallBudget& b = call_budget;
    if (call == 0 || b.call != call) return;
    b.bytes -= block_bytes;
    b.text_bytes -= text_bytes;
}

// Opens the accounting of one call on this thread with the current limits and `interrupt`.
// A scope opened inside another joins it: the outermost scope is the call.
class CallScope {
public:
    // A scope inside a call already running is part of it and does nothing of its own.
    explicit CallScope(InterruptCheck interrupt = nullptr) : outer_(!call_budget.active) {
        if (outer_) open(interrupt);
    }
    ~CallScope() {
        if (!outer_) return;
        CallBudget& b = call_budget;
        b.active = false;
        b.call = 0;
        b.interrupt = nullptr;
        b.failure = BudgetFailure::None;
        b.next_poll = NO_LIMIT;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // The error of a failure recorded so far, if any.
    static std::optional<ExpressionError> failure();

    // `result`, unless the call recorded a budget failure or an interrupt: that wins over
    // whatever the work made of it.
    template <class T>
    static Result<T> settle(Result<T> result) {
        if (call_budget.failure != BudgetFailure::None) [[unlikely]] {
            return budget_error();
        }
        return result;
    }

private:
    // Starts the budgets of a new call.
    static void open(InterruptCheck interrupt);

    bool outer_;
};

// "pad_left() would build a text longer than 64 MiB."
inline std::string text_too_long_message(std::string_view function) {
    std::string out(function);
    out += "() would build a text longer than 64 MiB.";
    return out;
}

}  // namespace sumra
