// Scripts, declarations and the expression forms introduced by a keyword or a bracket: match,
// closures, struct literals, and type annotations.

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/syntax/parser.h"
#include "engine/text/ascii.h"
#include "engine/text/bytes.h"
#include "engine/text/quote.h"

namespace sumra {

namespace {

// Only identifier tokens match, so a token of another kind with the same text is never taken for
// the word.
bool is_word(const Token& t, std::string_view word) {
    return t.kind == TokenKind::Identifier && t.text == word;
}

// The names of one list (parameters, fields, variants, methods) seen so far, for duplicate
// checks: a short list is searched directly, a long one through a hash set, so even a list that
// fills a whole script is checked in linear time.
class SeenNames {
public:
    // False when the name was seen before.
    bool insert(std::string_view name) {
        // While the set is empty, names are searched and stored in `few_`. The ninth distinct name
        // first copies all eight into the set; from then on the set stays non-empty, so only the
        // set is consulted. With names a…h stored, "i" triggers the copy and is then added to the
        // set.
        if (set_.empty()) {
            const auto end = few_.begin() + static_cast<std::ptrdiff_t>(count_);
            if (std::find(few_.begin(), end, name) != end) return false;
            if (count_ < few_.size()) {
                few_[count_++] = name;
                return true;
            }
            // After this copy the set holds eight names, so this branch is never entered again for
            // this object.
            set_.insert(few_.begin(), few_.end());
        }
        return set_.emplace(name).second;
    }

private:
    // The first names are kept in place: most lists are short, and short names allocate nothing.
    std::array<std::string, 8> few_;
    // The number of filled slots of `few_`, from 0 to 8.
    std::size_t count_ = 0;
    std::unordered_set<std::string> set_;
};

}  // namespace

// script -> statement {(";" | line break) statement} [";"]
Result<std::vector<Statement>> Parser::parse_statements() {
    // A text with no tokens but End fails at once, positioned at its end.
    if (at(TokenKind::End)) return error_at(current(), "Enter an expression.");
    // Statements end at line breaks and semicolons: room for one per line break and semicolon
    // spares a long script the moves of every statement as the list grows.
    std::vector<Statement> statements;
    // Room for one statement per line break and semicolon plus one; "a;b\nc" reserves 3. The token
    // count caps it, because line breaks and semicolons inside strings or comments count too.
    statements.reserve(std::min(
        tokens_.size(), count_rare_byte(source_, '\n') + count_rare_byte(source_, ';') + 1));
    while (true) {
        Result<Statement> statement = parse_statement();
        if (!statement.ok()) return std::move(statement).error();
        statements.push_back(std::move(statement).value());
        // A ";" is consumed. Without one, a line break before the next token still separates
        // statements. With neither, the loop stops and the check after it decides.
        if (at(TokenKind::Semicolon)) {
            advance();
        } else if (!newline_before_current()) {
            break;
        }
        // A trailing ";" or line break right before the end is accepted.
        if (at(TokenKind::End)) break;
    }
    // Two statements on one line with no ";" fail here: "1 2" is an unexpected token at "2".
    if (!at(TokenKind::End)) return unexpected_token();
    return statements;
}

// The statement shapes, decided on the current token and the few after it; anything else is an
// expression statement.
Result<Statement> Parser::parse_statement() {
    // Keyword forms are chosen only when the next two or three tokens have the right shape. Any
    // other use of those words falls through to an expression. `peek` stops at End, so looking
    // ahead near the end is harmless.
    const Token& first = current();
    if (first.kind == TokenKind::Identifier) {
        const std::string_view word = first.text;  // compared by length first
        const TokenKind k1 = peek(1).kind;
        const TokenKind k2 = peek(2).kind;
        // A function definition needs "fn name (".
        if (word == "fn" && fn_ahead()) {
            TRY_ASSIGN(FnDef fn, parse_fn());
            return Statement(std::move(fn));
        }
        if (word == "let") {
            // "let mut name =" is checked before "let name =", so "let mut = 1" takes the plain
            // branch and then fails because 'mut' is reserved.
            if (is_word(peek(1), "mut") && k2 == TokenKind::Identifier &&
                peek(3).kind == TokenKind::Equal) {
                return parse_let(true);
            }
            if (k1 == TokenKind::Identifier && k2 == TokenKind::Equal) return parse_let(false);
        }
        // struct, enum and impl are recognised only when a name and "{" follow; import only when a
        // string token follows.
        if (k1 == TokenKind::Identifier && k2 == TokenKind::LBrace) {
            if (word == "struct") return parse_struct();
            if (word == "enum") return parse_enum();
            if (word == "impl") return parse_impl();
        }
        if (word == "import" && k1 == TokenKind::String) return parse_import();
    }
    // Anything else is an expression statement, parsed at the pipeline level.
    TRY_ASSIGN(NodePtr expression, parse_pipeline());
    return Statement(std::move(expression));
}

bool Parser::fn_ahead() const {
    return at_word("fn") && peek(1).kind == TokenKind::Identifier &&
           peek(2).kind == TokenKind::LParen;
}

// let -> "let" ["mut"] name ("=" | "==") pipeline
Result<Statement> Parser::parse_let(bool is_mutable) {
    // `parse_statement` has already checked the token shapes, so these tokens are consumed without
    // further checks.
    const Token& keyword = advance();
    if (is_mutable) advance();
    const Token& name = advance();
    // Only the name is checked here: "let if = 1" fails because 'if' is reserved.
    TRY(reject_reserved_word(name, "a variable name"));
    advance();  // `=` or `==`
    TRY_ASSIGN(NodePtr value, parse_pipeline());
    return Statement(Let{std::string(name.text), std::move(value), pos(keyword), is_mutable});
}

// fn -> "fn" name "(" [param {"," param}] ")" "->" type "=" pipeline;  param -> name ":" type
Result<FnDef> Parser::parse_fn() {
    const Token& keyword = advance();
    TRY_ASSIGN(const Token* name, expect(TokenKind::Identifier, "a function name after 'fn'"));
    // A name with any upper-case ASCII letter is refused with a suggestion: "Total" gets "use
    // \"total\"".
    std::string lower = ascii_lower(name->text);
    if (lower != name->text) {
        return error_at(*name, "Function names must be lowercase: use " + quote_text(lower) +
                                   " instead of " + quote_text(name->text) + ".");
    }
    TRY(reject_reserved_word(*name, "a function name"));
    TRY(expect(TokenKind::LParen, "'(' after the function name"));
    std::vector<FnParameter> params;
    SeenNames seen;
    if (!at(TokenKind::RParen)) {
        while (true) {
            TRY_ASSIGN(const Token* param, expect(TokenKind::Identifier, "a parameter name"));
            TRY(reject_reserved_word(*param, "a parameter name"));
            // Parameter names are compared exactly, so "a" and "A" don't count as duplicates here.
            if (!seen.insert(param->text)) {
                return error_at(*param,
                                "Duplicate parameter name " + quote_text(param->text) + ".");
            }
            TRY(expect(TokenKind::Colon, "':' after the parameter name"));
            TRY_ASSIGN(Type type, parse_type_annotation("a parameter type after ':'"));
            params.push_back(FnParameter{std::string(param->text), std::move(type), pos(*param)});
            // A ',' must be followed by another parameter; "f(a: int,)" fails at ")".
            if (!at(TokenKind::Comma)) break;
            advance();
        }
    }
    TRY(expect(TokenKind::RParen, "')' after the parameters"));
    TRY(expect(TokenKind::Arrow, "'->' before the return type"));
    TRY_ASSIGN(Type return_type, parse_type_annotation("a return type after '->'"));
    TRY(expect(TokenKind::Equal, "'=' before the function body"));
    TRY_ASSIGN(NodePtr body, parse_pipeline());
    // The definition is positioned at its 'fn' keyword.
    return FnDef{std::move(lower), std::move(params), std::move(return_type), std::move(body),
                 pos(keyword)};
}

// struct -> "struct" Name "{" [field ":" type {"," field ":" type} [","]] "}"
Result<Statement> Parser::parse_struct() {
    const Token& keyword = advance();
    TRY_ASSIGN(const Token* name, expect(TokenKind::Identifier, "a struct name after 'struct'"));
    TRY(require_uppercase_name(*name, "Struct"));
    TRY(expect(TokenKind::LBrace, "'{' after the struct name"));
    StructDef def{std::string(name->text), {}, pos(keyword)};
    SeenNames seen;
    // The loop condition checks for '}' after every comma, so a trailing comma is accepted.
    while (!at(TokenKind::RBrace)) {
        TRY_ASSIGN(const Token* field, expect(TokenKind::Identifier, "a field name"));
        std::string lower = ascii_lower(field->text);
        // Field names are lower-cased before the duplicate check and stored lower-cased, so "X"
        // and "x" collide.
        if (!seen.insert(lower)) {
            return error_at(*field, "Duplicate field name " + quote_text(field->text) + ".");
        }
        TRY(expect(TokenKind::Colon, "':' after the field name"));
        TRY_ASSIGN(Type type, parse_type_annotation("a field type after ':'"));
        def.fields.push_back(StructField{std::move(lower), std::move(type)});
        if (!at(TokenKind::Comma)) break;
        advance();
    }
    TRY(expect(TokenKind::RBrace, "'}' to close the struct fields"));
    // An empty struct is detected only after its '}' and reported at the keyword.
    if (def.fields.empty()) return error_at(keyword, "A struct needs at least one field.");
    return Statement(std::move(def));
}

// enum -> "enum" Name "{" [Variant {"," Variant} [","]] "}"
Result<Statement> Parser::parse_enum() {
    const Token& keyword = advance();
    TRY_ASSIGN(const Token* name, expect(TokenKind::Identifier, "an enum name after 'enum'"));
    TRY(require_uppercase_name(*name, "Enum"));
    TRY(expect(TokenKind::LBrace, "'{' after the enum name"));
    EnumDef def{std::string(name->text), {}, pos(keyword)};
    SeenNames seen;
    while (!at(TokenKind::RBrace)) {
        TRY_ASSIGN(const Token* variant, expect(TokenKind::Identifier, "a variant name"));
        // Each variant must start upper-case, and variant names are compared exactly.
        TRY(require_uppercase_name(*variant, "Variant"));
        if (!seen.insert(variant->text)) {
            return error_at(*variant, "Duplicate variant name " + quote_text(variant->text) + ".");
        }
        def.variants.emplace_back(variant->text);
        if (!at(TokenKind::Comma)) break;
        advance();
    }
    TRY(expect(TokenKind::RBrace, "'}' to close the enum variants"));
    if (def.variants.empty()) return error_at(keyword, "An enum needs at least one variant.");
    return Statement(std::move(def));
}

// impl -> "impl" Name "{" {fn (";" | line break)} "}"
Result<Statement> Parser::parse_impl() {
    const Token& keyword = advance();
    TRY_ASSIGN(const Token* name, expect(TokenKind::Identifier, "a struct name after 'impl'"));
    TRY(require_uppercase_name(*name, "Struct"));
    TRY(expect(TokenKind::LBrace, "'{' after the impl target"));
    ImplBlock block{std::string(name->text), {}, pos(keyword)};
    SeenNames seen;
    while (!at(TokenKind::RBrace)) {
        // Only method definitions may appear here; anything else fails at once.
        if (!fn_ahead()) {
            return error_at(current(), "An impl block may only contain 'fn' method definitions.");
        }
        // The name token is taken before `parse_fn` moves the cursor, so a duplicate error can
        // point at it; the token list itself doesn't change during the parse.
        const Token& method_name = peek(1);
        TRY_ASSIGN(FnDef method, parse_fn());
        if (!seen.insert(method.name)) {
            return error_at(method_name, "Duplicate method name " + quote_text(method.name) + ".");
        }
        block.methods.push_back(std::move(method));
        // The last method may end right before '}' without a separator.
        if (at(TokenKind::RBrace)) break;
        if (at(TokenKind::Semicolon)) {
            advance();
        } else if (!newline_before_current()) {
            return error_at(current(), "Expected a newline or ';' between methods.");
        }
    }
    TRY(expect(TokenKind::RBrace, "'}' to close the impl block"));
    if (block.methods.empty()) return error_at(keyword, "An impl block needs at least one method.");
    return Statement(std::move(block));
}

// import -> "import" string
Result<Statement> Parser::parse_import() {
    const Token& keyword = advance();
    const Token& name = advance();
    // `parse_statement` has checked that a string token follows. It is decoded without
    // interpolation, and its errors are placed at the string.
    TRY_ASSIGN(std::string module, parse_string_literal(name.text, pos(name)));
    return Statement(Import{std::move(module), pos(keyword)});
}

// match -> "match" pipeline "{" arm {"," arm} [","] "}";  arm -> pipeline "=>" pipeline
//        | "_" "=>" pipeline (once, last)
Result<NodePtr> Parser::parse_match() {
    const Token& keyword = advance();
    TRY_ASSIGN(NodePtr subject, parse_pipeline());
    TRY(expect(TokenKind::LBrace, "'{' to open the match arms"));
    Match match{{}, std::move(subject), nullptr};
    while (!at(TokenKind::RBrace)) {
        // The '_' arm may appear once and only last. A second '_' and any arm after it each fail
        // with their own message.
        if (at_word("_")) {
            if (match.catch_all) {
                return error_at(current(), "A match can have only one '_' catch-all arm.");
            }
            advance();
            TRY(expect(TokenKind::FatArrow, "'=>' after '_'"));
            TRY_ASSIGN(match.catch_all, parse_pipeline());
        } else {
            if (match.catch_all) {
                return error_at(current(), "The '_' catch-all must be the last arm of a match.");
            }
            TRY_ASSIGN(NodePtr pattern, parse_pipeline());
            TRY(expect(TokenKind::FatArrow, "'=>' after the pattern"));
            TRY_ASSIGN(NodePtr body, parse_pipeline());
            match.arms.push_back(MatchArm{std::move(pattern), std::move(body)});
        }
        if (!at(TokenKind::Comma)) break;
        advance();
    }
    TRY(expect(TokenKind::RBrace, "'}' to close the match arms"));
    // A match with only a '_' arm fails, positioned at the 'match' keyword.
    if (match.arms.empty()) {
        return error_at(keyword, "A match needs at least one 'value => …' arm.");
    }
    // `build` refuses a node that would push the tree past MAX_TREE_HEIGHT, reporting it at the
    // keyword.
    return build(std::move(match), pos(keyword), pos(keyword));
}

// closure -> "|" [param {"," param}] "|" pipeline;  param -> name [":" type]
Result<NodePtr> Parser::parse_lambda() {
    const Token& bar = advance();
    Lambda lambda;
    SeenNames seen;
    // A '|' right away means no parameters: "| | 1".
    if (!at(TokenKind::Pipe)) {
        while (true) {
            TRY_ASSIGN(const Token* param,
                       expect(TokenKind::Identifier, "a closure parameter name"));
            TRY(reject_reserved_word(*param, "a closure parameter name"));
            if (!seen.insert(param->text)) {
                return error_at(*param,
                                "Duplicate parameter name " + quote_text(param->text) + ".");
            }
            // A closure parameter's type is optional, unlike a function parameter's.
            std::optional<Type> type;
            if (at(TokenKind::Colon)) {
                advance();
                TRY_ASSIGN(type, parse_type_annotation("a parameter type after ':'"));
            }
            lambda.params.push_back(
                LambdaParam{std::string(param->text), std::move(type), pos(*param)});
            if (!at(TokenKind::Comma)) break;
            advance();
        }
    }
    TRY(expect(TokenKind::Pipe, "'|' to close the closure's parameter list"));
    TRY_ASSIGN(lambda.body, parse_pipeline());
    return build(std::move(lambda), pos(bar), pos(bar));
}

// struct literal -> Name "{" [field ":" pipeline {"," field ":" pipeline} [","]] "}"
Result<NodePtr> Parser::parse_struct_literal() {
    // The name and '{' are consumed unchecked, so the caller must already have seen both.
    const Token& name = advance();
    advance();  // `{`
    StructLiteral literal{std::string(name.text), {}};
    SeenNames seen;
    while (!at(TokenKind::RBrace)) {
        TRY_ASSIGN(const Token* field, expect(TokenKind::Identifier, "a field name"));
        std::string lower = ascii_lower(field->text);
        if (!seen.insert(lower)) {
            return error_at(*field, "Duplicate field " + quote_text(field->text) + ".");
        }
        TRY(expect(TokenKind::Colon, "':' after the field name"));
        TRY_ASSIGN(NodePtr value, parse_pipeline());
        literal.fields.push_back(FieldInit{std::move(lower), std::move(value)});
        if (!at(TokenKind::Comma)) break;
        advance();
    }
    TRY(expect(TokenKind::RBrace, "'}' to close the struct literal"));
    return build(std::move(literal), pos(name), pos(name));
}

// type -> "(" [type {"," type}] ")" "->" type | name ["{" type "}"]
// Names are lower-cased, so `Int`, `INT` and `int` are one type and `Self` is `self`.
Result<Type> Parser::parse_type_annotation(std::string_view what) {
    // Type nesting has its own counter, separate from the expression depth. The limit is checked
    // before counting one more level.
    if (type_depth_ >= MAX_TYPE_NESTING) {
        return nested_too_deeply(pos(current()));
    }
    ++type_depth_;
    // Every early error return inside the lambda still passes through the decrement below, so a
    // failed annotation never leaves the counter raised.
    Result<Type> type = [&]() -> Result<Type> {
        if (at(TokenKind::LParen)) {
            // The '(' was just checked, so this only consumes it.
            TRY(expect(TokenKind::LParen, "'(' to start a function type"));
            std::vector<Type> params;
            if (!at(TokenKind::RParen)) {
                while (true) {
                    TRY_ASSIGN(Type param, parse_type_annotation("a parameter type"));
                    params.push_back(std::move(param));
                    if (!at(TokenKind::Comma)) break;
                    advance();
                }
            }
            TRY(expect(TokenKind::RParen, "')' to close the function type's parameters"));
            TRY(expect(TokenKind::Arrow, "'->' before the function type's return type"));
            TRY_ASSIGN(Type result, parse_type_annotation("the function type's return type"));
            return Type::function(std::move(params), std::move(result));
        }
        TRY_ASSIGN(const Token* name, expect(TokenKind::Identifier, what));
        std::string lower = ascii_lower(name->text);
        // "array{int}" becomes an element type under the name "array"; "array{array{int}}" uses
        // two more levels of the type counter.
        if (!at(TokenKind::LBrace)) return Type::make(std::move(lower));
        advance();
        TRY_ASSIGN(Type element, parse_type_annotation("an element type inside '{...}'"));
        TRY(expect(TokenKind::RBrace, "'}' to close the element type"));
        return Type::with_element(lower, std::move(element));
    }();
    --type_depth_;
    return type;
}

Status Parser::reject_reserved_word(const Token& token, std::string_view what) const {
    // Reserved words are refused with a message naming the role the word was given.
    if (is_reserved_word(token.text)) {
        return error_at(token, quote_text(token.text) +
                                   " is a reserved word and can't be used as " + std::string(what) +
                                   ".");
    }
    return {};
}

Status Parser::require_uppercase_name(const Token& token, std::string_view kind) const {
    const std::string_view name = token.text;
    // Only an ASCII A–Z first letter passes; "point" gets the suggestion "Point".
    if (name[0] >= 'A' && name[0] <= 'Z') return {};
    std::string suggestion(name);
    suggestion[0] = ascii_upper(suggestion[0]);
    return error_at(token, std::string(kind) + " names must start with an uppercase letter: use " +
                               quote_text(suggestion) + " instead of " + quote_text(name) + ".");
}

}  // namespace sumra
