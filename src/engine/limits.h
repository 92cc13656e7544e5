// Bounds on the sizes of values that grow from input. Whatever could allocate in proportion to a
// number the user chose (a width, a repeat count, a product of sizes) is held against one of
// these bounds before the allocation happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sumra {

// The longest text a built-in may build: 64 MiB of UTF-8. Functions whose result size follows
// from their arguments (padding to a width, replacing a short text by a long one, joining many
// pieces) compute that size first and refuse a larger result with text_too_long_message.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{64} << 20;

// The most elements a collection built in one step may hold (an eager range, the pieces of a
// split text, the entries of a matrix product); more fail before anything is allocated.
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
