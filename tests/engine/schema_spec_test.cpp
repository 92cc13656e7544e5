/*
 * Tests three ways of defining table columns: parsing a comma-separated "name:type" text into
 * column specs, validating specs, and building an empty table from them. parse_schema_spec turns
 * names into lower-case identifiers and lower-cases type keys. It stops at the first bad piece,
 * with an error that has no source position. validate_columns keeps names as written, only
 * trimmed, and collects every problem with its column's zero-based index. empty_table reports
 * problems the same way and otherwise yields the columns with no rows. describe_problem turns a
 * problem's zero-based numbers into one-based text.
 */
#include "engine/functions/schema_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text/ascii.h"
#include "engine/values/value.h"

namespace sumra {
namespace {

// The tail follows every unknown-type message and names the fourteen accepted keys, matching the
// count of TYPE_KEYS checked below.
const char* const UNKNOWN_TYPE_TAIL =
    ". Choose from: text, int, decimal, boolean, duration, date, datetime, time, currency, "
    "tonnage, percent, char, container, complex.";

TEST(SchemaSpecTest, ParsesColumns) {
    // Expected specs hold the converted name, the lower-cased key and an empty formula; a run of
    // other characters inside a name becomes one underscore and is dropped at the ends, so "Total
    // (EUR)" gives total_eur.
    struct Case {
        const char* spec;
        std::vector<ColumnSpec> columns;
    } cases[] = {
        {"name:text, qty:tonnage", {{"name", "text", ""}, {"qty", "tonnage", ""}}},
        {" Unit Price : Currency ", {{"unit_price", "currency", ""}}},
        // Empty pieces are skipped wherever they are.
        {"a:int,, ,b:text,", {{"a", "int", ""}, {"b", "text", ""}}},
        // Unicode white space is trimmed around pieces, names and keys.
        {"\u00a0Größe\u3000:\u2003DATE", {{"größe", "date", ""}}},
        {"Total (EUR): decimal", {{"total_eur", "decimal", ""}}},
    };
    for (const Case& c : cases) {
        Result<std::vector<ColumnSpec>> parsed = parse_schema_spec(c.spec);
        ASSERT_TRUE(parsed) << c.spec << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.columns) << c.spec;
    }
}

// Each key is written upper-cased in the spec and must come back as the lower-case key, while
// type_for_key matches only exact lower-case keys.
TEST(SchemaSpecTest, AcceptsEveryTypeKeyInAnyCase) {
    ASSERT_EQ(TYPE_KEYS.size(), 14u);
    for (std::string_view key : TYPE_KEYS) {
        const std::string upper = ascii_upper(key);
        Result<std::vector<ColumnSpec>> parsed = parse_schema_spec("c:" + upper);
        ASSERT_TRUE(parsed) << key << ": " << parsed.error().message;
        EXPECT_EQ((*parsed)[0].type, key);
        // Each key names the flat type of the same name.
        EXPECT_EQ(type_for_key(key), Type::flat(key));
    }
    EXPECT_FALSE(type_for_key("money"));
    EXPECT_FALSE(type_for_key("Int"));  // callers lower-case first
}

// Errors here carry no source position, so only their text is compared; an item is quoted with its
// inner quotes escaped, and an unknown key is shown lower-cased, even when empty.
TEST(SchemaSpecTest, ReportsTheFirstProblem) {
    struct Case {
        const char* spec;
        std::string message;
    } cases[] = {
        {"", "Define at least one column, for example name:text, qty:tonnage."},
        {" , ,", "Define at least one column, for example name:text, qty:tonnage."},
        {"qty", "Schema item \"qty\" must use name:type."},
        {"a:int, say \"hi\"", "Schema item \"say \\\"hi\\\"\" must use name:type."},
        {":int", "Column name cannot be empty."},
        {"%%:int", "Column name \"%%\" has no letters or digits to build a column name from."},
        {"a:int, A:text", "Duplicate column name \"a\"."},
        // Names collide after conversion, not as written.
        {"Unit Price:currency, unit-price:int", "Duplicate column name \"unit_price\"."},
        {"a:money", "Unknown type \"money\"" + std::string(UNKNOWN_TYPE_TAIL)},
        {"a:MONEY", "Unknown type \"money\"" + std::string(UNKNOWN_TYPE_TAIL)},
        // Only the first ":" splits; the rest belongs to the key.
        {"a:b:c", "Unknown type \"b:c\"" + std::string(UNKNOWN_TYPE_TAIL)},
        {"a:", "Unknown type \"\"" + std::string(UNKNOWN_TYPE_TAIL)},
        // The first failing piece wins, even when a later one fails differently.
        {"qty, :int", "Schema item \"qty\" must use name:type."},
        {"a:money, a:int", "Unknown type \"money\"" + std::string(UNKNOWN_TYPE_TAIL)},
    };
    for (const Case& c : cases) {
        Result<std::vector<ColumnSpec>> parsed = parse_schema_spec(c.spec);
        ASSERT_FALSE(parsed) << c.spec;
        EXPECT_EQ(parsed.error().message, c.message) << c.spec;
        EXPECT_FALSE(parsed.error().position) << c.spec;
    }
}

// Validation keeps the name as written apart from trimming its ends, so the inner double space of
// "Net  Weight" survives, while the key is trimmed and matched in any case and the formula is
// trimmed; a column with a formula is not an input.
TEST(SchemaSpecTest, ValidatesColumnsKeepingNamesAsWritten) {
    Validated<std::vector<ValidatedColumn>> valid = validate_columns({
        {" Net  Weight ", " Tonnage ", ""},
        {"Total", "INT", "  [qty] * 2 "},
    });
    ASSERT_TRUE(valid);
    ASSERT_EQ(valid->size(), 2u);
    const ValidatedColumn& first = (*valid)[0];
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.name, "Net  Weight");
    EXPECT_EQ(first.type, types::tonnage());
    EXPECT_TRUE(first.is_input());
    const ValidatedColumn& second = (*valid)[1];
    EXPECT_EQ(second.index, 1u);
    EXPECT_EQ(second.name, "Total");
    EXPECT_EQ(second.type, types::int_());
    EXPECT_EQ(second.formula, "[qty] * 2");
    EXPECT_FALSE(second.is_input());
}

// Every problem is collected, each with no row, a message and its column's zero-based index;
// duplicates are found ignoring case and surrounding space, and the message quotes the later name
// trimmed, as "A" from " A ".
TEST(SchemaSpecTest, ReportsEveryColumnProblem) {
    struct Case {
        const char* what;
        std::vector<ColumnSpec> columns;
        std::vector<ValidationError> problems;
    } cases[] = {
        {"an empty name, then a duplicate whose bad type goes unreported",
         {{"", "int", ""}, {"q", "int", ""}, {"Q", "money", ""}},
         {{std::nullopt, "Column name cannot be empty.", 0},
          {std::nullopt, "Duplicate column name \"Q\".", 2}}},
        {"the key is shown lower-cased and trimmed",
         {{"q", " Money ", ""}},
         {{std::nullopt, "Unknown Sumra type \"money\".", 0}}},
        {"a column with a bad type still claims its name",
         {{"a", "money", ""}, {" A ", "int", ""}},
         {{std::nullopt, "Unknown Sumra type \"money\".", 0},
          {std::nullopt, "Duplicate column name \"A\".", 1}}},
        {"white space is no name",
         {{" \t", "int", ""}},
         {{std::nullopt, "Column name cannot be empty.", 0}}},
    };
    for (const Case& c : cases) {
        Validated<std::vector<ValidatedColumn>> valid = validate_columns(c.columns);
        ASSERT_FALSE(valid) << c.what;
        EXPECT_EQ(valid.problems(), c.problems) << c.what;
    }
}

// No formula is parsed, so "this is ( not" is accepted, and the displayed type keeps the trimmed
// name Total as written with its key matched in any case.
TEST(SchemaSpecTest, EmptyTableHoldsEveryColumnWithoutLookingAtFormulas) {
    Validated<Table> table = empty_table({{"qty", "int", ""}, {" Total ", "Int", "this is ( not"}});
    ASSERT_TRUE(table);
    EXPECT_EQ(table->row_count(), 0u);
    ASSERT_EQ(table->data.size(), 2u);
    EXPECT_EQ(type_of(make_value(*table)).display(), "table{qty: int, Total: int}");

    // QTY duplicates qty ignoring case, so the problem points at index 1, the second column.
    Validated<Table> bad = empty_table({{"qty", "int", ""}, {"QTY", "int", ""}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.problems(),
              (std::vector<ValidationError>{{std::nullopt, "Duplicate column name \"QTY\".", 1}}));
}

// Row and column are zero-based in a problem, so row 4 and column 2 read as row 5, column 3;
// without a row only the column is named.
TEST(SchemaSpecTest, DescribesProblemsWithOneBasedNumbers) {
    EXPECT_EQ(describe_problem({std::nullopt, "Column name cannot be empty.", 0}),
              "column 1: Column name cannot be empty.");
    EXPECT_EQ(describe_problem({4, "bad cell", 2}), "row 5, column 3: bad cell");
}

}  // namespace
}  // namespace sumra
