/*
 * Implements the UTF-8 helpers declared in the unicode header. Decoding, encoding, counting,
 * skipping and trimming work on bytes directly. ICU is called only for case mapping and for
 * character properties above ASCII. Case mapping appends to a caller's string, so to_lower and
 * to_upper are just a fresh string plus one append. The predicates and decoders share no state.
 */
#include "engine/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <algorithm>

namespace sumra::unicode {

namespace {

// A continuation byte has the bit pattern 10xxxxxx.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The ASCII-only mapping, for the common case where ICU is not needed.
void append_ascii(std::string& out, std::string_view text, bool upper) {
    // Bytes already in `out` before this call are left as they are; only the newly appended range
    // is mapped.
    const std::size_t start = out.size();
    out.append(text);
    for (std::size_t i = start; i < out.size(); ++i) {
        char& ch = out[i];
        // Flipping bit 0x20 switches ASCII case, for example 'a' (0x61) becomes 'A' (0x41); the
        // range test keeps digits and punctuation unchanged.
        if (upper ? (ch >= 'a' && ch <= 'z') : (ch >= 'A' && ch <= 'Z')) ch ^= 0x20;
    }
}

// ICU's UTF-8 case mapping writes straight into `out` through a byte sink: no converter and no
// UTF-16 copy. A failure (which ICU reports only for input beyond 2 GiB) leaves the text as it is.
void append_with_icu(std::string& out, std::string_view text, bool upper) {
    // Remembered so that a failure can cut `out` back to its length before the call, dropping any
    // partial output the sink already wrote.
    const std::size_t start = out.size();
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    // "" selects the root locale: no Turkish dotless-i or Lithuanian rules, whatever the host's
    // default locale is.
    if (upper) {
        icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    } else {
        icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    }
    if (U_FAILURE(status)) {
        out.resize(start);
        out.append(text);
    }
}

void append_mapped(std::string& out, std::string_view text, bool upper) {
    // A single non-ASCII byte anywhere sends the whole text through ICU, so ASCII and non-ASCII
    // text gets one consistent mapping.
    if (is_ascii(text)) {
        append_ascii(out, text, upper);
    } else {
        append_with_icu(out, text, upper);
    }
}

}  // namespace

namespace detail {

// Example: E2 82 AC gives length 3 and value 2, then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C =
// 0x20AC. An invalid result always has length 1, so the caller resumes at the next byte. A cut-off
// E2 82 at the end of the text therefore gives two U+FFFD, because the 82 is then read as a stray
// continuation byte.
DecodedChar decode_utf8_multibyte(std::string_view text, std::size_t offset) {
    constexpr DecodedChar invalid{REPLACEMENT_CHARACTER, 1};
    const std::size_t available = text.size() - offset;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);

    // The second byte's range depends on the lead byte; it rules out overlong forms, surrogates
    // and values above U+10FFFF. Later bytes are plain continuation bytes.
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    char32_t value = 0;
    // C0 and C1 are excluded because they could only encode overlong two-byte forms; lead bytes F5
    // and above can never start a valid sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return invalid;
    }
    // This is checked before any byte past the lead is read, so a sequence cut off at the end
    // never reads out of range.
    if (available < length) return invalid;
    if (byte(1) < second_min || byte(1) > second_max) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return invalid;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

bool is_decimal_digit_non_ascii(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_white_space_non_ascii(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphabetic_non_ascii(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

// A word character is Alphabetic, a join control, any mark, a decimal digit (Nd) or connector
// punctuation (Pc).
bool is_word_character_non_ascii(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_isUAlphabetic(cp) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(cp)) {
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

bool is_alphanumeric_non_ascii(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return u_isUAlphabetic(cp);
    }
}

bool is_printable_non_ascii(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:  // U+0020, the one printable space, is ASCII
            return false;
        // Grapheme_Extend is checked only after every listed category has been ruled out.
        default: return !u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
    }
}

}  // namespace detail

// Empty text counts as ASCII.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

void append_utf8(std::string& out, char32_t c) {
    // Out-of-range values are replaced before the length is chosen, so the branches below only
    // ever see valid scalar values.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT_CHARACTER;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Example: U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

int decimal_digit_value(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    if (!detail::is_decimal_digit_non_ascii(c)) return -1;
    // Reached only for category Nd, for which ICU gives the digit value 0 to 9.
    return u_charDigitValue(static_cast<UChar32>(c));
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    // Each invalid byte counts as one character, matching the U+FFFD it decodes to; empty text
    // gives 0.
    for (std::size_t i = 0; i < text.size(); ++count) {
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_utf8(text, i).length;
    }
    return count;
}

std::size_t skip_characters(std::string_view text, std::size_t from, std::uint64_t count) {
    std::size_t i = from;
    // Stops early at the end of the text, so a count past the end returns text.size(). A `from`
    // already at or past the end is returned unchanged.
    for (; count > 0 && i < text.size(); --count) {
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_utf8(text, i).length;
    }
    return i;
}

// Example: "  a b\t" gives first = 2 and last_end = 5, which yields "a b". Invalid bytes decode to
// U+FFFD, which is not white space, so they are kept.
std::string_view trim_white_space(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last_end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, length] = decode_utf8(text, i);
        if (!is_white_space(c)) {
            if (first == text.size()) first = i;
            last_end = i + length;
        }
        i += length;
    }
    // Empty or all-white text gives an empty view positioned at the start of `text`.
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, last_end - first);
}

void append_lower(std::string& out, std::string_view text) { append_mapped(out, text, false); }

void append_upper(std::string& out, std::string_view text) { append_mapped(out, text, true); }

std::string to_lower(std::string_view text) {
    std::string out;
    // Only a size hint: full case mapping can make the result longer ("ß" becomes "SS"), and the
    // string then grows.
    out.reserve(text.size());
    append_lower(out, text);
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_upper(out, text);
    return out;
}

// The character is mapped with no neighbours, so context rules such as the final sigma see it on
// its own.
std::string to_lower(char32_t c) { return to_lower(encode_utf8(c)); }

}  // namespace sumra::unicode
