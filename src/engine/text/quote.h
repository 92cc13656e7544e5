// Quoted forms of user text inside messages: a name or pattern in double quotes, a character in
// single quotes, with the characters that need it escaped by a backslash.
#pragma once

#include <string>
#include <string_view>

namespace sumra {

// "\"" + text + "\"" with only '"', '\\' and control characters escaped: tab, CR, LF and NUL by
// name, the other controls as \u{hex}. Everything else, combining marks included, shows as
// itself, so the message reads like the text the user wrote.
std::string quote_text(std::string_view text);

// "'" + character + "'" with '\'', '\\', tab, CR, LF and NUL escaped and any character that can
// not be shown on its own (a control, a format or combining character, an unassigned code point,
// a space other than U+0020) written as \u{hex}; a double quote is left alone.
std::string quote_char(char32_t c);

// The text as a JSON string literal: '"' and '\\' escaped by a backslash, the controls below
// U+0020 as \b \f \n \r \t or \u00XX, everything else (non-ASCII included) as its own UTF-8
// bytes. The script reader takes \" \\ \n and \t back to the same characters.
std::string json_string_literal(std::string_view text);

}  // namespace sumra
