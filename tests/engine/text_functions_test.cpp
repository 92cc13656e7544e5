// The text family through whole scripts (values, and the checker's messages at the call) and
// through direct calls of the implementations (the run-time messages, without a position).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/limits.h"
#include "harness.h"

namespace sumra::test {
namespace {

// Runs each script through the harness's run() and compares its printed result; the source is
// streamed into the failure message because one test holds many scripts, and EXPECT_EQ keeps going
// after a mismatch, so the message is what names the script that failed.
void expect_runs(std::initializer_list<ScriptCase> cases) {
    for (const ScriptCase& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

// Builds a text array value from plain strings, so run-time calls can be fed collections without
// going through a script; items is taken by value so each string can be moved into str().
Value texts(std::vector<std::string> items) {
    std::vector<Value> values;
    for (std::string& s : items) values.push_back(str(std::move(s)));
    return make_value(Array{std::move(values), types::text()});
}

// Counts and slices go by characters, not bytes: "héllo" has len 5 though é takes two UTF-8 bytes,
// and mid("🙂ab", 0, 2) keeps the four-byte emoji whole. Counts past the end clip instead of
// failing (left("abc", 10) is "abc", mid("abc", 5, 1) is empty). split keeps empty pieces; split
// of "" prints as [] yet has len 1, one empty piece. replace scans left to right without overlap,
// so "aaa" with "aa"→"b" gives "ba".
TEST(TextFunctions, Values) {
    expect_runs({
        {R"(len("héllo"))", "5 : int"},
        {R"(len(""))", "0 : int"},
        {"len(array(1, 2, 3))", "3 : int"},
        {R"(left("abc"))", "a : text"},
        {R"(left("abc", 10))", "abc : text"},
        {R"(left("día", 2))", "dí : text"},
        {R"(right("abc"))", "c : text"},
        {R"(right("abc", 0))", " : text"},
        {R"(right("añob", 3))", "ñob : text"},
        {R"(mid("abcdef", 2, 3))", "cde : text"},
        {R"(mid("abc", 5, 1))", " : text"},
        {R"(mid("abc", 1, 10))", "bc : text"},
        {R"(mid("🙂ab", 0, 2))", "🙂a : text"},
        {R"(split("a,,b", ","))", "[a, , b] : array{text}"},
        {R"(split("a,b,", ","))", "[a, b, ] : array{text}"},
        {R"(split("", ","))", "[] : array{text}"},
        {R"(len(split("", ",")))", "1 : int"},
        {R"(split("a--b---c", "--"))", "[a, b, -c] : array{text}"},
        {R"(replace("aaa", "aa", "b"))", "ba : text"},
        {R"(replace("a.b.c", ".", "::"))", "a::b::c : text"},
        {R"(replace("abc", "x", "y"))", "abc : text"},
        {R"(contains("Hello", "ell"))", "TRUE : boolean"},
        {R"(contains("Hello", "hell"))", "FALSE : boolean"},
        {R"(contains("abc", ""))", "TRUE : boolean"},
        {R"(starts_with("école", "é"))", "TRUE : boolean"},
        {R"(starts_with("école", "e"))", "FALSE : boolean"},
        {R"(ends_with("abc", "bc"))", "TRUE : boolean"},
        {R"(ends_with("bc", "abc"))", "FALSE : boolean"},
        {R"(trim("  a b \n"))", "a b : text"},
        {"trim(\" \u3000\")", " : text"},
        {R"(pad_left("7", 3))", "  7 : text"},
        {R"(pad_left("é", 3))", "  é : text"},
        {R"(pad_right("ab", 1))", "ab : text"},
        {R"(concat(pad_right("ab", 4), "|"))", "ab  | : text"},
        {R"(at("abc", 0))", "a : char"},
        {R"(at("a🙂c", 1))", "🙂 : char"},
        {"at(array(10, 20, 30), 2)", "30 : int"},
        {"at(matrix(array(1, 2), array(3, 4)), 1, 0)", "3 : int"},
    });
}

// Full case mapping in the root locale; counting and slicing never normalise.
TEST(TextFunctions, CaseMapping) {
    // The mappings may change length: ß becomes SS, ﬁ becomes FI, and lower("İ") gives two
    // characters. Lowering Greek puts ς at the end of a word but leaves a lone Σ as σ. title
    // upcases the first letter after any non-letter, hence "3Rd", "O'Neil" and "Under_Score", and
    // a leading ß becomes SS. capitalize lowers everything after the first character.
    expect_runs({
        {R"(upper("straße"))", "STRASSE : text"},
        {R"(lower("ΟΔΟΣ ΚΑΙ Σ"))", "οδος και σ : text"},
        {R"(upper("ﬁx"))", "FIX : text"},
        {R"(len(lower("İ")))", "2 : int"},
        {R"(upper("ıi"))", "II : text"},
        {R"(upper("ა"))", "Ა : text"},
        {R"(lower("ᏣᎳᎩ"))", "ꮳꮃꭹ : text"},
        {R"(title("hello wORLD"))", "Hello World : text"},
        {R"(title("o'neil"))", "O'Neil : text"},
        {R"(title("3rd place"))", "3Rd Place : text"},
        {R"(title("ÉCOLE normale"))", "École Normale : text"},
        {R"(title("ΟΔΟΣ ΟΔΟΣ"))", "Οδος Οδος : text"},
        {R"(title("ßa"))", "SSa : text"},
        {R"(title("under_score"))", "Under_Score : text"},
        {R"(capitalize("hELLO"))", "Hello : text"},
        {R"(capitalize(""))", " : text"},
        {R"(capitalize("ΑΣ ΟΣ"))", "Ας ος : text"},
        {R"(capitalize("1ST"))", "1st : text"},
        // A combining accent is a character of its own, not part of a letter.
        {"len(\"e\u0301\")", "2 : int"},
        {R"(upper("é"))", "É : text"},
    });
}

// In the cases here, a boolean second argument among three or more makes the first a separator,
// with true skipping empty and blank pieces ("x, y") and false keeping them ("x, , y"). Otherwise
// every argument is a piece joined with nothing. blank adds nothing, and arrays, matrices (row by
// row, giving "abcd") and columns are flattened into pieces. The errors report @0 because the call
// starts the script.
TEST(TextFunctions, Concat) {
    expect_runs({
        {R"(concat("a", "b"))", "ab : text"},
        {R"(concat("a"))", "a : text"},
        {R"(concat(", ", true, "x", "", blank(), "y"))", "x, y : text"},
        {R"(concat(", ", false, "x", "", "y"))", "x, , y : text"},
        {R"(concat(", ", true, "", blank()))", " : text"},
        {R"(concat("a", blank(), "b"))", "ab : text"},
        {R"(concat(array("a", "b"), "c"))", "abc : text"},
        {R"(concat("-", false, array("a", "b"), "c"))", "a-b-c : text"},
        {R"(concat("", false, matrix(array("a", "b"), array("c", "d"))))", "abcd : text"},
        {R"(concat("/", false, column("c", "x", "y")))", "x/y : text"},
        {R"(concat("/", true, split("a,,b", ",")))", "a/b : text"},
        // Two arguments are never separator mode.
        {R"(concat("x", true))",
         "error: concat() accepts text, blank, or collections of text and not boolean @0"},
        {R"(concat("n=", 5))",
         "error: concat() accepts text, blank, or collections of text and not int @0"},
        {R"(concat(array(1)))",
         "error: concat() accepts text, blank, or collections of text and not array{int} @0"},
        {"concat()", "error: concat() requires at least 1 argument. @0"},
    });
    // Nested collections flatten at run time too (the checker only lets one level through).
    const Value nested = make_value(
        Array{{texts({"a", "b"}), texts({"c"})}, Type::with_element("array", types::text())});
    // Calls the implementation directly, past the checker, with separator "+" and empties kept, on
    // an array holding two text arrays; the inner arrays are flattened in order, giving "a+b+c".
    const Result<Value> flat = call("concat", {str("+"), Value(false), nested});
    // ASSERT ends the test on failure, so flat is dereferenced only when it holds a value.
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->as_text(), "a+b+c");
}

TEST(TextFunctions, Interpolation) {
    // The map supplies script variables to run(), so placeholders can name them without a let.
    VariableMap vars;
    vars.emplace("n", i(5));
    vars.emplace("name", str("Ann"));
    EXPECT_EQ(run(R"("v=${name}!")", vars), "v=Ann! : text");
    // An int has to be cast with ::TEXT to sit inside surrounding text.
    EXPECT_EQ(run(R"("Total: ${n::TEXT} items")", vars), "Total: 5 items : text");
    // A template that is only one placeholder yields the value itself, so the result stays 5 : int
    // instead of becoming text.
    EXPECT_EQ(run(R"("${n}")", vars), "5 : int");
    // With surrounding text, an uncast int is refused by concat's check, so the template is
    // checked as a concat call; @11 is where the string literal starts, after the 11 characters of
    // "let x = 1; ".
    EXPECT_EQ(run(R"(let x = 1; "a ${x}")", vars),
              "error: concat() accepts text, blank, or collections of text and not int @11");
}

// Every check-time refusal carries the position of the call (8, after "let r = ").
TEST(TextFunctions, CheckTimeMessages) {
    // The checks depend on the first argument: at on text or an array takes one index, on a matrix
    // two. len refuses a column, although concat accepts columns. Each refusal names the function
    // and what it expected.
    expect_runs({
        {"let r = upper(1)", "error: upper() requires text. @8"},
        {"let r = capitalize('a')", "error: capitalize() requires text. @8"},
        {"let r = title(blank())", "error: title() requires text. @8"},
        {"let r = left(1)", "error: left() requires text as its first argument. @8"},
        {R"(let r = right("a", 1.0))",
         "error: right()'s character count must be a whole number. @8"},
        {R"(let r = left("a", 1, 2))", "error: left() requires between 1 and 2 arguments. @8"},
        {"let r = mid(1, 0, 0)", "error: mid() requires text as its first argument. @8"},
        {R"(let r = mid("a", "0", 0))", "error: mid()'s start index must be a whole number. @8"},
        {R"(let r = mid("a", 0, 0.5))",
         "error: mid()'s character count must be a whole number. @8"},
        {"let r = len(1)", "error: len() requires an array or text. @8"},
        {R"(let r = len(column("c", 1, 2)))", "error: len() requires an array or text. @8"},
        {R"(let r = split("a", 'b'))", "error: split() takes text and a text separator. @8"},
        {R"(let r = replace("a", "b", 1))", "error: replace() only works on text. @8"},
        {R"(let r = contains(1, "b"))", "error: contains() only works on text. @8"},
        {R"(let r = starts_with("a", blank()))", "error: starts_with() only works on text. @8"},
        {"let r = ends_with('a', 'b')", "error: ends_with() only works on text. @8"},
        {"let r = trim(1)", "error: trim() only works on text. @8"},
        {"let r = pad_left(1, 2)", "error: pad_left() pads text. @8"},
        {R"(let r = pad_right("a", 2.0))", "error: pad_right()'s width must be a whole number. @8"},
        {R"(let r = at("abc", 1, 2))", "error: at() on text takes exactly one index. @8"},
        {R"(let r = at("abc", 1.0))", "error: at()'s index must be a whole number. @8"},
        {"let r = at(array(1), 0, 0)", "error: at() on an array takes exactly one index. @8"},
        {"let r = at(array(1), 'a')", "error: at()'s index must be a whole number. @8"},
        {"let r = at(matrix(array(1)), 0)",
         "error: at() on a matrix takes exactly two indices (row, column). @8"},
        {"let r = at(matrix(array(1)), 0, 0.0)", "error: at()'s indices must be whole numbers. @8"},
        {"let r = at(5, 0)", "error: at() requires text, an array, or a matrix. @8"},
        {R"(let r = at(column("c", 1), 0))",
         "error: at() requires text, an array, or a matrix. @8"},
    });
}

TEST(TextFunctions, RunTimeMessages) {
    // One direct call: the implementation's name, arguments already built as values, and the text
    // show() should print.
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* expected;
    };
    // A 2x3 matrix whose row 1, column 2 is 6, used both for the out-of-range cases and for the
    // one call that succeeds.
    const Value m = int_matrix({{1, 2, 3}, {4, 5, 6}});
    // A matrix with no rows, so even (0, 0) is out of range and the message reports 0x0.
    const Value empty_matrix = make_value(Matrix{types::int_(), {}});
    // These cover what only run time can see: negative counts and widths, an empty separator or
    // search text, and index bounds. Bounds go by characters, so "héllo" (6 bytes) refuses index
    // 5, and negative indices are refused rather than counted from the end. Some wording differs
    // from the checker's, as left's "Expected text.".
    const Case cases[] = {
        {"lower", {i(1)}, "error: lower() requires text."},
        {"left", {i(1)}, "error: Expected text."},
        {"right", {str("a"), str("1")}, "error: Character count must be a whole number."},
        {"left", {str("abc"), i(-1)}, "error: Character count cannot be negative."},
        {"mid", {i(1), i(0), i(0)}, "error: mid() requires text."},
        {"mid", {str("a"), str("0"), i(0)}, "error: mid()'s start index must be a whole number."},
        {"mid",
         {str("a"), i(0), str("0")},
         "error: mid()'s character count must be a whole number."},
        {"mid", {str("a"), i(-1), i(0)}, "error: mid()'s start index cannot be negative."},
        {"mid", {str("a"), i(0), i(-1)}, "error: mid()'s character count cannot be negative."},
        {"len", {i(1)}, "error: len() requires an array or text."},
        {"split", {str("abc"), str("")}, "error: split()'s separator cannot be empty."},
        {"split", {str("abc"), i(1)}, "error: split() only works on text."},
        {"replace",
         {str("abc"), str(""), str("x")},
         "error: replace()'s search text cannot be empty."},
        {"ends_with", {str("abc"), i(1)}, "error: ends_with() only works on text."},
        {"pad_left", {i(1), i(3)}, "error: pad_left() only works on text."},
        {"pad_right", {str("a"), str("3")}, "error: pad_right()'s width must be a whole number."},
        {"pad_left", {str("a"), i(-1)}, "error: pad_left()'s width cannot be negative."},
        {"concat",
         {str("a"), i(5)},
         "error: concat() accepts text, blank, or collections of text."},
        {"concat",
         {int_array({1})},
         "error: concat() accepts text, blank, or collections of text."},
        {"at",
         {str("abc"), i(3)},
         "error: Index 3 is out of range for text of length 3 (at() is 0-indexed)."},
        {"at",
         {str("abc"), i(-1)},
         "error: Index -1 is out of range for text of length 3 (at() is 0-indexed)."},
        {"at",
         {str("héllo"), i(5)},
         "error: Index 5 is out of range for text of length 5 (at() is 0-indexed)."},
        {"at",
         {int_array({1, 2}), i(2)},
         "error: Index 2 is out of range for an array of length 2 (at() is 0-indexed)."},
        {"at",
         {int_array({}), i(-1)},
         "error: Index -1 is out of range for an array of length 0 (at() is 0-indexed)."},
        {"at",
         {m, i(2), i(0)},
         "error: Index (2, 0) is out of range for a 2x3 matrix (at() is 0-indexed)."},
        {"at",
         {m, i(0), i(-1)},
         "error: Index (0, -1) is out of range for a 2x3 matrix (at() is 0-indexed)."},
        {"at",
         {empty_matrix, i(0), i(0)},
         "error: Index (0, 0) is out of range for a 0x0 matrix (at() is 0-indexed)."},
        {"at", {str("abc"), str("0")}, "error: at()'s index must be a whole number."},
        {"at", {m, i(0), str("0")}, "error: at()'s indices must be whole numbers."},
        {"at", {i(5), i(0)}, "error: at() requires text, an array, or a matrix."},
        {"at", {m, i(1), i(2)}, "int 6"},
    };
    for (const Case& c : cases) {
        // show prints either the error or the type and value, as "int 6" for the last case; the
        // name is streamed so a failure points at the function.
        EXPECT_EQ(show(call(c.name, c.args)), c.expected) << c.name;
    }
}

// A text may grow to MAX_TEXT_BYTES. Results whose size follows from the arguments are measured
// first, so even a width of 2^63 - 1 fails at once instead of allocating.
TEST(TextFunctions, ResultSizeIsBoundedBeforeAllocating) {
    // The bound is inclusive: exactly MAX_TEXT_BYTES fits, one byte more does not.
    EXPECT_TRUE(text_fits(MAX_TEXT_BYTES));
    EXPECT_FALSE(text_fits(MAX_TEXT_BYTES + 1));

    // Signed copy of the limit, so it can be passed as an int argument and have 1 subtracted.
    const auto max = static_cast<std::int64_t>(MAX_TEXT_BYTES);
    // The largest width an int can hold is refused with the same limit message as a width just
    // over the bound.
    EXPECT_EQ(show(call("pad_left", {str("é"), i(std::numeric_limits<std::int64_t>::max())})),
              "error: pad_left() would build a text longer than 64 MiB.");
    // "é" is two bytes: one character fewer is exactly the bound, one more is over it.
    EXPECT_EQ(show(call("pad_right", {str("é"), i(max)})),
              "error: pad_right() would build a text longer than 64 MiB.");
    // Width max - 1 is one é of 2 bytes plus max - 2 spaces, max bytes in all; width max adds one
    // more space and goes over.
    const Result<Value> at_bound = call("pad_right", {str("é"), i(max - 1)});
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(at_bound->as_text().size(), MAX_TEXT_BYTES);

    // 1 MiB of "a", each replaced by 65 characters, is 65 MiB; by 64 it would just fit.
    const Value mebibyte = str(std::string(std::size_t{1} << 20, 'a'));
    // 2^20 times 65 bytes is 68,157,440 bytes, over the 67,108,864 of 64 MiB, while 64 bytes each
    // would give exactly 67,108,864.
    EXPECT_EQ(show(call("replace", {mebibyte, str("a"), str(std::string(65, 'b'))})),
              "error: replace() would build a text longer than 64 MiB.");
    // Joining 2^20 empty pieces with a 65-byte separator is as long.
    const Value pieces =
        make_value(Array{std::vector<Value>(std::size_t{1} << 20, str("")), types::text()});
    // 2^20 pieces need 2^20 - 1 separators; at 65 bytes each that is 68,157,375 bytes, still over
    // 67,108,864 though every piece is empty.
    EXPECT_EQ(show(call("concat", {str(std::string(65, ',')), Value(false), pieces})),
              "error: concat() would build a text longer than 64 MiB.");
    // The pieces of a split are counted before any is made, and held to the collection bound.
    const auto commas = static_cast<std::size_t>(MAX_COLLECTION_ELEMENTS);
    EXPECT_EQ(show(call("split", {str(std::string(commas, ',')), str(",")})),
              "error: split() would produce 10000001 elements; the limit is 10000000.");
}

}  // namespace
}  // namespace sumra::test
