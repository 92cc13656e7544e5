// ASCII letter case. The language's keywords, cast targets, type keys and built-in names are
// ASCII, so folding them needs no Unicode tables (unicode.h has the full case mappings for user
// text). Only 'A'-'Z' and 'a'-'z' change; every other byte, UTF-8 included, passes unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sumra {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Whether the texts are equal once ASCII letters are folded: "TRUE" and "true" are.
constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Eight ASCII bytes with their letters mapped to one case at once. A byte is a letter when
// adding the distance from its case's first letter to 0x80 sets its top bit and adding the
// distance from the byte after the last letter does not; no sum carries into the next byte,
// as every byte is below 0x80.
constexpr std::uint64_t ascii_case_word(std::uint64_t word, bool upper) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    const std::uint64_t first = upper ? 'a' : 'A';
    const std::uint64_t at_first = word + ONES * (0x80 - first);
    const std::uint64_t past_last = word + ONES * (0x80 - first - 26);
    const std::uint64_t letters = at_first & ~past_last & (ONES * 0x80);
    return word ^ (letters >> 2);  // 0x80 >> 2 is the case bit
}

// Whether every byte is below 0x80.
constexpr bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace sumra
