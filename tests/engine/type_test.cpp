/*
 * Checks Type's display text, structural equality, total ordering and function signatures, the
 * label phrases for type names, type_of for values, and that the scalar type table agrees with
 * real values. A type is a name with an optional list of labelled or unlabelled parameters, and an
 * absent list and an empty list stay distinct in display, equality and ordering. Function types
 * keep their parameters followed by the return type in that one list, so display and
 * function_signature read its last entry as the result.
 */
#include "engine/values/type.h"

#include <gtest/gtest.h>

#include "engine/values/scalar_types.h"
#include "engine/values/value.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// Parameters render in braces, labelled ones as label: type. A function type with a list renders
// as an arrow signature, with nested ones in parentheses, and an empty list still shows its
// braces.
TEST(TypeTest, DisplayTexts) {
    struct Case {
        Type type;
        const char* display;
    } cases[] = {
        {types::currency(), "currency"},
        {Type::flat("Point"), "Point"},
        {Type::with_element("array", types::int_()), "array{int}"},
        {Type::with_element("lazy", Type::with_element("array", types::text())),
         "lazy{array{text}}"},
        {labelled("column", {{"price", types::currency()}}), "column{price: currency}"},
        {labelled("table", {{"name", types::text()}, {"qty", types::tonnage()}}),
         "table{name: text, qty: tonnage}"},
        {Type::function({types::int_(), types::text()}, types::boolean()),
         "(int, text) -> boolean"},
        {Type::function({}, types::decimal()), "() -> decimal"},
        {Type::function({Type::function({types::int_()}, types::int_())}, types::int_()),
         "((int) -> int) -> int"},
        // A "function" without a usable parameter list has no signature.
        {Type::make("function"), "function"},
        {Type::make("function", TypeParams{}), "function{}"},
        {Type::make("Empty", TypeParams{}), "Empty{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.type.display(), c.display);
}

// function_signature splits the list into parameter types and the final return type. It yields
// nothing when the list is absent or empty, or when the name is not function.
TEST(TypeTest, FunctionSignatureIgnoresLabels) {
    auto sig = Type::function_signature(Type::function({types::int_()}, types::text()));
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->first.size(), 1u);
    EXPECT_EQ(sig->first[0], types::int_());
    EXPECT_EQ(sig->second, types::text());

    EXPECT_FALSE(Type::function_signature(Type::make("function")));
    EXPECT_FALSE(Type::function_signature(Type::make("function", TypeParams{})));
    EXPECT_FALSE(Type::function_signature(Type::with_element("array", types::int_())));

    // Labels are not consulted, so a differently labelled list still yields a signature, but
    // the two types are not equal.
    Type odd = labelled("function", {{"x", types::int_()}, {"y", types::int_()}});
    ASSERT_TRUE(Type::function_signature(odd));
    EXPECT_EQ(odd.display(), "(int) -> int");
    EXPECT_NE(odd, Type::function({types::int_()}, types::int_()));
}

// Equality compares the name and every parameter, labels included, and tells an absent list from
// an empty one.
TEST(TypeTest, EqualityIsStructural) {
    EXPECT_EQ(Type::with_element("array", types::int_()),
              Type::make("array", TypeParams{TypeParam{std::nullopt, Type::flat("int")}}));
    EXPECT_NE(Type::with_element("array", types::int_()),
              Type::with_element("array", types::decimal()));
    EXPECT_NE(labelled("column", {{"a", types::int_()}}),
              labelled("column", {{"b", types::int_()}}));
    EXPECT_NE(Type::make("function"), Type::make("function", TypeParams{}));
    EXPECT_EQ(Type::flat("Point"), Type::flat("Point"));
}

// Types compare by name, then an absent list before any list, then parameter by parameter.
TEST(TypeTest, TotalOrdering) {
    const Type array_int = Type::with_element("array", types::int_());
    EXPECT_LT(types::int_(), Type::make("int", TypeParams{}));  // absent list first
    EXPECT_LT(Type::flat("array"), array_int);
    EXPECT_LT(array_int, Type::with_element("array", types::text()));
    // Shared first parameter: the shorter list comes first.
    Type one = labelled("t", {{"a", types::int_()}});
    Type two = labelled("t", {{"a", types::int_()}, {"b", types::int_()}});
    EXPECT_LT(one, two);
    // An unlabelled parameter sorts before a labelled one.
    EXPECT_LT(Type::with_element("t", types::text()), labelled("t", {{"a", types::int_()}}));
    EXPECT_LT(types::currency(), types::decimal());  // by name first
}

// Known scalar names map to a phrase, and any other text comes back unchanged.
TEST(TypeTest, Labels) {
    EXPECT_EQ(label("int"), "a whole number");
    EXPECT_EQ(label("currency"), "a currency amount");
    EXPECT_EQ(label("percent"), "a percentage");
    EXPECT_EQ(label("type"), "a type");
    EXPECT_EQ(label("array{int}"), "array{int}");
    EXPECT_EQ(label("Point"), "Point");
}

// A struct type carries each field's type, while an enum type is its name alone. Collections keep
// their element or column types even when empty, as the table with two empty columns shows.
TEST(TypeTest, TypeOfValues) {
    EXPECT_EQ(type_of(Value(std::int64_t(1))).display(), "int");
    EXPECT_EQ(type_of(Value(Decimal(1))).display(), "decimal");
    EXPECT_EQ(type_of(Value(*Quantity::make(Decimal(1), Unit::Tonnage))).display(), "tonnage");
    EXPECT_EQ(type_of(Value(types::int_())).display(), "type");

    StructValue point = StructValue::make(
        "Point", {{"x", Value(1)}, {"y", Value(*Decimal::parse_rounding("2.5"))}});
    EXPECT_EQ(type_of(make_value(point)).display(), "Point{x: int, y: decimal}");
    EXPECT_EQ(type_of(make_value(EnumValue{"Color", "Red", 0})).display(), "Color");

    Table table = *Table::make({{"name", types::text()}, {"qty", types::tonnage()}}, {{}, {}});
    EXPECT_EQ(type_of(make_value(table)).display(), "table{name: text, qty: tonnage}");
    EXPECT_EQ(type_of(make_value(*Array::make({}, types::text()))).display(), "array{text}");
    EXPECT_EQ(type_of(make_value(*Column::make("qty", {Value(1)}, types::int_()))).display(),
              "column{qty: int}");
    EXPECT_EQ(type_of(make_value(LazySequence{1, 1, std::nullopt, types::int_(), {}})).display(),
              "lazy{int}");
}

// The scalar table's kind and unit are what the element checks of lifted operators trust: a row
// that disagrees with the values of its type would let a wrong element through.
TEST(TypeTest, ScalarTableAgreesWithTheValuesOfEachType) {
    // Samples follow the order of SCALAR_TYPES, which the size check guards, so the k-th sample is
    // checked against the k-th row.
    const Value samples[] = {
        str("a"),
        i(1),
        num("1.5"),
        Value(true),
        dur(0, 1, 0),
        Value(date(2024, 1, 2)),
        Value(at(date(2024, 1, 2), hms(3, 4))),
        Value(hms(3, 4)),
        money("1"),
        tons("1"),
        pct("0.1"),
        Value(Char{U'x'}),
        Value(*ContainerNumber::make("XYZ", "U", "765432", 3)),
        cplx("1", "2"),
        Value(Blank{}),
        Value(types::int_()),
    };
    ASSERT_EQ(std::size(samples), std::size(SCALAR_TYPES));
    for (std::size_t k = 0; k < std::size(samples); ++k) {
        const ScalarType& row = SCALAR_TYPES[k];
        EXPECT_EQ(type_of(samples[k]).name(), row.name);
        EXPECT_EQ(samples[k].kind(), row.kind) << row.name;
        if (row.kind == ValueKind::Quantity) {
            EXPECT_EQ(samples[k].as_quantity().unit, row.unit) << row.name;
        }
        EXPECT_EQ(find_scalar_type(row.name), &row);
        EXPECT_EQ(label(row.name), row.label);
    }
    // The table column list leaves out the blank and type rows, the last two samples.
    EXPECT_EQ(table_column_type_list(),
              "text, int, decimal, boolean, duration, date, datetime, time, currency, tonnage, "
              "percent, char, container, complex");
    EXPECT_FALSE(is_scalar_type_name("array"));
    EXPECT_FALSE(is_table_column_type_name("blank"));
}

}  // namespace
}  // namespace sumra
