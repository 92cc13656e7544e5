/*
 * Builds quoted forms of user text for messages. It decodes UTF-8 into code points and sends each
 * one through a single escaping routine, which is given the delimiter so that text escapes '"' and
 * a character escapes '\''.
 */
#include "engine/quote.h"

#include <cstdio>

#include "engine/unicode.h"

namespace sumra {

namespace {

// Appends `c` as it appears inside a quoted form; `quote` is the delimiter that needs escaping.
void append_escaped(std::string& out, char32_t c, char32_t quote) {
    // The fixed escapes come before the delimiter check, so a backslash is always doubled whatever
    // the quote is.
    switch (c) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\\': out += "\\\\"; return;
        default: break;
    }
    if (c == quote) {
        out += '\\';
        unicode::append_utf8(out, c);
        return;
    }
    if (!unicode::is_printable(c)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
        out += buf;
        return;
    }
    unicode::append_utf8(out, c);
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out;
    // The reservation covers the two quotes only; escapes may still grow the string.
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Each step decodes one code point and advances by its byte length, so multi-byte
        // characters are escaped as whole characters.
        auto [c, length] = unicode::decode_utf8(text, i);
        i += length;
        append_escaped(out, c, U'"');
    }
    out += '"';
    return out;
}

std::string quote_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, U'\'');
    out += '\'';
    return out;
}

}  // namespace sumra
