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
