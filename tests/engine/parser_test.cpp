/*
 * Checks the parser through text alone. Each expression or script is rendered as an S-expression,
 * or as "error: message @byte offset", so every case is one string comparison. The groups cover
 * operator precedence, keyword look-ahead, literal decoding and range checks, strings with `${…}`
 * interpolation, source positions, statements and declarations, and the nesting depth, tree height
 * and source length limits. The later tests use parsed trees directly. They collect free
 * variables, deep-copy trees, destroy trees on threads other than the one that built them, and run
 * the deepest accepted scripts through checking and evaluation on a small stack.
 */
#include "engine/syntax/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/operators/formatting.h"
#include "engine/run/script.h"
#include "engine/syntax/sexpr.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// The tree of one expression as an S-expression, or "error: <message> @<position>".
std::string tree(std::string_view source, bool with_positions = false) {
    // A failed parse is rendered with `error_text`, so the expected strings carry the message and,
    // where the error has one, its position.
    auto node = parse_expression(source);
    if (!node.ok()) return error_text(node.error());
    return to_sexpr(**node, with_positions);
}

// The statements of a script joined by " | ", or the error.
std::string script(std::string_view source, bool with_positions = false) {
    auto statements = parse_script(source);
    if (!statements.ok()) return error_text(statements.error());
    std::string out;
    for (const Statement& s : *statements) {
        // Statements are separated by " | ", with none before the first.
        if (!out.empty()) out += " | ";
        out += to_sexpr(s, with_positions);
    }
    return out;
}

struct Case {
    std::string_view source;
    std::string expected;
};

// The error for a missing operand, up to its position.
const std::string NO_OPERAND =
    "error: Expected a number, date, duration, string, variable, function, '[column]', or '('. @";

void expect_trees(const std::vector<Case>& cases, bool with_positions = false) {
    for (const Case& c : cases) {
        EXPECT_EQ(tree(c.source, with_positions), c.expected) << "source: " << c.source;
    }
}

void expect_scripts(const std::vector<Case>& cases, bool with_positions = false) {
    for (const Case& c : cases) {
        EXPECT_EQ(script(c.source, with_positions), c.expected) << "source: " << c.source;
    }
}

// ---- Operator grammar ----

TEST(Parser, PrecedenceAndAssociativity) {
    // The cases pin down operator precedence and spelling. `^` binds tighter than a prefix sign
    // and groups to the right, and is rendered as `**`. `==` becomes `=`. A pipeline passes its
    // left side as the first argument of the call on its right, and a capitalised name after `|>`
    // is lowercased. Casts keep their written spelling after a slash. `p::name(args)` becomes a
    // method call node. A capitalised "Then" is an ordinary name.
    expect_trees({
        {"1 + 2 * 3 ^ 2", "(+ 1 (* 2 (** 3 2)))"},
        {"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        {"(((1 + 2)))", "(+ 1 2)"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"a * b / c // d % e @ f", "(@ (% (// (/ (* a b) c) d) e) f)"},
        {"-2 ^ 2", "(- (** 2 2))"},
        {"2 ^ 3 ^ 2", "(** 2 (** 3 2))"},
        {"2 ^ -1", "(** 2 (- 1))"},
        {"3! ^ 2 * -2 ^ -3 ^ 2", "(* (** (! 3) 2) (- (** 2 (- (** 3 2)))))"},
        {"- -+x", "(- (- (+ x)))"},
        {"a + b < c * d", "(< (+ a b) (* c d))"},
        {"a = b", "(= a b)"},
        {"a == b", "(= a b)"},
        {"a <> b", "(<> a b)"},
        {"a <= b", "(<= a b)"},
        {"a >= b", "(>= a b)"},
        {"a > b", "(> a b)"},
        {"1 + 2 .. 3 * 4", "(range (+ 1 2) (* 3 4))"},
        {"1..=5", "(range_inclusive 1 5)"},
        {"1..10 |> sum", "(sum (range 1 10))"},
        {"x |> f |> g(2)", "(g (f x) 2)"},
        {"x |> Sum", "(sum x)"},
        {"x |> (y |> f)", "(f x y)"},
        {"x |> if c then a else b", "(if x c a b)"},
        {"if c then a else b |> f", "(if c a (f b))"},
        {"5!", "(! 5)"},
        {"-n!", "(- (! n))"},
        {"n!!", "(! (! n))"},
        {"d::weekday", "(:: d weekday)"},
        {"d::WEEKDAY", "(:: d weekday/WEEKDAY)"},
        {"p::total(2)", "(::total p 2)"},
        {"p::Total()::x!", "(! (:: (::total p) x))"},
        {"[qty] * [_]", "(* [qty] [_])"},
        {"f()", "(f)"},
        {"f(1, g(x), \"s\")", "(f 1 (g x) \"s\")"},
        {"true", "true"},
        {"f(false)", "(f false)"},
        {"Then", "Then"},
    });
}

TEST(Parser, OperatorErrors) {
    // A second comparison is refused at its own operator, offset 6.
    expect_trees({
        {"a < b < c", "error: Chained comparisons are not supported. @6"},
        {"a = b == c", "error: Chained comparisons are not supported. @6"},
        {"x |> 5", "error: The right-hand side of '|>' must be a function call. @2"},
        {"x |> a + b", "error: The right-hand side of '|>' must be a function call. @2"},
        {"1..2..3", "error: Unexpected \"..\". @4"},
        {"!x", NO_OPERAND + "0"},
        {"5!::text", "error: Unexpected \"::\". @2"},
        {"1 +", NO_OPERAND + "3"},
        {"(1", "error: Expected ')'. @2"},
        {"f(1,)", NO_OPERAND + "4"},
        {"f(1 2)", "error: Expected ')'. @4"},
        {"[1]", "error: Expected a column name inside '[...]'. @1"},
        {"[a", "error: Expected ']'. @2"},
        {"x::1", "error: Expected a cast target after '::'. @3"},
        {"Sum(x)", "error: Function names must be lowercase: use \"sum\" instead of \"Sum\". @0"},
        {"if a then b", "error: Expected \"else\" to complete the if-expression. @11"},
        {"", "error: Enter an expression. @0"},
        {"1 2", "error: Unexpected \"2\". @2"},
    });
}

// `if` starts an if-expression only when its `then` lies ahead at bracket depth 0, before a
// `,`, `=>`, `;`, the end or an unbalanced closing bracket; otherwise it is a plain name.
// `match` starts a match only before a token that can begin its subject.
TEST(Parser, KeywordLookAhead) {
    // Calls with parentheses, and names standing alone or used as arguments, stay names unless a
    // `then` is found ahead.
    expect_trees({
        {"if(a, b, c)", "(if a b c)"},
        {"if (a) then b else c", "(if a b c)"},
        {"if f(a, b) then 1 else 2", "(if (f a b) 1 2)"},
        {"f(if(c, a, b), then)", "(f (if c a b) then)"},
        {"(if) + then", "(+ if then)"},
        // The condition reads `then` as a name, so the keyword is missing after it.
        {"if a + then b else c", "error: Expected \"then\" after the if-condition. @12"},
        {"if", "if"},
        {"f(match)", "(f match)"},
        {"match x { 1 => 2 }", "(match x (1 => 2))"},
        {"match (x) { 1 => 2 }", "(match x (1 => 2))"},
    });
    // The `;` ends the look-ahead for `then`, so `if` is a name and `a` after it is unexpected at
    // offset 3.
    expect_scripts({{"if a; then", "error: Unexpected \"a\". @3"}});
}

// ---- Literals ----

TEST(Parser, DateAndTimeLiterals) {
    // Dates are checked against the calendar: 2024 is a leap year, 2023 is not, and year 0000 is
    // refused. Times stop at 23:59:59, so 24:00 and 23:59:60 are refused.
    expect_trees({
        {"2024-02-29", "date:2024-02-29"},
        {"0001-01-01", "date:0001-01-01"},
        {"9999-12-31", "date:9999-12-31"},
        {"2023-02-29", "error: \"2023-02-29\" is not a valid date. @0"},
        {"2024-02-30", "error: \"2024-02-30\" is not a valid date. @0"},
        {"2024-13-01", "error: \"2024-13-01\" is not a valid date. @0"},
        {"0000-12-31", "error: \"0000-12-31\" is not a valid date. @0"},
        {"2024-01-31 08:00", "datetime:2024-01-31T08:00:00"},
        {"2024-01-31 23:59:59", "datetime:2024-01-31T23:59:59"},
        {"2024-02-30 10:00", "error: \"2024-02-30 10:00\" is not a valid datetime. @0"},
        {"08:30", "time:08:30:00"},
        {"08:30:15", "time:08:30:15"},
        {"24:00", "error: \"24:00\" is not a valid time. @0"},
        {"12:60", "error: \"12:60\" is not a valid time. @0"},
        {"23:59:60", "error: \"23:59:60\" is not a valid time. @0"},
        // Digits of other scripts count by their value.
        {"٢٠٢٤-٠١-٠٣", "date:2024-01-03"},
    });
}

TEST(Parser, DurationLiterals) {
    // Weeks become 7 days, hours and minutes become seconds, and years become 12 months. For
    // example, "1h 30min" is 5400 s and "1y 2mo" is 14 months. "1.0h" passes because its fraction
    // digits are all zero.
    expect_trees({
        {"1h 30min", "duration:0mo,0d,5400s"},
        {"1y 2mo", "duration:14mo,0d,0s"},
        {"2w 3d", "duration:0mo,17d,0s"},
        {"45s", "duration:0mo,0d,45s"},
        {"1.0h", "duration:0mo,0d,3600s"},
        {"1.5h",
         "error: Durations must currently use whole numbers, such as 30min, 2h, 3d, 4mo, "
         "or 1y. @0"},
        {".5w",
         "error: Durations must currently use whole numbers, such as 30min, 2h, 3d, 4mo, "
         "or 1y. @0"},
        // Judged on the digits, not on a rounded value.
        {"1.00000000000000000000000000000001h",
         "error: Durations must currently use whole numbers, such as 30min, 2h, 3d, 4mo, or "
         "1y. @0"},
        {"100000000000000000000000000000d",
         "error: Invalid duration amount: \"100000000000000000000000000000\". @0"},
    });
}

// Months and days are 32-bit counters, seconds 64-bit; a literal beyond them is refused rather
// than wrapped.
TEST(Parser, DurationLiteralsOutOfRange) {
    // 178956970 years are 2147483640 months, which fit in 32 bits, while 178956971 years are
    // 2147483652 and do not. 306783379 weeks are 2147483653 days. 2562047788015215 hours are
    // 9223372036854774000 seconds, just under the int64 maximum. Summing two units can overflow on
    // its own, as in "2147483647d 1d". 3e28 days parse as an amount but exceed the day counter.
    expect_trees({
        {"2147483647mo", "duration:2147483647mo,0d,0s"},
        {"178956970y", "duration:2147483640mo,0d,0s"},
        {"2147483647d", "duration:0mo,2147483647d,0s"},
        {"9223372036854775807s", "duration:0mo,0d,9223372036854775807s"},
        {"2562047788015215h", "duration:0mo,0d,9223372036854774000s"},
        {"2147483648mo", "error: \"2147483648mo\" is too large for a duration. @0"},
        {"178956971y", "error: \"178956971y\" is too large for a duration. @0"},
        {"2147483647d 1d", "error: \"2147483647d 1d\" is too large for a duration. @0"},
        {"306783379w", "error: \"306783379w\" is too large for a duration. @0"},
        {"9223372036854775808s", "error: \"9223372036854775808s\" is too large for a duration. @0"},
        {"2562047788015216h", "error: \"2562047788015216h\" is too large for a duration. @0"},
        {"9223372036854775807s 1s",
         "error: \"9223372036854775807s 1s\" is too large for a duration. @0"},
        {"30000000000000000000000000000d",
         "error: \"30000000000000000000000000000d\" is too large for a duration. @0"},
    });
}

TEST(Parser, NumberAndQuantityLiterals) {
    // Int literals stop at the int64 maximum. Decimals keep at most 28 fraction digits, rounding
    // the rest. A value rounding to at most 79228162514264337593543950335 is accepted, and `∞`
    // stands for that maximum. Currency rounds to 2 places ($12.345 gives 12.35), tonnage to 3,
    // and a percentage is stored as a fraction with 6 places. A quantity equal to the decimal
    // maximum is refused by its constructor.
    expect_trees({
        {"42", "42"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "error: Invalid integer literal: \"9223372036854775808\" @0"},
        {"99999999999999999999", "error: Invalid integer literal: \"99999999999999999999\" @0"},
        {"1.50", "decimal:1.50"},
        {"1.", "decimal:1"},
        {".5", "decimal:0.5"},
        {"1e3", "decimal:1000"},
        {"1.5E-3", "decimal:0.0015"},
        {"0.1234567890123456789012345678901", "decimal:0.1234567890123456789012345679"},
        {"79228162514264337593543950335.4", "decimal:79228162514264337593543950335"},
        {"100000000000000000000000000000.5",
         "error: Invalid decimal literal: \"100000000000000000000000000000.5\" @0"},
        {"1e100", "error: Invalid decimal literal: \"1e100\" @0"},
        {"١٢", "12"},
        {"٣.٥", "decimal:3.5"},
        {"∞", "decimal:79228162514264337593543950335"},
        {"$12.345", "currency:12.35"},
        {"$5", "currency:5.00"},
        {"$.5", "currency:0.50"},
        {"$5.", "currency:5.00"},
        {"3.5t", "tonnage:3.500"},
        {"1.0005t", "tonnage:1.001"},
        {"8%", "percent:0.080000"},
        {"12.5%", "percent:0.125000"},
        {"2i", "complex:0+2i"},
        {"1.5i", "complex:0+1.5i"},
        // The quantity constructor's own refusal has no position.
        {"$79228162514264337593543950335", "error: currency can't be infinite."},
        {"79228162514264337593543950335t", "error: tonnage can't be infinite."},
        {"$792281625142643375935439503350", "error: Invalid currency amount. @0"},
        {"792281625142643375935439503350t", "error: Invalid tonnage amount. @0"},
        {"7922816251426433759354395033500%", "error: Invalid percentage. @0"},
        {"792281625142643375935439503350i", "error: Invalid imaginary literal. @0"},
    });
}

TEST(Parser, CharHexAndContainerLiterals) {
    // A char literal accepts `\n`, `\t`, `\'` and `\\` but not `\"`. A hex literal becomes a char,
    // with leading zeros allowed, and surrogates, values above 0x10FFFF and values wider than 32
    // bits are refused. Container numbers are upper-cased and their check digit is verified.
    // Unlike other literals, they accept only ASCII digits.
    expect_trees({
        {"'a'", "'a'"},
        {"'é'", "'é'"},
        {"'\\n'", "'\\n'"},
        {"'\\t'", "'\\t'"},
        {"'\\''", "'\\''"},
        {"'\\\\'", "'\\\\'"},
        {"'\\\"'", "error: Unknown escape sequence '\\\"' in a char literal. @0"},
        {"'\\q'", "error: Unknown escape sequence '\\q' in a char literal. @0"},
        {"0x41", "'A'"},
        {"0x0000000041", "'A'"},
        {"0x1F600", "'😀'"},
        {"0x10FFFF", "'\\u{10ffff}'"},
        {"0xD800", "error: \"0xD800\" is not a valid Unicode codepoint. @0"},
        {"0x110000", "error: \"0x110000\" is not a valid Unicode codepoint. @0"},
        {"0xFFFFFFFF", "error: \"0xFFFFFFFF\" is not a valid Unicode codepoint. @0"},
        {"0x100000000", "error: Invalid hex character. @0"},
        {"ABCU1234560", "container:ABCU1234560"},
        {"abcu1234560", "container:ABCU1234560"},
        {"XYZU7654323", "container:XYZU7654323"},
        {"LMNZ4200170", "container:LMNZ4200170"},
        {"ABCU1234565", "error: Invalid container check digit: expected 0, got 5. @0"},
        {"x + ABCU١234560",
         "error: \"ABCU١234560\" is not a valid container number: use the digits 0 to 9. @4"},
    });
}

// ---- Strings ----

TEST(Parser, StringLiterals) {
    // `\$` keeps a dollar sign literal, and a `$` not followed by `{` needs no escape. `\'` is
    // refused in strings though allowed in chars. Each error is placed at the start of the string.
    expect_trees({
        {R"("plain")", R"("plain")"},
        {R"("a\$b")", R"("a$b")"},
        {R"("$5")", R"("$5")"},
        {R"("cost: $")", R"("cost: $")"},
        {R"("\${x}")", R"("${x}")"},
        {R"("tab\there \"q\" \\ nl\n")", R"("tab\there \"q\" \\ nl\n")"},
        {R"("a\qb")", R"(error: Unknown escape sequence '\q' in a string literal. @0)"},
        {R"("it\'s")", R"(error: Unknown escape sequence '\'' in a string literal. @0)"},
        {R"(1 + "\é")", R"(error: Unknown escape sequence '\é' in a string literal. @4)"},
    });
}

TEST(Parser, Interpolation) {
    // A string that is only `${x}` yields `x` itself; otherwise the literal parts and expressions
    // become `concat` arguments in order. An error inside `${…}` quotes the inner text and is
    // placed at the string's start, offset 0 or 4 here.
    expect_trees({
        {R"("${ x + 1 }")", "(+ x 1)"},
        {R"("${x}")", "x"},
        {R"("v=${x}")", R"((concat "v=" x))"},
        {R"("Total: ${n} items")", R"((concat "Total: " n " items"))"},
        {R"("${a}${b}")", "(concat a b)"},
        {R"("\"${x}\" costs \$${p}")", R"((concat "\"" x "\" costs $" p))"},
        // An escaped backslash does not escape the `$` after it.
        {R"("\\${x}")", R"((concat "\\" x))"},
        {R"("${Point { x: 1 }}!")", R"((concat (new Point (x 1)) "!"))"},
        {R"("${ {a} }")",
         "error: In the '${…}' expression \"{a}\": Expected a number, date, "
         "duration, string, variable, function, '[column]', or '('. @0"},
        {R"("${}")", "error: Empty '${}' in a string. @0"},
        {R"("${   }")", "error: Empty '${}' in a string. @0"},
        {R"("${x")", "error: Unterminated '${' in a string. @0"},
        {R"("${x} and ${y")", "error: Unterminated '${' in a string. @0"},
        {R"(1 + "${1 +}")",
         "error: In the '${…}' expression \"1 +\": Expected a number, date, "
         "duration, string, variable, function, '[column]', or '('. @4"},
        {R"("${x y}")", "error: In the '${…}' expression \"x y\": Unexpected \"y\". @0"},
        {R"("${#}")", "error: In the '${…}' expression \"#\": Unexpected character '#'. @0"},
        {R"("${// note}")", "error: In the '${…}' expression \"// note\": Enter an expression. @0"},
        {R"("${x}\q")", R"(error: Unknown escape sequence '\q' in a string literal. @0)"},
    });
}

TEST(Parser, StringAndCharDecoders) {
    // The decoders take the position to report, and a trailing backslash error uses it.
    EXPECT_EQ(*parse_string_literal(R"("a\n\$")", 0), "a\n$");
    EXPECT_EQ(error_text(parse_string_literal(R"("a\")", 3).error()),
              "error: Trailing backslash in a string literal. @3");
    EXPECT_EQ(*parse_char_literal("'x'", 0), U'x');
    EXPECT_EQ(error_text(parse_char_literal("''", 2).error()), "error: Empty char literal ''. @2");
    EXPECT_EQ(error_text(parse_char_literal(R"('\')", 2).error()),
              "error: Trailing backslash in a char literal. @2");
    // A char literal holds exactly one character.
    EXPECT_FALSE(parse_char_literal("'ab'", 0).ok());
}

// ---- Positions ----

// Positions are byte offsets; nodes inside `${…}` are placed in the whole source.
TEST(Parser, Positions) {
    // "é" is two bytes in UTF-8, so in `"é" + x` the `+` sits at 5. A piped call is placed at its
    // function name. A cast target has no position.
    expect_trees(
        {
            {"1 + 2", "(+@2 1@0 2@4)"},
            {"x |> f(y)", "(f@5 x@0 y@7)"},
            {"x |> f", "(f@5 x@0)"},
            {"1..5", "(range@1 1@0 5@3)"},
            {"if a then b else c", "(if@0 a@3 b@10 c@17)"},
            {"p::x", "(::@1 p@0 x)"},
            {"[a]", "[a]@0"},
            {"|a, b| a", "(lambda@0 (a@1 b@4) a@7)"},
            {"\"é\" + x", "(+@5 \"é\"@0 x@7)"},
            {"'é' + \"ab${ x }\"", "(+@5 'é'@0 (concat@7 \"ab\"@7 x@13))"},
            {"\"é${x}\"", "(concat@0 \"é\"@0 x@5)"},
            {"\"${ x }\"", "x@4"},
        },
        true);
    expect_trees({
        {"'é' + )", NO_OPERAND + "7"},
        {"\"é\" # 1", "error: Unexpected character '#'. @5"},
    });
}

// ---- Statements ----

TEST(Parser, ScriptSeparators) {
    // A newline or `;` ends a statement, but a newline after a trailing operator continues it.
    // `//` after an operand is integer division, so "x // note" divides by a variable named note.
    // At the start of a statement, `//` begins a comment, as after `;` or leading spaces. A lone
    // or doubled `;` leaves an empty statement, reported as a missing operand.
    expect_scripts({
        {"let x = 1; let y = 2", "(let x 1) | (let y 2)"},
        {"let x = 1\nlet y = 2", "(let x 1) | (let y 2)"},
        {"let x = 1\r\nlet y = 2;", "(let x 1) | (let y 2)"},
        {"1 +\n2", "(+ 1 2)"},
        {"x // note\n", "(// x note)"},
        {"x; // note\ny", "x | y"},
        {"let x = 1 let y = 2", "error: Unexpected \"let\". @10"},
        {"1;;", NO_OPERAND + "2"},
        {";", NO_OPERAND + "0"},
        {"", "error: Enter an expression. @0"},
        {"  // only a comment\n ", "error: Enter an expression. @21"},
        {"1 2", "error: Unexpected \"2\". @2"},
    });
}

TEST(Parser, LetAndImport) {
    // `let` accepts `==` as its assignment sign. "Then" is not reserved, since only the lowercase
    // word is.
    expect_scripts(
        {
            {"let x = 1", "(let@0 x 1@8)"},
            {"let mut total = $5", "(let@0 mut total currency:5.00@16)"},
            {"let x == 5", "(let@0 x 5@9)"},
            {"let Then = 1", "(let@0 Then 1@11)"},
            {"import \"math\"", "(import@0 \"math\")"},
            {"import \"a\\\"b\"", "(import@0 \"a\\\"b\")"},
        },
        true);
    expect_scripts({
        {"let then = 1",
         "error: \"then\" is a reserved word and can't be used as a variable name. @4"},
        {"let mut = 1",
         "error: \"mut\" is a reserved word and can't be used as a variable name. @4"},
        {"let x + 1", "error: Unexpected \"x\". @4"},
        {"import x", "error: Unexpected \"x\". @7"},
        {"import \"a\\qb\"", "error: Unknown escape sequence '\\q' in a string literal. @7"},
    });
}

TEST(Parser, FunctionDefinitions) {
    // Type names are matched case-insensitively and written lowercase, so Decimal, Array{Int} and
    // Self become decimal, array{int} and self. A return type may itself be a function type in
    // parentheses.
    expect_scripts({
        {"fn area(w: int, h: Decimal) -> DECIMAL = w * h",
         "(fn area (w:int h:decimal) -> decimal (* w h))"},
        {"fn zero() -> int = 0", "(fn zero () -> int 0)"},
        {"fn apply(f: (int, text) -> boolean, xs: Array{Int}) -> Self = f(1, \"a\")",
         "(fn apply (f:(int, text) -> boolean xs:array{int}) -> self (f 1 \"a\"))"},
        {"fn k(g: () -> decimal) -> ((int) -> int) -> int = 1",
         "(fn k (g:() -> decimal) -> ((int) -> int) -> int 1)"},
        {"fn f(x) -> int = x", "error: Expected ':' after the parameter name. @6"},
        {"fn f(x: int) = x", "error: Expected '->' before the return type. @13"},
        {"fn Area(x: int) -> int = x",
         "error: Function names must be lowercase: use \"area\" instead of \"Area\". @3"},
        {"fn if(x: int) -> int = x",
         "error: \"if\" is a reserved word and can't be used as a function name. @3"},
        {"fn f(else: int) -> int = 1",
         "error: \"else\" is a reserved word and can't be used as a parameter name. @5"},
        {"fn f(x: int, x: text) -> int = 1", "error: Duplicate parameter name \"x\". @13"},
        {"fn f(1) -> int = 1", "error: Expected a parameter name. @5"},
        {"fn f(x:) -> int = 1", "error: Expected a parameter type after ':'. @7"},
        {"fn f(x: int -> int = x", "error: Expected ')' after the parameters. @12"},
        {"fn f(x: int) -> = 1", "error: Expected a return type after '->'. @16"},
        {"fn f(x: int) -> int x", "error: Expected '=' before the function body. @20"},
        {"fn f x", "error: Unexpected \"f\". @3"},
    });
}

TEST(Parser, TypeAnnotationErrors) {
    // Each case reports the first token where the type grammar fails.
    expect_scripts({
        {"fn f(x: array{int) -> int = 1", "error: Expected '}' to close the element type. @17"},
        {"fn f(x: array{}) -> int = 1", "error: Expected an element type inside '{...}'. @14"},
        {"fn f(g: (int) int) -> int = 1",
         "error: Expected '->' before the function type's return type. @14"},
        {"fn f(g: (int -> int) -> int = 1",
         "error: Expected ')' to close the function type's parameters. @13"},
        {"fn f(g: (,) -> int) -> int = 1", "error: Expected a parameter type. @9"},
        {"fn f(g: (int) -> ) -> int = 1", "error: Expected the function type's return type. @17"},
    });
    // Nested types are bounded like expressions.
    const std::string ok =
        "fn f(x: " + repeat("array{", 59) + "int" + repeat("}", 59) + ") -> int = 1";
    EXPECT_EQ(parse_script(ok).ok(), true);
    const std::string deep =
        "fn f(x: " + repeat("array{", 60) + "int" + repeat("}", 60) + ") -> int = 1";
    // 8 bytes of "fn f(x: " plus 60 times 6 bytes of "array{" put the failure at 368, just past
    // the sixtieth opening.
    EXPECT_EQ(script(deep), "error: The expression is nested too deeply. @368");
}

TEST(Parser, StructEnumAndImpl) {
    // Field names are lowercased (Y becomes y), and a trailing comma is allowed. Methods in an
    // impl are separated by a newline or `;`.
    expect_scripts(
        {
            {"struct Point { x: int, Y: Decimal, }", "(struct@0 Point x:int y:decimal)"},
            {"enum Color { Red, Green, Blue }", "(enum@0 Color Red Green Blue)"},
            {"impl Point {\n  fn norm(self: Self) -> decimal = 1\n  fn zero() -> int = 0; fn "
             "one() -> int = 1\n}",
             "(impl@0 Point (fn@15 norm (self:self@23) -> decimal 1@48) (fn@52 zero () -> int "
             "0@71) (fn@74 one () -> int 1@92))"},
        },
        true);
    // `_p` has no letter to capitalise, so the suggestion repeats the name.
    expect_scripts({
        {"struct point { x: int }",
         "error: Struct names must start with an uppercase letter: use \"Point\" instead of "
         "\"point\". @7"},
        {"struct _p { x: int }",
         "error: Struct names must start with an uppercase letter: use \"_p\" instead of "
         "\"_p\". @7"},
        {"struct P { x: int, X: int }", "error: Duplicate field name \"X\". @19"},
        {"struct P {}", "error: A struct needs at least one field. @0"},
        {"struct P { 1 }", "error: Expected a field name. @11"},
        {"struct P { x int }", "error: Expected ':' after the field name. @13"},
        {"struct P { x: }", "error: Expected a field type after ':'. @14"},
        {"struct P { x: int y: int }", "error: Expected '}' to close the struct fields. @18"},
        {"enum E { A, b }",
         "error: Variant names must start with an uppercase letter: use \"B\" instead of "
         "\"b\". @12"},
        {"enum e { A }",
         "error: Enum names must start with an uppercase letter: use \"E\" instead of \"e\". @5"},
        {"enum E { A, A }", "error: Duplicate variant name \"A\". @12"},
        // Past a handful of names the check switches to a hash set; earlier names still count.
        {"enum E { A, B, C, D, E, F, G, H, I, J, A }", "error: Duplicate variant name \"A\". @39"},
        {"enum E { A, B, C, D, E, F, G, H, I, J, J }", "error: Duplicate variant name \"J\". @39"},
        {"enum E { A, 1 }", "error: Expected a variant name. @12"},
        {"enum E {}", "error: An enum needs at least one variant. @0"},
        {"enum E { A B }", "error: Expected '}' to close the enum variants. @11"},
        {"impl p { fn a() -> int = 1 }",
         "error: Struct names must start with an uppercase letter: use \"P\" instead of \"p\". @5"},
        {"impl P { }", "error: An impl block needs at least one method. @0"},
        {"impl P { let x = 1 }",
         "error: An impl block may only contain 'fn' method definitions. @9"},
        {"impl P { fn a() -> int = 1 fn b() -> int = 2 }",
         "error: Expected a newline or ';' between methods. @27"},
        {"impl P { fn a() -> int = 1; fn a() -> int = 2 }",
         "error: Duplicate method name \"a\". @31"},
        {"impl P { fn a() -> int = 1", "error: Expected a newline or ';' between methods. @26"},
    });
}

TEST(Parser, MatchClosureAndStructLiteral) {
    // A variant pattern becomes a cast node carrying the lowercase name and the written one. A
    // pipeline after a closure's body belongs to that body. Struct literal fields are lowercased,
    // and an empty or trailing-comma literal is allowed.
    expect_trees({
        {"match x { 1 => \"a\", 2 => \"b\", _ => \"c\" }",
         "(match x (1 => \"a\") (2 => \"b\") (_ => \"c\"))"},
        {"match c { Color::Red => 1, _ => 0, }", "(match c ((:: Color red/Red) => 1) (_ => 0))"},
        {"match x { 1 => 2, }", "(match x (1 => 2))"},
        {"|| 1", "(lambda () 1)"},
        {"|a: int, b| a + b", "(lambda (a:int b) (+ a b))"},
        {"|f: (int) -> int| f(1) |> g", "(lambda (f:(int) -> int) (g (f 1)))"},
        {"|x| |y| x * y", "(lambda (x) (lambda (y) (* x y)))"},
        {"Point { x: 1, Y: 2 }", "(new Point (x 1) (y 2))"},
        {"Point {}", "(new Point)"},
        {"Point { x: 1, }", "(new Point (x 1))"},
    });
    // Duplicate checks compare lowercased names, so a field X clashes with x.
    expect_trees({
        {"match x { _ => 0 }", "error: A match needs at least one 'value => …' arm. @0"},
        {"match x { _ => 0, 1 => 2 }",
         "error: The '_' catch-all must be the last arm of a match. @18"},
        {"match x { 1 => 2, _ => 0, _ => 1 }",
         "error: A match can have only one '_' catch-all arm. @26"},
        {"match x 1", "error: Expected '{' to open the match arms. @8"},
        {"match x { 1 2 }", "error: Expected '=>' after the pattern. @12"},
        {"match x { _ 2 }", "error: Expected '=>' after '_'. @12"},
        {"match x { 1 => 2 3 => 4 }", "error: Expected '}' to close the match arms. @17"},
        {"|x, x| x", "error: Duplicate parameter name \"x\". @4"},
        {"|then| 1",
         "error: \"then\" is a reserved word and can't be used as a closure parameter name. @1"},
        {"|1| x", "error: Expected a closure parameter name. @1"},
        {"|x: | x", "error: Expected a parameter type after ':'. @4"},
        {"|x 1", "error: Expected '|' to close the closure's parameter list. @3"},
        {"Point { x: 1, X: 2 }", "error: Duplicate field \"X\". @14"},
        {"Point { x 1 }", "error: Expected ':' after the field name. @10"},
        {"Point { x: 1 y: 2 }", "error: Expected '}' to close the struct literal. @13"},
        {"Point { 1 }", "error: Expected a field name. @8"},
    });
}

// ---- Limits ----

TEST(Parser, SourceLength) {
    // Exactly MAX_SOURCE_BYTES of spaces is read, then found empty at offset 65536. One byte more
    // is refused before parsing, with no position, by both entry points.
    EXPECT_EQ(script(std::string(MAX_SOURCE_BYTES, ' ')), "error: Enter an expression. @65536");
    EXPECT_EQ(script(std::string(MAX_SOURCE_BYTES + 1, ' ')), "error: The expression is too long.");
    EXPECT_EQ(tree(std::string(MAX_SOURCE_BYTES + 1, ' ')), "error: The expression is too long.");
}

// Operands of * / // % @, operands of prefix signs, parentheses and exponents each go one level
// deeper; 60 levels are allowed, and a failure is reported where the level would be entered.
TEST(Parser, NestingDepth) {
    // Parentheses fail at 30 pairs, half the 60 that prefix signs reach.
    EXPECT_EQ(tree(repeat("(", 29) + "1" + repeat(")", 29)), "1");
    EXPECT_EQ(tree(repeat("(", 30) + "1" + repeat(")", 30)),
              "error: The expression is nested too deeply. @30");
    EXPECT_TRUE(parse_expression(repeat("-", 59) + "1").ok());
    // With 60 signs the error is at the operand, offset 60.
    EXPECT_EQ(tree(repeat("-", 60) + "1"), "error: The expression is nested too deeply. @60");
    EXPECT_TRUE(parse_expression(repeat("2^", 59) + "2").ok());
    // Each "2^" is two bytes, so the sixtieth level is entered at the last "2", offset 120.
    EXPECT_EQ(tree(repeat("2^", 60) + "2"), "error: The expression is nested too deeply. @120");
    // Closures and ifs reach the limit through their operands.
    EXPECT_EQ(tree(repeat("|a| ", 60) + "1"), "error: The expression is nested too deeply. @240");
    // Each "if a then " is ten bytes, so 593 = 59 × 10 + 3 is the condition of the sixtieth if.
    EXPECT_EQ(tree(repeat("if a then ", 60) + "1" + repeat(" else 2", 60)),
              "error: The expression is nested too deeply. @593");
}

// Chains that build a level per operator without nesting (left-associative operators, pipelines,
// casts, postfix `!`) stop at MAX_TREE_HEIGHT levels, at the operator that would go past it.
TEST(Parser, TreeHeightBound) {
    struct Chain {
        std::string first, link;
    };
    const std::vector<Chain> chains = {
        {"1", "+1"}, {"a", "*b"}, {"x", "|>f"}, {"x", "::t"}, {"n", "!"}, {"x", "::m()"},
    };
    // A chain of MAX_TREE_HEIGHT - 1 links reaches exactly MAX_TREE_HEIGHT.
    const int links = static_cast<int>(MAX_TREE_HEIGHT) - 1;  // the first operand is a level
    for (const Chain& c : chains) {
        const std::string accepted = c.first + repeat(c.link, links);
        auto ok = parse_expression(accepted);
        ASSERT_TRUE(ok.ok()) << c.link << ": " << ok.error().message;
        EXPECT_EQ((*ok)->height(), MAX_TREE_HEIGHT);
        const std::string refused = accepted + c.link;
        // The error is placed where the extra link starts, the end of the accepted text.
        const std::size_t at = accepted.size();
        EXPECT_EQ(tree(refused),
                  "error: The expression is nested too deeply. @" + std::to_string(at))
            << c.link;
    }
    // The concat call of an interpolation is a level above its parts, crossing at the string.
    const std::string inner = "1" + repeat("+1", links);
    // Alone in a string, the expression is the result, with no `concat` above it, so it stays at
    // full height.
    EXPECT_TRUE(parse_expression("\"${" + inner + "}\"").ok());
    // Next to the literal "a", a `concat` node is added one level up, and the error is placed at
    // the string, offset 4.
    EXPECT_EQ(tree("x + \"a${" + inner + "}\""), "error: The expression is nested too deeply. @4");
}

// ---- Walks ----

TEST(Parser, VariablesIn) {
    // Names come sorted and without repeats. Closure parameters, column references in brackets,
    // called function names, method names, cast targets and struct names are left out. A match
    // pattern name counts, as "p" shows.
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
        {"|x| x + y", {"y"}},
        {"f(a, [b])", {"a"}},
        {"b + a * b", {"a", "b"}},
        {"1 + $2", {}},
        {"match s { p => b, _ => c }", {"b", "c", "p", "s"}},
        {"r::m(a)::T", {"a", "r"}},
        {"Point { x: v, y: w! }", {"v", "w"}},
        {"|x| |y| x + y + z", {"z"}},
        {"x + f(|x| x)", {"x"}},
        {"\"${b} and ${a}\"", {"a", "b"}},
        {"if c then x else y", {"c", "x", "y"}},
    };
    for (const auto& [source, names] : cases) {
        auto node = parse_expression(source);
        ASSERT_TRUE(node.ok()) << source << ": " << node.error().message;
        EXPECT_EQ(variables_in(**node), names) << source;
    }
}

// One statement of each kind; the tests index the match as statement 6 and the impl as statement
// 3.
constexpr std::string_view EVERY_KIND =
    "import \"math\"\n"
    "struct Point { x: int, y: decimal }\n"
    "enum Color { Red, Green }\n"
    "impl Point { fn norm(self: Self) -> decimal = self::x + 1 }\n"
    "fn f(g: (int) -> int, xs: array{int}) -> int = g(-xs::len()!)\n"
    "let mut p = Point { x: 1, y: 2.5 }\n"
    "match c { Color::Red => [qty] ^ 2, _ => \"v=${p::X}\" }\n"
    "|a: int, b| if a < b then 2024-01-31 else 1h 30min |> f\n";

TEST(Parser, DeepCopy) {
    auto statements = parse_script(EVERY_KIND);
    ASSERT_TRUE(statements.ok()) << statements.error().message;
    for (const Statement& s : *statements) {
        // The copy must render the same with positions and carry the same statement position.
        Statement copy = s.clone();
        EXPECT_EQ(to_sexpr(copy, true), to_sexpr(s, true));
        EXPECT_EQ(copy.position(), s.position());
    }
    // The copy shares no node with the original.
    const Node& original = (*statements)[6].expression();
    NodePtr copy = original.clone();
    // Renaming the copy's match subject must leave the original's "c" unchanged.
    copy->as<Match>().subject->as<Variable>().name = "changed";
    EXPECT_EQ(original.as<Match>().subject->as<Variable>().name, "c");
}

// Trees may be made on one thread and destroyed on another, and threads may end in between.
TEST(Parser, TreesCrossThreads) {
    auto parse = [] { return parse_script(EVERY_KIND); };
    auto made_elsewhere = parse();
    // Assigning over the result inside the thread destroys the first tree there.
    std::thread([&] { made_elsewhere = parse(); }).join();  // the first tree dies on the thread
    ASSERT_TRUE(made_elsewhere.ok());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Four threads parse 50 times each at once; only the first compares its tree with the one
        // kept.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                auto mine = parse();
                ASSERT_TRUE(mine.ok());
                if (i == 0 && round == 0) {
                    EXPECT_EQ(to_sexpr((*mine)[6]), to_sexpr((*made_elsewhere)[6]));
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    made_elsewhere = parse();  // the tree made on the ended thread dies here
    ASSERT_TRUE(made_elsewhere.ok());
    EXPECT_EQ(to_sexpr((*made_elsewhere)[3]),
              "(impl Point (fn norm (self:self) -> decimal (+ (:: self x) 1)))");
}

// The deepest trees the parser accepts go through every walk there is (parsing, copying,
// rendering, free variables, type checking, evaluation, destruction) on a 1 MiB stack.
TEST(Parser, DeepestTreesWalkOnSmallStack) {
    // x = 1 summed over 1 + links terms gives 256, so MAX_TREE_HEIGHT is 256 here.
    const int links = static_cast<int>(MAX_TREE_HEIGHT) - 1;
    struct Deep {
        std::string source;
        std::int64_t x;
        std::string value;  // the result's text
    };
    const std::vector<Deep> scripts = {
        {"x" + repeat("+x", links), 1, "256"},
        {"x" + repeat("|>abs", links), -5, "5"},
        // A chain in the deepest parentheses inside a closure.
        {"let g = |a: int| " + repeat("(", 29) + "a" + repeat("*a", links - 1) + repeat(")", 29) +
             "\ng(x)",
         1, "1"},
        {repeat("-", 59) + "x", 1, "-1"},
        // The deepest type annotation, and a chain below a struct literal and a field read.
        {"struct P { f: int }\nfn f(y: " + repeat("array{", 59) + "int" + repeat("}", 59) +
             ") -> int = 1\nP { f: x" + repeat("!", links - 2) + " }::f",
         1, "1"},
    };
    for (const Deep& d : scripts) {
        std::string walked;
        // Every walk runs inside the callback, so any stack overflow happens on the small stack.
        on_small_stack([&] {
            auto statements = parse_script(d.source);
            if (!statements.ok()) {
                walked = "parse: " + statements.error().message;
                return;
            }
            std::vector<Statement> copy;
            for (const Statement& s : *statements) {
                copy.push_back(s.clone());
                // A mismatched copy returns with `walked` empty, which fails the expectation
                // below.
                if (to_sexpr(copy.back()) != to_sexpr(s)) return;
                // `variables_in` takes an expression, so only expression statements are walked.
                if (s.kind() == StatementKind::Expression) (void)variables_in(s.expression());
            }
            VariableMap variables;
            variables.emplace("x", Value(d.x));
            const FunctionMap functions;
            // Checking and running start again from source, with x bound to the case's value.
            auto checked = check_script_with(d.source, variables, functions);
            auto run = run_script_with(d.source, variables, functions);
            if (!checked.ok()) {
                walked = "check: " + checked.error().message;
            } else if (!run.ok()) {
                walked = "run: " + run.error().message;
            } else {
                walked = format_result(run->value);
            }
        });
        // Sources run to hundreds of bytes, so only the first 40 are printed on failure.
        const std::string_view head(d.source.data(), std::min<std::size_t>(d.source.size(), 40));
        EXPECT_EQ(walked, d.value) << head;
    }
}

}  // namespace
}  // namespace sumra
