#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/ast.h"
#include "engine/functions/registry.h"
#include "engine/values/value.h"

namespace sumra {
namespace {

constexpr std::uint32_t CALL_POS = 7;
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

const char* const UNKNOWN_MONEY =
    "Unknown type \"money\". Choose from: text, int, decimal, boolean, duration, date, datetime, "
    "time, currency, tonnage, percent, char, container, complex.";

Value I(std::int64_t n) { return Value(n); }
Value D(const char* text) { return Value(*Decimal::parse_rounding(text)); }
Value S(std::string s) { return Value::text(std::move(s)); }
Value C(char32_t c) { return Value(Char{c}); }
Value tons(const char* amount) {
    return Value(*Quantity::make(*Decimal::parse_rounding(amount), Unit::Tonnage));
}
Value INF() { return Value(Decimal::infinity()); }

Value ints(std::vector<std::int64_t> ns) {
    std::vector<Value> values;
    for (std::int64_t n : ns) values.emplace_back(n);
    return make_value(*Array::make(std::move(values), types::int_()));
}
Value chars(std::u32string cs) {
    std::vector<Value> values;
    for (char32_t c : cs) values.emplace_back(Char{c});
    return make_value(*Array::make(std::move(values), types::char_()));
}
Value column(std::string name, std::vector<Value> values) {
    Type element = type_of(values.at(0));
    return make_value(*Column::make(std::move(name), std::move(values), element));
}

Type labelled(std::string name, std::vector<std::pair<std::string, Type>> params) {
    TypeParams ps;
    for (auto& [label, t] : params) ps.push_back(TypeParam{label, t});
    return Type::make(std::move(name), std::move(ps));
}
Type array_of(Type t) { return Type::with_element("array", std::move(t)); }

// A struct value; its type is the name with the fields' types.
Value record(std::string name, std::vector<std::pair<std::string, Value>> fields) {
    return make_value(StructValue{std::move(name), std::move(fields)});
}

// An argument as the checker sees it: a literal (its value is in the call node) or any other
// expression of a known type.
struct Arg {
    std::optional<Value> literal;
    Type type;

    Arg(Value v) : literal(v), type(type_of(v)) {}
    static Arg of_type(Type t) {
        Arg a(Value(Blank{}));
        a.literal.reset();
        a.type = std::move(t);
        return a;
    }
};

const FunctionSpec& spec(std::string_view name) {
    const FunctionSpec* found = nullptr;
    if (auto it = FUNCTIONS().find(name); it != FUNCTIONS().end()) found = it->second.get();
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

Result<Type> check(std::string_view name, const std::vector<Arg>& args) {
    const FunctionSpec& s = spec(name);
    EXPECT_GE(args.size(), s.min_args) << name;
    if (s.max_args) {
        EXPECT_LE(args.size(), *s.max_args) << name;
    }
    std::vector<Type> types;
    NodeList nodes;
    for (std::uint32_t i = 0; i < args.size(); ++i) {
        types.push_back(args[i].type);
        if (args[i].literal) {
            nodes.push_back(make_node(Literal{*args[i].literal}, i * 3));
        } else {
            nodes.push_back(make_node(Variable{"v"}, i * 3));
        }
    }
    NodePtr call = make_node(Call{std::string(name), std::move(nodes)}, CALL_POS);
    return s.result_type(types, *call);
}

Result<Value> run(std::string_view name, std::vector<Value> args) {
    return spec(name).implementation.eager(args);
}

std::string show(std::string_view name, const std::vector<Arg>& args) {
    std::string out = std::string(name) + "(";
    for (const Arg& a : args) out += a.type.display() + (a.literal ? " literal, " : ", ");
    return out + ")";
}

TEST(CollectionFunctionsTest, ResultTypes) {
    const Type row = labelled("Row", {{"Name", types::text()}, {"QTY", types::tonnage()}});
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* type;
    } cases[] = {
        {"array", {I(1), I(2), I(3)}, "array{int}"},
        {"array", {S("a")}, "array{text}"},
        {"column", {S("Net Weight"), tons("1"), tons("2")}, "column{net_weight: tonnage}"},
        {"matrix",
         {Arg::of_type(array_of(types::int_())), Arg::of_type(array_of(types::int_()))},
         "matrix{int}"},
        {"table",
         {Arg::of_type(labelled("column", {{"a", types::int_()}})),
          Arg::of_type(labelled("column", {{"b", types::text()}}))},
         "table{a: int, b: text}"},
        {"table", {S("name:text, Unit Qty:tonnage")}, "table{name: text, unit_qty: tonnage}"},
        // Field names of the rows match the columns ignoring ASCII case.
        {"table",
         {S("name:text, qty:tonnage"), Arg::of_type(array_of(row))},
         "table{name: text, qty: tonnage}"},
        {"rowcount", {Arg::of_type(labelled("table", {{"a", types::int_()}}))}, "int"},
        {"colcount", {Arg::of_type(Type::with_element("matrix", types::decimal()))}, "int"},
        {"range", {I(5)}, "array{int}"},
        {"range", {I(1), I(10), I(2)}, "array{int}"},
        {"range", {C('a'), C('d')}, "array{char}"},
        {"range", {INF()}, "lazy{int}"},
        {"range", {I(0), INF()}, "lazy{int}"},
        // A zero step is refused when the range runs.
        {"range", {I(1), INF(), I(0)}, "lazy{int}"},
        {"range_inclusive", {I(1), I(4)}, "array{int}"},
        {"range_inclusive", {C('a'), C('d')}, "array{char}"},
    };
    for (const Case& c : cases) {
        Result<Type> t = check(c.name, c.args);
        ASSERT_TRUE(t) << show(c.name, c.args) << ": " << t.error().message;
        EXPECT_EQ(t->display(), c.type) << show(c.name, c.args);
    }
}

TEST(CollectionFunctionsTest, CheckErrorsAtTheCall) {
    const Type row_swapped = labelled("Row", {{"qty", types::tonnage()}, {"name", types::text()}});
    const Type table_type = labelled("table", {{"name", types::text()}, {"qty", types::tonnage()}});
    const Type int_array = array_of(types::int_());
    struct Case {
        const char* name;
        std::vector<Arg> args;
        std::string message;
    } cases[] = {
        {"array", {I(1), D("2.5")}, "array()'s values must all be the same type."},
        {"column",
         {Arg::of_type(types::text()), I(1)},
         "column()'s first argument must be a literal text column name."},
        {"column", {I(5), I(1)}, "column()'s first argument must be a literal text column name."},
        {"column",
         {S("--"), I(1)},
         "column()'s name \"--\" has no letters or digits to build a column name from."},
        {"column", {S("a"), I(1), S("x")}, "column()'s values must all be the same type."},
        {"matrix", {Arg::of_type(int_array), I(3)}, "matrix()'s arguments must all be array()."},
        {"matrix",
         {Arg::of_type(int_array), Arg::of_type(array_of(types::decimal()))},
         "matrix()'s rows must all have the same element type."},
        {"table",
         {Arg::of_type(labelled("column", {{"a", types::int_()}})), I(1)},
         "table()'s arguments must all be column()."},
        // Only a spec written as a literal is read at check time.
        {"table", {Arg::of_type(types::text())}, "table()'s arguments must all be column()."},
        {"table",
         {Arg::of_type(labelled("column", {{"qty", types::int_()}})),
          Arg::of_type(labelled("column", {{"Qty", types::text()}}))},
         "table() has a duplicate column name: \"Qty\"."},
        {"table", {S("a:money")}, std::string("table(): ") + UNKNOWN_MONEY},
        {"table", {S("qty")}, "table(): Schema item \"qty\" must use name:type."},
        {"table",
         {S("name:text, qty:tonnage"), Arg::of_type(array_of(row_swapped))},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got array{Row{qty: tonnage, name: text}}."},
        {"table",
         {S("name:text, qty:tonnage"), Arg::of_type(table_type)},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got table{name: text, qty: tonnage}."},
        // Tables have named parameters too, but they are not rows.
        {"table",
         {S("name:text, qty:tonnage"), Arg::of_type(array_of(table_type))},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got array{table{name: text, qty: tonnage}}."},
        {"rowcount", {Arg::of_type(int_array)}, "rowcount() requires a table or matrix."},
        {"colcount", {I(1)}, "colcount() requires a table or matrix."},
        {"range",
         {C('a')},
         "range() with char arguments takes exactly a start and a stop (e.g. 'a'..'d'), not a "
         "step."},
        {"range",
         {C('a'), C('z'), C('c')},
         "range() with char arguments takes exactly a start and a stop (e.g. 'a'..'d'), not a "
         "step."},
        {"range",
         {C('a'), C('z'), I(2)},
         "range()'s argument 1 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got char."},
        {"range",
         {I(1), D("2.5")},
         "range()'s argument 2 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got decimal."},
        // An infinite stop that is not written as the literal is an ordinary decimal.
        {"range",
         {I(1), Arg::of_type(types::decimal())},
         "range()'s argument 2 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got decimal."},
        {"range", {D("1.5"), INF()}, "range()'s argument 1 must be an int."},
        {"range", {I(0), INF(), C('a')}, "range()'s argument 3 must be an int."},
        {"range_inclusive",
         {I(1), C('a')},
         "'..='s argument 2 must be an int or a char, got char."},
        {"range_inclusive",
         {D("2.5"), I(1)},
         "'..='s argument 1 must be an int or a char, got decimal."},
    };
    for (const Case& c : cases) {
        Result<Type> t = check(c.name, c.args);
        ASSERT_FALSE(t) << show(c.name, c.args) << " gave " << t->display();
        EXPECT_EQ(t.error().message, c.message) << show(c.name, c.args);
        EXPECT_EQ(t.error().position, CALL_POS) << show(c.name, c.args);
    }
}

TEST(CollectionFunctionsTest, BuildsCollections) {
    Result<Value> a = run("array", {I(1), I(2), I(3)});
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, ints({1, 2, 3}));

    Result<Value> c = run("column", {S("Net Weight"), tons("1"), tons("2")});
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(*c, column("net_weight", {tons("1"), tons("2")}));

    Result<Value> m = run("matrix", {ints({1, 2}), ints({3, 4})});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->as_matrix().element_type, types::int_());
    EXPECT_EQ(m->as_matrix().rows, (std::vector<std::vector<Value>>{{I(1), I(2)}, {I(3), I(4)}}));

    Result<Value> t = run("table", {column("a", {I(1), I(2)}), column("b", {S("x"), S("y")})});
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(type_of(*t).display(), "table{a: int, b: text}");
    EXPECT_EQ(t->as_table().data,
              (std::vector<std::vector<Value>>{{I(1), I(2)}, {S("x"), S("y")}}));
}

TEST(CollectionFunctionsTest, TablesFromSchemaSpecs) {
    Result<Value> empty = run("table", {S("name:text, qty:tonnage")});
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(type_of(*empty).display(), "table{name: text, qty: tonnage}");
    EXPECT_EQ(*run("rowcount", {*empty}), I(0));
    EXPECT_EQ(*run("colcount", {*empty}), I(2));

    // Field i goes to column i; the field names only have to match ignoring case.
    const Value rows = make_value(
        *Array::make({record("Row", {{"Name", S("bolts")}, {"qty", tons("1.5")}}),
                      record("Row", {{"Name", S("nuts")}, {"qty", tons("2")}})},
                     labelled("Row", {{"Name", types::text()}, {"qty", types::tonnage()}})));
    Result<Value> filled = run("table", {S("name:text, qty:tonnage"), rows});
    ASSERT_TRUE(filled) << filled.error().message;
    EXPECT_EQ(type_of(*filled).display(), "table{name: text, qty: tonnage}");
    EXPECT_EQ(filled->as_table().data,
              (std::vector<std::vector<Value>>{{S("bolts"), S("nuts")}, {tons("1.5"), tons("2")}}));

    const Value no_rows = make_value(*Array::make({}, labelled("Row", {{"name", types::text()}})));
    Result<Value> none = run("table", {S("name:text"), no_rows});
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->as_table().row_count(), 0u);
}

TEST(CollectionFunctionsTest, SizesOfEmptyShapes) {
    const Value no_columns = make_value(*Table::make({}, {}));
    const Value no_rows = make_value(*Matrix::make(types::int_(), {}));
    const Value two_by_three =
        make_value(*Matrix::make(types::int_(), {{I(1), I(2), I(3)}, {I(4), I(5), I(6)}}));
    EXPECT_EQ(*run("rowcount", {no_columns}), I(0));
    EXPECT_EQ(*run("colcount", {no_columns}), I(0));
    EXPECT_EQ(*run("rowcount", {no_rows}), I(0));
    EXPECT_EQ(*run("colcount", {no_rows}), I(0));
    EXPECT_EQ(*run("rowcount", {two_by_three}), I(2));
    EXPECT_EQ(*run("colcount", {two_by_three}), I(3));
}

TEST(CollectionFunctionsTest, RunErrorsCarryNoPosition) {
    const Value swapped_rows = make_value(
        *Array::make({record("Row", {{"qty", tons("1")}, {"name", S("bolts")}})},
                     labelled("Row", {{"qty", types::tonnage()}, {"name", types::text()}})));
    struct Case {
        const char* name;
        std::vector<Value> args;
        std::string message;
    } cases[] = {
        // The constructors' own errors come through unchanged.
        {"array", {I(1), D("2.5")}, "Expected int, got decimal."},
        {"column", {I(5), I(1)}, "column()'s first argument must be a text column name."},
        {"matrix",
         {ints({1, 2}), ints({3})},
         "matrix()'s rows must all have the same number of elements (2 vs 1)."},
        {"table",
         {column("a", {I(1), I(2)}), column("b", {I(3)})},
         "table()'s columns must all have the same number of rows (\"a\" has 2, \"b\" has 1)."},
        {"table", {S("a:money")}, std::string("table(): ") + UNKNOWN_MONEY},
        {"table",
         {S("name:text, qty:tonnage"), swapped_rows},
         "table()'s second argument must be an array of rows shaped like the first argument's "
         "fields; got array{Row{qty: tonnage, name: text}}."},
        {"rowcount", {I(1)}, "rowcount() requires a table or matrix."},
        {"colcount", {ints({1})}, "colcount() requires a table or matrix."},
        {"range", {I(1), I(10), I(0)}, "range()'s step cannot be 0."},
        {"range", {I(1), INF(), I(0)}, "range()'s step cannot be 0."},
        // Only a positive infinity makes an endless range.
        {"range",
         {I(0), Value(-Decimal::infinity())},
         "range()'s argument 2 must be an int (or, for a two-argument char range like 'a'..'d', a "
         "char), got decimal."},
        {"range",
         {I(0), I(10'000'001)},
         "range() would produce 10000001 elements; the limit is 10000000."},
        {"range",
         {I(-9'000'000'000'000'000'000), I(9'000'000'000'000'000'000)},
         "range() would produce 18000000000000000000 elements; the limit is 10000000."},
        {"range",
         {I(MAX), I(MIN), I(-1)},
         "range() would produce 18446744073709551615 elements; the limit is 10000000."},
        {"range_inclusive",
         {I(0), I(10'000'000)},
         "'..=' would produce 10000001 elements; the limit is 10000000."},
        {"range_inclusive",
         {I(MIN), I(MAX)},
         "'..=' would produce 18446744073709551616 elements; the limit is 10000000."},
        {"range",
         {C(0xD7FF), C(0xE000)},
         "U+D800 isn't a valid character; range() can't include it."},
        {"range_inclusive",
         {C('a'), C(0x10FFFF)},
         "U+D800 isn't a valid character; range() can't include it."},
    };
    for (const Case& c : cases) {
        Result<Value> v = run(c.name, c.args);
        ASSERT_FALSE(v) << c.name << " gave " << type_of(*v).display();
        EXPECT_EQ(v.error().message, c.message) << c.name;
        EXPECT_FALSE(v.error().position) << c.name;
    }
}

TEST(CollectionFunctionsTest, Ranges) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        Value expected;
    } cases[] = {
        {"range", {I(5)}, ints({0, 1, 2, 3, 4})},
        {"range", {I(2), I(5)}, ints({2, 3, 4})},
        {"range", {I(10), I(0), I(-3)}, ints({10, 7, 4, 1})},
        {"range", {I(0), I(10), I(3)}, ints({0, 3, 6, 9})},
        {"range", {I(5), I(2)}, ints({})},
        {"range", {I(-3)}, ints({})},
        {"range", {I(2), I(5), I(-1)}, ints({})},
        {"range_inclusive", {I(1), I(4)}, ints({1, 2, 3, 4})},
        {"range_inclusive", {I(4), I(1)}, ints({})},
        {"range_inclusive", {I(-2), I(-2)}, ints({-2})},
        // Next to the ends of the int range nothing wraps.
        {"range", {I(MAX - 2), I(MAX)}, ints({MAX - 2, MAX - 1})},
        {"range_inclusive", {I(MAX - 1), I(MAX)}, ints({MAX - 1, MAX})},
        {"range", {I(MIN + 1), I(MIN), I(-1)}, ints({MIN + 1})},
        {"range", {I(10), I(0), I(MIN)}, ints({10})},
        {"range", {I(MIN), I(MAX), I(MAX)}, ints({MIN, -1, MAX - 1})},
        {"range", {C('a'), C('d')}, chars(U"abc")},
        {"range_inclusive", {C('a'), C('d')}, chars(U"abcd")},
        {"range", {C('d'), C('a')}, chars(U"")},
        {"range", {C('d'), C('d')}, chars(U"")},
        {"range_inclusive", {C('d'), C('d')}, chars(U"d")},
        {"range_inclusive", {C('d'), C('a')}, chars(U"")},
        // Right up to the surrogate block, and right after it.
        {"range", {C(0xD7FE), C(0xD800)}, chars(U"\uD7FE\uD7FF")},
        {"range_inclusive", {C(0xE000), C(0xE001)}, chars(U"\uE000\uE001")},
        {"range_inclusive", {C(0x10FFFE), C(0x10FFFF)}, chars(U"\U0010FFFE\U0010FFFF")},
    };
    for (const Case& c : cases) {
        Result<Value> v = run(c.name, c.args);
        ASSERT_TRUE(v) << c.name << ": " << v.error().message;
        EXPECT_EQ(*v, c.expected) << c.name << " case " << (&c - cases);
    }
}

TEST(CollectionFunctionsTest, RangeAtTheElementLimit) {
    Result<Value> v = run("range", {I(0), I(10'000'000)});
    ASSERT_TRUE(v) << v.error().message;
    const Array& a = v->as_array();
    ASSERT_EQ(a.values.size(), 10'000'000u);
    EXPECT_EQ(a.values.front(), I(0));
    EXPECT_EQ(a.values.back(), I(9'999'999));
}

TEST(CollectionFunctionsTest, EndlessRangesAreLazy) {
    struct Case {
        std::vector<Value> args;
        std::int64_t start;
        std::int64_t step;
    } cases[] = {
        {{INF()}, 0, 1},
        {{I(0), INF()}, 0, 1},
        {{I(5), INF(), I(5)}, 5, 5},
        {{I(MAX), INF()}, MAX, 1},
    };
    for (const Case& c : cases) {
        Result<Value> v = run("range", c.args);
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
