// Literal tokens to values, string and char decoding, and `${…}` interpolation.
//
// Number-like tokens may hold decimal digits of any script (the lexer's digits are Unicode); they
// count by their value, so "١٢" reads as 12. Container numbers are codes, not amounts, and must use
// the ASCII digits.

#include <cstdint>
#include <limits>

#include "engine/syntax/parser.h"
#include "engine/text/ascii.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"
#include "engine/time/calendar.h"

namespace sumra {

namespace {

// The text with every decimal digit replaced by its ASCII digit; other characters unchanged.
std::string ascii_digits_copy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        const unicode::DecodedChar d = unicode::decode_utf8(text, i);
        const int digit = unicode::decimal_digit_value(d.code_point);
        if (digit >= 0) {
            out += static_cast<char>('0' + digit);
        } else {
            out.append(text.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

// The text with ASCII digits only: itself when it is ASCII already (the usual case), otherwise a
// converted copy kept in `storage`.
std::string_view ascii_digits(std::string_view text, std::string& storage) {
    if (is_ascii(text)) return text;
    storage = ascii_digits_copy(text);
    return storage;
}

// The value of `count` ASCII digits at `at`, or -1 when any is missing or not a digit.
int fixed_digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD" at the start of `s`.
std::optional<Date> read_date(std::string_view s) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    const int y = fixed_digits(s, 0, 4), m = fixed_digits(s, 5, 2), d = fixed_digits(s, 8, 2);
    if (y < 0 || m < 0 || d < 0) return std::nullopt;
    return date_from_civil(y, m, d);
}

// "HH:MM" or "HH:MM:SS", the whole of `s`. A leap second (":60") is not a time of day.
std::optional<TimeOfDay> read_time(std::string_view s) {
    if ((s.size() != 5 && s.size() != 8) || s[2] != ':') return std::nullopt;
    const int h = fixed_digits(s, 0, 2), m = fixed_digits(s, 3, 2);
    int sec = 0;
    if (s.size() == 8) {
        if (s[5] != ':') return std::nullopt;
        sec = fixed_digits(s, 6, 2);
    }
    if (h < 0 || m < 0 || sec < 0) return std::nullopt;
    return time_from_hms(h, m, sec);
}

ExpressionError error_at(std::string message, std::uint32_t position) {
    return ExpressionError(std::move(message), position);
}

Result<Value> datetime_literal(std::string_view text, std::uint32_t p) {
    std::string storage;
    const std::string_view s = ascii_digits(text, storage);
    std::optional<Date> date = read_date(s);
    std::optional<TimeOfDay> time;
    if (date && s.size() > 11 && s[10] == ' ') time = read_time(s.substr(11));
    if (!date || !time) return error_at(quote_text(text) + " is not a valid datetime.", p);
    return Value(DateTime{*date, *time});
}

Result<Value> date_literal(std::string_view text, std::uint32_t p) {
    std::string storage;
    const std::string_view s = ascii_digits(text, storage);
    std::optional<Date> date = s.size() == 10 ? read_date(s) : std::nullopt;
    if (!date) return error_at(quote_text(text) + " is not a valid date.", p);
    return Value(*date);
}

Result<Value> time_literal(std::string_view text, std::uint32_t p) {
    std::string storage;
    std::optional<TimeOfDay> time = read_time(ascii_digits(text, storage));
    if (!time) return error_at(quote_text(text) + " is not a valid time.", p);
    return Value(*time);
}

// Parts such as "1y", "2mo", "30min" separated by blanks or tabs. Each whole amount adds to one of
// three counters: months (mo, y = 12 mo), days (d, w = 7 d) and seconds (s, min = 60 s,
// h = 3600 s). A literal whose counters leave their range (months and days are 32-bit, seconds
// 64-bit) is refused rather than wrapped.
Result<Value> duration_literal(std::string_view text, std::uint32_t p) {
    std::int64_t months = 0, days = 0, seconds = 0;
    bool overflow = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        const std::string_view part = text.substr(i, end - i);
        i = end;

        std::string_view unit;
        if (part.ends_with("min")) {
            unit = "min";
        } else if (part.ends_with("mo")) {
            unit = "mo";
        } else if (!part.empty() &&
                   std::string_view("dhswy").find(part.back()) != std::string_view::npos) {
            unit = part.substr(part.size() - 1);
        }
        const std::string_view amount_text = part.substr(0, part.size() - unit.size());
        std::string storage;
        const std::string_view amount = ascii_digits(amount_text, storage);
        if (unit.empty() || !Decimal::parse_rounding(amount)) {
            return error_at("Invalid duration amount: " + quote_text(amount_text) + ".", p);
        }
        // Judged on the digits as written, so no rounding can turn 1.000…01 into a whole number.
        const std::size_t dot = amount.find('.');
        if (dot != std::string_view::npos &&
            amount.find_first_not_of('0', dot + 1) != std::string_view::npos) {
            return error_at(
                "Durations must currently use whole numbers, such as 30min, 2h, 3d, 4mo, or 1y.",
                p);
        }
        std::int64_t n = 0;
        for (char c : amount.substr(0, dot)) {
            overflow |= __builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n);
        }
        std::int64_t* counter = &seconds;
        std::int64_t factor = 1;
        if (unit == "mo" || unit == "y") {
            counter = &months;
            factor = unit == "y" ? 12 : 1;
        } else if (unit == "d" || unit == "w") {
            counter = &days;
            factor = unit == "w" ? 7 : 1;
        } else {
            factor = unit == "min" ? 60 : unit == "h" ? 3600 : 1;
        }
        overflow |=
            __builtin_mul_overflow(n, factor, &n) || __builtin_add_overflow(*counter, n, counter);
    }
    constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();
    if (overflow || months > INT32_LIMIT || days > INT32_LIMIT) {
        return error_at(quote_text(text) + " is too large for a duration.", p);
    }
    return Value(
        Duration{static_cast<std::int32_t>(months), static_cast<std::int32_t>(days), seconds});
}

// The amount of a currency, tonnage, percent or imaginary literal.
std::optional<Decimal> amount_of(std::string_view text) {
    std::string storage;
    return Decimal::parse_rounding(ascii_digits(text, storage));
}

// A quantity: the constructor's own refusal (an amount as large as infinity) keeps its text and
// has no position.
Result<Value> quantity_literal(std::optional<Decimal> amount, Unit unit, std::string_view invalid,
                               std::uint32_t p) {
    if (!amount) return error_at(std::string(invalid), p);
    TRY_ASSIGN(Quantity q, Quantity::make(*amount, unit));
    return Value(q);
}

Result<Value> percent_literal(std::string_view text, std::uint32_t p) {
    std::optional<Decimal> amount = amount_of(text.substr(0, text.size() - 1));
    if (amount) {
        Result<Decimal> fraction = amount->div(Decimal(std::int64_t{100}));
        amount = fraction.ok() ? std::optional<Decimal>(*fraction) : std::nullopt;
    }
    return quantity_literal(amount, Unit::Percent, "Invalid percentage.", p);
}

// 0x41 is the char 'A': hex literals are characters.
Result<Value> hex_literal(std::string_view text, std::uint32_t p) {
    std::uint64_t code = 0;
    for (char c : text.substr(2)) {
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        code = code * 16 + static_cast<std::uint64_t>(digit);
        if (code > 0xFFFFFFFFu) return error_at("Invalid hex character.", p);
    }
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return error_at(quote_text(text) + " is not a valid Unicode codepoint.", p);
    }
    return Value(Char{static_cast<char32_t>(code)});
}

// The value of ASCII digits alone, or nullopt for any other byte or more than an int holds.
std::optional<std::int64_t> int_of_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(n, 10, &n) ||
            __builtin_add_overflow(n, c - '0', &n)) {
            return std::nullopt;
        }
    }
    return n;
}

// Without ".", "e" or "E" an int; otherwise a decimal, read with rounding and, when that fails
// and there is an exponent, in scientific notation.
Result<Value> number_literal(std::string_view text, std::uint32_t p) {
    // Most numbers in a script are ASCII integers, read as they stand.
    if (const std::optional<std::int64_t> n = int_of_digits(text)) return Value(*n);
    std::string storage;
    const std::string_view s = ascii_digits(text, storage);
    if (std::none_of(s.begin(), s.end(), [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
        if (const std::optional<std::int64_t> n = int_of_digits(s)) return Value(*n);
        return error_at("Invalid integer literal: " + quote_text(text), p);
    }
    std::optional<Decimal> d = Decimal::parse_rounding(s);
    if (!d && s.find_first_of("eE") != std::string_view::npos) d = Decimal::parse_scientific(s);
    if (!d) return error_at("Invalid decimal literal: " + quote_text(text), p);
    return Value(*d);
}

// Owner code, category, six serial digits and the check digit, validated by the constructor.
Result<Value> container_literal(std::string_view text, std::uint32_t p) {
    if (!is_ascii(text) || text.size() != 11) {
        return error_at(
            quote_text(text) + " is not a valid container number: use the digits 0 to 9.", p);
    }
    const std::string upper = ascii_upper(text);
    const char check = upper[10];
    if (check < '0' || check > '9') return error_at("Invalid container check digit.", p);
    std::string_view u(upper);
    Result<ContainerNumber> number = ContainerNumber::make(
        u.substr(0, 3), u.substr(3, 1), u.substr(4, 6), static_cast<std::uint32_t>(check - '0'));
    if (!number.ok()) return std::move(number).error().at(p);
    return Value(*number);
}

Result<Value> literal_value(const Token& t, std::uint32_t p) {
    const std::string_view text = t.text;
    switch (t.kind) {
        case TokenKind::DateTime: return datetime_literal(text, p);
        case TokenKind::Date: return date_literal(text, p);
        case TokenKind::Time: return time_literal(text, p);
        case TokenKind::Duration: return duration_literal(text, p);
        case TokenKind::Currency:
            return quantity_literal(amount_of(text.substr(1)), Unit::Currency,
                                    "Invalid currency amount.", p);
        case TokenKind::Tonnage:
            return quantity_literal(amount_of(text.substr(0, text.size() - 1)), Unit::Tonnage,
                                    "Invalid tonnage amount.", p);
        case TokenKind::Percent: return percent_literal(text, p);
        case TokenKind::Imaginary: {
            std::optional<Decimal> im = amount_of(text.substr(0, text.size() - 1));
            if (!im) return error_at("Invalid imaginary literal.", p);
            return Value::complex(Decimal(), *im);
        }
        case TokenKind::Infinity: return Value(Decimal::infinity());
        case TokenKind::Hex: return hex_literal(text, p);
        case TokenKind::Number: return number_literal(text, p);
        case TokenKind::Char: {
            TRY_ASSIGN(char32_t c, parse_char_literal(text, p));
            return Value(Char{c});
        }
        case TokenKind::Container: return container_literal(text, p);
        default: return error_at("Not a literal.", p);  // the caller dispatches on the kind
    }
}

// The escape after a backslash in a string (\" \$ \\ \n \t) or a char (\' \\ \n \t); nothing for
// any other character.
std::optional<char> escaped_char(char32_t c, bool in_string) {
    switch (c) {
        case U'\\': return '\\';
        case U'n': return '\n';
        case U't': return '\t';
        case U'"': return in_string ? std::optional<char>('"') : std::nullopt;
        case U'$': return in_string ? std::optional<char>('$') : std::nullopt;
        case U'\'': return in_string ? std::nullopt : std::optional<char>('\'');
        default: return std::nullopt;
    }
}

ExpressionError unknown_escape(std::string_view sequence, bool in_string, std::uint32_t p) {
    return error_at("Unknown escape sequence '" + std::string(sequence) + "' in a " +
                        (in_string ? "string" : "char") + " literal.",
                    p);
}

// Decodes the escape starting at the backslash `inner[i]` into `out`; returns the index after it.
Result<std::size_t> decode_string_escape(std::string_view inner, std::size_t i, std::string& out,
                                         std::uint32_t p) {
    if (i + 1 >= inner.size()) return error_at("Trailing backslash in a string literal.", p);
    const unicode::DecodedChar d = unicode::decode_utf8(inner, i + 1);
    const std::optional<char> c = escaped_char(d.code_point, true);
    if (!c) return unknown_escape(inner.substr(i, 1 + d.length), true, p);
    out += *c;
    return i + 1 + d.length;
}

// The text between the quotes of a string or char token.
std::string_view inner_text(std::string_view token_text) {
    if (token_text.size() < 2) return {};
    return token_text.substr(1, token_text.size() - 2);
}

}  // namespace

std::optional<Value> plain_quantity_literal(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    const std::string_view s = text.substr(begin, end - begin);
    if (s.empty()) return std::nullopt;

    // `\$?(?:\d+(?:\.\d*)?|\.\d+)` then the suffix the kind asks for: none after "$", "t" or "%"
    // otherwise. The lexer reads exactly this text as one token of that kind: 't' and '%' are no
    // duration units, and a point or a digit never starts a date or a time.
    const bool currency = s[0] == '$';
    std::size_t i = currency ? 1 : 0;
    const auto digits_from = [&](std::size_t at) {
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        return at;
    };
    const std::size_t int_end = digits_from(i);
    std::size_t amount_end = int_end;
    if (amount_end < s.size() && s[amount_end] == '.') amount_end = digits_from(amount_end + 1);
    const bool has_digits = int_end > i || amount_end > int_end + 1;
    if (!has_digits) return std::nullopt;

    TokenKind kind = TokenKind::Currency;
    if (currency) {
        if (amount_end != s.size()) return std::nullopt;
    } else {
        if (amount_end + 1 != s.size()) return std::nullopt;
        if (s.back() == 't') {
            kind = TokenKind::Tonnage;
        } else if (s.back() == '%') {
            kind = TokenKind::Percent;
        } else {
            return std::nullopt;
        }
    }
    Result<Value> value = literal_value(Token{std::string(s), 0, kind}, 0);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

Result<std::string> parse_string_literal(std::string_view token_text, std::size_t position) {
    const auto p = static_cast<std::uint32_t>(position);
    const std::string_view inner = inner_text(token_text);
    std::string out;
    out.reserve(inner.size());
    std::size_t i = 0;
    while (i < inner.size()) {
        if (inner[i] == '\\') {
            TRY_ASSIGN(i, decode_string_escape(inner, i, out, p));
        } else {
            out += inner[i++];
        }
    }
    return out;
}

Result<char32_t> parse_char_literal(std::string_view token_text, std::size_t position) {
    const auto p = static_cast<std::uint32_t>(position);
    const std::string_view inner = inner_text(token_text);
    if (inner.empty()) return error_at("Empty char literal ''.", p);
    char32_t c;
    std::size_t used;
    if (inner[0] == '\\') {
        if (inner.size() == 1) return error_at("Trailing backslash in a char literal.", p);
        const unicode::DecodedChar d = unicode::decode_utf8(inner, 1);
        const std::optional<char> e = escaped_char(d.code_point, false);
        if (!e) return unknown_escape(inner.substr(0, 1 + d.length), false, p);
        c = static_cast<char32_t>(*e);
        used = 1 + d.length;
    } else {
        const unicode::DecodedChar d = unicode::decode_utf8(inner, 0);
        c = d.code_point;
        used = d.length;
    }
    if (used != inner.size()) return error_at("A char literal holds exactly one character.", p);
    return c;
}

Result<NodePtr> Parser::parse_literal() {
    const Token& t = advance();
    if (t.kind == TokenKind::Number) {
        // Most numbers in a script are short ASCII integers: made into their node directly.
        if (const std::optional<std::int64_t> n = int_of_digits(t.text)) {
            return make_node(Literal{Value(*n)}, pos(t));
        }
    }
    Result<Value> value = literal_value(t, pos(t));
    if (!value.ok()) return std::move(value).error();
    return build(Literal{std::move(value).value()}, pos(t), pos(t));
}

// A string token: a text literal, or with `${…}` parts the call concat(text, expression, …), or
// the one embedded expression itself when nothing else is in the string.
Result<NodePtr> Parser::parse_string() {
    const Token& t = advance();
    const std::uint32_t p = pos(t);
    const std::string_view inner = inner_text(t.text);
    const std::vector<Interpolation> found = interpolations(t.text);
    if (found.empty()) {
        TRY_ASSIGN(std::string text, parse_string_literal(t.text, p));
        return build(Literal{Value::text(std::move(text))}, p, p);
    }

    NodeList parts;
    std::string buffer;
    auto flush = [&]() -> Status {
        if (buffer.empty()) return {};
        TRY_ASSIGN(NodePtr part, build(Literal{Value::text(std::move(buffer))}, p, p));
        parts.push_back(std::move(part));
        buffer.clear();
        return {};
    };
    // The text up to `to` (an offset into `inner`), its escapes decoded.
    std::size_t i = 0;
    auto text_until = [&](std::size_t to) -> Status {
        while (i < to) {
            if (inner[i] == '\\') {
                TRY_ASSIGN(i, decode_string_escape(inner, i, buffer, p));
            } else {
                buffer += inner[i++];
            }
        }
        return {};
    };
    // Offsets of the parts are into the token's text, one past `inner`'s start.
    for (const Interpolation& part : found) {
        TRY(text_until(part.open - 1));
        TRY(flush());
        if (part.close == std::string_view::npos) {
            return ExpressionError("Unterminated '${' in a string.", p);
        }
        const std::string_view expression = std::string_view(t.text).substr(
            part.expression_start, part.expression_end - part.expression_start);
        if (expression.empty()) return ExpressionError("Empty '${}' in a string.", p);

        // Nodes of the fragment are positioned in the whole source: at the fragment's offset
        // inside the token.
        const auto base = static_cast<std::uint32_t>(p + part.expression_start);
        Result<NodePtr> node = [&]() -> Result<NodePtr> {
            TRY_ASSIGN(Parser sub, Parser::make(expression, base));
            return sub.parse_whole_expression();
        }();
        if (!node.ok()) {
            return ExpressionError(
                "In the '${…}' expression " + quote_text(expression) + ": " + node.error().message,
                p);
        }
        parts.push_back(std::move(node).value());
        i = part.close;  // in `inner`, just past the `}`
    }
    TRY(text_until(inner.size()));
    TRY(flush());
    if (parts.size() == 1) return std::move(parts.front());
    return build(Call{"concat", std::move(parts)}, p, p);
}

}  // namespace sumra
