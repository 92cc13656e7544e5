// The parser's bookkeeping and the operator grammar, loosest level first:
//
//   pipeline       -> comparison [(".." | "..=") comparison] {"|>" comparison}
//   comparison     -> additive [("<=" | ">=" | "<>" | "<" | ">" | "=" | "==") additive]
//   additive       -> multiplicative {("+" | "-") multiplicative}
//   multiplicative -> factor {("*" | "/" | "//" | "%" | "@") factor}
//   factor         -> prefix                        (one nesting level deeper)
//   prefix         -> ("+" | "-") prefix | power     (the operand one level deeper)
//   power          -> postfix ["^" prefix]           (the exponent one level deeper)
//   postfix        -> primary {"::" name [arguments]} {"!"}
//   primary        -> literal | string | "(" pipeline ")" | "[" name "]" | closure | identifier
//
// Declarations, statements, match, closures, struct literals and types are in statements.cpp;
// literal tokens and strings in literals.cpp.

#include "engine/syntax/parser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/text/ascii.h"
#include "engine/text/quote.h"

namespace sumra {

namespace {

constexpr std::string_view NESTED_TOO_DEEPLY = "The expression is nested too deeply.";
constexpr std::string_view EXPECTED_OPERAND =
    "Expected a number, date, duration, string, variable, function, '[column]', or '('.";

// The stored operator text of a comparison token, or nothing.
constexpr std::string_view comparison_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::LessEqual: return "<=";
        case TokenKind::GreaterEqual: return ">=";
        case TokenKind::NotEqual: return "<>";
        case TokenKind::Less: return "<";
        case TokenKind::Greater: return ">";
        case TokenKind::Equal: return "=";  // `=` and `==` alike
        default: return {};
    }
}

constexpr std::string_view multiplicative_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::Star: return "*";
        case TokenKind::Slash: return "/";
        case TokenKind::DoubleSlash: return "//";
        case TokenKind::Modulo: return "%";
        case TokenKind::At: return "@";
        default: return {};
    }
}

// How tightly a binary operator binds its operands: the comparisons least, then "+" and "-", then
// the multiplicative operators; 0 for a token that is no binary operator.
constexpr int COMPARISON_LEVEL = 1;
constexpr int ADDITIVE_LEVEL = 2;
constexpr int MULTIPLICATIVE_LEVEL = 3;

constexpr std::array<std::uint8_t, 256> BINARY_LEVELS = [] {
    std::array<std::uint8_t, 256> levels{};
    for (std::size_t k = 0; k <= static_cast<std::size_t>(TokenKind::End); ++k) {
        const auto kind = static_cast<TokenKind>(k);
        if (kind == TokenKind::Plus || kind == TokenKind::Minus) {
            levels[k] = ADDITIVE_LEVEL;
        } else if (!multiplicative_op(kind).empty()) {
            levels[k] = MULTIPLICATIVE_LEVEL;
        } else if (!comparison_op(kind).empty()) {
            levels[k] = COMPARISON_LEVEL;
        }
    }
    return levels;
}();

int binary_level(TokenKind kind) { return BINARY_LEVELS[static_cast<std::uint8_t>(kind)]; }

// The stored operator text of a binary operator token.
std::string_view binary_op(TokenKind kind) {
    if (kind == TokenKind::Plus) return "+";
    if (kind == TokenKind::Minus) return "-";
    const std::string_view op = multiplicative_op(kind);
    return op.empty() ? comparison_op(kind) : op;
}

bool is_opening_bracket(TokenKind k) {
    return k == TokenKind::LParen || k == TokenKind::LBracket || k == TokenKind::LBrace;
}
bool is_closing_bracket(TokenKind k) {
    return k == TokenKind::RParen || k == TokenKind::RBracket || k == TokenKind::RBrace;
}

}  // namespace

// ---- Construction and entries ----

Result<Parser> Parser::make(std::string_view source, std::uint32_t base) {
    if (source.size() > MAX_SOURCE_BYTES) return ExpressionError("The expression is too long.");
    Parser p;
    p.tokens_ = reused_token_list();
    TRY(tokenize_into(source, p.tokens_));
    p.source_ = source;
    p.base_ = base;
    return p;
}

Result<std::vector<Statement>> parse_script(std::string_view source) {
    TRY_ASSIGN(Parser parser, Parser::make(source));
    return parser.parse_statements();
}

Result<NodePtr> parse_expression(std::string_view source) {
    TRY_ASSIGN(Parser parser, Parser::make(source));
    return parser.parse_whole_expression();
}

Result<NodePtr> Parser::parse_whole_expression() {
    if (at(TokenKind::End)) return error_at(current(), "Enter an expression.");
    TRY_ASSIGN(NodePtr node, parse_pipeline());
    if (!at(TokenKind::End)) return unexpected_token();
    return node;
}

// ---- Cursor and shared checks ----

bool Parser::at_word(std::string_view word) const {
    return current().kind == TokenKind::Identifier && current().text == word;
}

Result<const Token*> Parser::expect(TokenKind kind, std::string_view what) {
    if (!at(kind)) return error_at(current(), "Expected " + std::string(what) + ".");
    return &advance();
}

Status Parser::expect_keyword(std::string_view word, std::string_view context) {
    if (!at_word(word)) {
        return error_at(current(),
                        "Expected " + quote_text(word) + " " + std::string(context) + ".");
    }
    advance();
    return {};
}

bool Parser::newline_before_current() const {
    if (cursor_ == 0) return false;
    const Token& prev = tokens_[cursor_ - 1];
    const std::size_t from = prev.position + prev.text.size();
    const std::size_t to = current().position;
    return from < to && source_.substr(from, to - from).find('\n') != std::string_view::npos;
}

ExpressionError Parser::error_at(const Token& t, std::string message) const {
    return ExpressionError(std::move(message), pos(t));
}

ExpressionError Parser::unexpected_token() const {
    return error_at(current(), "Unexpected " + quote_text(current().text) + ".");
}

ExpressionError Parser::nested_too_deeply(std::uint32_t position) {
    return ExpressionError(std::string(NESTED_TOO_DEEPLY), position);
}

// Whether the `if` at the cursor starts an if-expression: scanning the tokens after it with a
// bracket depth, `then` appears at depth 0 before a `,` or `=>` at depth 0, before any `;`, before
// the end and before a closing bracket that would make the depth negative.
//
// A condition is usually a few tokens long, so a short forward scan answers most cases. Scanning
// to the end for every `if` would be quadratic (a script of bare `if` lines scans to the end each
// time), so past a fixed number of tokens the answer comes from a table computed once for every
// start token, from right to left: a bracketed group is skipped to its matching closer unless a
// `;` or the end comes first.
bool Parser::if_expression_ahead() {
    constexpr std::size_t SHORT_SCAN = 64;
    std::size_t depth = 0;
    const std::size_t scan_end = then_ahead_.empty() ? cursor_ + SHORT_SCAN : cursor_;
    for (std::size_t i = cursor_ + 1; i <= scan_end && i < tokens_.size(); ++i) {
        const Token& t = tokens_[i];
        switch (t.kind) {
            case TokenKind::End:
            case TokenKind::Semicolon: return false;
            case TokenKind::Comma:
            case TokenKind::FatArrow:
                if (depth == 0) return false;
                break;
            case TokenKind::Identifier:
                if (depth == 0 && std::string_view(t.text) == "then") return true;
                break;
            case TokenKind::LParen:
            case TokenKind::LBracket:
            case TokenKind::LBrace: ++depth; break;
            case TokenKind::RParen:
            case TokenKind::RBracket:
            case TokenKind::RBrace:
                if (depth == 0) return false;
                --depth;
                break;
            default: break;
        }
    }
    if (then_ahead_.empty()) {
        const std::size_t n = tokens_.size();
        constexpr std::size_t NONE = static_cast<std::size_t>(-1);
        std::vector<std::size_t> closer(n, NONE);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < n; ++i) {
            if (is_opening_bracket(tokens_[i].kind)) {
                open.push_back(i);
            } else if (is_closing_bracket(tokens_[i].kind) && !open.empty()) {
                closer[open.back()] = i;
                open.pop_back();
            }
        }
        std::vector<std::size_t> next_stop(n);  // the first `;` or End at or after i
        for (std::size_t i = n; i-- > 0;) {
            const TokenKind k = tokens_[i].kind;
            next_stop[i] =
                (k == TokenKind::Semicolon || k == TokenKind::End) ? i : next_stop[i + 1];
        }
        then_ahead_.assign(n, false);
        for (std::size_t i = n; i-- > 0;) {
            const Token& t = tokens_[i];
            switch (t.kind) {
                case TokenKind::End:
                case TokenKind::Semicolon:
                case TokenKind::Comma:
                case TokenKind::FatArrow:
                case TokenKind::RParen:
                case TokenKind::RBracket:
                case TokenKind::RBrace: break;  // stays false
                case TokenKind::Identifier:
                    then_ahead_[i] = std::string_view(t.text) == "then" || then_ahead_[i + 1];
                    break;
                case TokenKind::LParen:
                case TokenKind::LBracket:
                case TokenKind::LBrace:
                    if (closer[i] != NONE && next_stop[i] > closer[i]) {
                        then_ahead_[i] = then_ahead_[closer[i] + 1];
                    }
                    break;
                default: then_ahead_[i] = then_ahead_[i + 1]; break;
            }
        }
    }
    return then_ahead_[cursor_ + 1];
}

bool Parser::match_expression_ahead() const {
    const TokenKind k = peek().kind;
    return (k >= TokenKind::DateTime && k <= TokenKind::Number) || k == TokenKind::Plus ||
           k == TokenKind::Minus || k == TokenKind::LParen || k == TokenKind::LBracket ||
           k == TokenKind::Container || k == TokenKind::Identifier;
}

// ---- Expressions ----
//
// Each level hands its operand up as it came when no operator of its own follows, by far the most
// common case: the level returns the one result it holds (or the one it calls for), which the
// compiler builds in the caller's place, and the operators that follow are parsed by the level's
// `_rest` function.

// pipeline -> comparison [(".." | "..=") comparison] {"|>" comparison}
Result<NodePtr> Parser::parse_pipeline() {
    Result<NodePtr> result = parse_binary(COMPARISON_LEVEL);
    if (result.ok() &&
        (at(TokenKind::Range) || at(TokenKind::RangeInclusive) || at(TokenKind::Pipeline))) {
        result = parse_pipeline_rest(std::move(*result));
    }
    return result;
}

Result<NodePtr> Parser::parse_pipeline_rest(NodePtr left) {
    if (at(TokenKind::Range) || at(TokenKind::RangeInclusive)) {
        const Token& op = advance();
        TRY_ASSIGN(NodePtr right, parse_binary(COMPARISON_LEVEL));
        Call range{op.kind == TokenKind::Range ? "range" : "range_inclusive", {}};
        range.args.push_back(std::move(left));
        range.args.push_back(std::move(right));
        TRY_ASSIGN(left, build(std::move(range), pos(op), pos(op)));
    }
    while (at(TokenKind::Pipeline)) {
        const Token& bar = advance();
        TRY_ASSIGN(NodePtr right, parse_binary(COMPARISON_LEVEL));
        if (right->is<Variable>()) {
            // `x |> f` is f(x); the name is lower-cased, so `x |> Sum` calls sum.
            Call call{ascii_lower(right->as<Variable>().name), {}};
            call.args.push_back(std::move(left));
            TRY_ASSIGN(left, build(std::move(call), right->position(), pos(bar)));
        } else if (right->is<Call>()) {
            // `x |> f(y)` is f(x, y).
            Call call = std::move(right->as<Call>());
            call.args.insert(call.args.begin(), std::move(left));
            TRY_ASSIGN(left, build(std::move(call), right->position(), pos(bar)));
        } else {
            return error_at(bar, "The right-hand side of '|>' must be a function call.");
        }
    }
    return left;
}

// comparison     -> additive [("<" | "<=" | ">" | ">=" | "=" | "<>") additive], not chained
// additive       -> multiplicative {("+" | "-") multiplicative}
// multiplicative -> factor {("*" | "/" | "//" | "%" | "@") factor}
// Parsed by one function over the three levels: an operand is parsed once, by parse_factor,
// whatever level it stands at, and the operators that follow it are taken while they bind at
// least as tightly as `min_level` (each with the operand to its right parsed one level up, so
// each level associates to the left).
Result<NodePtr> Parser::parse_binary(int min_level) {
    Result<NodePtr> result = parse_factor();
    if (result.ok() && binary_level(current().kind) >= min_level) {
        result = parse_binary_rest(std::move(*result), min_level);
    }
    return result;
}

Result<NodePtr> Parser::parse_binary_rest(NodePtr left, int min_level) {
    for (int level = binary_level(current().kind); level >= min_level;
         level = binary_level(current().kind)) {
        const Token& t = advance();
        const std::string_view op = binary_op(t.kind);
        TRY_ASSIGN(NodePtr right, parse_binary(level + 1));
        TRY_ASSIGN(left, build(Binary{op, std::move(left), std::move(right)}, pos(t), pos(t)));
        if (level == COMPARISON_LEVEL && binary_level(current().kind) == COMPARISON_LEVEL) {
            return error_at(current(), "Chained comparisons are not supported.");
        }
    }
    return left;
}

// factor -> prefix, one nesting level deeper (failing at the operand's first token). An operand
// without a sign, by far the most common, goes straight to its power.
Result<NodePtr> Parser::parse_factor() {
    if (depth_ >= MAX_NESTING_DEPTH) return nested_too_deeply(pos(current()));
    const Deeper deeper(depth_);
    return at(TokenKind::Plus) || at(TokenKind::Minus) ? parse_prefix() : parse_power();
}

// prefix -> ("+" | "-") prefix | power. There is no prefix `!`; negation is the function not().
Result<NodePtr> Parser::parse_prefix() {
    if (!at(TokenKind::Plus) && !at(TokenKind::Minus)) return parse_power();
    const Token& t = advance();
    TRY(enter());
    Result<NodePtr> operand = parse_prefix();
    leave();
    if (!operand.ok()) return std::move(operand).error();
    return build(Unary{t.kind == TokenKind::Plus ? "+" : "-", std::move(operand).value()}, pos(t),
                 pos(t));
}

// power -> postfix ["^" prefix]: right-associative, tighter than a prefix sign (-2^2 is -(2^2)),
// and the exponent may be signed (2^-1). Stored as "**".
Result<NodePtr> Parser::parse_power() {
    Result<NodePtr> result = parse_postfix();
    if (result.ok() && at(TokenKind::Caret)) result = parse_power_rest(std::move(*result));
    return result;
}

Result<NodePtr> Parser::parse_power_rest(NodePtr base) {
    const Token& t = advance();
    TRY(enter());
    Result<NodePtr> exponent = parse_prefix();
    leave();
    if (!exponent.ok()) return std::move(exponent).error();
    return build(Binary{"**", std::move(base), std::move(exponent).value()}, pos(t), pos(t));
}

// postfix -> primary {"::" name [arguments]} {"!"}
Result<NodePtr> Parser::parse_postfix() {
    Result<NodePtr> result = parse_primary();
    if (result.ok() && (at(TokenKind::DoubleColon) || at(TokenKind::Bang))) {
        result = parse_postfix_rest(std::move(*result));
    }
    return result;
}

Result<NodePtr> Parser::parse_postfix_rest(NodePtr node) {
    while (at(TokenKind::DoubleColon)) {
        const Token& colons = advance();
        TRY_ASSIGN(const Token* name, expect(TokenKind::Identifier, "a cast target after '::'"));
        if (at(TokenKind::LParen)) {
            TRY_ASSIGN(NodeList args, parse_call_arguments());
            TRY_ASSIGN(node,
                       build(MethodCall{ascii_lower(name->text), std::move(args), std::move(node)},
                             pos(colons), pos(colons)));
        } else {
            TRY_ASSIGN(
                node, build(Cast{ascii_lower(name->text), std::string(name->text), std::move(node)},
                            pos(colons), pos(colons)));
        }
    }
    while (at(TokenKind::Bang)) {
        const Token& bang = advance();
        TRY_ASSIGN(node, build(Unary{"!", std::move(node)}, pos(bang), pos(bang)));
    }
    return node;
}

// arguments -> "(" [pipeline {"," pipeline}] ")"
Result<NodeList> Parser::parse_call_arguments() {
    TRY(expect(TokenKind::LParen, "'('"));
    NodeList args;
    if (!at(TokenKind::RParen)) {
        args.reserve(4);
        while (true) {
            TRY_ASSIGN(NodePtr arg, parse_pipeline());
            args.push_back(std::move(arg));
            if (!at(TokenKind::Comma)) break;
            advance();
        }
    }
    TRY(expect(TokenKind::RParen, "')'"));
    return args;
}

Result<NodePtr> Parser::parse_primary() {
    switch (current().kind) {
        case TokenKind::DateTime:
        case TokenKind::Date:
        case TokenKind::Time:
        case TokenKind::Duration:
        case TokenKind::Currency:
        case TokenKind::Tonnage:
        case TokenKind::Percent:
        case TokenKind::Imaginary:
        case TokenKind::Infinity:
        case TokenKind::Char:
        case TokenKind::Hex:
        case TokenKind::Number:
        case TokenKind::Container: return parse_literal();
        case TokenKind::String: return parse_string();
        case TokenKind::LParen: {
            // Parentheses leave no node behind.
            TRY(enter());
            advance();
            Result<NodePtr> inner = parse_pipeline();
            leave();
            if (!inner.ok()) return inner;
            TRY(expect(TokenKind::RParen, "')'"));
            return inner;
        }
        case TokenKind::LBracket: {
            const Token& bracket = advance();
            TRY_ASSIGN(const Token* name,
                       expect(TokenKind::Identifier, "a column name inside '[...]'"));
            TRY(expect(TokenKind::RBracket, "']'"));
            return build(ColumnRef{std::string(name->text)}, pos(bracket), pos(bracket));
        }
        case TokenKind::Pipe: return parse_lambda();
        case TokenKind::Identifier: return parse_identifier();
        default: return error_at(current(), std::string(EXPECTED_OPERAND));
    }
}

Result<NodePtr> Parser::parse_identifier() {
    const Token& name = current();
    const std::string_view text = name.text;  // compared by length first
    if (text == "true" || text == "false") {
        advance();
        return build(Literal{Value(text == "true")}, pos(name), pos(name));
    }
    if (text == "if" && if_expression_ahead()) return parse_if();
    if (text == "match" && match_expression_ahead()) return parse_match();
    const TokenKind next = peek().kind;
    if (name.text[0] >= 'A' && name.text[0] <= 'Z' && next == TokenKind::LBrace) {
        return parse_struct_literal();
    }
    if (next == TokenKind::LParen) {
        std::string lower = ascii_lower(name.text);
        if (lower != name.text) {
            return error_at(name, "Function names must be lowercase: use " + quote_text(lower) +
                                      " instead of " + quote_text(name.text) + ".");
        }
        advance();
        TRY_ASSIGN(NodeList args, parse_call_arguments());
        return build(Call{std::move(lower), std::move(args)}, pos(name), pos(name));
    }
    advance();
    return build(Variable{std::string(name.text)}, pos(name), pos(name));
}

// if -> "if" pipeline "then" pipeline "else" pipeline, the call if(condition, then, else).
Result<NodePtr> Parser::parse_if() {
    const Token& keyword = advance();
    Call call{"if", {}};
    TRY_ASSIGN(NodePtr condition, parse_pipeline());
    call.args.push_back(std::move(condition));
    TRY(expect_keyword("then", "after the if-condition"));
    TRY_ASSIGN(NodePtr then_branch, parse_pipeline());
    call.args.push_back(std::move(then_branch));
    TRY(expect_keyword("else", "to complete the if-expression"));
    TRY_ASSIGN(NodePtr else_branch, parse_pipeline());
    call.args.push_back(std::move(else_branch));
    return build(std::move(call), pos(keyword), pos(keyword));
}

}  // namespace sumra
