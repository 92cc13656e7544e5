// Quoted forms of user text inside messages: a name or pattern in double quotes, a character in
// single quotes, with the characters that need it escaped by a backslash.
#pragma once

#include <string>
#include <string_view>

namespace sumra {

// "\"" + text + "\"" with '"', '\\', tab, CR, LF and NUL escaped and other unprintable
// characters written as \u{hex}.
std::string quote_text(std::string_view text);

// "'" + character + "'" with '\'', '\\', tab, CR, LF and NUL escaped and an unprintable
// character written as \u{hex}; a double quote is left alone.
std::string quote_char(char32_t c);

}  // namespace sumra
