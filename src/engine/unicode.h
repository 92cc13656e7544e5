// A small layer over ICU so the rest of the engine can work with UTF-8 std::string and char32_t.
// Text handed to the engine from Python is valid UTF-8, but the fuzzer feeds arbitrary bytes, so
// decoding never reads past the end and turns every invalid byte into one U+FFFD.
//
// The predicates answer ASCII inline and only call into ICU for code points from U+0080 on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sumra::unicode {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One decoded scalar value and the number of bytes it occupies.
struct DecodedChar {
    char32_t code_point;
    std::size_t length;  // 1 to 4
};

namespace detail {
DecodedChar decode_utf8_multibyte(std::string_view text, std::size_t offset);
bool is_decimal_digit_non_ascii(char32_t c);
bool is_white_space_non_ascii(char32_t c);
bool is_alphanumeric_non_ascii(char32_t c);
bool is_printable_non_ascii(char32_t c);
}  // namespace detail

// Decodes the character starting at byte `offset` (which must be less than text.size()). A byte
// that does not start a well-formed sequence (stray continuation byte, overlong form, surrogate,
// value above U+10FFFF, sequence cut short) decodes as U+FFFD with length 1.
inline DecodedChar decode_utf8(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) return {lead, 1};
    return detail::decode_utf8_multibyte(text, offset);
}

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(char32_t c);

// General category Nd: '0'-'9', but also e.g. Arabic-Indic U+0663 or fullwidth U+FF13.
inline bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return detail::is_decimal_digit_non_ascii(c);
}

// The value 0-9 of a general-category Nd character, or -1 for any other character.
int decimal_digit_value(char32_t c);

// The White_Space property: tab, line feed, vertical tab, form feed, carriage return, space, and
// e.g. U+0085, U+00A0, U+2028, U+3000. (U+200B ZERO WIDTH SPACE is not white space.)
inline bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return detail::is_white_space_non_ascii(c);
}

// Letters and numbers: the Alphabetic property or general category Nd, Nl or No.
inline bool is_alphanumeric(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return detail::is_alphanumeric_non_ascii(c);
}

// Whether the character can be shown as itself in a message: not a control, format, surrogate,
// private-use or unassigned code point, not a line or paragraph separator, no space separator
// other than U+0020, and not a Grapheme_Extend mark (which would attach to the preceding quote).
inline bool is_printable(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    return detail::is_printable_non_ascii(c);
}

// Full case mapping in the root locale, so one character may become several ("ß" upper-cases to
// "SS") and context-dependent rules apply (a word-final capital sigma lower-cases to "ς").
// Ill-formed bytes in the input are passed through unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The full lower-case mapping of one character on its own ("İ" becomes "i̇", two characters).
std::string to_lower(char32_t c);

}  // namespace sumra::unicode
