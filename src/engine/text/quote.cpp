/*
 * Builds the quoted forms of text for messages and JSON. quote_text decodes the UTF-8 text one
 * character at a time and hands each to append_escaped with '"' as delimiter, showing everything
 * but controls. quote_char does the same for one character with '\'' as delimiter, showing only
 * printable ones. json_string_literal works on raw bytes without decoding.
 */
#include "engine/text/quote.h"

#include <cstdio>

#include "engine/text/unicode.h"

namespace sumra {

namespace {

void append_code(std::string& out, char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
}

// Appends `c` as it appears between the delimiters `quote`. Backslash, the delimiter and the
// named controls are always escaped; `shown` decides which other characters appear as themselves.
template <class Shown>
void append_escaped(std::string& out, char32_t c, char32_t quote, Shown shown) {
    switch (c) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\\': out += "\\\\"; return;
        default: break;
    }
    // The delimiter is tested after the named escapes, so the other quote character goes to
    // `shown` and, being printable, appears unescaped.
    if (c == quote) {
        out += '\\';
        unicode::append_utf8(out, c);
    } else if (shown(c)) {
        unicode::append_utf8(out, c);
    } else {
        append_code(out, c);
    }
}

// General category Cc: U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out;
    // Two bytes for the quotes; escapes may still grow the string.
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        auto [c, length] = unicode::decode_utf8(text, i);
        i += length;
        append_escaped(out, c, U'"', [](char32_t ch) { return !is_control(ch); });
    }
    out += '"';
    return out;
}

std::string quote_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, U'\'', [](char32_t ch) { return unicode::is_printable(ch); });
    out += '\'';
    return out;
}

std::string json_string_literal(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass through as themselves, so multi-byte UTF-8 survives unchanged.
        switch (ch) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (byte < 0x20) {
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace sumra
