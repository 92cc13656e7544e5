#include "engine/values/value.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

TEST(QuantityTest, RoundsHalfAwayFromZeroToUnitPlaces) {
    struct Case {
        const char* amount;
        Unit unit;
        const char* stored;
    } cases[] = {
        {"12.345", Unit::Currency, "12.35"},
        {"-12.345", Unit::Currency, "-12.35"},
        {"2.344", Unit::Currency, "2.34"},
        {"1.0005", Unit::Tonnage, "1.001"},
        {"3", Unit::Tonnage, "3.000"},
        {"0.08", Unit::Percent, "0.080000"},
        {"0.1234565", Unit::Percent, "0.123457"},
        {"12.5", Unit::Currency, "12.50"},
    };
    for (const Case& c : cases) {
        Result<Quantity> q = Quantity::make(dec(c.amount), c.unit);
        ASSERT_TRUE(q) << c.amount;
        EXPECT_EQ(q->amount.to_string(), c.stored) << c.amount;
        EXPECT_EQ(q->unit, c.unit);
    }
}

TEST(QuantityTest, RefusesInfinity) {
    for (auto [unit, message] : {std::pair{Unit::Currency, "currency can't be infinite."},
                                 std::pair{Unit::Tonnage, "tonnage can't be infinite."},
                                 std::pair{Unit::Percent, "percent can't be infinite."}}) {
        Result<Quantity> q = Quantity::make(-Decimal::infinity(), unit);
        ASSERT_FALSE(q);
        EXPECT_EQ(q.error().message, message);
        EXPECT_FALSE(q.error().position);
    }
}

TEST(ValueTest, NumberEqualityKeepsIntAndDecimalApart) {
    EXPECT_NE(Value(2), Value(dec("2.0")));
    EXPECT_EQ(Value(dec("1.5")), Value(dec("1.50")));
    EXPECT_EQ(value_order(Value(dec("1.5")), Value(dec("1.50"))),
              std::partial_ordering::equivalent);
    EXPECT_EQ(value_order(Value(5), Value(dec("1.0"))), std::partial_ordering::less);
    EXPECT_EQ(value_order(Value(dec("-100")), Value(true)), std::partial_ordering::less);
}

TEST(ValueTest, PayloadEquality) {
    EXPECT_EQ(Value::text("a"), Value::text("a"));
    EXPECT_NE(Value::text("a"), Value::text("A"));
    EXPECT_EQ(Value(Blank{}), Value(Blank{}));
    EXPECT_NE(Value(Duration{0, 30, 0}), Value(Duration{1, 0, 0}));
    EXPECT_EQ(quantity("1.5", Unit::Currency), quantity("1.50", Unit::Currency));
    EXPECT_NE(quantity("1", Unit::Currency), quantity("1", Unit::Tonnage));
    EXPECT_EQ(Value::complex(dec("1.0"), dec("2")), Value::complex(dec("1"), dec("2.00")));
    EXPECT_EQ(Value(TimeOfDay{60, 5}), Value(TimeOfDay{60, 5}));
    EXPECT_NE(Value(TimeOfDay{60, 5}), Value(TimeOfDay{60, 6}));  // the fraction counts

    Array ints = *Array::make({Value(1)}, types::int_());
    EXPECT_EQ(make_value(ints), make_value(ints));
    EXPECT_NE(make_value(*Array::make({}, types::int_())),
              make_value(*Array::make({}, types::text())));
    EXPECT_NE(make_value(*Column::make("a", {}, types::int_())),
              make_value(*Column::make("b", {}, types::int_())));
}

TEST(ValueTest, EnumsStructsAndFunctions) {
    EXPECT_EQ(make_value(EnumValue{"Color", "Red", 0}), make_value(EnumValue{"Color", "Red", 0}));
    // Variant "B" declared first still sorts after "A": variant names compare before ordinals.
    EXPECT_EQ(value_order(make_value(EnumValue{"E", "A", 1}), make_value(EnumValue{"E", "B", 0})),
              std::partial_ordering::less);

    EXPECT_EQ(make_value(StructValue::make("P", {{"x", Value(1)}})),
              make_value(StructValue::make("P", {{"x", Value(1)}})));
    EXPECT_NE(make_value(StructValue::make("P", {{"x", Value(1)}})),
              make_value(StructValue::make("Q", {{"x", Value(1)}})));

    auto spec_a = std::shared_ptr<const FunctionSpec>(
        reinterpret_cast<const FunctionSpec*>(new int(0)),
        [](const FunctionSpec* p) { delete reinterpret_cast<const int*>(p); });
    auto spec_b = std::shared_ptr<const FunctionSpec>(
        reinterpret_cast<const FunctionSpec*>(new int(0)),
        [](const FunctionSpec* p) { delete reinterpret_cast<const int*>(p); });
    const Type fn_type = Type::function({types::int_()}, types::int_());
    Value f = make_value(FunctionValue{fn_type, spec_a});
    Value copy = f;
    EXPECT_EQ(f, copy);
    EXPECT_NE(f, make_value(FunctionValue{fn_type, spec_b}));
    EXPECT_EQ(value_order(f, copy), std::partial_ordering::unordered);
}

TEST(ValueTest, LazyIsNeverEqualNorOrdered) {
    Value lazy = make_value(LazySequence{1, 1, std::nullopt, types::int_(), {}});
    EXPECT_NE(lazy, lazy);
    EXPECT_EQ(value_order(lazy, lazy), std::partial_ordering::unordered);
    // Across variants the position decides, even for unordered payloads.
    EXPECT_EQ(value_order(Value(1), lazy), std::partial_ordering::less);
}

TEST(ValueTest, OrderingWithinVariants) {
    using PO = std::partial_ordering;
    struct Case {
        Value a, b;
        PO expected;
    } cases[] = {
        {Value(false), Value(true), PO::less},
        {Value::text("B"), Value::text("a"), PO::less},                   // byte-wise
        {Value(Duration{0, 30, 0}), Value(Duration{1, 0, 0}), PO::less},  // months first
        {Value(Duration{1, -5, 0}), Value(Duration{1, 0, -9}), PO::less},
        {quantity("1", Unit::Percent), quantity("2", Unit::Currency),
         PO::less},  // amount, then unit
        {quantity("1", Unit::Currency), quantity("1", Unit::Tonnage), PO::less},
        {Value::complex(dec("1"), dec("5")), Value::complex(dec("2"), dec("0")), PO::less},
        {Value(Char{U'a'}), Value(Char{U'b'}), PO::less},
        {Value(Date{-1}), Value(Date{0}), PO::less},
        {make_value(*Array::make({Value(1)}, types::int_())),
         make_value(*Array::make({Value(1), Value(0)}, types::int_())), PO::less},  // prefix
        {make_value(*Array::make({Value(2)}, types::int_())),
         make_value(*Array::make({Value(1), Value(9)}, types::int_())), PO::greater},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_order(c.a, c.b), c.expected);
        const PO reverse = c.expected == PO::less ? PO::greater : PO::less;
        EXPECT_EQ(value_order(c.b, c.a), reverse);
    }
}

TEST(ValueTest, UnorderedElementMakesListUnordered) {
    Value lazy = make_value(LazySequence{0, 1, 10, types::int_(), {}});
    EXPECT_EQ(value_list_order({Value(1), lazy}, {Value(1), lazy}),
              std::partial_ordering::unordered);
    EXPECT_EQ(value_list_order({Value(0), lazy}, {Value(1), lazy}), std::partial_ordering::less);
}

// Values of every kind are copied, moved and assigned over values of every kind: the result
// equals its source, a moved-from value can still be dropped and assigned, and the payloads
// held by reference count are neither kept nor freed one time too many (the sanitizer runs
// see the latter).
TEST(ValueTest, CopiesMovesAndAssignsOverEveryKind) {
    const std::vector<Value> kinds = {
        Value(7),
        Value(dec("12.5")),
        Value(true),
        Value::text("short"),
        Value::text(std::string(100, 'x')),  // held in a shared block
        Value(Date{20000}),
        Value(DateTime{Date{1}, TimeOfDay{2, 3}}),
        Value(TimeOfDay{60, 5}),
        Value(Duration{1, 2, 3}),
        quantity("1.25", Unit::Currency),
        Value::complex(dec("1"), dec("2")),
        Value(Blank{}),
        Value(Char{U'é'}),
        make_value(
            *Array::make({Value::text("a"), Value::text(std::string(40, 'y'))}, types::text())),
        Value(types::int_()),
    };
    const auto equal = [](const Value& a, const Value& b) { return values_equal(a, b); };
    for (const Value& a : kinds) {
        for (const Value& b : kinds) {
            Value copied = a;
            copied = b;
            EXPECT_TRUE(equal(copied, b)) << int(a.kind()) << " <- " << int(b.kind());
            Value source = b;
            Value moved = a;
            moved = std::move(source);
            EXPECT_TRUE(equal(moved, b));
            source = a;  // a moved-from value takes a new one
            EXPECT_TRUE(equal(source, a));
            Value built(std::move(moved));
            EXPECT_TRUE(equal(built, b));
        }
        Value self = a;
        const Value& alias = self;
        self = alias;
        EXPECT_TRUE(equal(self, a));
    }
    // A value assigned a part of what it alone holds: the part outlives the drop.
    Value nested = make_value(
        *Array::make({make_value(*Array::make({Value::text(std::string(60, 'z'))}, types::text()))},
                     Type::with_element("array", types::text())));
    nested = nested.as_array().values[0];
    nested = nested.as_array().values[0];
    EXPECT_EQ(nested, Value::text(std::string(60, 'z')));
    const Value shared = kinds[13];
    const long before = std::get<std::shared_ptr<const Array>>(shared.storage()).use_count();
    {
        std::vector<Value> copies(50, shared);
        std::vector<Value> moved = std::move(copies);
        moved.resize(200);  // moves them to larger storage
        EXPECT_EQ(std::get<std::shared_ptr<const Array>>(shared.storage()).use_count(),
                  before + 50);
    }
    EXPECT_EQ(std::get<std::shared_ptr<const Array>>(shared.storage()).use_count(), before);
}

TEST(ValueTest, StaysSmall) {
    EXPECT_LE(sizeof(Value), 24u);
    EXPECT_EQ(sizeof(Quantity), 16u);
}

TEST(CollectionTest, ConstructorsCheckInvariants) {
    Result<Array> mixed = Array::make({Value(1), Value(dec("2.5"))}, types::int_());
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().message, "Expected int, got decimal.");
    EXPECT_TRUE(Array::make({}, types::text()));

    Result<Matrix> ragged =
        Matrix::make(types::int_(), {{Value(1), Value(dec("2.5"))}, {Value(3)}});
    ASSERT_FALSE(ragged);
    EXPECT_EQ(ragged.error().message, "All rows must have the same length.");
    Result<Matrix> typed = Matrix::make(types::int_(), {{Value(1)}, {Value::text("x")}});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message, "Expected int, got text.");
    EXPECT_TRUE(Matrix::make(types::int_(), {}));

    Result<Table> uneven = Table::make({{"a", types::int_()}, {"b", types::int_()}},
                                       {{Value(1), Value(2)}, {Value(1), Value(2), Value(3)}});
    ASSERT_FALSE(uneven);
    EXPECT_EQ(uneven.error().message, "All columns must have the same length.");
    Result<Table> short_data =
        Table::make({{"a", types::int_()}, {"b", types::int_()}}, {{Value(1)}});
    ASSERT_FALSE(short_data);
    EXPECT_EQ(short_data.error().message, "Schema and columns must have the same length.");
    EXPECT_EQ(Table::make({}, {})->row_count(), 0u);
}

// A table column's cells, once no table holds them, leave their storage for the next list of
// that size on this thread: a query that makes and drops a table on every call reuses its
// columns' memory instead of faulting it in again.
TEST(CollectionTest, ADroppedColumnLeavesItsStorageToTheNextListOfItsSize) {
    constexpr std::size_t ROWS = 20011;  // large enough to be kept, and of a size of its own
    auto cells = [] {
        std::vector<Value> values = values_with_room(ROWS);
        for (std::size_t i = 0; i < ROWS; ++i) values.emplace_back(static_cast<std::int64_t>(i));
        return values;
    };
    // Lists of other sizes dropped before, more than are kept, give way to the cells.
    for (std::size_t i = 1; i <= 12; ++i) {
        std::vector<Value> other = values_with_room(ROWS + i);
        keep_dropped_list(other);
    }
    std::vector<std::vector<Value>> data;
    data.push_back(cells());
    const Value* storage = data[0].data();
    std::optional<Table> table = *Table::make({{"a", types::int_()}}, std::move(data));
    std::optional<Table> sharer = *Table::make_from(table->columns, table->data);

    table.reset();  // the other table still holds the cells
    EXPECT_NE(values_with_room(ROWS).data(), storage);
    EXPECT_EQ(sharer->data[0][ROWS - 1], Value(static_cast<std::int64_t>(ROWS - 1)));

    sharer.reset();
    std::vector<Value> plain;
    plain.reserve(ROWS);  // from the allocator, which no longer has the cells' storage
    EXPECT_NE(plain.data(), storage);
    std::vector<Value> next = values_with_room(ROWS);
    EXPECT_EQ(next.data(), storage);
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(next.capacity(), ROWS);
}

TEST(CollectionTest, SnakeCase) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Unit Price ($)", "unit_price"},
        {"  qty", "qty"},
        {"unitPrice", "unitprice"},
        {"a--b", "a_b"},
        {"()", ""},
        {"Total (EUR)", "total_eur"},
        {"Größe", "größe"},
        {"ÀB_c", "àb_c"},
        {"x2", "x2"},
        {"İ", "i̇"},  // full lower-case mapping may add characters
    };
    for (const Case& c : cases) EXPECT_EQ(to_snake_case(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sumra

namespace sumra {
namespace {

// Short texts sit inside the value and longer ones in a shared block; both must copy, move and
// compare the same way on either side of the boundary.
TEST(TextPayloadTest, CopiesMovesAndComparesAcrossTheInlineBoundary) {
    for (const std::size_t size : {0u, 1u, 14u, 15u, 16u, 17u, 1000u}) {
        const std::string bytes(size, 'x');
        Value a = Value::text(bytes + "");
        Value copy = a;
        EXPECT_EQ(copy.as_text(), bytes) << size;
        Value moved = std::move(copy);
        EXPECT_EQ(moved.as_text(), bytes) << size;
        Value assigned = Value::text("other text that is long enough for a block");
        assigned = moved;
        const Value& same = assigned;
        assigned = same;  // self-assignment keeps the text
        EXPECT_EQ(assigned.as_text(), bytes) << size;
        EXPECT_TRUE(values_equal(a, assigned)) << size;
        const Value longer = Value::text(bytes + "y");
        EXPECT_EQ(value_order(a, longer), std::partial_ordering::less) << size;
    }
    // UTF-8 bytes are kept exactly, whatever the split between inline and block storage.
    const std::string greek = "ΟΔΟΣ ΟΔΟΣ ΟΔΟ";  // 25 bytes
    EXPECT_EQ(Value::text(greek).as_text(), greek);
    EXPECT_EQ(Value::text("ΟΔΟΣ").as_text(), "ΟΔΟΣ");
}

}  // namespace
}  // namespace sumra
