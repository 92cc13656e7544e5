// Byte-level helpers shared by the text functions, the parser and the engine's hash tables:
// finding one byte eight bytes at a time, and the hashes of short keys and of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sumra {

// `byte` in every byte of a word.
constexpr std::uint64_t repeated(char byte) {
    return 0x0101010101010101ULL * static_cast<unsigned char>(byte);
}

// The bytes of `word` equal to the byte repeated in `pattern`, as the top bit of each. A byte
// of `word ^ pattern` is zero where the byte matched, and the sum below sets the top bit of
// every byte that is not zero, exactly (no carry crosses a byte).
constexpr std::uint64_t matching_bytes(std::uint64_t word, std::uint64_t pattern) {
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = word ^ pattern;
    return ~(((x & LOW7) + LOW7) | x) & ~LOW7;
}

// How many bytes matching_bytes found: one per top bit, summed into the top byte by the
// multiplication.
constexpr std::size_t match_count(std::uint64_t found) {
    return static_cast<std::size_t>(((found >> 7) * 0x0101010101010101ULL) >> 56);
}

// The top bits of the bytes of `found` below `count` (less than 8).
constexpr std::uint64_t first_bytes(std::uint64_t found, std::size_t count) {
    return found & ((std::uint64_t{1} << (8 * count)) - 1);
}

// Calls `on_word(i, found)` with the bytes of `text` equal to `byte` as matching_bytes gives
// them for the eight bytes from `i`, word by word. `readable` bytes may be read from the start of
// the text (at least its size): when the last partial word may be read whole it is, with the
// matches past the text dropped; otherwise its bytes are compared one by one, each match given
// as a word of one match at its position.
template <class OnWord>
void each_matching_word(std::string_view text, char byte, std::size_t readable, OnWord&& on_word) {
    const std::uint64_t pattern = repeated(byte);
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        on_word(i, matching_bytes(word, pattern));
    }
    if (i == text.size()) return;
    if (readable >= i + 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        on_word(i, first_bytes(matching_bytes(word, pattern), text.size() - i));
        return;
    }
    for (; i < text.size(); ++i) {
        if (text[i] == byte) on_word(i, std::uint64_t{0x80});
    }
}

// How many bytes of `text` are `byte`, eight at a time, for a byte that may be frequent (a
// separator between words); see each_matching_word for `readable`.
inline std::size_t count_byte(std::string_view text, char byte, std::size_t readable) {
    std::size_t count = 0;
    each_matching_word(text, byte, readable,
                       [&](std::size_t, std::uint64_t found) { count += match_count(found); });
    return count;
}

// The same for a byte that is rare in long texts (line breaks in a script): the library's search
// skips the stretches between matches faster than words can be compared, at a call per match.
inline std::size_t count_rare_byte(std::string_view text, char byte) {
    std::size_t count = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (const void* found = std::memchr(at, byte, static_cast<std::size_t>(end - at))) {
        ++count;
        at = static_cast<const char*>(found) + 1;
    }
    return count;
}

// FNV-1a, for hash tables of short keys: a library hash costs more to call than to run on them.
inline constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ULL;
constexpr std::uint64_t fnv1a(std::uint64_t hash, unsigned char byte) {
    return (hash ^ byte) * 1099511628211ULL;
}
constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = FNV_OFFSET) {
    for (const char c : bytes) hash = fnv1a(hash, static_cast<unsigned char>(c));
    return hash;
}

// The hash of a name (or any byte string) for the engine's name tables, read eight bytes at a
// time: names are short, and a name of up to eight bytes is one or two loads and one mixing
// step. The bytes are mixed in by multiplication and the result finished as SplitMix64's output
// is, so that names differing in one byte land far apart whatever the table size.
inline std::uint64_t hash_bytes(std::string_view bytes) {
    constexpr std::uint64_t MIX = 0xBF58476D1CE4E5B9ULL;
    const auto mix = [](std::uint64_t hash, std::uint64_t word) {
        hash = (hash ^ word) * MIX;
        return hash ^ (hash >> 31);
    };
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t hash = n * 0x9E3779B97F4A7C15ULL;
    if (n > 8) {
        std::uint64_t word = 0;
        for (; n > 8; p += 8, n -= 8) {
            std::memcpy(&word, p, 8);
            hash = mix(hash, word);
        }
        std::memcpy(&word, p + n - 8, 8);  // the last eight bytes, overlapping those mixed
        hash = mix(hash, word);
    } else if (n >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        hash = mix(hash, std::uint64_t{first} << 32 | last);
    } else if (n > 0) {
        const auto byte = [&](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(p[i])};
        };
        hash = mix(hash, byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16);
    }
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBULL;
    return hash ^ (hash >> 31);
}

}  // namespace sumra
