#include "engine/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include "engine/ascii.h"

namespace sumra::unicode {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::string map_with_icu(std::string_view text, bool upper) {
    std::string out;
    out.reserve(text.size());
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
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

}  // namespace

namespace detail {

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
        default: return !u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
    }
}

}  // namespace detail

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT_CHARACTER;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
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
    return u_charDigitValue(static_cast<UChar32>(c));
}

std::string to_lower(std::string_view text) {
    // ASCII text, the common case, needs no ICU.
    return is_ascii(text) ? ascii_lower(text) : map_with_icu(text, false);
}

std::string to_upper(std::string_view text) {
    return is_ascii(text) ? ascii_upper(text) : map_with_icu(text, true);
}

std::string to_lower(char32_t c) {
    if (c < 0x80) {
        return std::string(1, ascii_lower(static_cast<char>(c)));
    }
    return map_with_icu(encode_utf8(c), false);
}

}  // namespace sumra::unicode
