// The lexer: source text to a flat list of tokens ending in an End token.
//
// Lexemes are recognised at the current position by an ordered list of token shapes; the first
// shape that matches wins (not the longest), so literal kinds decided by a suffix (`3d` duration,
// `3t` tonnage, `3%` percent, `3i` imaginary) take precedence over the plain number. White space
// and line comments produce no tokens. Keywords are ordinary identifiers; the parser compares
// their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"

namespace sumra {

// In the order the lexer tries them. Whitespace is never emitted; End is appended once at the end.
enum class TokenKind : std::uint8_t {
    Whitespace,  // \s+ (Unicode White_Space)
    DateTime,    // 2026-01-31 08:00 or 2026-01-31 08:00:59, month/day/hour/minute ranges checked
    Date,        // 2026-01-31 (any digits; the parser validates)
    Time,        // 08:00 or 08:00:30 (any digits; the parser validates)
    Duration,    // 3d, 1.5h, 1h 30min: amount + min|mo|d|h|w|s|y, parts split by blanks/tabs
    Currency,    // $12.50, $5, $5., $.5
    Tonnage,     // 3.5t
    Percent,     // 8%
    Imaginary,   // 2i
    Infinity,    // ∞
    String,      // "text with \" escapes"
    Char,        // 'c' or '\n'
    Hex,         // 0xFF
    Number,      // 12, 1.5, 1., .5, 1e-3
    Pipeline,    // |>
    Pipe,        // |
    RangeInclusive,  // ..=
    Range,           // ..
    At,              // @
    Bang,            // !
    Caret,           // ^
    DoubleColon,     // ::
    Colon,           // :
    DoubleSlash,     // //  (floor division where no comment can start)
    FatArrow,        // =>
    LessEqual,       // <=
    GreaterEqual,    // >=
    NotEqual,        // <>
    Less,            // <
    Greater,         // >
    Equal,           // = or ==
    Plus,            // +
    Arrow,           // ->
    Minus,           // -
    Star,            // *
    Slash,           // /
    Modulo,          // %
    LParen,          // (
    RParen,          // )
    LBracket,        // [
    RBracket,        // ]
    LBrace,          // {
    RBrace,          // }
    Comma,           // ,
    Semicolon,       // ;
    Container,       // ABCU1234560, not directly followed by a letter, number or '_'
    Identifier,      // [A-Za-z_][A-Za-z0-9_]*, keywords included
    End,             // after the last lexeme; empty text, position = source length
};

struct Token {
    std::string_view text;  // the exact source slice (empty for End), a view into the source
    std::size_t position;   // byte offset of the first byte in the UTF-8 source
    TokenKind kind;

    friend bool operator==(const Token&, const Token&) = default;
};

// Splits `source` into tokens, which view into it: the text must outlive them. The only error is
// "Unexpected character 'c'." at the byte offset of the first character that starts no token.
Result<std::vector<Token>> tokenize(std::string_view source);
// The same into `tokens`, whose contents are replaced and whose storage is reused.
Status tokenize_into(std::string_view source, std::vector<Token>& tokens);

// A token list to tokenize into: the storage the last parse on this thread handed back, if any.
// Reusing it spares every parse the allocation of its list, which for a long script is large
// enough to come fresh from the system (and fault its pages in) each time.
std::vector<Token> reused_token_list();
// Hands a list back for the next parse on this thread; a list larger than 64 Ki tokens is freed.
void keep_token_list(std::vector<Token>&& tokens);

// What the lexer reads of a text that may be unfinished or wrong, for tools that show or complete
// source while it is typed: the tokens tokenize() gives up to where it stops (no End token), the
// line comments it skips on the way, and why it stopped.
struct LexedText {
    enum class Stop : std::uint8_t {
        End,                  // the whole text was read
        UnterminatedString,   // the text ends inside a string: more text could still close it
        UnexpectedCharacter,  // a character starts no token (tokenize's error is there)
    };
    std::vector<Token> tokens;
    // Byte spans [start, end) of the line comments, from the `//` to the line break.
    std::vector<std::pair<std::size_t, std::size_t>> comments;
    Stop stop = Stop::End;
    // Where reading stopped: the opening quote of the string, the unexpected character, or the
    // length of the text.
    std::size_t stop_position = 0;
};
LexedText lex_partial(std::string_view source);

// The `${…}` parts of a String token, found as the parser finds them: `open` is the offset in the
// token's text of a `${` (an escaped `\${` opens none), `close` that of the `}` balancing it,
// braces counted as they come (the string holds no quote to hide one). A `${` left open is the last
// part, with `close` set to npos; the parser refuses such a string. The expression is what lies
// between, without the white space around it: [expression_start, expression_end).
struct Interpolation {
    std::size_t open;
    std::size_t close;
    std::size_t expression_start = 0;
    std::size_t expression_end = 0;
};
std::vector<Interpolation> interpolations(std::string_view token_text);

// The enumerator's name ("Number", "Identifier", ...), for tests and debug output.
std::string_view token_kind_name(TokenKind kind);

}  // namespace sumra
