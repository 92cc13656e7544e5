// The tokens of a source as tools that show or complete it read them: a REPL colouring the input,
// deciding whether to read another line, or completing the word before the cursor. Every lexeme
// the lexer reads comes with its kind and byte span, and so does every line comment; a string with
// `${…}` parts is cut into its text parts, the `${` and `}` around each part and the tokens of the
// expression inside, lexed as the parser lexes it. White space between tokens is left out.
//
// An input that is not finished never fails: the list ends with one token saying why.
// - UnterminatedString, from the opening quote to the end: the text ends inside a string.
// - UnclosedBracket, empty, at the end: every token was read, but a `(`, `[` or `{` is still open
//   (and no closing bracket on the way failed to match the one open before it).
// - Invalid, from a character that starts no token to the end of the text (or, inside `${…}`, to
//   the `}`): the lexer stops there and the engine reports "Unexpected character".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sumra {

enum class SourceTokenKind : std::uint8_t {
    Keyword,  // a reserved word: let, fn, if, ...
    Name,     // any other identifier
    Number,
    Hex,
    Imaginary,
    Infinity,
    Currency,
    Tonnage,
    Percent,
    Date,
    DateTime,
    Time,
    Duration,
    Container,
    String,  // a whole string, or a text part of one with `${…}` parts (its quotes included)
    Char,
    Operator,     // + - * / // % ^ @ ! = == <> < <= > >= -> => |> | .. ..= :: :
    Punctuation,  // ( ) [ ] { } , ;
    Comment,
    InterpolationStart,  // `${`
    InterpolationEnd,    // the `}` closing a `${`
    UnterminatedString,
    UnclosedBracket,
    Invalid,
};

struct SourceToken {
    SourceTokenKind kind;
    std::size_t start;  // byte offsets into the UTF-8 source
    std::size_t end;
};

// In source order; spans never overlap.
std::vector<SourceToken> source_tokens(std::string_view source);

// The short lower-case name of a kind: "keyword", "name", "number", ..., "interpolation_start",
// "unterminated_string", "unclosed_bracket", "invalid".
std::string_view source_token_kind_name(SourceTokenKind kind);

}  // namespace sumra
