// A hand-written scanner. Each token shape below behaves exactly like the anchored regular
// expression quoted in its comment under leftmost-first (backtracking) semantics: the first shape
// in TokenKind order that matches at the cursor wins, and inside a shape the alternatives are
// tried in the order written. `\d` is any Unicode decimal digit (general category Nd) and `\s`
// any White_Space character; explicit ranges such as [0-5] are ASCII only. `.` is any character
// but a line feed.
//
// The scanner dispatches on the first byte, which leaves at most a handful of shapes to try, and
// every attempt only looks at the bytes of the lexeme it produces (plus one or two bytes of
// lookahead), so tokenizing is a single linear pass.

#include "engine/syntax/lexer.h"

#include <array>

#include "engine/text/quote.h"
#include "engine/text/unicode.h"

namespace sumra {

namespace {

constexpr std::size_t NO_MATCH = std::string_view::npos;

// The byte at `i` as 0-255, or -1 past the end, so lookahead needs no separate bounds check.
int byte_at(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
}

constexpr bool is_ascii_letter(int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
constexpr bool is_ascii_digit(int b) { return b >= '0' && b <= '9'; }
constexpr bool is_hex_digit(int b) {
    return is_ascii_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
constexpr bool is_blank(int b) { return b == ' ' || b == '\t'; }

// `[A-Za-z0-9_]` as a table: identifiers are the most common lexeme.
constexpr std::array<bool, 256> WORD_BYTES = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = is_ascii_letter(b) || is_ascii_digit(b) || b == '_';
    return table;
}();

// The ASCII bytes that, right after a run of digits, may make the token more than a plain
// number: the separators of dates and times, the point, the percent sign and the letters (units,
// suffixes, hex and exponent markers), and the digits and '_' for good measure.
constexpr std::array<bool, 128> NUMBER_CONTINUES = [] {
    std::array<bool, 128> table{};
    for (int b = 0; b < 128; ++b) {
        table[b] = is_ascii_letter(b) || is_ascii_digit(b) || b == '_' || b == '-' || b == ':' ||
                   b == '.' || b == '%';
    }
    return table;
}();

// How the scanner treats a byte that starts a lexeme: the common lexemes are read in its loop,
// everything else goes through the dispatch of match_token.
enum class Lead : std::uint8_t { Other, Blank, Word, Digit, Single, Slash };

constexpr std::array<Lead, 256> LEADS = [] {
    std::array<Lead, 256> table{};
    for (int b = 0; b < 256; ++b) {
        if (b == ' ' || (b >= '\t' && b <= '\r')) {
            table[b] = Lead::Blank;
        } else if (is_ascii_letter(b) || b == '_') {
            table[b] = Lead::Word;
        } else if (is_ascii_digit(b)) {
            table[b] = Lead::Digit;
        } else if (b == '/') {
            table[b] = Lead::Slash;
        }
    }
    for (const char b : std::string_view("@!^+*%()[]{},;")) {
        table[static_cast<unsigned char>(b)] = Lead::Single;
    }
    return table;
}();

// The token of a byte that is a whole lexeme whatever follows it (those marked Single above): the
// one list of them, for the scanner's loop and for match_token.
constexpr std::array<TokenKind, 128> SINGLE_KINDS = [] {
    std::array<TokenKind, 128> table{};
    table['@'] = TokenKind::At;
    table['!'] = TokenKind::Bang;
    table['^'] = TokenKind::Caret;
    table['+'] = TokenKind::Plus;
    table['*'] = TokenKind::Star;
    table['%'] = TokenKind::Modulo;
    table['('] = TokenKind::LParen;
    table[')'] = TokenKind::RParen;
    table['['] = TokenKind::LBracket;
    table[']'] = TokenKind::RBracket;
    table['{'] = TokenKind::LBrace;
    table['}'] = TokenKind::RBrace;
    table[','] = TokenKind::Comma;
    table[';'] = TokenKind::Semicolon;
    return table;
}();

// Byte length of the decimal digit (`\d`) at `i`, or 0 if there is none.
std::size_t digit_length(std::string_view s, std::size_t i) {
    const int b = byte_at(s, i);
    if (b < 0x80) return is_ascii_digit(b) ? 1 : 0;
    const unicode::DecodedChar d = unicode::decode_utf8(s, i);
    return unicode::is_decimal_digit(d.code_point) ? d.length : 0;
}

// `\d*` from `i`: the end of the run of digits.
std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (const std::size_t len = digit_length(s, i)) i += len;
    return i;
}

// `\s+` from `p`, where `p` is known to hold white space.
std::size_t skip_white_space(std::string_view s, std::size_t p) {
    std::size_t i = p;
    // ASCII white space, by far the most common, without decoding.
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    // Only a multi-byte character can be white space beyond ASCII.
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) {
        const unicode::DecodedChar d = unicode::decode_utf8(s, i);
        if (!unicode::is_white_space(d.code_point)) break;
        i += d.length;
    }
    return i;
}

// A cursor for the fixed-shape literals (dates, times, container digits). Each step either consumes
// what it asks for and returns true, or leaves the cursor where it was and returns false, so
// alternatives can be chained with || and sequences with &&.
class Cursor {
public:
    Cursor(std::string_view s, std::size_t i) : s_(s), i_(i) {}

    std::size_t position() const { return i_; }
    void reset(std::size_t i) { i_ = i; }

    bool byte(char c) {
        if (byte_at(s_, i_) != static_cast<unsigned char>(c)) return false;
        ++i_;
        return true;
    }
    // `\d{count}`
    bool digits(int count) {
        std::size_t i = i_;
        for (int k = 0; k < count; ++k) {
            const std::size_t len = digit_length(s_, i);
            if (len == 0) return false;
            i += len;
        }
        i_ = i;
        return true;
    }
    // `[lo-hi][lo2-hi2]`, both ASCII.
    bool pair(char lo, char hi, char lo2, char hi2) {
        const int b = byte_at(s_, i_);
        const int b2 = byte_at(s_, i_ + 1);
        if (b < lo || b > hi || b2 < lo2 || b2 > hi2) return false;
        i_ += 2;
        return true;
    }
    // `[lo-hi]\d`
    bool byte_then_digit(char lo, char hi) {
        const int b = byte_at(s_, i_);
        if (b < lo || b > hi) return false;
        const std::size_t len = digit_length(s_, i_ + 1);
        if (len == 0) return false;
        i_ += 1 + len;
        return true;
    }

private:
    std::string_view s_;
    std::size_t i_;
};

// DateTime after its `\d{4}` year:
// `-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12]\d|3[01]) (?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d)?`
std::size_t match_datetime_after_year(std::string_view s, std::size_t i) {
    Cursor c(s, i);
    const bool matched =
        c.byte('-') && (c.pair('0', '0', '1', '9') || c.pair('1', '1', '0', '2')) && c.byte('-') &&
        (c.pair('0', '0', '1', '9') || c.byte_then_digit('1', '2') || c.pair('3', '3', '0', '1')) &&
        c.byte(' ') && (c.byte_then_digit('0', '1') || c.pair('2', '2', '0', '3')) && c.byte(':') &&
        c.byte_then_digit('0', '5');
    if (!matched) return NO_MATCH;
    const std::size_t without_seconds = c.position();
    if (!(c.byte(':') && c.byte_then_digit('0', '5'))) c.reset(without_seconds);
    return c.position();
}

// Date after its `\d{4}` year: `-\d{2}-\d{2}`
std::size_t match_date_after_year(std::string_view s, std::size_t i) {
    Cursor c(s, i);
    return c.byte('-') && c.digits(2) && c.byte('-') && c.digits(2) ? c.position() : NO_MATCH;
}

// Time after its `\d{2}` hours: `:\d{2}(?::\d{2})?`
std::size_t match_time_after_hours(std::string_view s, std::size_t i) {
    Cursor c(s, i);
    if (!(c.byte(':') && c.digits(2))) return NO_MATCH;
    const std::size_t without_seconds = c.position();
    if (!(c.byte(':') && c.digits(2))) c.reset(without_seconds);
    return c.position();
}

// A duration amount, `\d+(?:\.\d+)?|\.\d+`. A point must be followed by a digit to belong to it.
std::size_t match_duration_amount(std::string_view s, std::size_t i) {
    const std::size_t int_end = skip_digits(s, i);
    const std::size_t point = int_end > i ? int_end : i;
    if (byte_at(s, point) == '.') {
        const std::size_t fraction_end = skip_digits(s, point + 1);
        if (fraction_end > point + 1) return fraction_end;
    }
    return int_end > i ? int_end : NO_MATCH;
}

// A duration unit, `min|mo|[dhwsy]`. Nothing is required after it: `1minute` is `1min` + `ute`.
std::size_t match_duration_unit(std::string_view s, std::size_t i) {
    switch (byte_at(s, i)) {
        case 'm':
            if (byte_at(s, i + 1) == 'i' && byte_at(s, i + 2) == 'n') return i + 3;
            if (byte_at(s, i + 1) == 'o') return i + 2;
            return NO_MATCH;
        case 'd':
        case 'h':
        case 'w':
        case 's':
        case 'y': return i + 1;
        default: return NO_MATCH;
    }
}

// Duration from the end of its first amount: a unit, then `(?:[ \t]+ amount unit)*`. A part
// that does not complete is left out, together with the blanks in front of it.
std::size_t match_duration_after_amount(std::string_view s, std::size_t i) {
    std::size_t end = match_duration_unit(s, i);
    if (end == NO_MATCH) return NO_MATCH;
    for (;;) {
        std::size_t j = end;
        while (is_blank(byte_at(s, j))) ++j;
        if (j == end) break;
        const std::size_t amount_end = match_duration_amount(s, j);
        if (amount_end == NO_MATCH) break;
        const std::size_t unit_end = match_duration_unit(s, amount_end);
        if (unit_end == NO_MATCH) break;
        end = unit_end;
    }
    return end;
}

struct Match {
    std::size_t end;  // NO_MATCH if nothing matched
    TokenKind kind;
};

constexpr Match no_match() { return {NO_MATCH, TokenKind::End}; }

// Everything that can start with a decimal digit or '.', in table order: DateTime, Date, Time,
// Duration, Tonnage, Percent, Imaginary, Hex, Number, then RangeInclusive and Range.
// The end of a plain integer at `p`: ASCII digits followed by a byte that neither continues nor
// suffixes a number (a separator of a date or time, a point, a unit or other letter, a percent
// sign, or a multi-byte character that may be a digit). NO_MATCH for anything else.
std::size_t plain_integer_end(std::string_view s, std::size_t p) {
    std::size_t end = p;
    while (end < s.size() && is_ascii_digit(static_cast<unsigned char>(s[end]))) ++end;
    if (end == p) return NO_MATCH;
    const int after = byte_at(s, end);
    return after < 0 || (after < 0x80 && !NUMBER_CONTINUES[after]) ? end : NO_MATCH;
}

// The end of the run of word bytes `[A-Za-z0-9_]` after `p`.
std::size_t word_end(std::string_view s, std::size_t p) {
    std::size_t end = p + 1;
    while (end < s.size() && WORD_BYTES[static_cast<unsigned char>(s[end])]) ++end;
    return end;
}

Match match_numeric(std::string_view s, std::size_t p) {
    // The common case first.
    if (const std::size_t end = plain_integer_end(s, p); end != NO_MATCH) {
        return {end, TokenKind::Number};
    }

    std::size_t int_end = p;
    int int_digits = 0;
    while (const std::size_t len = digit_length(s, int_end)) {
        int_end += len;
        ++int_digits;
    }

    // `\d{4}-` and `\d{2}:` need exactly that many digits before the separator.
    if (int_digits == 4 && byte_at(s, int_end) == '-') {
        if (const std::size_t end = match_datetime_after_year(s, int_end); end != NO_MATCH) {
            return {end, TokenKind::DateTime};
        }
        if (const std::size_t end = match_date_after_year(s, int_end); end != NO_MATCH) {
            return {end, TokenKind::Date};
        }
    }
    if (int_digits == 2 && byte_at(s, int_end) == ':') {
        if (const std::size_t end = match_time_after_hours(s, int_end); end != NO_MATCH) {
            return {end, TokenKind::Time};
        }
    }

    // The amount in front of a suffix. Tonnage, Percent, Imaginary and Number share
    // `\d+(?:\.\d*)?|\.\d+` (for Number written `\d+\.\d+|\.\d+|\d+\.|\d+`, which matches the
    // same text); a Duration amount, `\d+(?:\.\d+)?|\.\d+`, leaves out a point with no digit
    // after it. Backtracking to a shorter amount never helps: the character after it would be a
    // digit or the point, never a suffix.
    std::size_t amount_end = NO_MATCH;
    std::size_t duration_amount_end = NO_MATCH;
    if (int_digits > 0) {
        amount_end = duration_amount_end = int_end;
        if (byte_at(s, int_end) == '.') {
            amount_end = skip_digits(s, int_end + 1);
            if (amount_end > int_end + 1) duration_amount_end = amount_end;
        }
    } else {
        const std::size_t fraction_end = skip_digits(s, p + 1);
        if (fraction_end > p + 1) amount_end = duration_amount_end = fraction_end;
    }

    if (amount_end == NO_MATCH) {
        // A '.' without a digit after it: `\.\.=` or `\.\.`.
        if (byte_at(s, p + 1) != '.') return no_match();
        if (byte_at(s, p + 2) == '=') return {p + 3, TokenKind::RangeInclusive};
        return {p + 2, TokenKind::Range};
    }

    if (duration_amount_end != NO_MATCH) {
        const std::size_t end = match_duration_after_amount(s, duration_amount_end);
        if (end != NO_MATCH) return {end, TokenKind::Duration};
    }
    switch (byte_at(s, amount_end)) {
        case 't': return {amount_end + 1, TokenKind::Tonnage};
        case '%': return {amount_end + 1, TokenKind::Percent};
        case 'i': return {amount_end + 1, TokenKind::Imaginary};
        default: break;
    }

    // `0[xX][0-9A-Fa-f]+`
    if (byte_at(s, p) == '0' && (byte_at(s, p + 1) == 'x' || byte_at(s, p + 1) == 'X') &&
        is_hex_digit(byte_at(s, p + 2))) {
        std::size_t end = p + 3;
        while (is_hex_digit(byte_at(s, end))) ++end;
        return {end, TokenKind::Hex};
    }

    // Number: the amount, then `(?:[eE][+-]?\d+)?`.
    std::size_t end = amount_end;
    const int e = byte_at(s, end);
    if (e == 'e' || e == 'E') {
        std::size_t j = end + 1;
        if (byte_at(s, j) == '+' || byte_at(s, j) == '-') ++j;
        if (digit_length(s, j) > 0) end = skip_digits(s, j);
    }
    // `1..5` is a range, not the number `1.` followed by `.5`: give the point back when another
    // point follows.
    if (s[end - 1] == '.' && byte_at(s, end) == '.') --end;
    return {end, TokenKind::Number};
}

// `\$(?:\d+(?:\.\d*)?|\.\d+)`
std::size_t match_currency(std::string_view s, std::size_t p) {
    const std::size_t i = p + 1;
    const std::size_t int_end = skip_digits(s, i);
    if (int_end > i) {
        return byte_at(s, int_end) == '.' ? skip_digits(s, int_end + 1) : int_end;
    }
    if (byte_at(s, i) == '.') {
        const std::size_t fraction_end = skip_digits(s, i + 1);
        if (fraction_end > i + 1) return fraction_end;
    }
    return NO_MATCH;
}

// `"(?:[^"\\]|\\.)*"`. A backslash escapes any one character but a line feed, so a backslash at
// the end of a line (or of the text) leaves the string unterminated. Bytes of multi-byte
// characters are never '"' or '\\', so stepping bytewise is the same as stepping by character.
// When nothing matches, `ran_out` (if given) tells whether the text ended inside the string, so
// that more text could still close it, rather than at a backslash before a line feed.
std::size_t match_string(std::string_view s, std::size_t p, bool* ran_out = nullptr) {
    std::size_t i = p + 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (i + 1 < s.size() && s[i + 1] == '\n') return NO_MATCH;
            i += 2;
        } else {
            ++i;
        }
    }
    if (ran_out != nullptr) *ran_out = true;
    return NO_MATCH;
}

// `'(?:[^'\\]|\\.)'`: exactly one character, or a backslash and one character but a line feed.
std::size_t match_char(std::string_view s, std::size_t p) {
    std::size_t i = p + 1;
    const int b = byte_at(s, i);
    if (b < 0 || b == '\'') return NO_MATCH;
    if (b == '\\') {
        ++i;
        if (i >= s.size() || s[i] == '\n') return NO_MATCH;
    }
    i += unicode::decode_utf8(s, i).length;
    return byte_at(s, i) == '\'' ? i + 1 : NO_MATCH;
}

// Container `[A-Za-z]{3}[UuJjZz]\d{7}`, accepted only when no letter, number or '_' follows;
// otherwise Identifier `[A-Za-z_][A-Za-z0-9_]*`. `p` holds an ASCII letter or '_'.
Match match_word(std::string_view s, std::size_t p) {
    const int category = byte_at(s, p + 3) | 0x20;
    if (is_ascii_letter(byte_at(s, p)) && is_ascii_letter(byte_at(s, p + 1)) &&
        is_ascii_letter(byte_at(s, p + 2)) &&
        (category == 'u' || category == 'j' || category == 'z')) {
        Cursor c(s, p + 4);
        if (c.digits(7)) {
            const std::size_t end = c.position();
            if (end == s.size()) return {end, TokenKind::Container};
            const char32_t next = unicode::decode_utf8(s, end).code_point;
            if (next != '_' && !unicode::is_alphanumeric(next)) return {end, TokenKind::Container};
        }
    }
    return {word_end(s, p), TokenKind::Identifier};
}

Match match_token(std::string_view s, std::size_t p) {
    using K = TokenKind;
    const auto one = [p](K kind) { return Match{p + 1, kind}; };
    const auto two = [p](K kind) { return Match{p + 2, kind}; };
    const auto either = [&](K kind, std::size_t end) {
        return end == NO_MATCH ? no_match() : Match{end, kind};
    };
    const int next = byte_at(s, p + 1);

    const int b = byte_at(s, p);
    if (b >= 0 && LEADS[b] == Lead::Single) return one(SINGLE_KINDS[b]);
    switch (b) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ': return {skip_white_space(s, p), K::Whitespace};
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
        case '.': return match_numeric(s, p);
        case '$': return either(K::Currency, match_currency(s, p));
        case '"': return either(K::String, match_string(s, p));
        case '\'': return either(K::Char, match_char(s, p));
        case '|': return next == '>' ? two(K::Pipeline) : one(K::Pipe);
        case ':': return next == ':' ? two(K::DoubleColon) : one(K::Colon);
        case '/': return next == '/' ? two(K::DoubleSlash) : one(K::Slash);
        case '=':
            if (next == '>') return two(K::FatArrow);
            return next == '=' ? two(K::Equal) : one(K::Equal);
        case '<':
            if (next == '=') return two(K::LessEqual);
            return next == '>' ? two(K::NotEqual) : one(K::Less);
        case '>': return next == '=' ? two(K::GreaterEqual) : one(K::Greater);
        case '-': return next == '>' ? two(K::Arrow) : one(K::Minus);
        case '_': return match_word(s, p);
        default: break;
    }
    if (is_ascii_letter(b)) return match_word(s, p);
    if (b < 0x80) return no_match();

    const char32_t c = unicode::decode_utf8(s, p).code_point;
    if (unicode::is_white_space(c)) return {skip_white_space(s, p), K::Whitespace};
    if (unicode::is_decimal_digit(c)) return match_numeric(s, p);
    if (c == U'\u221E') return {p + 3, K::Infinity};
    return no_match();
}

// A line comment can only start where a statement can: when nothing but blanks and tabs lies
// between `p` and the start of the text, a line feed or a ';'.
bool comment_allowed_at(std::string_view s, std::size_t p) {
    while (p > 0 && is_blank(static_cast<unsigned char>(s[p - 1]))) --p;
    return p == 0 || s[p - 1] == '\n' || s[p - 1] == ';';
}

// `//[^\r\n]*` from `p`: the end of the comment (on the line break or at the end of the text).
// The blanks and tabs in front of it belong to the white space before.
std::size_t match_comment(std::string_view s, std::size_t p) {
    if (byte_at(s, p) != '/' || byte_at(s, p + 1) != '/') return NO_MATCH;
    std::size_t i = p + 2;
    while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    return i;
}

constexpr std::array<std::string_view, static_cast<std::size_t>(TokenKind::End) + 1> KIND_NAMES = {
    "Whitespace", "DateTime",  "Date",         "Time",        "Duration",       "Currency",
    "Tonnage",    "Percent",   "Imaginary",    "Infinity",    "String",         "Char",
    "Hex",        "Number",    "Pipeline",     "Pipe",        "RangeInclusive", "Range",
    "At",         "Bang",      "Caret",        "DoubleColon", "Colon",          "DoubleSlash",
    "FatArrow",   "LessEqual", "GreaterEqual", "NotEqual",    "Less",           "Greater",
    "Equal",      "Plus",      "Arrow",        "Minus",       "Star",           "Slash",
    "Modulo",     "LParen",    "RParen",       "LBracket",    "RBracket",       "LBrace",
    "RBrace",     "Comma",     "Semicolon",    "Container",   "Identifier",     "End",
};

// The scanner's one pass over the text: `on_token(start, match)` for every lexeme but white space
// and `on_comment(start, end)` for every line comment (from its `//` to the line break). Returns
// the position of the first character that starts no lexeme, or NO_MATCH when all was read.
template <class OnToken, class OnComment>
std::size_t scan(std::string_view source, OnToken&& on_token, OnComment&& on_comment) {
    const std::size_t size = source.size();
    std::size_t p = 0;
    while (p < size) {
        const auto byte = static_cast<unsigned char>(source[p]);
        switch (LEADS[byte]) {
            case Lead::Blank:
                // White space is the most common lexeme, most often one blank. A run read a
                // byte at a time is the same white space: no token is made of it.
                ++p;
                continue;
            case Lead::Word: {
                // A container code is eleven word bytes, or fewer followed by a multi-byte
                // digit; any other run of word bytes is a name.
                const std::size_t end = word_end(source, p);
                if (end - p != 11 &&
                    (end == size || static_cast<unsigned char>(source[end]) < 0x80)) {
                    on_token(p, Match{end, TokenKind::Identifier});
                    p = end;
                    continue;
                }
                break;
            }
            case Lead::Digit:
                if (const std::size_t end = plain_integer_end(source, p); end != NO_MATCH) {
                    on_token(p, Match{end, TokenKind::Number});
                    p = end;
                    continue;
                }
                break;
            case Lead::Single:
                on_token(p, Match{p + 1, SINGLE_KINDS[byte]});
                ++p;
                continue;
            case Lead::Slash: {
                // The blanks in front of a comment were skipped as white space; whether the
                // comment may start here looks back over them.
                const std::size_t end = match_comment(source, p);
                if (end != NO_MATCH && comment_allowed_at(source, p)) {
                    on_comment(p, end);
                    // The cursor now stands on the line break (or the end), where no comment
                    // starts.
                    p = end;
                    continue;
                }
                break;
            }
            case Lead::Other: break;
        }
        const Match match = is_ascii_letter(byte) || byte == '_' ? match_word(source, p)
                            : is_ascii_digit(byte)               ? match_numeric(source, p)
                                                                 : match_token(source, p);
        if (match.end == NO_MATCH) return p;
        if (match.kind != TokenKind::Whitespace) on_token(p, match);
        p = match.end;
    }
    return NO_MATCH;
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view source) {
    std::vector<Token> tokens;
    TRY(tokenize_into(source, tokens));
    return tokens;
}

Status tokenize_into(std::string_view source, std::vector<Token>& tokens) {
    // Real scripts average three to five bytes per token once white space is counted: room for
    // one per three bytes spares a dense script the copy of every token when the list grows.
    tokens.clear();
    tokens.reserve(source.size() / 3 + 8);
    const std::size_t stop = scan(
        source,
        [&](std::size_t p, const Match& match) {
            tokens.push_back(
                Token{std::string_view(source.data() + p, match.end - p), p, match.kind});
        },
        [](std::size_t, std::size_t) {});
    if (stop != NO_MATCH) {
        const char32_t c = unicode::decode_utf8(source, stop).code_point;
        return ExpressionError("Unexpected character " + quote_char(c) + ".", stop);
    }
    tokens.push_back(Token{std::string_view(), source.size(), TokenKind::End});
    return {};
}

namespace {

constexpr std::size_t KEPT_TOKENS = std::size_t{1} << 16;

// The list handed back by the last parse on this thread. Once the thread's storage is being
// torn down (`gone`), lists are no longer kept.
thread_local bool tokens_gone __attribute__((tls_model("initial-exec"))) = false;
struct KeptTokens {
    std::vector<Token> list;
    ~KeptTokens() { tokens_gone = true; }
};
thread_local KeptTokens kept_tokens __attribute__((tls_model("initial-exec")));

}  // namespace

std::vector<Token> reused_token_list() {
    if (tokens_gone) return {};
    return std::exchange(kept_tokens.list, {});
}

void keep_token_list(std::vector<Token>&& tokens) {
    if (tokens_gone || tokens.capacity() > KEPT_TOKENS ||
        tokens.capacity() <= kept_tokens.list.capacity()) {
        return;
    }
    kept_tokens.list = std::move(tokens);
}

LexedText lex_partial(std::string_view source) {
    LexedText out;
    const std::size_t stop = scan(
        source,
        [&](std::size_t p, const Match& match) {
            out.tokens.push_back(Token{source.substr(p, match.end - p), p, match.kind});
        },
        [&](std::size_t start, std::size_t end) { out.comments.emplace_back(start, end); });
    if (stop == NO_MATCH) {
        out.stop_position = source.size();
        return out;
    }
    out.stop_position = stop;
    bool ran_out = false;
    const bool open_string =
        source[stop] == '"' && match_string(source, stop, &ran_out) == NO_MATCH;
    out.stop = open_string && ran_out ? LexedText::Stop::UnterminatedString
                                      : LexedText::Stop::UnexpectedCharacter;
    return out;
}

std::vector<Interpolation> interpolations(std::string_view token_text) {
    std::vector<Interpolation> out;
    if (token_text.size() < 2) return out;
    const std::size_t quote = token_text.size() - 1;  // the closing quote
    std::size_t i = 1;
    while (i < quote) {
        if (token_text[i] == '\\') {
            i += 2;  // an escape; the bytes of a multi-byte character after it are never '$'
            continue;
        }
        if (token_text[i] != '$' || i + 1 >= quote || token_text[i + 1] != '{') {
            ++i;
            continue;
        }
        std::size_t close = i + 2;
        for (int depth = 1; close < quote; ++close) {
            if (token_text[close] == '{') ++depth;
            if (token_text[close] == '}' && --depth == 0) break;
        }
        if (close >= quote) {
            out.push_back(Interpolation{i, std::string_view::npos});
            break;
        }
        const std::string_view inside = token_text.substr(i + 2, close - i - 2);
        const std::string_view expression = unicode::trim_white_space(inside);
        const std::size_t start =
            expression.empty()
                ? close
                : i + 2 + static_cast<std::size_t>(expression.data() - inside.data());
        out.push_back(Interpolation{i, close, start, start + expression.size()});
        i = close + 1;
    }
    return out;
}

std::string_view token_kind_name(TokenKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < KIND_NAMES.size() ? KIND_NAMES[index] : std::string_view("?");
}

}  // namespace sumra
