// map, reduce, any, all, reverse, take, filter and extend: formulas evaluated per element or per
// row, lazy steps, and the messages of both walks.
#include <gtest/gtest.h>

#include "engine/functions/lazy.h"
#include "engine/run/evaluator.h"
#include "engine/syntax/parser.h"
#include "harness.h"

namespace sumra {
namespace {

using test::run;
using test::ScriptCase;

// Prepended to each with_table source, it is 102 characters long counting the newline, so the
// first character of a table case's own source sits at offset 102 in every reported position.
const char* TABLE =
    "let t = table(column(\"qty\", 5, 600, 700), column(\"Price\", $1, $2, $3), "
    "column(\"name\", \"a\", \"b\", \"c\"))\n";

// Runs the table declaration and the case as one script, so both the values and the error offsets
// cover the whole joined text.
std::string with_table(const char* source) { return run(std::string(TABLE) + source); }

// Cases mix eager arrays and columns with lazy ranges; a lazy value only yields elements when
// take() asks, and otherwise prints its range and how many transforms wait on it.
TEST(RowFormulaFunctionsTest, Values) {
    // Worked values: reduce with one closure parameter binds it to the accumulator, so 10 + 1
    // three times is 13; the nested map's inner sum is (10 + 1) + (20 + 1) = 32 for each outer
    // element; the nested filter's inner count is 2, so only 4 satisfies 2 = [_] - 2; in the table
    // case only k = 3 gives 2 = [k] - 1.
    const ScriptCase cases[] = {
        {"map(array(1, 2, 3), [_] * 2)", "[2, 4, 6] : array{int}"},
        {"map(array(1, 2, 3), |v| v * 2)", "[2, 4, 6] : array{int}"},
        {"map(filter(array(1), [_] > 5), [_] * 2)", "[] : array{int}"},
        {"type_of(map(filter(array(1), [_] > 5), [_] * 2))", "array{blank} : type"},
        {"map(column(\"q\", 1, 2), [_] * 1.5)", "[1.5, 3] : array{decimal}"},
        {"reduce(array(1, 2, 3), 0, [acc] + [_])", "6 : int"},
        {"reduce(array(1, 2, 3), 0, |a, v| a + v)", "6 : int"},
        {"reduce(array(1, 2, 3), 10, |a| a + 1)", "13 : int"},  // one parameter is the accumulator
        {"reduce(filter(array(1), [_] > 5), 10, [acc] + [_])", "10 : int"},
        {"any(filter(array(1), [_] > 5), [_] > 0)", "FALSE : boolean"},
        {"all(filter(array(1), [_] > 5), [_] > 0)", "TRUE : boolean"},
        // The visit stops at the deciding element: 1 // 0 is never evaluated.
        {"any(array(1, -1, 0), 1 // [_] < 0)", "TRUE : boolean"},
        {"all(array(1, -1, 0), 1 // [_] > 0)", "FALSE : boolean"},
        {"reverse(column(\"q\", 1, 2, 3))", "q: [3, 2, 1] : column{q: int}"},
        {"reverse(array(\"a\", \"b\"))", "[b, a] : array{text}"},
        {"take(range(1, ∞), 3)", "[1, 2, 3] : array{int}"},
        {"take(filter(range(1, ∞), [_] % 2 = 0), 3)", "[2, 4, 6] : array{int}"},
        {"take(map(range(0, ∞), [_] * [_]), 4)", "[0, 1, 4, 9] : array{int}"},
        {"take(map(range(1, ∞), [_] * 1.5), 2)", "[1.5, 3] : array{decimal}"},
        {"take(range(1, ∞), 0)", "[] : array{int}"},
        {"map(range(1, ∞), [_] * 1.5)", "<lazy 1..∞, 1 pending transform> : lazy{decimal}"},
        {"filter(map(range(1, ∞), [_] * 2), [_] > 3)",
         "<lazy 1..∞, 2 pending transforms> : lazy{int}"},
        // A step keeps the bindings it was built with.
        {"let k = 2; let s = map(range(1, ∞), [_] * k); let k2 = k + 1; take(s, 3)",
         "[2, 4, 6] : array{int}"},
        {"filter(array(1, 2, 3, 4), [_] > 2)", "[3, 4] : array{int}"},
        {"filter(column(\"q\", 1, 2), [_] > 1)", "[2] : array{int}"},
        {"type_of(filter(array(1, 2), [_] > 5))", "array{blank} : type"},
        {"extend(array(1, 2), 3)", "[1, 2, 3] : array{int}"},
        {"extend(array(1, 2), array(3, 4))", "[1, 2, 3, 4] : array{int}"},
        // A formula inside a formula sees only its own element scope.
        {"map(array(1, 2), sum(map(array(10, 20), [_] + 1)))", "[32, 32] : array{int}"},
        // A filter inside a filter's condition keeps its own rows apart from the outer one's.
        {"filter(array(1, 2, 3, 4, 5, 6), len(filter(array(5, 6, 7), [_] > 5)) = [_] - 2)",
         "[4] : array{int}"},
        {"let t = table(column(\"k\", 1, 2, 3, 4), column(\"v\", 10, 20, 30, 40)); "
         "filter(t, rowcount(filter(t, [k] < 3)) = [k] - 1)",
         "k | v \n--+---\n3 | 30 : table{k: int, v: int}"},
    };
    // The source is streamed as the failure message, so a mismatching case names itself.
    for (const ScriptCase& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

TEST(RowFormulaFunctionsTest, TableValues) {
    // Only the rows with qty 600 and 700 pass, so the name column keeps b and c.
    EXPECT_EQ(with_table("filter(t, [qty] > 500)::name"), "name: [b, c] : column{name: text}");
    // [QTY] finds the qty column ignoring case; no row passes, so the count is 0.
    EXPECT_EQ(with_table("rowcount(filter(t, [QTY] > 9999))"), "0 : int");
    // "Line Total" becomes the name line_total, and each row gives price times qty: $1 × 5, $2 ×
    // 600 and $3 × 700.
    EXPECT_EQ(with_table("extend(t, \"Line Total\", [price] * [qty])::line_total"),
              "line_total: [$5.00, $1,200.00, $2,100.00] : column{line_total: currency}");
    // The column written "Price" appears as price in the type, and the new column goes last with
    // the currency type of price * qty.
    EXPECT_EQ(with_table("type_of(extend(t, \"Line Total\", [price] * [qty]))"),
              "table{qty: int, price: currency, name: text, line_total: currency} : type");
}

// The number after @ is the offset of the reported node: the closure in the reduce case starts
// after the 20 characters of "reduce(array(1), 0, ", the parameter v after "map(array(1), |", and
// [x] after the 17 characters of "filter(array(1), ".
TEST(RowFormulaFunctionsTest, CheckTimeMessages) {
    const ScriptCase cases[] = {
        {"map(5, [_])", "error: map()'s first argument must be a table. @0"},
        {"map(table(column(\"a\", 1)), [a])",
         "error: map()'s first argument must be an array, column, or lazy sequence. @0"},
        {"reduce(array(1, 2), 0, [acc] * 1.5)",
         "error: reduce()'s expression must produce the same type as its starting value. @0"},
        {"reduce(range(1, ∞), 0, [acc])",
         "error: reduce()'s first argument must be an array or column. @0"},
        {"reduce(array(1), 0, |a, b, c| a)",
         "error: reduce()'s closure takes 1 or 2 parameters, not 3. @20"},
        {"map(array(1), || 1)", "error: map()'s closure takes exactly 1 parameter, not 0. @14"},
        {"map(array(1), |v: int| v + 1)",
         "error: map()'s closure parameter \"v\" takes its type from context here; remove the "
         "': int' annotation. @15"},
        {"any(range(1, ∞), [_] > 0)",
         "error: any()'s first argument must be an array or column. @0"},
        {"all(array(1), [_])", "error: all()'s predicate must be a boolean. @0"},
        {"reverse(5)", "error: reverse() requires an array or column. @0"},
        {"take(array(1), 1)", "error: take()'s first argument must be a lazy sequence. @0"},
        {"take(range(1, ∞), 1.5)", "error: take()'s second argument (how many) must be an int. @0"},
        {"filter(5, true)", "error: filter()'s first argument must be a table. @0"},
        {"filter(array(1), [_] + 1)", "error: filter()'s row expression must be a boolean. @0"},
        {"filter(array(1), [x] > 0)", "error: Unknown column \"x\" in this row scope. @17"},
        {"extend(5, 1)", "error: extend() requires a table or array. @0"},
        {"extend(array(1, 2), \"a\")", "error: extend() cannot add text to an array of int. @0"},
        {"extend(array(1, 2), array(1.5))",
         "error: extend() cannot combine arrays with different element types. @0"},
        // A third argument is a row formula, and an array gives no row scope.
        {"extend(array(1, 2), 1, 2)", "error: extend()'s first argument must be a table. @0"},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;

    // Offsets include the 102-character table prefix: @115 is 102 plus the 13 characters of "let n
    // = \"x\"; ", and @112 is where [nope] starts after "filter(t, ". "QTY" is reported as "qty",
    // the converted name that collides with the existing column.
    const ScriptCase table_cases[] = {
        {"extend(t, \"qty\", 1)",
         "error: extend() column name \"qty\" already exists in this table. @102"},
        {"extend(t, \"QTY\", 1)",
         "error: extend() column name \"qty\" already exists in this table. @102"},
        {"extend(t, \"()\", 1)",
         "error: extend()'s new column name has no letters or digits to build a column name from. "
         "@102"},
        {"let n = \"x\"; extend(t, n, 1)",
         "error: extend()'s second argument must be a literal text column name. @115"},
        {"extend(t, \"x\")", "error: extend() on a table takes a column name and expression. @102"},
        {"filter(t, [nope] > 1)", "error: Unknown column \"nope\" in this row scope. @112"},
    };
    for (const ScriptCase& c : table_cases) EXPECT_EQ(with_table(c.source), c.expected) << c.source;
}

// Failures raised while evaluating rather than by the checker: a negative count, an empty table
// that offers no row to type a new column from, and a row formula that divides by zero.
TEST(RowFormulaFunctionsTest, RunTimeMessages) {
    EXPECT_EQ(run("take(range(1, ∞), -1)"), "error: take()'s count can't be negative. @0");
    // In the division case the first row computes 5 // (5 - 600) and succeeds, the second computes
    // 600 // 0 and fails, and @123 is the // operator, 102 plus the 21 characters of "extend(t,
    // \"x\", [qty] ".
    EXPECT_EQ(with_table("extend(filter(t, [qty] > 9999), \"x\", 1)"),
              "error: extend() cannot determine a new column's type on an empty table. @102");
    // The first failing row ends the call with that row's error.
    EXPECT_EQ(with_table("extend(t, \"x\", [qty] // ([qty] - 600))"),
              "error: Cannot divide by zero. @123");

    // Values the checker would have refused, handed to the implementations directly.
    struct Direct {
        const char* call;
        const char* message;
    };
    // Each call is handed its argument nodes unevaluated through the lazy entry point, so the
    // implementation's own check of the first argument is reached without the checker refusing it
    // first.
    const Direct direct[] = {
        {"map(5, 1)", "map() requires an array or column."},
        {"reduce(5, 0, 1)", "reduce() requires an array or column."},
        {"any(5, true)", "any() requires an array or column."},
        {"all(5, true)", "all() requires an array or column."},
        {"filter(5, true)", "filter() requires a table."},
        {"extend(5, 1)", "extend() requires a table or array."},
    };
    for (const Direct& d : direct) {
        // Only the last statement is used, and its expression must be a Call node for the
        // as<Call>() below.
        auto parsed = parse_script(d.call);
        ASSERT_TRUE(parsed) << d.call;
        const Call& call = parsed->back().expression().as<Call>();
        // An empty environment is enough, since none of these calls reads a variable.
        Environment env;
        Result<Value> r =
            test::builtin(call.name).implementation.lazy(call.args, env, EVALUATOR, nullptr);
        ASSERT_FALSE(r) << d.call;
        EXPECT_EQ(r.error().message, d.message) << d.call;
    }
    // reverse is instead given an already evaluated value through test::call rather than argument
    // nodes.
    EXPECT_EQ(test::call("reverse", {Value(std::int64_t{5})}).error().message,
              "reverse() requires an array or column.");
}

// The parts of a formula that read no row are computed once per call; values, short circuits and
// the first error stay those of evaluating the whole formula for every element.
TEST(RowFormulaFunctionsTest, PartsThatReadNoRowKeepTheirMeaning) {
    // Worked values: k + 1 is 4, so map gives 4 and 8 and reduce gives 0 + 4 + 8 = 12; in the
    // reduce with if no element exceeds 5, so 1 // 0 is never reached and each step adds 1; any
    // stops at its first element 2, where [_] > 1 already holds, while all reaches 1, where or
    // needs its second argument and divides by zero at offset 31.
    const ScriptCase cases[] = {
        {"let k = 3; map(array(1, 2), [_] * (k + 1))", "[4, 8] : array{int}"},
        {"let k = 3; reduce(array(1, 2), 0, [acc] + [_] * (k + 1))", "12 : int"},
        // A part that fails is only met where the walk meets it.
        {"reduce(array(1, 2, 3), 0, [acc] + if([_] > 5, 1 // 0, 1))", "3 : int"},
        {"any(array(2, 1), or([_] > 1, 1 // 0 = 1))", "TRUE : boolean"},
        {"map(array(1, 0), if([_] = 1, 10, 1 // 0))", "error: Cannot divide by zero. @35"},
        {"all(array(1, 2), or([_] > 1, 1 // 0 = 1))", "error: Cannot divide by zero. @31"},
        // An inner formula's element is its own; its start value reads the outer element.
        {"map(array(1, 2), reduce(array(10, 20), [_], [acc] + [_]))", "[31, 32] : array{int}"},
        {"map(array(1, 2), len(filter(array(5, 6, 7), [_] > 5)))", "[2, 2] : array{int}"},
        {"filter(array(1, 2, 3), [_] > len(array(1, 2)))", "[3] : array{int}"},
    };
    // The failing map meets its element 0, whose if takes the 1 // 0 branch at offset 35; in the
    // inner reduce the start value is the outer element, giving 1 + 10 + 20 = 31 and 2 + 10 + 20 =
    // 32.
    for (const ScriptCase& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

// take_from receives a sequence, how many elements to return, and a budget of how many it may
// examine.
TEST(RowFormulaFunctionsTest, TakeBudgetAndCounters) {
    // As the bounded case below shows, the first three fields act as start, step and an optional
    // bound; this one yields 1, 2, 3 and so on with no transforms.
    LazySequence evens{1, 1, std::nullopt, types::int_(), {}};
    // The filter keeps only negatives from a range that starts at 1, so nothing ever passes and
    // the budget of 1000 runs out before even one element is found.
    Value odd_filter = run_script_with("filter(range(1, ∞), [_] < 0)", {}, FunctionMap())->value;
    Result<Value> exhausted = take_from(odd_filter.as_lazy(), 1, 1000);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().message,
              "take() examined 1000 elements without finding 1; its filters may be too "
              "restrictive for a sequence this size.");
    // Exactly enough budget for the elements asked for.
    Result<Value> enough = take_from(evens, 1000, 1000);
    // With no transform each examined element is kept, so a budget equal to the count yields all
    // 1000.
    ASSERT_TRUE(enough);
    EXPECT_EQ(enough->as_array().values.size(), 1000u);
    // The counter stops at the largest int instead of wrapping around.
    LazySequence top{INT64_MAX - 1, 5, std::nullopt, types::int_(), {}};
    // Starting at INT64_MAX - 1 with step 5, the second element would pass the largest int, so it
    // and every later one stay at INT64_MAX.
    Result<Value> saturated = take_from(top, 3, 10);
    ASSERT_TRUE(saturated);
    EXPECT_EQ(format_result(*saturated),
              "[9,223,372,036,854,775,806, 9,223,372,036,854,775,807, "
              "9,223,372,036,854,775,807]");
    // A bounded sequence ends early.
    LazySequence short_one{0, 3, std::int64_t{7}, types::int_(), {}};
    // Step 3 from 0 gives 0, 3 and 6; the next, 9, passes the bound 7, so only three of the ten
    // asked for come back.
    EXPECT_EQ(format_result(*take_from(short_one, 10, 100)), "[0, 3, 6]");
}

// A transform stored on a lazy sequence carries a function spec whose type rule refuses any call
// written in source.
TEST(RowFormulaFunctionsTest, LazyStepRefusesToBeCalledByName) {
    Value mapped = run_script_with("map(range(1, ∞), [_] + 1)", {}, FunctionMap())->value;
    const FunctionSpec& step = *mapped.as_lazy().transforms[0].function.spec;
    EXPECT_EQ(step.name, "<lazy transform>");
    auto parsed = parse_script("f(1)");
    // f(1) only supplies an expression for the rule to refuse; no argument types are given.
    Result<Type> refused = step.result_type({}, parsed->back().expression());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "a lazy transform is applied directly, not called by name.");
}

}  // namespace
}  // namespace sumra
