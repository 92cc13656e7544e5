#include "engine/syntax/source_tokens.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "engine/syntax/lexer.h"
#include "engine/syntax/parser.h"

namespace sumra {

namespace {

using K = SourceTokenKind;

SourceTokenKind kind_of(const Token& token) {
    switch (token.kind) {
        case TokenKind::Identifier: {
            return is_reserved_word(token.text) ? K::Keyword : K::Name;
        }
        case TokenKind::Number: return K::Number;
        case TokenKind::Hex: return K::Hex;
        case TokenKind::Imaginary: return K::Imaginary;
        case TokenKind::Infinity: return K::Infinity;
        case TokenKind::Currency: return K::Currency;
        case TokenKind::Tonnage: return K::Tonnage;
        case TokenKind::Percent: return K::Percent;
        case TokenKind::Date: return K::Date;
        case TokenKind::DateTime: return K::DateTime;
        case TokenKind::Time: return K::Time;
        case TokenKind::Duration: return K::Duration;
        case TokenKind::Container: return K::Container;
        case TokenKind::String: return K::String;
        case TokenKind::Char: return K::Char;
        case TokenKind::LParen:
        case TokenKind::RParen:
        case TokenKind::LBracket:
        case TokenKind::RBracket:
        case TokenKind::LBrace:
        case TokenKind::RBrace:
        case TokenKind::Comma:
        case TokenKind::Semicolon: return K::Punctuation;
        default: return K::Operator;
    }
}

// The tokens and comments of one lexed text, merged in source order and shifted by `base`, with
// the parts of interpolated strings. Stops where the lexer stopped; the caller says why.
class Listing {
public:
    explicit Listing(std::vector<SourceToken>& out) : out_(out) {}

    void add(const LexedText& lexed, std::size_t base) {
        std::size_t c = 0;
        for (const Token& token : lexed.tokens) {
            for (; c < lexed.comments.size() && lexed.comments[c].first < token.position; ++c) {
                comment(lexed.comments[c], base);
            }
            const std::size_t start = base + token.position;
            if (token.kind == TokenKind::String) {
                add_string(token.text, start);
            } else {
                out_.push_back({kind_of(token), start, start + token.text.size()});
            }
        }
        for (; c < lexed.comments.size(); ++c) comment(lexed.comments[c], base);
    }

private:
    void comment(std::pair<std::size_t, std::size_t> span, std::size_t base) {
        out_.push_back({K::Comment, base + span.first, base + span.second});
    }

    // The text parts of the string, each `${`, the tokens of the expression inside and its `}`.
    void add_string(std::string_view text, std::size_t start) {
        std::size_t from = 0;  // the start of the text part not yet listed
        for (const Interpolation& part : interpolations(text)) {
            if (part.close == std::string_view::npos) break;  // the rest stays text
            if (part.open > from) out_.push_back({K::String, start + from, start + part.open});
            out_.push_back({K::InterpolationStart, start + part.open, start + part.open + 2});
            // The expression as the parser takes it, from its first character (which decides
            // whether a comment may start at its first `//`).
            const std::size_t inside = part.expression_start;
            const std::string_view expression = text.substr(inside, part.close - inside);
            const LexedText lexed = lex_partial(expression);
            add(lexed, start + inside);
            if (lexed.stop != LexedText::Stop::End) {
                out_.push_back(
                    {K::Invalid, start + inside + lexed.stop_position, start + part.close});
            }
            out_.push_back({K::InterpolationEnd, start + part.close, start + part.close + 1});
            from = part.close + 1;
        }
        if (from < text.size()) out_.push_back({K::String, start + from, start + text.size()});
    }

    std::vector<SourceToken>& out_;
};

// Whether a bracket is still open after the tokens, every closing bracket having matched the one
// open before it (a mismatch is the parser's error to report, not an unfinished input).
bool bracket_left_open(const std::vector<Token>& tokens) {
    std::vector<TokenKind> open;
    for (const Token& token : tokens) {
        switch (token.kind) {
            case TokenKind::LParen: open.push_back(TokenKind::RParen); break;
            case TokenKind::LBracket: open.push_back(TokenKind::RBracket); break;
            case TokenKind::LBrace: open.push_back(TokenKind::RBrace); break;
            case TokenKind::RParen:
            case TokenKind::RBracket:
            case TokenKind::RBrace:
                if (open.empty() || open.back() != token.kind) return false;
                open.pop_back();
                break;
            default: break;
        }
    }
    return !open.empty();
}

constexpr std::array<std::string_view, static_cast<std::size_t>(K::Invalid) + 1> KIND_NAMES = {
    "keyword",
    "name",
    "number",
    "hex",
    "imaginary",
    "infinity",
    "currency",
    "tonnage",
    "percent",
    "date",
    "datetime",
    "time",
    "duration",
    "container",
    "string",
    "char",
    "operator",
    "punctuation",
    "comment",
    "interpolation_start",
    "interpolation_end",
    "unterminated_string",
    "unclosed_bracket",
    "invalid",
};

}  // namespace

std::vector<SourceToken> source_tokens(std::string_view source) {
    std::vector<SourceToken> out;
    const LexedText lexed = lex_partial(source);
    Listing(out).add(lexed, 0);
    switch (lexed.stop) {
        case LexedText::Stop::End:
            if (bracket_left_open(lexed.tokens)) {
                out.push_back({K::UnclosedBracket, source.size(), source.size()});
            }
            break;
        case LexedText::Stop::UnterminatedString:
            out.push_back({K::UnterminatedString, lexed.stop_position, source.size()});
            break;
        case LexedText::Stop::UnexpectedCharacter:
            out.push_back({K::Invalid, lexed.stop_position, source.size()});
            break;
    }
    return out;
}

std::string_view source_token_kind_name(SourceTokenKind kind) {
    return KIND_NAMES[static_cast<std::size_t>(kind)];
}

}  // namespace sumra
