#include "engine/syntax/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace sumra {
namespace {

using namespace std::string_view_literals;
using namespace sumra::test;

// "Number(1) Range(..) Number(5) End", with "@position" after each token when asked for, or
// "error: <message> @<position>".
std::string render(std::string_view source, bool with_positions = false) {
    auto tokens = tokenize(source);
    if (!tokens.ok()) return error_text(tokens.error());
    std::string out;
    for (const Token& t : *tokens) {
        if (!out.empty()) out += ' ';
        out += token_kind_name(t.kind);
        if (t.kind != TokenKind::End) {
            out += '(';
            out += t.text;
            out += ')';
        }
        if (with_positions) {
            out += '@';
            out += std::to_string(t.position);
        }
    }
    return out;
}

struct Case {
    std::string_view source;
    std::string_view expected;
};

void expect_all(const std::vector<Case>& cases, bool with_positions = false) {
    for (const Case& c : cases) {
        EXPECT_EQ(render(c.source, with_positions), c.expected) << "source: " << c.source;
    }
}

// The same, with each token's position in the expected text.
void expect_all_at(const std::vector<Case>& cases) { expect_all(cases, true); }

TEST(Lexer, LiteralKinds) {
    expect_all({
        {"2026-01-31 08:00", "DateTime(2026-01-31 08:00) End"},
        {"2026-01-31 23:59:59", "DateTime(2026-01-31 23:59:59) End"},
        {"2026-01-31", "Date(2026-01-31) End"},
        {"08:00", "Time(08:00) End"},
        {"08:00:30", "Time(08:00:30) End"},
        {"3d", "Duration(3d) End"},
        {"1.5h", "Duration(1.5h) End"},
        {".5w", "Duration(.5w) End"},
        {"$12.50", "Currency($12.50) End"},
        {"$5", "Currency($5) End"},
        {"$5.", "Currency($5.) End"},
        {"$.5", "Currency($.5) End"},
        {"3.5t", "Tonnage(3.5t) End"},
        {"1.t", "Tonnage(1.t) End"},
        {".5t", "Tonnage(.5t) End"},
        {"8%", "Percent(8%) End"},
        {"8.25%", "Percent(8.25%) End"},
        {"2i", "Imaginary(2i) End"},
        {"∞", "Infinity(∞) End"},
        {R"("hello, world")", R"(String("hello, world") End)"},
        {R"("")", R"(String("") End)"},
        {R"("say \"hi\" \\")", R"(String("say \"hi\" \\") End)"},
        {"\"two\nlines\"", "String(\"two\nlines\") End"},
        {"'a'", "Char('a') End"},
        {"'é'", "Char('é') End"},
        {R"('\'')", R"(Char('\'') End)"},
        {R"('\n')", R"(Char('\n') End)"},
        {"0xFF", "Hex(0xFF) End"},
        {"0Xab12", "Hex(0Xab12) End"},
        {"12", "Number(12) End"},
        {"1.5", "Number(1.5) End"},
        {"1.", "Number(1.) End"},
        {".5", "Number(.5) End"},
        {"1.5E-3", "Number(1.5E-3) End"},
        {"1e+10", "Number(1e+10) End"},
        {"1.e5", "Number(1.e5) End"},
        {"ABCU1234560", "Container(ABCU1234560) End"},
        {"msku1234565", "Container(msku1234565) End"},
        {"let", "Identifier(let) End"},
        {"_tmp_2", "Identifier(_tmp_2) End"},
    });
}

// Shapes are tried in a fixed order and the first that matches wins, so a suffix decides the kind
// before the plain number gets a chance, and a partial match falls through to the next shape.
TEST(Lexer, FirstMatchingShapeWins) {
    expect_all({
        // Datetimes check month, day, hour and minute ranges; plain dates and times do not.
        {"2024-02-30", "Date(2024-02-30) End"},
        {"2024-13-01 10:00", "Date(2024-13-01) Time(10:00) End"},
        {"2026-01-31 24:00", "Date(2026-01-31) Time(24:00) End"},
        {"2026-01-31 08:00:60", "DateTime(2026-01-31 08:00) Colon(:) Number(60) End"},
        {"2026-01-31  08:00", "Date(2026-01-31) Time(08:00) End"},
        {"99:99", "Time(99:99) End"},
        {"8:00", "Number(8) Colon(:) Number(00) End"},
        {"12026-01-31", "Number(12026) Minus(-) Number(01) Minus(-) Number(31) End"},
        // Duration units: min before mo before one letter; `m` alone is no unit.
        {"30m", "Number(30) Identifier(m) End"},
        {"1mo", "Duration(1mo) End"},
        {"1min", "Duration(1min) End"},
        {"1minute", "Duration(1min) Identifier(ute) End"},
        {"1mi", "Number(1) Identifier(mi) End"},
        {"1.h", "Number(1.) Identifier(h) End"},
        // Several parts make one token only with blanks or tabs between them.
        {"1h 30min", "Duration(1h 30min) End"},
        {"1y\t2mo  3d x", "Duration(1y\t2mo  3d) Identifier(x) End"},
        {"1h\n30min", "Duration(1h) Duration(30min) End"},
        {"1h 30", "Duration(1h) Number(30) End"},
        {"1h 30m", "Duration(1h) Number(30) Identifier(m) End"},
        {"1h .5s", "Duration(1h .5s) End"},
        // Suffix letters glued to more letters.
        {"3to", "Tonnage(3t) Identifier(o) End"},
        {"2in", "Imaginary(2i) Identifier(n) End"},
        {"10%3", "Percent(10%) Number(3) End"},
        {"10 % 3", "Number(10) Modulo(%) Number(3) End"},
        {"0x", "Number(0) Identifier(x) End"},
        {"0xg", "Number(0) Identifier(xg) End"},
        {"00x1", "Number(00) Identifier(x1) End"},
        {"2e", "Number(2) Identifier(e) End"},
        {"1e+", "Number(1) Identifier(e) Plus(+) End"},
        // A number ending in a point gives it back when a range follows.
        {"1..5", "Number(1) Range(..) Number(5) End"},
        {"1..=5", "Number(1) RangeInclusive(..=) Number(5) End"},
        {"1.5..2", "Number(1.5) Range(..) Number(2) End"},
        {"1...5", "Number(1) Range(..) Number(.5) End"},
        {"$5..6", "Currency($5.) Number(.6) End"},
        // Containers need a word boundary after the check digit, else it is one identifier.
        {"ABCU1234560_x", "Identifier(ABCU1234560_x) End"},
        {"ABCU12345600", "Identifier(ABCU12345600) End"},
        {"ABCU123456", "Identifier(ABCU123456) End"},
        {"ABCX1234560", "Identifier(ABCX1234560) End"},
        {"ABCU1234560+1", "Container(ABCU1234560) Plus(+) Number(1) End"},
        {"ABCU1234560 x", "Container(ABCU1234560) Identifier(x) End"},
        {"ABCU1234560é", "error: Unexpected character 'é'. @11"},
    });
}

TEST(Lexer, Operators) {
    expect_all({
        {"|> | ..= .. @ ! ^ :: : // => <= >= <> < > = == + -> - * / % ( ) [ ] { } , ;",
         "Pipeline(|>) Pipe(|) RangeInclusive(..=) Range(..) At(@) Bang(!) Caret(^) "
         "DoubleColon(::) Colon(:) DoubleSlash(//) FatArrow(=>) LessEqual(<=) "
         "GreaterEqual(>=) NotEqual(<>) Less(<) Greater(>) Equal(=) Equal(==) Plus(+) "
         "Arrow(->) Minus(-) Star(*) Slash(/) Modulo(%) LParen(() RParen()) LBracket([) "
         "RBracket(]) LBrace({) RBrace(}) Comma(,) Semicolon(;) End"},
        {"!=", "Bang(!) Equal(=) End"},
        {"===", "Equal(==) Equal(=) End"},
        {"<>=", "NotEqual(<>) Equal(=) End"},
        {"->>", "Arrow(->) Greater(>) End"},
        {"a-1", "Identifier(a) Minus(-) Number(1) End"},
        {"x|>f", "Identifier(x) Pipeline(|>) Identifier(f) End"},
        {"v::int", "Identifier(v) DoubleColon(::) Identifier(int) End"},
    });
}

// A comment starts only where a statement can: after nothing but blanks and tabs since the start
// of the text, a line feed or a ';'. Anywhere else `//` is floor division.
TEST(Lexer, Comments) {
    expect_all_at({
        {"// note", "End@7"},
        {"//", "End@2"},
        {"  \t// note", "End@10"},
        {"x // y", "Identifier(x)@0 DoubleSlash(//)@2 Identifier(y)@5 End@6"},
        {"5 // note", "Number(5)@0 DoubleSlash(//)@2 Identifier(note)@5 End@9"},
        {"a; // note", "Identifier(a)@0 Semicolon(;)@1 End@10"},
        {"a;// note", "Identifier(a)@0 Semicolon(;)@1 End@9"},
        {"a\n// one\n  // two\nb", "Identifier(a)@0 Identifier(b)@18 End@19"},
        {"// a\r\nx", "Identifier(x)@6 End@7"},
        {"a\r\n// note", "Identifier(a)@0 End@10"},
        // A carriage return, or white space other than blanks and tabs, rules a comment out.
        {"a;\r// b", "Identifier(a)@0 Semicolon(;)@1 DoubleSlash(//)@3 Identifier(b)@6 End@7"},
        {"a\u00A0// b", "Identifier(a)@0 DoubleSlash(//)@3 Identifier(b)@6 End@7"},
        {"x // a\n// b", "Identifier(x)@0 DoubleSlash(//)@2 Identifier(a)@5 End@11"},
        {"\"s\" // c", "String(\"s\")@0 DoubleSlash(//)@4 Identifier(c)@7 End@8"},
        {"let x = 5; // five\nx",
         "Identifier(let)@0 Identifier(x)@4 Equal(=)@6 Number(5)@8 "
         "Semicolon(;)@9 Identifier(x)@19 End@20"},
    });
}

TEST(Lexer, EmptyInputGivesOnlyEnd) {
    expect_all_at({
        {"", "End@0"},
        {" \t\r\n ", "End@5"},
        {"\n// a\n\n  // b\n", "End@14"},
    });
}

TEST(Lexer, UnicodeDigitsAndWhiteSpace) {
    expect_all_at({
        {"٣", "Number(٣)@0 End@2"},
        {"١٢.٥e٣", "Number(١٢.٥e٣)@0 End@10"},
        {"٣d ١h", "Duration(٣d ١h)@0 End@7"},
        {"٣t", "Tonnage(٣t)@0 End@3"},
        {"$٣", "Currency($٣)@0 End@3"},
        {"３", "Number(３)@0 End@3"},
        {"٢٠٢٦-٠١-٣١", "Date(٢٠٢٦-٠١-٣١)@0 End@18"},
        // In the datetime shape only the digits after a fixed first digit may be non-ASCII.
        {"2026-01-1٥ 08:00", "DateTime(2026-01-1٥ 08:00)@0 End@17"},
        {"2026-01-3١ 08:00", "Date(2026-01-3١)@0 Time(08:00)@12 End@17"},
        {"ABCU123456٣", "Container(ABCU123456٣)@0 End@12"},
        {"ABCU1234560٣", "Identifier(ABCU1234560)@0 Number(٣)@11 End@13"},
        // U+00A0 and U+3000 are white space; positions count bytes.
        {"1\u00A0+\u30002", "Number(1)@0 Plus(+)@3 Number(2)@7 End@8"},
        {"\"é\" + x", "String(\"é\")@0 Plus(+)@5 Identifier(x)@7 End@8"},
        {"'∞' ∞", "Char('∞')@0 Infinity(∞)@6 End@9"},
    });
}

TEST(Lexer, UnexpectedCharacter) {
    expect_all({
        {"#", "error: Unexpected character '#'. @0"},
        {"1 & 2", "error: Unexpected character '&'. @2"},
        {"a ? b", "error: Unexpected character '?'. @2"},
        {"let x = 1 ~ 2", "error: Unexpected character '~'. @10"},
        {".", "error: Unexpected character '.'. @0"},
        {"1...", "error: Unexpected character '.'. @3"},
        {"$", "error: Unexpected character '$'. @0"},
        {"$x", "error: Unexpected character '$'. @0"},
        {"\"open", "error: Unexpected character '\"'. @0"},
        {"'", R"(error: Unexpected character '\''. @0)"},
        {"'ab'", R"(error: Unexpected character '\''. @0)"},
        {"''", R"(error: Unexpected character '\''. @0)"},
        {R"(a \ b)", R"(error: Unexpected character '\\'. @2)"},
        // A backslash cannot escape a line feed, in strings or chars.
        {"\"a\\\nb\"", "error: Unexpected character '\"'. @0"},
        {"'\\\n'", R"(error: Unexpected character '\''. @0)"},
        {R"("a\")", "error: Unexpected character '\"'. @0"},
        // Non-ASCII letters are not identifiers; the position is the first byte.
        {"x = é", "error: Unexpected character 'é'. @4"},
        {"\"é\" é", "error: Unexpected character 'é'. @5"},
        {"🙂", "error: Unexpected character '🙂'. @0"},
        // Invisible characters are shown escaped.
        {"a\0"sv, R"(error: Unexpected character '\0'. @1)"},
        {"\x01", R"(error: Unexpected character '\u{1}'. @0)"},
        {"\x7f", R"(error: Unexpected character '\u{7f}'. @0)"},
        {"1\u200b", R"(error: Unexpected character '\u{200b}'. @1)"},
        {"\u0301", R"(error: Unexpected character '\u{301}'. @0)"},
        {"\uE000", R"(error: Unexpected character '\u{e000}'. @0)"},
        {"\U000E0001", R"(error: Unexpected character '\u{e0001}'. @0)"},
        // Bytes that are not UTF-8 are reported as U+FFFD, one byte each.
        {"ab\xff", "error: Unexpected character '\uFFFD'. @2"},
        {"\xE2\x88", "error: Unexpected character '\uFFFD'. @0"},
    });
}

TEST(Lexer, ErrorHasNoPartialTokens) {
    const auto result = tokenize("let x = 1 # 2");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ExpressionError("Unexpected character '#'.", 10));
}

// Long lexemes and long runs stay in one token, and ill-formed bytes inside literals are carried
// through without reading past the end.
TEST(Lexer, LongInputAndRawBytes) {
    const std::string blanks(65536, ' ');
    EXPECT_EQ(render(blanks + "// c", true), "End@65540");
    EXPECT_EQ(render("x" + blanks + "// c"), "Identifier(x) DoubleSlash(//) Identifier(c) End");

    const std::string body(100000, 'a');
    EXPECT_EQ(render("\"" + body + "\""), "String(\"" + body + "\") End");
    const std::string digits(100000, '7');
    EXPECT_EQ(render(digits + "t"), "Tonnage(" + digits + "t) End");

    EXPECT_EQ(render("\"\xff\xfe\" '\xc3'"), "String(\"\xff\xfe\") Char('\xc3') End");
    EXPECT_EQ(render("'\xF0\x9F\x99'"), R"(error: Unexpected character '\''. @0)");
}

TEST(Lexer, KindNames) {
    EXPECT_EQ(token_kind_name(TokenKind::Whitespace), "Whitespace");
    EXPECT_EQ(token_kind_name(TokenKind::RangeInclusive), "RangeInclusive");
    EXPECT_EQ(token_kind_name(TokenKind::Identifier), "Identifier");
    EXPECT_EQ(token_kind_name(TokenKind::End), "End");
}

}  // namespace
}  // namespace sumra
