/*
 * Checks the operator engine from its rule tables to the values its kernels compute. The
 * registry's key counts are recounted from its rows, and resolution is checked for plain, lifted
 * and unary types written as display text. The two `apply` helpers then resolve by the runtime
 * types of the operands, run the kernel that resolution returns, and compare the result's type
 * with the promised one. Every value test below therefore also checks resolution. Test groups
 * cover mirrored operand order, mixed comparisons, factorial range, element-wise lifting over
 * arrays, matrices and columns, and matrix products with their shape and size limits.
 */
#include "engine/operators/operators.h"

#include <gtest/gtest.h>

#include "engine/operators/lifting.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// Reads a type written as its display text: "int", "array{int}", "column{price: currency}".
Type parse_type(std::string_view& text) {
    // The name runs up to the first of `{},:`. When there is none, `end` is npos and the `min`
    // removes the whole text. For example, "array{int}" gives end 5, name "array" and leaves
    // "{int}".
    std::size_t end = text.find_first_of("{},:");
    std::string name(text.substr(0, end));
    text.remove_prefix(std::min(end, text.size()));
    // A bare name is a flat type; any `,` or `}` after it is left for the enclosing call to
    // consume.
    if (text.empty() || text[0] != '{') return Type::flat(name);
    text.remove_prefix(1);
    TypeParams params;
    // Each pass reads one parameter, optionally labelled, until the closing brace of this type.
    while (text[0] != '}') {
        std::optional<std::string> label;
        // A ": " counts as a label only when it comes before the next `{`, `}` or `,`. In "int, b:
        // int}", the colon is at 6 and the comma at 3, so "int" has no label and "b" gets one on
        // the next pass.
        std::size_t colon = text.find(": ");
        if (colon < text.find_first_of("{},")) {
            label = std::string(text.substr(0, colon));
            text.remove_prefix(colon + 2);
        }
        // The recursive call consumes the whole parameter type, nested braces included.
        params.push_back(TypeParam{label, parse_type(text)});
        // Parameters are separated by a comma and a space, as display text writes them, so two
        // characters are dropped.
        if (text[0] == ',') text.remove_prefix(2);
    }
    // Drops the `}` that ends this type's parameters.
    text.remove_prefix(1);
    return Type::make(name, std::move(params));
}

// `parse_type` consumes its view by reference, so this takes a local copy the caller never sees
// shortened.
Type ty(std::string_view text) { return parse_type(text); }

// The result type of `left op right`, or "none".
std::string binary_result(std::string_view op, const char* left, const char* right) {
    // Resolution works on types only; no values or kernels are involved here.
    std::optional<BinaryResolution> r = resolve_binary(op, ty(left), ty(right));
    return r ? r->type.display() : "none";
}

// The keys the rows stand for, counted from the rows themselves: a duplicated row adds keys that
// the map (where a repeated key replaces the earlier one) does not, and a missing row lowers both.
TEST(RegistryTest, RowsMakeExactlyTheLanguagesKeys) {
    // A row covers every pair from the spread of its left and right types, and twice that when it
    // is registered in both orders. A comparison row pairs the spread of its one type with itself,
    // once per operator it allows.
    std::size_t from_rows = 0;
    for (const BinaryRow& row : binary_rows()) {
        from_rows +=
            spread(row.left).size() * spread(row.right).size() * (row.orders == BothOrders ? 2 : 1);
    }
    for (const ComparisonRow& row : comparison_rows()) {
        from_rows += spread(row.type).size() * spread(row.type).size() *
                     comparison_operators(row.compared).size();
    }
    // The count from rows and the size of the built map must agree, so a duplicate or dropped key
    // shows as a mismatch.
    EXPECT_EQ(from_rows, 183u);
    EXPECT_EQ(BINARY_RULES().size(), 183u);
    EXPECT_EQ(unary_rows().size(), 15u);
    EXPECT_EQ(UNARY_RULES().size(), 15u);

    // A few keys of every kind of row, with the result type the rule names.
    struct Key {
        const char* op;
        const char* left;
        const char* right;
        const char* result;
    } keys[] = {
        {"+", "int", "int", "int"},              // numeric category
        {"%", "decimal", "int", "decimal"},      // numeric category, spread on both sides
        {"**", "int", "int", "decimal"},         // fixed result
        {"*", "duration", "int", "duration"},    // as registered ...
        {"*", "int", "duration", "duration"},    // ... and mirrored
        {"+", "duration", "date", "date"},       // mirrored
        {"*", "decimal", "tonnage", "tonnage"},  // mirrored, spread side first
        {"*", "percent", "int", "decimal"},      // mirrored
        {"/", "tonnage", "tonnage", "decimal"},  // quantity ratio
        {"-", "decimal", "complex", "complex"},  // one order only
        {"<=", "decimal", "int", "boolean"},     // ordered comparison, spread
        {">=", "char", "char", "boolean"},       // ordered comparison
        {"<>", "type", "type", "boolean"},       // equality only
    };
    for (const Key& k : keys) {
        auto hit = BINARY_RULES().find(BinaryKeyView{k.op, k.left, k.right});
        ASSERT_NE(hit, BINARY_RULES().end()) << k.left << " " << k.op << " " << k.right;
        // `result_for` gets both operand names, because a category rule such as the numeric one
        // derives its result from them.
        EXPECT_EQ(hit->second.result.result_for(k.left, k.right).display(), k.result)
            << k.left << " " << k.op << " " << k.right;
    }
    // Keys that must not exist in either order, including an ordering on durations and equality on
    // containers.
    const char* absent[][3] = {{"+", "time", "date"},
                               {"+", "currency", "int"},
                               {"<", "duration", "duration"},
                               {"=", "container", "container"}};
    for (const auto& [op, left, right] : absent) {
        EXPECT_EQ(BINARY_RULES().count(BinaryKeyView{op, left, right}), 0u)
            << left << " " << op << " " << right;
    }
    // Each of the seven types has a sign rule that returns its own type.
    for (const char* op : {"-", "+"}) {
        for (const char* operand :
             {"int", "decimal", "duration", "complex", "currency", "tonnage", "percent"}) {
            auto hit = UNARY_RULES().find(UnaryKeyView{op, operand});
            ASSERT_NE(hit, UNARY_RULES().end()) << op << operand;
            EXPECT_EQ(hit->second.result.display(), operand);
        }
    }
    // Factorial is registered for int alone.
    auto factorial = UNARY_RULES().find(UnaryKeyView{"!", "int"});
    ASSERT_NE(factorial, UNARY_RULES().end());
    EXPECT_EQ(factorial->second.result.display(), "int");
}

TEST(RegistryTest, SpreadAndNumericResult) {
    // "number" spreads to its two members; any other name spreads to itself.
    EXPECT_EQ(spread("number"), (std::vector<std::string_view>{"int", "decimal"}));
    EXPECT_EQ(spread("date"), (std::vector<std::string_view>{"date"}));
    // The numeric result is int only when both sides are int; otherwise it is decimal.
    EXPECT_EQ(numeric_result("int", "int"), "int");
    EXPECT_EQ(numeric_result("int", "decimal"), "decimal");
    EXPECT_EQ(numeric_result("decimal", "decimal"), "decimal");
}

// "none" stands for no rule, so these cases also pin down which pairs must stay unresolved.
TEST(ResolutionTest, BinaryResultTypes) {
    struct Case {
        const char* op;
        const char* left;
        const char* right;
        const char* result;
    } cases[] = {
        {"+", "int", "int", "int"},
        {"+", "int", "decimal", "decimal"},
        {"+", "decimal", "int", "decimal"},
        {"+", "decimal", "decimal", "decimal"},
        {"/", "int", "int", "decimal"},
        {"**", "int", "int", "decimal"},
        {"//", "int", "int", "int"},
        {"%", "decimal", "int", "decimal"},
        {"*", "int", "currency", "currency"},
        {"*", "currency", "int", "currency"},
        {"/", "int", "currency", "none"},
        {"+", "currency", "int", "none"},
        {"+", "currency", "tonnage", "none"},
        {"/", "currency", "tonnage", "none"},
        {"/", "currency", "currency", "decimal"},
        {"*", "currency", "tonnage", "currency"},
        {"*", "tonnage", "currency", "currency"},
        {"*", "currency", "percent", "currency"},
        {"*", "percent", "currency", "currency"},
        {"*", "percent", "tonnage", "tonnage"},
        {"*", "int", "percent", "decimal"},
        {"*", "percent", "decimal", "decimal"},
        {"/", "percent", "int", "percent"},
        {"/", "int", "percent", "none"},
        {"+", "date", "duration", "date"},
        {"+", "duration", "date", "date"},
        {"-", "duration", "date", "none"},
        {"+", "date", "time", "datetime"},
        {"+", "time", "date", "none"},
        {"-", "datetime", "datetime", "duration"},
        {"*", "duration", "decimal", "none"},
        {"*", "int", "duration", "duration"},
        {"/", "duration", "duration", "decimal"},
        {"-", "int", "complex", "complex"},
        {"/", "decimal", "complex", "complex"},
        {"<", "duration", "duration", "none"},
        {"=", "duration", "duration", "boolean"},
        {"<", "text", "text", "boolean"},
        {"<", "char", "char", "boolean"},
        {"+", "text", "text", "none"},
        {"<", "complex", "complex", "none"},
        {"<", "boolean", "boolean", "none"},
        {"=", "blank", "blank", "boolean"},
        {"=", "type", "type", "boolean"},
        {"=", "int", "decimal", "boolean"},
        {"=", "container", "container", "none"},
        {"=", "currency", "tonnage", "none"},
        {"+", "int", "Point", "none"},
        {"!", "int", "int", "none"},
    };
    // The operator and operands are printed on failure, since the table has no names.
    for (const Case& c : cases) {
        EXPECT_EQ(binary_result(c.op, c.left, c.right), c.result)
            << c.left << " " << c.op << " " << c.right;
    }
}

// A lifted operator applies the scalar rule to element types and rewraps the result. For example,
// array{int} / int uses int / int, which gives decimal, so the result is array{decimal}. The cases
// show the limits: both containers must be of the same kind, comparisons and equality do not lift,
// column with column keeps the left name, lazy and table are not lifted, and `@` needs two numeric
// matrices.
TEST(ResolutionTest, LiftedResultTypes) {
    struct Case {
        const char* op;
        const char* left;
        const char* right;
        const char* result;
    } cases[] = {
        {"+", "array{int}", "int", "array{int}"},
        {"-", "int", "array{int}", "array{int}"},
        {"/", "array{int}", "int", "array{decimal}"},
        {"*", "array{int}", "array{decimal}", "array{decimal}"},
        {"+", "array{array{int}}", "int", "array{array{int}}"},
        {"+", "array{array{int}}", "array{int}", "array{array{int}}"},
        {"*", "array{currency}", "tonnage", "array{currency}"},
        {"+", "array{text}", "int", "none"},
        {"+", "array{int}", "matrix{int}", "none"},
        {"=", "array{int}", "array{int}", "none"},
        {"<", "array{int}", "int", "none"},
        {"*", "matrix{int}", "matrix{int}", "matrix{int}"},
        {"-", "decimal", "matrix{int}", "matrix{decimal}"},
        {"*", "column{price: currency}", "int", "column{price: currency}"},
        {"+", "column{a: int}", "column{b: decimal}", "column{a: decimal}"},
        {"+", "int", "column{b: int}", "column{b: int}"},
        {"+", "column{a: int}", "array{int}", "none"},
        {"+", "matrix{int}", "column{a: int}", "none"},
        {"+", "column{a: array{int}}", "int", "column{a: array{int}}"},
        {"+", "lazy{int}", "int", "none"},
        {"+", "table{a: int}", "int", "none"},
        {"@", "matrix{int}", "matrix{int}", "matrix{int}"},
        {"@", "matrix{int}", "matrix{decimal}", "matrix{decimal}"},
        {"@", "matrix{currency}", "matrix{int}", "none"},
        {"@", "array{int}", "array{int}", "none"},
        {"@", "matrix{int}", "int", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(binary_result(c.op, c.left, c.right), c.result)
            << c.left << " " << c.op << " " << c.right;
    }
}

// Unary signs lift into arrays, matrices, columns and nested arrays, while factorial and signs on
// text do not.
TEST(ResolutionTest, UnaryResultTypes) {
    struct Case {
        const char* op;
        const char* operand;
        const char* result;
    } cases[] = {
        {"-", "int", "int"},
        {"+", "decimal", "decimal"},
        {"!", "int", "int"},
        {"!", "decimal", "none"},
        {"-", "duration", "duration"},
        {"-", "percent", "percent"},
        {"-", "text", "none"},
        {"-", "date", "none"},
        {"-", "array{int}", "array{int}"},
        {"+", "matrix{complex}", "matrix{complex}"},
        {"-", "column{p: currency}", "column{p: currency}"},
        {"-", "array{array{tonnage}}", "array{array{tonnage}}"},
        {"!", "array{int}", "none"},
        {"-", "array{text}", "none"},
    };
    for (const Case& c : cases) {
        std::optional<UnaryResolution> r = resolve_unary(c.op, ty(c.operand));
        EXPECT_EQ(r ? r->type.display() : "none", c.result) << c.op << c.operand;
    }
}

// Operands are resolved by `type_of` their runtime values. An unresolved pair becomes an
// expression error, not a test failure.
Result<Value> apply(std::string_view op, const Value& a, const Value& b) {
    std::optional<BinaryResolution> r = resolve_binary(op, type_of(a), type_of(b));
    if (!r) return ExpressionError("no rule");
    Result<Value> v = r->kernel(a, b);
    // Whatever a kernel computes has the type resolution promised.
    if (v) {
        // A kernel error is passed through unchecked; only a successful value must have the
        // resolved type.
        EXPECT_EQ(type_of(*v), r->type) << op;
    }
    return v;
}

// This is the unary counterpart, with the same type check on success.
Result<Value> apply(std::string_view op, const Value& a) {
    std::optional<UnaryResolution> r = resolve_unary(op, type_of(a));
    if (!r) return ExpressionError("no rule");
    Result<Value> v = r->kernel(a);
    if (v) {
        EXPECT_EQ(type_of(*v), r->type) << op;
    }
    return v;
}

// Mirrored keys must hand their kernel the operands in the registered order.
TEST(ResolutionTest, MirroredRulesExchangeOperands) {
    EXPECT_EQ(show(apply("*", 2, money("5"))), "currency 10");
    EXPECT_EQ(show(apply("*", money("5"), 2)), "currency 10");
    // Three times a duration of 2 days gives 6 days, with months and seconds left at zero.
    EXPECT_EQ(show(apply("*", 3, dur(0, 2, 0))), "duration 0mo 6d 0s");
    // One month added to the first of January lands on the first of February.
    EXPECT_EQ(show(apply("+", dur(1, 0, 0), Value(date(2024, 1, 1)))), "date 2024-02-01");
    // 3600 seconds after 23:30 wraps past midnight to 00:30.
    EXPECT_EQ(show(apply("+", dur(0, 0, 3600), Value(hms(23, 30)))), "time 00:30:00");
    EXPECT_EQ(show(apply("*", tons("3"), money("10"))), "currency 30");
    EXPECT_EQ(show(apply("*", pct("0.08"), money("10"))), "currency 0.8");
    EXPECT_EQ(show(apply("*", pct("0.08"), 100)), "decimal 8");
    EXPECT_EQ(show(apply("*", num("0.5"), cplx("1", "1"))), "complex 0.5+0.5i");
    EXPECT_EQ(show(apply("+", 1, cplx("1", "1"))), "complex 2+1i");
    // 1 - (1+1i) gives 0-1i rather than 0+1i, so subtraction keeps the written order.
    EXPECT_EQ(show(apply("-", 1, cplx("1", "1"))), "complex 0-1i");
}

// The cases show how values are compared. An int and a decimal compare by value, so 2 = 2.0.
// Decimal scale is ignored, so 1.5 = 1.50. Durations compare field by field, so one month is not
// equal to 30 days. Two type values compare by which type they name.
TEST(ComparisonTest, MixedNumbersQuantitiesAndUnorderedValues) {
    struct Case {
        const char* op;
        Value left, right;
        bool expected;
    } cases[] = {
        {"=", 2, num("2.0"), true},
        {"=", num("2.0"), 2, true},
        {"<>", 2, num("2.0"), false},
        {"<", 1, num("0.5"), false},
        {">=", num("0.5"), 0, true},
        {"<", 2, 3, true},
        {"=", num("1.5"), num("1.50"), true},
        {"<", money("1"), money("2"), true},
        {"=", pct("0.08"), pct("0.080"), true},
        {">", tons("1.5"), tons("1.25"), true},
        {"<", Value::text("a"), Value::text("b"), true},
        {"<", Value(Char{'b'}), Value(Char{'a'}), false},
        {"<=", Value(date(2024, 1, 1)), Value(date(2024, 1, 1)), true},
        {"=", dur(1, 0, 0), dur(0, 30, 0), false},
        {"<>", cplx("1", "2"), cplx("1", "2.0"), false},
        {"=", Value(Blank{}), Value(Blank{}), true},
        {"=", Value(types::int_()), Value(types::decimal()), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(apply(c.op, c.left, c.right)),
                  std::string("boolean ") + (c.expected ? "true" : "false"))
            << show(c.left) << " " << c.op << " " << show(c.right);
    }
    // Function values have no order: every ordering answers false, none fails.
    const Value f = make_value(FunctionValue{Type::function({}, types::int_()), nullptr});
    for (const char* op : {"<", "<=", ">", ">="}) {
        EXPECT_EQ(show(make_comparator(op)(f, f)), "boolean false") << op;
    }
    // An unknown comparison operator yields an error value when called, not a boolean.
    EXPECT_EQ(show(make_comparator("~")(1, 1)), "error: Invalid comparison operator");
}

TEST(FactorialTest, RangeAndMessages) {
    // 0! and 1! are both 1.
    EXPECT_EQ(show(apply("!", 0)), "int 1");
    EXPECT_EQ(show(apply("!", 1)), "int 1");
    EXPECT_EQ(show(apply("!", 5)), "int 120");
    // 20! = 2432902008176640000 is the last factorial that fits in a 64-bit int; 21! is refused.
    EXPECT_EQ(show(apply("!", 20)), "int 2432902008176640000");
    EXPECT_EQ(show(apply("!", 21)),
              "error: Factorial (!) overflows a 64-bit int above 20! \xE2\x80\x94 the largest "
              "value this engine can represent.");
    // Negative operands get their own message, separate from overflow.
    EXPECT_EQ(show(apply("!", -1)), "error: Factorial (!) is not defined for negative numbers.");
}

TEST(LiftingTest, ArraysKeepOperandOrderAndCheckLengths) {
    EXPECT_EQ(show(apply("+", int_array({1, 2, 3}), 1)), "array{int} [2, 3, 4]");
    // With a scalar on the left, each element stays on the right: 10 - [1, 2] gives [9, 8].
    EXPECT_EQ(show(apply("-", 10, int_array({1, 2}))), "array{int} [9, 8]");
    EXPECT_EQ(show(apply("*", int_array({1, 2}), int_array({3, 4}))), "array{int} [3, 8]");
    // int / int gives decimal, so the array's element type changes too.
    EXPECT_EQ(show(apply("/", int_array({1, 2}), 2)), "array{decimal} [0.5, 1]");
    // An empty array lifts to an empty array of the result type.
    EXPECT_EQ(show(apply("+", int_array({}), 1)), "array{int} []");
    EXPECT_EQ(show(apply("+", int_array({1, 2}), int_array({1, 2, 3}))),
              "error: Cannot combine an array of length 2 with an array of length 3.");
    // The first element failure ends the operation.
    EXPECT_EQ(show(apply("//", 1, int_array({1, 0, 2}))), "error: Cannot divide by zero.");

    // A two-level array whose elements are int arrays of lengths 2 and 1.
    const Value nested = make_value(*Array::make({int_array({1, 2}), int_array({3})},
                                                 Type::with_element("array", types::int_())));
    EXPECT_EQ(show(apply("+", nested, 1)), "array{array{int}} [[2, 3], [4]]");
    // Outer elements pair first: [1, 2] * 10 and [3] * 100 give [[10, 20], [300]].
    EXPECT_EQ(show(apply("*", nested, int_array({10, 100}))),
              "array{array{int}} [[10, 20], [300]]");
    EXPECT_EQ(show(apply("-", int_array({1, -2}))), "array{int} [-1, 2]");
}

// Sizes are written rows x columns.
TEST(LiftingTest, MatricesCombineEntryWise) {
    const Value m = int_matrix({{1, 2}, {3, 4}});
    EXPECT_EQ(show(apply("+", m, int_matrix({{10, 20}, {30, 40}}))),
              "matrix{int} [[11, 22], [33, 44]]");
    EXPECT_EQ(show(apply("-", 10, m)), "matrix{int} [[9, 8], [7, 6]]");
    EXPECT_EQ(show(apply("-", m)), "matrix{int} [[-1, -2], [-3, -4]]");
    // Different row counts give the shape message.
    EXPECT_EQ(show(apply("+", m, int_matrix({{1, 2}, {3, 4}, {5, 6}}))),
              "error: Cannot combine a 2x2 matrix with a 3x2 matrix.");
    // Same row count but different widths gives a row-length message instead.
    EXPECT_EQ(show(apply("+", m, int_matrix({{1, 2, 3}, {4, 5, 6}}))),
              "error: Matrix rows have different lengths.");
}

// A column keeps its name through lifting. Two columns keep the left one's name, and a scalar on
// the left keeps the column's name.
TEST(LiftingTest, ColumnsKeepTheirNames) {
    const Value prices = column("price", {money("1.50"), money("2")}, types::currency());
    EXPECT_EQ(show(apply("*", prices, 2)), "column{price: currency} [3, 4]");
    EXPECT_EQ(show(apply("-", prices)), "column{price: currency} [-1.5, -2]");
    const Value a = column("a", {Value(1), Value(2), Value(3)}, types::int_());
    const Value b = column("b", {Value(10), Value(20), Value(30)}, types::int_());
    EXPECT_EQ(show(apply("+", a, b)), "column{a: int} [11, 22, 33]");
    EXPECT_EQ(show(apply("-", 100, b)), "column{b: int} [90, 80, 70]");
    EXPECT_EQ(show(apply("+", a, column("b", {Value(1), Value(2)}, types::int_()))),
              "error: Cannot combine a column of length 3 with a column of length 2.");
}

TEST(MatrixProductTest, ProductsAndShapes) {
    // For a 2x3 by 3x2 product, entry [0][0] is 1*7 + 2*9 + 3*11 = 58.
    const Value a = int_matrix({{1, 2, 3}, {4, 5, 6}});
    const Value b = int_matrix({{7, 8}, {9, 10}, {11, 12}});
    EXPECT_EQ(show(apply("@", a, b)), "matrix{int} [[58, 64], [139, 154]]");
    // The columns of the first matrix must equal the rows of the second; 3 and 2 differ here.
    EXPECT_EQ(show(apply("@", a, a)),
              "error: Cannot multiply a 2x3 matrix by a 2x3 matrix with '@': the first matrix's "
              "column count (3) must match the second's row count (2).");
    const Value halves = make_value(*Matrix::make(types::decimal(), {{num("0.5")}, {num("1.5")}}));
    // 2*0.5 + 4*1.5 = 7, and mixing int with decimal entries gives a decimal matrix.
    EXPECT_EQ(show(apply("@", int_matrix({{2, 4}}), halves)), "matrix{decimal} [[7]]");
    // The int64 maximum times 1 plus 1 times 1 overflows while summing.
    EXPECT_EQ(show(apply("@", int_matrix({{std::numeric_limits<std::int64_t>::max(), 1}}),
                         int_matrix({{1}, {1}}))),
              "error: The result is too large to represent.");
    // Empty inner dimension: every entry is the zero.
    EXPECT_EQ(show(apply("@", make_value(*Matrix::make(types::int_(), {{}, {}})),
                         make_value(*Matrix::make(types::int_(), {})))),
              "matrix{int} [[], []]");
}

// An outer product of two modest vectors would need more entries than the engine builds at once.
TEST(MatrixProductTest, RefusesProductsBeyondTheElementLimit) {
    // 3163 x 1 times 1 x 3163 would give 3163 squared, 10004569 entries, just over the 10000000
    // limit; 3162 squared, 9998244, would fit.
    std::vector<std::vector<Value>> column_rows(3163, std::vector<Value>{Value(1)});
    std::vector<std::vector<Value>> row_rows(1, std::vector<Value>(3163, Value(1)));
    const Value tall = make_value(*Matrix::make(types::int_(), std::move(column_rows)));
    const Value wide = make_value(*Matrix::make(types::int_(), std::move(row_rows)));
    EXPECT_EQ(show(apply("@", tall, wide)),
              "error: The matrix product would have 10004569 entries; the limit is 10000000.");
    // The reverse order is 1 x 1, holding the sum of 3163 ones.
    EXPECT_EQ(show(apply("@", wide, tall)), "matrix{int} [[3163]]");
}

}  // namespace
}  // namespace sumra
