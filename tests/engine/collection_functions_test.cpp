/*
 * Tests the collection builtins (array, column, matrix, table, rowcount, colcount, range and
 * range_inclusive) in two stages. The first stage is type checking. check() builds a Call node
 * from literal or typed arguments and asks the builtin's result_type for a type or an error. The
 * second stage is running, through the harness call(), which returns values or errors. Check-time
 * errors must point at the call node's position, while run-time errors carry no position at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/syntax/ast.h"
#include "engine/values/value.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// Position given to the call node. Argument nodes sit at 0, 3 and 6 for the up to three arguments
// these cases pass, so an error reporting 7 was attributed to the call itself and not to an
// argument.
constexpr std::uint32_t CALL_POS = 7;

// Shared by the check-time and run-time cases, since an unknown type name in a literal schema is
// reported the same way in both stages.
const char* const UNKNOWN_MONEY =
    "Unknown type \"money\". Choose from: text, int, decimal, boolean, duration, date, datetime, "
    "time, currency, tonnage, percent, char, container, complex.";

// Builds an array with element type char, one element per code point. An empty string still gives
// a char-typed array, which is how empty char ranges compare equal.
Value chars(std::u32string cs) {
    std::vector<Value> values;
    for (char32_t c : cs) values.emplace_back(Char{c});
    return make_value(*Array::make(std::move(values), types::char_()));
}

// A struct value; its type is the name with the fields' types.
Value record(std::string name, std::vector<std::pair<std::string, Value>> fields) {
    return make_value(StructValue::make(std::move(name), std::move(fields)));
}

// An argument as the checker sees it: a literal (its value is in the call node) or any other
// expression of a known type.
struct Arg {
    // Set only when the argument is written as a literal. check() then places the value in a
    // Literal node, which lets literal-only rules such as column names and schema texts be read.
    std::optional<Value> literal;
    Type type;

    // Implicit so the case tables can list values like i(1) or str("a") directly as arguments,
    // with the type taken from the value.
    Arg(Value v) : literal(v), type(type_of(v)) {}
    // Starts from a Blank placeholder only to reuse the constructor, then clears the literal so
    // check() emits a Variable node carrying just the given type.
    static Arg of_type(Type t) {
        Arg a(Value(Blank{}));
        a.literal.reset();
        a.type = std::move(t);
        return a;
    }
};

// Builds a call the way the checker would see it and returns the builtin's result_type verdict.
// The arity expectations make a malformed case table fail with the function's name rather than
// give a misleading error from result_type.
Result<Type> check(std::string_view name, const std::vector<Arg>& args) {
    const FunctionSpec& s = builtin(name);
    EXPECT_GE(args.size(), s.min_args) << name;
    if (s.max_args) {
        EXPECT_LE(args.size(), *s.max_args) << name;
    }
    // types and nodes are parallel, so argument i has its type at types[i] and its node at
    // nodes[i].
    std::vector<Type> types;
    NodeList nodes;
    for (std::uint32_t i = 0; i < args.size(); ++i) {
        types.push_back(args[i].type);
        if (args[i].literal) {
            // Argument nodes get spaced positions i*3, so they differ from CALL_POS for the
            // argument counts used here.
            nodes.push_back(make_node(Literal{*args[i].literal}, i * 3));
        } else {
            nodes.push_back(make_node(Variable{"v"}, i * 3));
        }
    }
    NodePtr call = make_node(Call{std::string(name), std::move(nodes)}, CALL_POS);
    // result_type receives the call node as well as the types, because rules like "must be a
    // literal text column name" depend on the node kind, not on the type.
    return s.result_type(types, *call);
}

// Renders a case for failure messages, marking literal arguments. The trailing separator is kept,
// so show("array", {i(1)}) gives "array(int literal, )".
std::string show(std::string_view name, const std::vector<Arg>& args) {
    std::string out = std::string(name) + "(";
    for (const Arg& a : args) out += a.type.display() + (a.literal ? " literal, " : ", ");
    return out + ")";
}

// Every case here must type-check. Among the worked examples, "Net Weight" becomes the field
// net_weight, and a schema text's "Unit Qty" becomes unit_qty.
TEST(CollectionFunctionsTest, ResultTypes) {
    // Mixed-case field names (Name, QTY) used to show that rows match a schema's name and qty
    // ignoring ASCII case.
    const Type row = labelled("Row", {{"Name", types::text()}, {"QTY", types::tonnage()}});
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* type;
    } cases[] = {
        {"array", {i(1), i(2), i(3)}, "array{int}"},
        {"array", {str("a")}, "array{text}"},
        {"column", {str("Net Weight"), tons("1"), tons("2")}, "column{net_weight: tonnage}"},
        {"matrix",
         {Arg::of_type(array_of(types::int_())), Arg::of_type(array_of(types::int_()))},
         "matrix{int}"},
        {"table",
         {Arg::of_type(labelled("column", {{"a", types::int_()}})),
          Arg::of_type(labelled("column", {{"b", types::text()}}))},
         "table{a: int, b: text}"},
        {"table", {str("name:text, Unit Qty:tonnage")}, "table{name: text, unit_qty: tonnage}"},
        // Field names of the rows match the columns ignoring ASCII case.
        {"table",
         {str("name:text, qty:tonnage"), Arg::of_type(array_of(row))},
         "table{name: text, qty: tonnage}"},
        {"rowcount", {Arg::of_type(labelled("table", {{"a", types::int_()}}))}, "int"},
        {"colcount", {Arg::of_type(Type::with_element("matrix", types::decimal()))}, "int"},
        {"range", {i(5)}, "array{int}"},
        {"range", {i(1), i(10), i(2)}, "array{int}"},
        {"range", {chr('a'), chr('d')}, "array{char}"},
        {"range", {INF}, "lazy{int}"},
        {"range", {i(0), INF}, "lazy{int}"},
        // A zero step is refused when the range runs.
        {"range", {i(1), INF, i(0)}, "lazy{int}"},
        {"range_inclusive", {i(1), i(4)}, "array{int}"},
        {"range_inclusive", {chr('a'), chr('d')}, "array{char}"},
    };
    // t.error() in the failure message is only evaluated when the assertion fails, that is, when t
    // holds an error.
    for (const Case& c : cases) {
        Result<Type> t = check(c.name, c.args);
        ASSERT_TRUE(t) << show(c.name, c.args) << ": " << t.error().message;
        EXPECT_EQ(t->display(), c.type) << show(c.name, c.args);
    }
}

// Every case must fail at check time, with the exact message and with the position of the call
// node rather than of any argument.
TEST(CollectionFunctionsTest, CheckErrorsAtTheCall) {
    // Same fields as the schema but in reverse order, so a rejection shows that rows are matched
    // field by field in order, not as a set of names.
    const Type row_swapped = labelled("Row", {{"qty", types::tonnage()}, {"name", types::text()}});
    // Has the schema's exact fields but the kind table, so it is rejected both on its own and as
    // an array element, because it is not a row.
    const Type table_type = labelled("table", {{"name", types::text()}, {"qty", types::tonnage()}});
    const Type int_array = array_of(types::int_());
    struct Case {
        const char* name;
        std::vector<Arg> args;
        std::string message;
    } cases[] = {
        {"array", {i(1), num("2.5")}, "array()'s values must all be the same type."},
        {"column",
         {Arg::of_type(types::text()), i(1)},
         "column()'s first argument must be a literal text column name."},
        {"column", {i(5), i(1)}, "column()'s first argument must be a literal text column name."},
        {"column",
         {str("--"), i(1)},
         "column()'s name \"--\" has no letters or digits to build a column name from."},
        {"column", {str("a"), i(1), str("x")}, "column()'s values must all be the same type."},
        {"matrix", {Arg::of_type(int_array), i(3)}, "matrix()'s arguments must all be array()."},
        {"matrix",
         {Arg::of_type(int_array), Arg::of_type(array_of(types::decimal()))},
         "matrix()'s rows must all have the same element type."},
        {"table",
         {Arg::of_type(labelled("column", {{"a", types::int_()}})), i(1)},
         "table()'s arguments must all be column()."},
        // Only a schema text written as a literal is read at check time.
        {"table", {Arg::of_type(types::text())}, "table()'s arguments must all be column()."},
        {"table",
         {Arg::of_type(labelled("column", {{"qty", types::int_()}})),
          Arg::of_type(labelled("column", {{"Qty", types::text()}}))},
         "table() has a duplicate column name: \"Qty\"."},
        {"table", {str("a:money")}, std::string("table(): ") + UNKNOWN_MONEY},
        {"table", {str("qty")}, "table(): Schema item \"qty\" must use name:type."},
        {"table",
         {str("name:text, qty:tonnage"), Arg::of_type(array_of(row_swapped))},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got array{Row{qty: tonnage, name: text}}."},
        {"table",
         {str("name:text, qty:tonnage"), Arg::of_type(table_type)},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got table{name: text, qty: tonnage}."},
        // Tables have named parameters too, but they are not rows.
        {"table",
         {str("name:text, qty:tonnage"), Arg::of_type(array_of(table_type))},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got array{table{name: text, qty: tonnage}}."},
        {"rowcount", {Arg::of_type(int_array)}, "rowcount() requires a table or matrix."},
        {"colcount", {i(1)}, "colcount() requires a table or matrix."},
        {"range",
         {chr('a')},
         "range() with char arguments takes exactly a start and a stop (e.g. 'a'..'d'), not a "
         "step."},
        {"range",
         {chr('a'), chr('z'), chr('c')},
         "range() with char arguments takes exactly a start and a stop (e.g. 'a'..'d'), not a "
         "step."},
        {"range",
         {chr('a'), chr('z'), i(2)},
         "range()'s argument 1 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got char."},
        {"range",
         {i(1), num("2.5")},
         "range()'s argument 2 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got decimal."},
        // An infinite stop that is not written as the literal is an ordinary decimal.
        {"range",
         {i(1), Arg::of_type(types::decimal())},
         "range()'s argument 2 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got decimal."},
        {"range", {num("1.5"), INF}, "range()'s argument 1 must be an int."},
        {"range", {i(0), INF, chr('a')}, "range()'s argument 3 must be an int."},
        {"range_inclusive",
         {i(1), chr('a')},
         "'..='s argument 2 must be an int or a char, got char."},
        {"range_inclusive",
         {num("2.5"), i(1)},
         "'..='s argument 1 must be an int or a char, got decimal."},
    };
    for (const Case& c : cases) {
        Result<Type> t = check(c.name, c.args);
        // The display call in the failure message is only evaluated when t unexpectedly holds a
        // type, so dereferencing it there is valid.
        ASSERT_FALSE(t) << show(c.name, c.args) << " gave " << t->display();
        EXPECT_EQ(t.error().message, c.message) << show(c.name, c.args);
        EXPECT_EQ(t.error().position, CALL_POS) << show(c.name, c.args);
    }
}

// Runs the builtins and compares the values built. column normalises its name just as its type
// does. matrix keeps rows in order with element type int. table stores one data entry per column,
// in argument order.
TEST(CollectionFunctionsTest, BuildsCollections) {
    Result<Value> a = call("array", {i(1), i(2), i(3)});
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, int_array({1, 2, 3}));

    Result<Value> c = call("column", {str("Net Weight"), tons("1"), tons("2")});
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(*c, column("net_weight", {tons("1"), tons("2")}));

    Result<Value> m = call("matrix", {int_array({1, 2}), int_array({3, 4})});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->as_matrix().element_type, types::int_());
    EXPECT_EQ(m->as_matrix().rows, (std::vector<std::vector<Value>>{{i(1), i(2)}, {i(3), i(4)}}));

    Result<Value> t = call("table", {column("a", {i(1), i(2)}), column("b", {str("x"), str("y")})});
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(type_of(*t).display(), "table{a: int, b: text}");
    const Table& table = t->as_table();
    ASSERT_EQ(table.data.size(), 2u);
    EXPECT_EQ(table.data[0].values(), (std::vector<Value>{i(1), i(2)}));
    EXPECT_EQ(table.data[1].values(), (std::vector<Value>{str("x"), str("y")}));
}

// A schema text alone gives a table with its columns and no rows: two columns and zero rows for
// "name:text, qty:tonnage".
TEST(CollectionFunctionsTest, TablesFromSchemaSpecs) {
    Result<Value> empty = call("table", {str("name:text, qty:tonnage")});
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(type_of(*empty).display(), "table{name: text, qty: tonnage}");
    EXPECT_EQ(*call("rowcount", {*empty}), i(0));
    EXPECT_EQ(*call("colcount", {*empty}), i(2));

    // Field i goes to column i; the field names only have to match ignoring case.
    const Value rows = make_value(
        *Array::make({record("Row", {{"Name", str("bolts")}, {"qty", tons("1.5")}}),
                      record("Row", {{"Name", str("nuts")}, {"qty", tons("2")}})},
                     labelled("Row", {{"Name", types::text()}, {"qty", types::tonnage()}})));
    // Rows are transposed into columns. data[0] gathers every row's first field ("bolts", "nuts")
    // and data[1] every second field, even though the rows spell the first field "Name".
    Result<Value> filled = call("table", {str("name:text, qty:tonnage"), rows});
    ASSERT_TRUE(filled) << filled.error().message;
    EXPECT_EQ(type_of(*filled).display(), "table{name: text, qty: tonnage}");
    const Table& made = filled->as_table();
    ASSERT_EQ(made.data.size(), 2u);
    EXPECT_EQ(made.data[0].values(), (std::vector<Value>{str("bolts"), str("nuts")}));
    EXPECT_EQ(made.data[1].values(), (std::vector<Value>{tons("1.5"), tons("2")}));

    // An empty array still carries a row type, so it can be checked against the schema and gives a
    // table with zero rows.
    const Value no_rows = make_value(*Array::make({}, labelled("Row", {{"name", types::text()}})));
    Result<Value> none = call("table", {str("name:text"), no_rows});
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->as_table().row_count(), 0u);
}

// Sizes of shapes with nothing in them. A table with no columns reports zero rows, and a matrix
// with no rows reports zero columns, so neither count needs a first column or row to exist. For
// the 2x3 matrix, rowcount counts rows and colcount counts elements per row.
TEST(CollectionFunctionsTest, SizesOfEmptyShapes) {
    const Value no_columns = make_value(*Table::make({}, {}));
    const Value no_rows = make_value(*Matrix::make(types::int_(), {}));
    const Value two_by_three =
        make_value(*Matrix::make(types::int_(), {{i(1), i(2), i(3)}, {i(4), i(5), i(6)}}));
    EXPECT_EQ(*call("rowcount", {no_columns}), i(0));
    EXPECT_EQ(*call("colcount", {no_columns}), i(0));
    EXPECT_EQ(*call("rowcount", {no_rows}), i(0));
    EXPECT_EQ(*call("colcount", {no_rows}), i(0));
    EXPECT_EQ(*call("rowcount", {two_by_three}), i(2));
    EXPECT_EQ(*call("colcount", {two_by_three}), i(3));
}

// Errors raised while running carry no position, unlike check errors. Element counts must be
// computed without wrapping. For example, range(I64_MAX, I64_MIN, -1) spans 2^64-1 elements, and
// '..=' from I64_MIN to I64_MAX spans 2^64, which does not fit in 64 bits. range(0, 10000001) is
// one element over the limit.
TEST(CollectionFunctionsTest, RunErrorsCarryNoPosition) {
    // Rows whose fields are in the opposite order to the schema, so the run-time shape check
    // rejects them with the same message as the check-time case.
    const Value swapped_rows = make_value(
        *Array::make({record("Row", {{"qty", tons("1")}, {"name", str("bolts")}})},
                     labelled("Row", {{"qty", types::tonnage()}, {"name", types::text()}})));
    struct Case {
        const char* name;
        std::vector<Value> args;
        std::string message;
    } cases[] = {
        // The constructors' own errors come through unchanged.
        {"array", {i(1), num("2.5")}, "Expected int, got decimal."},
        {"column", {i(5), i(1)}, "column()'s first argument must be a text column name."},
        {"matrix",
         {int_array({1, 2}), int_array({3})},
         "matrix()'s rows must all have the same number of elements (2 vs 1)."},
        {"table",
         {column("a", {i(1), i(2)}), column("b", {i(3)})},
         "table()'s columns must all have the same number of rows (\"a\" has 2, \"b\" has 1)."},
        {"table", {str("a:money")}, std::string("table(): ") + UNKNOWN_MONEY},
        {"table",
         {str("name:text, qty:tonnage"), swapped_rows},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got array{Row{qty: tonnage, name: text}}."},
        {"rowcount", {i(1)}, "rowcount() requires a table or matrix."},
        {"colcount", {int_array({1})}, "colcount() requires a table or matrix."},
        {"range", {i(1), i(10), i(0)}, "range()'s step cannot be 0."},
        {"range", {i(1), INF, i(0)}, "range()'s step cannot be 0."},
        // Only a positive infinity makes an endless range.
        {"range",
         {i(0), Value(-Decimal::infinity())},
         "range()'s argument 2 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got decimal."},
        {"range",
         {i(0), i(10'000'001)},
         "range() would produce 10000001 elements; the limit is 10000000."},
        {"range",
         {i(-9'000'000'000'000'000'000), i(9'000'000'000'000'000'000)},
         "range() would produce 18000000000000000000 elements; the limit is 10000000."},
        {"range",
         {i(I64_MAX), i(I64_MIN), i(-1)},
         "range() would produce 18446744073709551615 elements; the limit is 10000000."},
        {"range_inclusive",
         {i(0), i(10'000'000)},
         "'..=' would produce 10000001 elements; the limit is 10000000."},
        {"range_inclusive",
         {i(I64_MIN), i(I64_MAX)},
         "'..=' would produce 18446744073709551616 elements; the limit is 10000000."},
        {"range",
         {chr(0xD7FF), chr(0xE000)},
         "U+D800 isn't a valid character; range() can't include it."},
        {"range_inclusive",
         {chr('a'), chr(0x10FFFF)},
         "U+D800 isn't a valid character; range() can't include it."},
    };
    for (const Case& c : cases) {
        Result<Value> v = call(c.name, c.args);
        // type_of(*v) in the message is only evaluated when v unexpectedly holds a value.
        ASSERT_FALSE(v) << c.name << " gave " << type_of(*v).display();
        EXPECT_EQ(v.error().message, c.message) << c.name;
        // position is expected to be empty for every run-time error.
        EXPECT_FALSE(v.error().position) << c.name;
    }
}

// Worked examples of stepping. range(10, 0, -3) gives 10, 7, 4, 1, stopping before passing 0.
// range(i(-3)) counts from 0 up to -3 and so is empty. range(I64_MIN, I64_MAX, I64_MAX) gives
// I64_MIN, then -1, then I64_MAX-1, and must stop there because one more step would overflow.
TEST(CollectionFunctionsTest, Ranges) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        Value expected;
    } cases[] = {
        {"range", {i(5)}, int_array({0, 1, 2, 3, 4})},
        {"range", {i(2), i(5)}, int_array({2, 3, 4})},
        {"range", {i(10), i(0), i(-3)}, int_array({10, 7, 4, 1})},
        {"range", {i(0), i(10), i(3)}, int_array({0, 3, 6, 9})},
        {"range", {i(5), i(2)}, int_array({})},
        {"range", {i(-3)}, int_array({})},
        {"range", {i(2), i(5), i(-1)}, int_array({})},
        {"range_inclusive", {i(1), i(4)}, int_array({1, 2, 3, 4})},
        {"range_inclusive", {i(4), i(1)}, int_array({})},
        {"range_inclusive", {i(-2), i(-2)}, int_array({-2})},
        // Next to the ends of the int range nothing wraps.
        {"range", {i(I64_MAX - 2), i(I64_MAX)}, int_array({I64_MAX - 2, I64_MAX - 1})},
        {"range_inclusive", {i(I64_MAX - 1), i(I64_MAX)}, int_array({I64_MAX - 1, I64_MAX})},
        {"range", {i(I64_MIN + 1), i(I64_MIN), i(-1)}, int_array({I64_MIN + 1})},
        {"range", {i(10), i(0), i(I64_MIN)}, int_array({10})},
        {"range", {i(I64_MIN), i(I64_MAX), i(I64_MAX)}, int_array({I64_MIN, -1, I64_MAX - 1})},
        {"range", {chr('a'), chr('d')}, chars(U"abc")},
        {"range_inclusive", {chr('a'), chr('d')}, chars(U"abcd")},
        {"range", {chr('d'), chr('a')}, chars(U"")},
        {"range", {chr('d'), chr('d')}, chars(U"")},
        {"range_inclusive", {chr('d'), chr('d')}, chars(U"d")},
        {"range_inclusive", {chr('d'), chr('a')}, chars(U"")},
        // Right up to the surrogate block, and right after it.
        {"range", {chr(0xD7FE), chr(0xD800)}, chars(U"\uD7FE\uD7FF")},
        {"range_inclusive", {chr(0xE000), chr(0xE001)}, chars(U"\uE000\uE001")},
        {"range_inclusive", {chr(0x10FFFE), chr(0x10FFFF)}, chars(U"\U0010FFFE\U0010FFFF")},
    };
    for (const Case& c : cases) {
        Result<Value> v = call(c.name, c.args);
        ASSERT_TRUE(v) << c.name << ": " << v.error().message;
        // &c - cases is the index of the current case in the table, shown to tell apart cases that
        // share a function name.
        EXPECT_EQ(*v, c.expected) << c.name << " case " << (&c - cases);
    }
}

// Exactly 10,000,000 elements is still allowed, so the limit is inclusive. The result runs from 0
// to 9,999,999 because the stop is excluded.
TEST(CollectionFunctionsTest, RangeAtTheElementLimit) {
    Result<Value> v = call("range", {i(0), i(10'000'000)});
    ASSERT_TRUE(v) << v.error().message;
    const Array& a = v->as_array();
    ASSERT_EQ(a.values.size(), 10'000'000u);
    EXPECT_EQ(a.values.front(), i(0));
    EXPECT_EQ(a.values.back(), i(9'999'999));
}

// A positive-infinity stop makes a lazy sequence with no end and no transforms, holding just its
// start and step. A single INF argument means start 0 and step 1. A start of I64_MAX is accepted
// when the sequence is created.
TEST(CollectionFunctionsTest, EndlessRangesAreLazy) {
    struct Case {
        std::vector<Value> args;
        std::int64_t start;
        std::int64_t step;
    } cases[] = {
        {{INF}, 0, 1},
        {{i(0), INF}, 0, 1},
        {{i(5), INF, i(5)}, 5, 5},
        {{i(I64_MAX), INF}, I64_MAX, 1},
    };
    for (const Case& c : cases) {
        Result<Value> v = call("range", c.args);
        ASSERT_TRUE(v) << v.error().message;
        ASSERT_TRUE(v->is(ValueKind::Lazy));
        const LazySequence& s = v->as_lazy();
        EXPECT_EQ(s.start, c.start);
        EXPECT_EQ(s.step, c.step);
        EXPECT_FALSE(s.end);
        EXPECT_TRUE(s.transforms.empty());
        EXPECT_EQ(type_of(*v).display(), "lazy{int}");
    }
}

}  // namespace
}  // namespace sumra
