/*
 * Tests `table_from_editor_state`, which turns column specs (name, type key, formula) and rows of
 * cell texts into a typed table or a list of problems. The expected results show it checking in
 * stages: columns, then row lengths, then cells, then formula columns, where any stage that finds
 * problems ends the build. `outcome` flattens either result into one string, so each case compares
 * the whole table or the whole ordered problem list in one check. Further tests pin down helpers
 * the build relies on: `plain_quantity_literal`, `rewrite_formula` and `json_string_literal`, and
 * how collected problems count against the memory budget set by `WithLimits`.
 */
#include "engine/workbench/editor_table.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/limits.h"
#include "engine/syntax/parser.h"
#include "engine/text/quote.h"
#include "harness.h"

namespace sumra {
namespace {

using test::plain;
using test::WithLimits;

using Rows = std::vector<std::vector<std::string>>;

// A built table as "name: type [cells]; ...", or its problems as "r1 c0: message" ("-" for a
// problem tied to no row), one per line.
std::string outcome(const std::vector<ColumnSpec>& schema, const Rows& rows) {
    // The state takes copies of the schema and rows, so every case builds from fresh data.
    Validated<Table> built = table_from_editor_state(TableEditorState{schema, rows});
    std::string out;
    // A successful build holds one data vector per column (`data[c]` for `columns[c]`), so the
    // table is rendered column by column, not row by row.
    if (built) {
        for (std::size_t c = 0; c < built->columns.size(); ++c) {
            // "; " goes before every column except the first, so a one-column table has no
            // separator.
            if (c) out += "; ";
            out += built->columns[c].name + ": " + built->columns[c].type.display() + " " +
                   test::list_text(built->data[c]);
        }
        return out;
    }
    // On failure every problem is listed in the order the build reported it, so expected strings
    // also fix that order.
    for (const ValidationError& p : built.problems()) {
        if (!out.empty()) out += "\n";
        // `row` is optional: column-level and formula problems carry none and print "-". The
        // column is always printed, even for "no columns at all", which reports c0.
        if (p.row) {
            out += 'r';
            out += std::to_string(*p.row);
        } else {
            out += '-';
        }
        out.append(" c").append(std::to_string(p.column)).append(": ").append(p.message);
    }
    return out;
}

// `what` labels a failing case, and `expected` is the full text `outcome` must return.
struct Case {
    const char* what;
    std::vector<ColumnSpec> schema;
    Rows rows;
    std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
    // EXPECT rather than ASSERT keeps running the remaining cases after one mismatch.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.schema, c.rows), c.expected) << c.what;
}

// In the first case the cells "x", "y", "z" are never reported, because the empty name at c0 and
// the clash of "Q" with "q" (case is ignored) end the run first. " Money " is trimmed and
// lower-cased before lookup. With three columns, the rows of 2 and 4 values are both reported, and
// the valid middle row is skipped.
TEST(EditorTableTest, StagesEndTheRunWithTheirOwnProblems) {
    // In the column-by-column case, row 1 ("2", "$1") converts, so only rows 0 and 2 appear, first
    // for qty and then for price. In the repeated-text case, rows 1 and 3 share the text "oops",
    // yet both rows get their own problem.
    run_cases({
        {"column problems hide cell problems",
         {{"", "int", ""}, {"q", "int", ""}, {"Q", "money", ""}},
         {{"x", "y", "z"}},
         "- c0: Column name cannot be empty.\n- c2: Duplicate column name \"Q\"."},
        {"an unknown key is reported lower-cased",
         {{"q", " Money ", ""}},
         {{"1"}},
         "- c0: Unknown Sumra type \"money\"."},
        {"no columns at all",
         {},
         {},
         "- c0: Define at least one column, for example name:text, "
         "qty:tonnage."},
        {"row-length problems hide cell problems",
         {{"a", "int", ""}, {"b", "int", ""}, {"c", "int", ""}},
         {{"x", "y"}, {"1", "2", "3"}, {"1", "2", "3", "4"}},
         "r0 c0: Expected 3 values, got 2.\nr2 c0: Expected 3 values, got 4."},
        {"formula columns only, with a row",
         {{"total", "int", "1"}},
         {{""}},
         "- c0: A computed table needs at least one input column."},
        {"cell problems come column by column, then row by row",
         {{"name", "text", ""}, {"qty", "int", ""}, {"price", "currency", ""}},
         {{"a", "x", "5"}, {"b", "2", "$1"}, {"c", "y", "oops"}},
         "r0 c1: qty: \"x\" is not a valid integer.\n"
         "r2 c1: qty: \"y\" is not a valid integer.\n"
         "r0 c2: price: Expected currency, got int.\n"
         "r2 c2: price: Cannot cast text to currency: Unknown variable \"oops\"."},
        {"a text run once for several cells still marks each of them",
         {{"price", "currency", ""}},
         {{"$2 * 2"}, {"oops"}, {"$2 * 2"}, {"oops"}},
         "r1 c0: price: Cannot cast text to currency: Unknown variable \"oops\".\n"
         "r3 c0: price: Cannot cast text to currency: Unknown variable \"oops\"."},
        {"cell problems hide formula problems",
         {{"qty", "int", ""}, {"total", "int", "[nope]"}},
         {{"x", ""}},
         "r0 c0: qty: \"x\" is not a valid integer."},
    });
}

// With no rows, the build returns each declared column empty and never parses formulas: "1 +" and
// the unknown "[x]" both pass. A formula-only schema is also accepted here, although with a row it
// needs an input column. Type keys come back lower-cased ("Decimal" becomes "decimal").
TEST(EditorTableTest, EmptyRowsGiveTheDeclaredColumnsWithoutLookingAtFormulas) {
    run_cases({
        {"input and formula columns",
         {{"qty", "int", ""}, {"total", "int", "[qty] * 2"}},
         {},
         "qty: int []; total: int []"},
        {"a failing formula is not examined",
         {{"qty", "int", ""}, {"Total", "Decimal", "1 +"}},
         {},
         "qty: int []; Total: decimal []"},
        {"formula columns only", {{"total", "int", "[x]"}}, {}, "total: int []"},
    });
}

// int, decimal and boolean cells are trimmed before reading, while text cells keep their spaces.
// "1.50" is shown as 1.5. Quantity, duration and complex cells are evaluated as expressions: " $10
// * 3 " gives 30, "8%" is stored as 0.08, and "1h" shows as 3600 seconds. The third row repeats
// texts from the first two and gives the same values.
TEST(EditorTableTest, ConvertsCellsByType) {
    run_cases({
        {"rules trim; texts keep their spaces",
         {{"n", "int", ""}, {"t", "text", ""}, {"d", "decimal", ""}, {"b", "boolean", ""}},
         {{" 42 ", " a ", "1.50", "TRUE"}},
         "n: int [42]; t: text [ a ]; d: decimal [1.5]; b: boolean [true]"},
        {"dates, times and characters by rule",
         {{"d", "date", ""}, {"dt", "datetime", ""}, {"t", "time", ""}, {"c", "char", ""}},
         {{"2024-03-15", "2024-03-15T10:30:00", "10:30", "x"}},
         "d: date [2024-03-15]; dt: datetime [2024-03-15 10:30:00]; t: time [10:30:00]; c: char "
         "[?]"},
        {"quantities, durations and complex numbers by script",
         {{"m", "currency", ""},
          {"w", "tonnage", ""},
          {"p", "percent", ""},
          {"s", "duration", ""},
          {"z", "complex", ""}},
         {{"$12.50", "3.5t", "8%", "2d", "1 + 2i"},
          {" $10 * 3 ", "  .5t", "12.5%", "1h", "2i"},
          {"$10 * 3", "3.5t", "8%", "2d", "2i"}},
         "m: currency [12.5, 30, 30]; w: tonnage [3.5, 0.5, 3.5]; p: percent [0.08, 0.125, 0.08]; "
         "s: duration [0mo 2d 0s, 0mo 0d 3600s, 0mo 2d 0s]; z: complex [1+2i, 0+2i, 0+2i]"},
    });
}

// Each case builds one column "c" with one row, so exactly one problem at row 0 is expected.
// Messages are prefixed with the column name. A script cell whose result has another type, like
// "5" for currency, is rejected by type, not by parsing.
TEST(EditorTableTest, CellMessagesPerType) {
    const struct {
        const char* type;
        std::string cell;
        std::string message;
    } cases[] = {
        {"int", "abc", "c: \"abc\" is not a valid integer."},
        {"int", "1.5", "c: \"1.5\" is not a valid integer."},
        {"decimal", "1,5", "c: \"1,5\" is not a valid decimal number."},
        {"boolean", "yes", "c: \"yes\" is not a valid boolean (use 'true' or 'false')."},
        {"date", "2024-02-30", "c: \"2024-02-30\" is not a valid date."},
        {"currency", "5", "c: Expected currency, got int."},
        {"currency", "3t", "c: Expected currency, got tonnage."},
        {"currency", "", "c: Cannot cast text to currency: Enter an expression."},
        {"percent", "$1 +",
         "c: Cannot cast text to percent: Expected a number, date, duration, string, variable, "
         "function, '[column]', or '('."},
        {"duration", "2", "c: Expected duration, got int."},
        {"tonnage", std::string(70000, '1'),
         "c: Cannot cast text to tonnage: The expression is too long."},
    };
    for (const auto& c : cases) {
        Validated<Table> built =
            table_from_editor_state(TableEditorState{{{"c", c.type, ""}}, {{c.cell}}});
        // ASSERT stops the case before `problems()[0]` is read from a build that succeeded.
        ASSERT_FALSE(built) << c.type << " " << c.cell;
        ASSERT_EQ(built.problems().size(), 1u);
        EXPECT_EQ(built.problems()[0].message, c.message) << c.type << " " << c.cell;
        EXPECT_EQ(built.problems()[0].row, 0u);
    }
}

// Each cell is read both by `plain_quantity_literal` and by running it as a script with no
// variables or functions.
TEST(EditorTableTest, LiteralQuantitiesReadDirectlyMatchTheScript) {
    // The direct reading of plain literals must give what running the cell gives.
    const char* cells[] = {"$12.50",
                           "$0.005",
                           "$.5",
                           "$1.",
                           "$12.345",
                           " 3.5t ",
                           "\t.0005t",
                           "7.t",
                           "8%",
                           "12.345%",
                           "0.0001%",
                           "$79228162514264337593543950335",
                           "99999999999999999999999999999t",
                           "$1.00000000000000000000000000005"};
    for (const char* cell : cells) {
        std::optional<Value> direct = plain_quantity_literal(cell);
        Result<Evaluated> script = run_script_with(cell, {}, FunctionMap());
        // The two readings must agree on whether the cell is accepted. When both accept it, the
        // values must match both as formatted text and by equality.
        ASSERT_EQ(direct.has_value(), script.ok()) << cell;
        if (direct) {
            EXPECT_EQ(format_result(*direct), format_result(script->value)) << cell;
            EXPECT_EQ(*direct, script->value) << cell;
        }
    }
    // Direct reading must reject these, whatever running them would give: grouping commas, a sign,
    // an exponent, a space before the unit, a lone symbol, a second decimal point, and a duration.
    for (const char* other :
         {"$1,000", "-$5", "1e3t", "5 t", "3.5", "t", "$", "%", "١t", "$1.5.5", "2d"}) {
        EXPECT_FALSE(plain_quantity_literal(other)) << other;
    }
}

TEST(EditorTableTest, FormulaColumns) {
    // Every formula case starts from these two input columns.
    const std::vector<ColumnSpec> qty_price = {{"qty", "int", ""}, {"price", "currency", ""}};
    // Copies the base schema and appends the given columns after it.
    const auto with = [&](std::vector<ColumnSpec> more) {
        std::vector<ColumnSpec> out = qty_price;
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    // Rows carry one cell per column, formula columns included. A formula column's text
    // ("ignored") is discarded, and `two` gives the cases with two formula columns.
    const Rows rows = {{"3", "$2.50", "ignored"}, {"4", "$1", ""}};
    const Rows two = {{"3", "$2.50", "", ""}, {"4", "$1", "", ""}};
    // Formula problems carry no row, even when only one row fails, as with qty 4 in "100 // ([qty]
    // - 4)". "[total] * 110%" gives 7.5 × 1.1 = 8.25 and 4 × 1.1 = 4.4.
    run_cases({
        {"texts in a formula column are ignored", with({{"total", "currency", "[qty] * [price]"}}),
         rows, "qty: int [3, 4]; price: currency [2.5, 1]; total: currency [7.5, 4]"},
        {"a bare column name before :: is a cell", with({{"half", "decimal", "qty::DECIMAL / 2"}}),
         rows, "qty: int [3, 4]; price: currency [2.5, 1]; half: decimal [1.5, 2]"},
        {"later formulas see earlier formula columns",
         with({{"total", "currency", "[qty] * [price]"}, {"taxed", "currency", "[total] * 110%"}}),
         two,
         "qty: int [3, 4]; price: currency [2.5, 1]; total: currency [7.5, 4]; taxed: currency "
         "[8.25, 4.4]"},
        {"the declared type must match", with({{"total", "decimal", "[qty] * 2"}}), rows,
         "- c2: total: formula returns int, but the column is declared decimal."},
        {"the first failing formula ends the run",
         with({{"a", "int", "[nope]"}, {"b", "int", "1 +"}}), two,
         "- c2: a: Unknown column \"nope\" in this row scope."},
        {"a formula failing on one row", with({{"r", "int", "100 // ([qty] - 4)"}}), rows,
         "- c2: r: Cannot divide by zero."},
        {"a formula that ends the call early yields something else",
         with({{"x", "int", "1); 5; (1"}}), rows,
         "- c2: x: formula did not produce a table column."},
        // The name reaches the script as a JSON string literal, which the script reads back
        // except for "${" (an interpolation) and the escapes it has no use for.
        {"a name holding an interpolation", with({{"a${x}", "int", "1"}}), rows,
         "- c2: a${x}: Unknown variable \"x\"."},
        {"a name holding a carriage return", with({{"a\rb", "int", "1"}}), rows,
         "- c2: a\rb: Unknown escape sequence '\\r' in a string literal."},
        {"a converted name that clashes with a column", with({{"QTY!", "int", "1"}}), rows,
         "- c2: QTY!: extend() column name \"qty\" already exists in this table."},
        {"a converted name that clashes with an earlier formula column",
         with({{"Line Total", "int", "[qty]"}, {"line total!", "int", "1"}}), two,
         "- c3: line total!: extend() column name \"line_total\" already exists in this "
         "table."},
    });
}

// A formula reads the table so far through `data`, its cells by name, and, written as a closure,
// the cells `[acc]` and `[_]` its parameters stand for.
TEST(EditorTableTest, WhatAFormulaSees) {
    // `data` holds the input columns plus the formula columns declared earlier. For n that is qty
    // and price, so 2. For m it is qty, price and n, so 3 × 10 + 2 rows = 32. In the closure case,
    // `rowcount(data)` is 2, so 1×2 + 2×2 = 6. A formula written as a closure is called with the
    // cells `acc` and `_`: `|r| r + 1` gives acc + 1, and `|a, b| a * b` gives acc × _.
    run_cases({
        {"data is the table so far: the input columns, then the formula columns before",
         {{"qty", "int", ""},
          {"n", "int", "colcount(data)"},
          {"m", "int", "colcount(data) * 10 + rowcount(data)"},
          {"price", "int", ""}},
         {{"3", "", "", "4"}, {"5", "", "", "6"}},
         "qty: int [3, 5]; n: int [2, 2]; m: int [32, 32]; price: int [4, 6]"},
        {"data in a message shows the whole table",
         {{"qty", "int", ""}, {"price", "int", ""}, {"t", "int", "[qty] + data"}},
         {{"3", "4", ""}},
         "- c2: t: \"+\" is not defined for a whole number and table{qty: int, price: int}."},
        {"data read inside a closure",
         {{"qty", "int", ""}, {"t", "int", "sum(map(array(1, 2), |v| v * rowcount(data)))"}},
         {{"3", ""}, {"4", ""}},
         "qty: int [3, 4]; t: int [6, 6]"},
        {"a closure's parameters are the cells acc and _",
         {{"acc", "int", ""},
          {"_", "int", ""},
          {"one", "int", "|r| r + 1"},
          {"two", "int", "|a, b| a * b"}},
         {{"1", "5", "", ""}, {"2", "6", "", ""}},
         "acc: int [1, 2]; _: int [5, 6]; one: int [2, 3]; two: int [5, 12]"},
        {"cells are found ignoring case",
         {{"Qty", "int", ""}, {"price", "int", ""}, {"t", "int", "[QTY] * [Price]"}},
         {{"3", "4", ""}},
         "Qty: int [3]; price: int [4]; t: int [12]"},
        {"a nested element scope sees no cell of the row",
         {{"qty", "int", ""}, {"t", "int", "sum(map(array(1, 2), |v| v + [qty]))"}},
         {{"3", ""}},
         "- c1: t: Unknown column \"qty\" in this row scope."},
    });
}

// Output follows the declared order, even when a formula column comes before the input it reads.
// "Line Total" is found again as `line_total`: 2.5 as a decimal × $1 gives 2.5. Names with quotes,
// backslashes, tabs or non-ASCII letters come back unchanged.
TEST(EditorTableTest, DeclaredNamesAndOrder) {
    run_cases({
        {"a formula column declared first comes back first, as declared",
         {{"Total", "int", "[qty] * 2"}, {"qty", "int", ""}},
         {{"", "3"}},
         "Total: int [6]; qty: int [3]"},
        {"a name extend converts beyond letter case is found again",
         {{"Price", "currency", ""},
          {"Line Total", "currency", "[price] * 2"},
          {"qty", "int", ""},
          {"Grand Total", "currency", "line_total::DECIMAL * $1"}},
         {{"$1.25", "", "1", ""}},
         "Price: currency [1.25]; Line Total: currency [2.5]; qty: int [1]; Grand Total: "
         "currency [2.5]"},
        {"names that need escaping reach extend intact",
         {{"qty", "int", ""}, {"Größe \"x\" \\ y", "int", "[qty]"}, {"tab\there", "int", "1"}},
         {{"2", "", ""}},
         "qty: int [2]; Größe \"x\" \\ y: int [2]; tab\there: int [1]"},
    });
}

TEST(EditorTableTest, ManyBadCellsAreAllReported) {
    // Each of the 100000 rows has two bad cells, so all 200000 problems must be reported under the
    // default limits.
    constexpr std::size_t ROWS = 100000;
    Rows rows(ROWS, std::vector<std::string>{"x", "oops"});
    Validated<Table> built = table_from_editor_state(
        TableEditorState{{{"qty", "int", ""}, {"price", "currency", ""}}, std::move(rows)});
    ASSERT_FALSE(built);
    ASSERT_EQ(built.problems().size(), 2 * ROWS);
    // Problems are ordered column by column, so index ROWS is the first price problem, at row 0.
    EXPECT_EQ(built.problems()[ROWS].row, 0u);
    EXPECT_EQ(built.problems()[ROWS].column, 1u);
    EXPECT_EQ(built.problems().back().row, ROWS - 1);
}

// The problems a build collects count against its memory budget: past it, collecting stops and
// the budget's failure is the one problem reported, whichever stage was collecting.
TEST(EditorTableTest, ProblemsCountAgainstTheBudget) {
    // Each case is checked twice: first under the default limits against its full problem count,
    // then under a small budget, where only the budget's failure is expected.
    constexpr std::size_t MANY = 2000;
    std::vector<ColumnSpec> unnamed(MANY, ColumnSpec{"", "int", ""});
    const std::vector<ColumnSpec> two_columns = {{"a", "int", ""}, {"b", "int", ""}};
    const struct {
        const char* what;
        TableEditorState state;
        std::size_t problems;  // without a budget
    } cases[] = {
        {"bad columns", {unnamed, {}}, MANY},
        {"rows of the wrong length", {two_columns, Rows(MANY, {"1"})}, MANY},
        {"bad cells", {two_columns, Rows(MANY, {"x", "y"})}, 2 * MANY},
    };
    // The budget failure has no row and column 0.
    const std::vector<ValidationError> over_budget = {
        {std::nullopt,
         "The calculation would hold more than 100000 bytes; set_limits(max_bytes=...) raises "
         "the limit.",
         0}};
    for (const auto& c : cases) {
        // This call runs before `small` exists, so it sees the default limits. Each loop pass ends
        // the limit again when `small` goes out of scope.
        EXPECT_EQ(table_from_editor_state(c.state).problems().size(), c.problems) << c.what;
        // Only the first limit, 100000 bytes, is set. The other two are given NO_LIMIT.
        const WithLimits small(CallLimits{100'000, NO_LIMIT, NO_LIMIT});
        Validated<Table> built = table_from_editor_state(c.state);
        ASSERT_FALSE(built) << c.what;
        EXPECT_EQ(built.problems(), over_budget) << c.what;
    }
}

// A name from the set, matched ignoring case and standing right before "::", is wrapped in
// brackets. It is left alone when it is part of a longer word (x_qty, 9qty, éqty), already
// bracketed, followed by a space or a single colon, or not in the set (e). Text inside quotes is
// rewritten too. In "qty::d::X" both names are wrapped.
TEST(FormulaRewriteTest, TurnsBareColumnNamesBeforeCastsIntoCells) {
    const std::unordered_set<std::string> names = {"qty", "d", "unit price", "größe"};
    const struct {
        const char* formula;
        const char* rewritten;
    } cases[] = {
        {"qty::DECIMAL * 2", "[qty]::DECIMAL * 2"},
        {"Qty::int + QTY::int", "[Qty]::int + [QTY]::int"},
        {"[qty]::int", "[qty]::int"},
        {"x_qty::int", "x_qty::int"},
        {"9qty::int", "9qty::int"},
        {"éqty::INT", "éqty::INT"},
        {"d::weekday", "[d]::weekday"},
        {"e::weekday", "e::weekday"},
        {"qty:: qty::", "[qty]:: [qty]::"},
        {"qty::d::X", "[qty]::[d]::X"},
        {"qty :: INT", "qty :: INT"},
        {"\"qty::TEXT\"", "\"[qty]::TEXT\""},
        {"f(qty::INT)", "f([qty]::INT)"},
        {"qty:", "qty:"},
        {"qty", "qty"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_formula(c.formula, names), c.rewritten) << c.formula;
    }
    // A long formula is scanned in one pass.
    const std::string long_formula = test::repeat("qty::INT + ", 20000) + "1";
    EXPECT_EQ(rewrite_formula(long_formula, names), test::repeat("[qty]::INT + ", 20000) + "1");
}

TEST(JsonStringLiteralTest, EscapesWhatJsonNeeds) {
    const struct {
        std::string text;
        std::string literal;
    } cases[] = {
        {"Total", "\"Total\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"a\nb\tc\rd\be\ff", "\"a\\nb\\tc\\rd\\be\\ff\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"Größe €", "\"Größe €\""},
        {"${x}", "\"${x}\""},
    };
    // Each failure is labelled with the input text.
    for (const auto& c : cases) EXPECT_EQ(json_string_literal(c.text), c.literal) << c.text;
}

}  // namespace
}  // namespace sumra
