// A small layer over ICU so the rest of the engine can work with UTF-8 std::string and char32_t.
// Text handed to the engine from Python is valid UTF-8, but the fuzzer feeds arbitrary bytes, so
// decoding never reads past the end and turns every invalid byte into one U+FFFD.
//
// The predicates answer ASCII inline and only call into ICU for code points from U+0080 on.
#pragma once

#include <cstddef>
#include <cstdint>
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
bool is_alphabetic_non_ascii(char32_t c);
bool is_word_character_non_ascii(char32_t c);
}  // namespace detail

// Decodes the character starting at byte `offset` (which must be less than text.size()). A byte
// that does not start a well-formed sequence (stray continuation byte, overlong form, surrogate,
// value above U+10FFFF, sequence cut short) decodes as U+FFFD with length 1.
inline DecodedChar decode_utf8(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) return {lead, 1};
    return detail::decode_utf8_multibyte(text, offset);
}

// Whether every byte is below 0x80.
bool is_ascii(std::string_view text);
// Whether the bytes are well-formed UTF-8 (no stray or missing continuation byte, overlong form,
// surrogate or value above U+10FFFF).
bool is_valid_utf8(std::string_view text);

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

// The Alphabetic property: letters of every script, letter numbers such as U+2167, and marks
// that are part of a letter (Other_Alphabetic). Digits and combining accents are not alphabetic.
inline bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return detail::is_alphabetic_non_ascii(c);
}

// A word character as regular expressions know it: alphabetic, a mark, a decimal digit (Nd),
// connector punctuation such as '_', or a join control.
inline bool is_word_character(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_';
    }
    return detail::is_word_character_non_ascii(c);
}

// Whether the character can be shown as itself in a message: not a control, format, surrogate,
// private-use or unassigned code point, not a line or paragraph separator, no space separator
// other than U+0020, and not a Grapheme_Extend mark (which would attach to the preceding quote).
inline bool is_printable(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    return detail::is_printable_non_ascii(c);
}

// The number of characters; an ill-formed byte counts as one character.
std::size_t count_characters(std::string_view text);

// The byte offset reached by stepping over `count` characters from byte `from` (a character
// boundary), or text.size() when the text ends first.
std::size_t skip_characters(std::string_view text, std::size_t from, std::uint64_t count);

// The text without leading and trailing white space (the White_Space property).
std::string_view trim_white_space(std::string_view text);

// Full case mapping in the root locale, so one character may become several ("ß" upper-cases to
// "SS") and context-dependent rules apply (a word-final capital sigma lower-cases to "ς").
// Ill-formed bytes in the input are passed through unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// An ASCII text's upper (or lower) case written to `out`, as many bytes as the text has.
void map_ascii_case(std::string_view ascii, char* out, bool upper);
// The same mappings appended to `out`.
void append_lower(std::string& out, std::string_view text);
void append_upper(std::string& out, std::string_view text);
// The characters of text[from, to) (both character boundaries) mapped and appended to `out`.
// Lower-casing reads the text around the range for its context, so a range maps exactly as it
// would inside the whole text.
void append_lower(std::string& out, std::string_view text, std::size_t from, std::size_t to);
void append_upper(std::string& out, std::string_view text, std::size_t from, std::size_t to);

// The full lower-case mapping of one character on its own ("İ" becomes "i̇", two characters).
std::string to_lower(char32_t c);

}  // namespace sumra::unicode
