#include "engine/text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sumra::unicode {
namespace {

using namespace std::string_view_literals;

TEST(Unicode, DecodesEachLengthAndRoundTrips) {
    for (const char32_t c : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000',
                             U'\x10FFFF', U'é', U'∞', U'🙂'}) {
        const std::string bytes = encode_utf8(c);
        const DecodedChar d = decode_utf8(bytes, 0);
        EXPECT_EQ(d.code_point, c);
        EXPECT_EQ(d.length, bytes.size());
    }
    EXPECT_EQ(encode_utf8(U'∞'), "\xE2\x88\x9E");
    // Decoding starts at the given offset, not at the start of the text.
    EXPECT_EQ(decode_utf8("a∞", 1).code_point, U'∞');
}

// Anything but a well-formed sequence is one U+FFFD of one byte, and a sequence cut short by the
// end of the text is never read past that end.
TEST(Unicode, InvalidBytesDecodeAsOneReplacementByte) {
    for (const std::string_view bad : {
             "\x80"sv,              // stray continuation byte
             "\xC0\x80"sv,          // overlong NUL
             "\xC1\xBF"sv,          // overlong
             "\xE0\x80\x80"sv,      // overlong three-byte form
             "\xED\xA0\x80"sv,      // surrogate U+D800
             "\xF0\x80\x80\x80"sv,  // overlong four-byte form
             "\xF4\x90\x80\x80"sv,  // above U+10FFFF
             "\xF5\x80\x80\x80"sv,  // lead byte never used
             "\xE2\x88"sv,          // truncated at the end of the text
             "\xE2\x88x"sv,         // truncated by an ASCII byte
             "\xF0\x9F\x99"sv,      // truncated four-byte form
         }) {
        const DecodedChar d = decode_utf8(bad, 0);
        EXPECT_EQ(d.code_point, REPLACEMENT_CHARACTER) << testing::PrintToString(bad);
        EXPECT_EQ(d.length, 1u) << testing::PrintToString(bad);
    }
    // The truncated sequence is not read past a shortened view either.
    EXPECT_EQ(decode_utf8(std::string_view("\xE2\x88\x9E", 2), 0).length, 1u);
    EXPECT_EQ(encode_utf8(0xD800), "\uFFFD");
    EXPECT_EQ(encode_utf8(0x110000), "\uFFFD");
}

TEST(Unicode, CharacterClasses) {
    // Decimal digits: general category Nd only.
    for (const char32_t c : {U'0', U'9', U'\u0663', U'\uFF13', U'\U0001D7CE'}) {
        EXPECT_TRUE(is_decimal_digit(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'a', U'/', U':', U'\u00B2', U'\u2167', U'\u4E09'}) {
        EXPECT_FALSE(is_decimal_digit(c)) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(decimal_digit_value(U'7'), 7);
    EXPECT_EQ(decimal_digit_value(U'\u0663'), 3);
    EXPECT_EQ(decimal_digit_value(U'\uFF19'), 9);
    EXPECT_EQ(decimal_digit_value(U'\u00B2'), -1);
    EXPECT_EQ(decimal_digit_value(U'x'), -1);

    for (const char32_t c :
         {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u2028', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'\0', U'\x1C', U'x', U'\u200B', U'\uFEFF'}) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }

    for (const char32_t c : {U'a', U'Z', U'5', U'é', U'ж', U'\u4E2D', U'\u00B2', U'\u2167'}) {
        EXPECT_TRUE(is_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'_', U'-', U' ', U'∞', U'\u00A0'}) {
        EXPECT_FALSE(is_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    }

    for (const char32_t c : {U' ', U'~', U'"', U'é', U'∞', U'🙂', U'\uFFFD'}) {
        EXPECT_TRUE(is_printable(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'\0', U'\n', U'\x7F', U'\u0085', U'\u00A0', U'\u200B', U'\u2028',
                             U'\u3000', U'\u0301', U'\uE000', U'\u0378', char32_t{0xD800}}) {
        EXPECT_FALSE(is_printable(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(Unicode, FullCaseMapping) {
    EXPECT_EQ(to_upper("Mixed Case 1"), "MIXED CASE 1");
    EXPECT_EQ(to_lower("Mixed Case 1"), "mixed case 1");
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_upper("éa"), "ÉA");
    EXPECT_EQ(to_lower("ÉTÉ"), "été");
    // Root locale: no Turkish dotless i, and a word-final sigma takes its final form.
    EXPECT_EQ(to_upper("i"), "I");
    EXPECT_EQ(to_lower("İ"), "i\u0307");
    EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");
    EXPECT_EQ(to_lower(""), "");

    EXPECT_EQ(to_lower(U'A'), "a");
    EXPECT_EQ(to_lower(U'1'), "1");
    EXPECT_EQ(to_lower(U'Σ'), "σ");
    EXPECT_EQ(to_lower(U'İ'), "i\u0307");
    EXPECT_EQ(to_lower(U'ß'), "ß");

    // Bytes that are not UTF-8 survive the mapping.
    EXPECT_EQ(to_upper("é\xff"), "É\xff");
    EXPECT_EQ(to_lower("A\xC3"), "a\xC3");
    EXPECT_EQ(to_lower("x\xFF\u03A3\xFF"), "x\xFF\u03C3\xFF");

    // A range maps as it would inside the whole text: the sigma looks past the range's ends,
    // across case-ignorable characters but not across a blank.
    const std::string_view greek = "ΑΣ'Α ΑΣ' Α";
    for (const auto& [from, expected] :
         {std::pair<std::size_t, std::string_view>{2, "σ"}, {10, "ς"}}) {
        std::string out;
        append_lower(out, greek, from, from + 2);
        EXPECT_EQ(out, expected) << from;
    }
}

// Counting and stepping take ASCII eight bytes at a time; runs that cross a block boundary, and
// ill-formed bytes (one character each), land on the right character.
TEST(Unicode, CountingAndSkippingCharacters) {
    const std::string_view text = "abcdefghé12345678\xFF🙂xyz";
    EXPECT_EQ(count_characters(text), 22u);
    EXPECT_EQ(count_characters(""), 0u);
    EXPECT_EQ(skip_characters(text, 0, 8), 8u);
    EXPECT_EQ(skip_characters(text, 0, 9), 10u);
    EXPECT_EQ(skip_characters(text, 0, 18), 19u);
    EXPECT_EQ(skip_characters(text, 0, 19), 23u);
    EXPECT_EQ(skip_characters(text, 10, 10), 23u);
    EXPECT_EQ(skip_characters(text, 0, 1000), text.size());
    EXPECT_EQ(trim_white_space("\u3000 a b\t\u2028"), "a b");
    EXPECT_TRUE(is_ascii("plain text, 123"));
    EXPECT_FALSE(is_ascii("plain text, 12é"));
}

}  // namespace
}  // namespace sumra::unicode
