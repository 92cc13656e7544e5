// The parser: tokens to statements and expression trees, in one pass with bounded look-ahead.
//
// A hand-written recursive-descent parser. Every error ends the parse: the result is the tree or
// the first ExpressionError, positioned at the offending token.
//
// Four limits keep every input bounded:
// - the source may be at most 65,536 bytes ("The expression is too long.", no position);
// - the nesting depth, which rises for each operand of `*` `/` `//` `%` `@`, each operand of a
//   prefix sign, each parenthesised expression and each right operand of `^`, may reach 60, so 29
//   nested parentheses around an operand are accepted and 30 are not;
// - no tree may be higher than MAX_TREE_HEIGHT nodes. Left-associative chains (`1+1+1+…`,
//   `x |> f |> g …`, `5!!!…`) do not raise the nesting depth, and without this bound 64 KiB of
//   them would build a tree tens of thousands of levels deep that every later recursive walk
//   (checking, evaluating, copying, destroying) would have to descend;
// - type annotations may nest MAX_TYPE_NESTING levels deep.
// Deeper input fails with "The expression is nested too deeply." at the token where a limit is
// crossed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/syntax/ast.h"
#include "engine/syntax/lexer.h"

namespace sumra {

inline constexpr std::size_t MAX_SOURCE_BYTES = 65536;

// The words that can't name a variable, function, parameter or field.
inline constexpr std::array<std::string_view, 13> RESERVED_WORDS = {
    "fn",   "if",   "let",   "mut",   "enum",   "impl",  "then",
    "else", "true", "match", "false", "struct", "import"};
// The letters the reserved words start with; every reserved word has 2 to 6 bytes.
inline constexpr std::string_view RESERVED_FIRST_LETTERS = "efilmst";
static_assert(std::all_of(RESERVED_WORDS.begin(), RESERVED_WORDS.end(), [](std::string_view w) {
    return w.size() >= 2 && w.size() <= 6 &&
           RESERVED_FIRST_LETTERS.find(w[0]) != std::string_view::npos;
}));
// Whether `word` is one of RESERVED_WORDS. Most names share no first letter with any of them and
// are answered without a search.
inline bool is_reserved_word(std::string_view word) {
    if (word.size() < 2 || word.size() > 6 ||
        RESERVED_FIRST_LETTERS.find(word[0]) == std::string_view::npos) {
        return false;
    }
    return std::find(RESERVED_WORDS.begin(), RESERVED_WORDS.end(), word) != RESERVED_WORDS.end();
}
inline constexpr int MAX_NESTING_DEPTH = 60;
// The highest tree the parser builds. Every recursive walk of a tree this high fits in a 1 MiB
// thread stack with room to spare even at several KiB of stack per level.
inline constexpr std::uint32_t MAX_TREE_HEIGHT = 256;
// How deeply type annotations may nest (`array{array{…}}`, `((int) -> int) -> int`).
inline constexpr int MAX_TYPE_NESTING = 60;

// A script: statements separated by ";" or line breaks. Empty text fails with
// "Enter an expression." at its end.
Result<std::vector<Statement>> parse_script(std::string_view source);

// A single expression (the pipeline level) covering the whole text, as for the inside of `${…}`:
// empty text fails with "Enter an expression.", a token after the expression with
// "Unexpected \"…\".".
Result<NodePtr> parse_expression(std::string_view source);

// Decodes a string token (with its quotes) without interpolation: \" \$ \\ \n \t. Errors are
// placed at `position`.
Result<std::string> parse_string_literal(std::string_view token_text, std::size_t position);

// The value a script made of `text` alone evaluates to, when `text`, apart from spaces and tabs
// around it, is a single currency, tonnage or percent literal written with ASCII digits ("$12.50",
// " 3.5t", "8%"). Nothing for any other text, and for a literal the script would refuse. Callers
// that read many such texts use it to skip a whole script run.
std::optional<Value> plain_quantity_literal(std::string_view text);

// Decodes a char token (with its quotes): one character or one of \' \\ \n \t.
Result<char32_t> parse_char_literal(std::string_view token_text, std::size_t position);

class Parser {
public:
    // Tokenizes the source; a lexical error is returned as is. The source text must outlive the
    // parser. `base` is added to every position the parser records, for texts that sit inside a
    // larger source.
    static Result<Parser> make(std::string_view source, std::uint32_t base = 0);

    Result<std::vector<Statement>> parse_statements();
    // One pipeline expression that must use up every token.
    Result<NodePtr> parse_whole_expression();

    Parser(Parser&&) = default;
    Parser& operator=(Parser&&) = default;
    // Hands the token list back for the next parse.
    ~Parser() { keep_token_list(std::move(tokens_)); }

private:
    Parser() = default;

    // ---- Cursor and shared checks (parser.cpp) ----
    const Token& current() const { return tokens_[cursor_]; }
    const Token& peek(std::size_t ahead = 1) const {
        return tokens_[std::min(cursor_ + ahead, tokens_.size() - 1)];
    }
    bool at(TokenKind kind) const { return current().kind == kind; }
    bool at_word(std::string_view word) const;
    const Token& advance() {
        const Token& t = tokens_[cursor_];
        if (cursor_ + 1 < tokens_.size()) ++cursor_;  // never past End
        return t;
    }
    Result<const Token*> expect(TokenKind kind, std::string_view what);
    Status expect_keyword(std::string_view word, std::string_view context);
    bool newline_before_current() const;
    std::uint32_t pos(const Token& t) const {
        return base_ + static_cast<std::uint32_t>(t.position);
    }
    ExpressionError error_at(const Token& t, std::string message) const;
    ExpressionError unexpected_token() const;
    static ExpressionError nested_too_deeply(std::uint32_t position);
    // Nesting depth: rise (failing at the current token past the limit) and fall.
    Status enter() {
        if (depth_ >= MAX_NESTING_DEPTH) return nested_too_deeply(pos(current()));
        ++depth_;
        return {};
    }
    void leave() { --depth_; }
    // One nesting level deeper for as long as it lives (entered past the limit check).
    class Deeper {
    public:
        explicit Deeper(int& depth) : depth_(depth) { ++depth_; }
        ~Deeper() { --depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;

    private:
        int& depth_;
    };
    // Wraps a payload into a node, refusing it when the tree would grow past MAX_TREE_HEIGHT.
    template <class T>
    Result<NodePtr> build(T&& payload, std::uint32_t position, std::uint32_t error_position) {
        NodePtr node = make_node(std::forward<T>(payload), position);
        if (node->height() > MAX_TREE_HEIGHT) return nested_too_deeply(error_position);
        return node;
    }
    bool if_expression_ahead();
    bool match_expression_ahead() const;

    // ---- Expressions (parser.cpp) ----
    // Each `_rest` function parses what follows its level's first operand, given that operand.
    Result<NodePtr> parse_pipeline();
    Result<NodePtr> parse_pipeline_rest(NodePtr left);
    // The comparison, additive and multiplicative operators binding at least as tightly as
    // `min_level` (1 takes them all).
    Result<NodePtr> parse_binary(int min_level);
    Result<NodePtr> parse_binary_rest(NodePtr left, int min_level);
    Result<NodePtr> parse_factor();  // an operand of a binary operator, one level deeper
    Result<NodePtr> parse_prefix();
    Result<NodePtr> parse_power();
    Result<NodePtr> parse_power_rest(NodePtr base);
    Result<NodePtr> parse_postfix();
    Result<NodePtr> parse_postfix_rest(NodePtr node);
    Result<NodeList> parse_call_arguments();
    Result<NodePtr> parse_primary();
    Result<NodePtr> parse_identifier();
    Result<NodePtr> parse_if();

    // ---- Declarations, statements and keyword forms (statements.cpp) ----
    Result<Statement> parse_statement();
    bool fn_ahead() const;
    Result<Statement> parse_let(bool is_mutable);
    Result<FnDef> parse_fn();
    Result<Statement> parse_struct();
    Result<Statement> parse_enum();
    Result<Statement> parse_impl();
    Result<Statement> parse_import();
    Result<NodePtr> parse_match();
    Result<NodePtr> parse_lambda();
    Result<NodePtr> parse_struct_literal();
    Result<Type> parse_type_annotation(std::string_view what);
    Status reject_reserved_word(const Token& token, std::string_view what) const;
    Status require_uppercase_name(const Token& token, std::string_view kind) const;

    // ---- Literals and strings (literals.cpp) ----
    Result<NodePtr> parse_literal();
    Result<NodePtr> parse_string();

    std::vector<Token> tokens_;
    std::string_view source_;  // the caller's text, which outlives the parser
    std::size_t cursor_ = 0;
    int depth_ = 0;
    int type_depth_ = 0;
    std::uint32_t base_ = 0;
    // For each token, whether an if-expression starting just before it finds its `then`;
    // computed for all tokens on the first `if`.
    std::vector<bool> then_ahead_;
};

}  // namespace sumra
