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

// "pad_left() would build a text longer than 64 MiB."
inline std::string text_too_long_message(std::string_view function) {
    std::string out(function);
    out += "() would build a text longer than 64 MiB.";
    return out;
}

}  // namespace sumra
