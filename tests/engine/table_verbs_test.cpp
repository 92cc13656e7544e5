// select, append, setcell, droprow, rename, sort, groupby and lookup over a small fixture table:
// values and result types, the check-time messages with their positions, the run-time messages,
// the stability and tie rules, and the missing-key messages of lookup.
#include <gtest/gtest.h>

#include "harness.h"

namespace sumra {
namespace {

using test::call;
using test::date;
using test::i;
using test::money;
using test::num;
using test::ScriptCase;
using test::str;

// The single blank value the fixture uses for a missing region.
const Value BLANK = Value(Blank{});

// A dozen order lines: regions with blanks, a duplicated sku, quantities that tie at different
// scales (1.5 and 1.50), prices and ship dates that repeat.
Value orders() {
    // One order line as written. qty and price stay text, so each decimal keeps its written scale,
    // 1.5 and 1.50 alike. region is a Value, so a line can carry a blank.
    struct Line {
        Value region;
        const char* sku;
        const char* qty;
        const char* price;
        int month;
        int day;
        std::int64_t units;
    };
    // The $4.50 rows are B2, D4 and G7, the $12.00 rows F6 and K10, the blank regions C3 and E5,
    // and A1 appears twice. The sort and groupby expectations below are traced against this order.
    const Line lines[] = {
        {str("North"), "A1", "2.5", "10.00", 1, 5, 4},
        {str("South"), "B2", "1.5", "4.50", 1, 3, 2},
        {BLANK, "C3", "1.50", "10.00", 1, 5, 4},
        {str("North"), "A1", "0.75", "7.25", 2, 1, 1},
        {str("East"), "D4", "3", "4.50", 1, 10, 2},
        {BLANK, "E5", "2.5", "1.00", 1, 3, 7},
        {str("West"), "F6", "1.5", "12.00", 3, 15, 3},
        {str("South"), "G7", "4", "4.50", 1, 10, 2},
        {str("North"), "H8", "0.25", "3.00", 1, 5, 5},
        {str("East"), "J9", "2", "9.99", 2, 20, 1},
        {str("West"), "K10", "1.50", "12.00", 1, 3, 3},
        {str("South"), "L11", "3.25", "0.50", 2, 1, 6},
    };
    // Column-major storage, data[c][row], with c following the schema below from region to units.
    std::vector<std::vector<Value>> data(6);
    for (const Line& l : lines) {
        data[0].push_back(l.region);
        data[1].push_back(str(l.sku));
        data[2].push_back(num(l.qty));
        data[3].push_back(money(l.price));
        data[4].push_back(Value(date(2026, l.month, l.day)));
        data[5].push_back(i(l.units));
    }
    // These column types are what the verbs check against: qty decimal, price currency, shipped
    // date, units int.
    return make_value(test::table({{"region", types::text()},
                                   {"sku", types::text()},
                                   {"qty", types::decimal()},
                                   {"price", types::currency()},
                                   {"shipped", types::date()},
                                   {"units", types::int_()}},
                                  std::move(data)));
}

// Builds an all-text table with one column per pair, in the given order; the cell lists are not
// compared for length here.
Value text_table(std::vector<std::pair<std::string, std::vector<const char*>>> columns) {
    std::vector<TableColumn> schema;
    std::vector<std::vector<Value>> data;
    for (auto& [name, cells] : columns) {
        schema.push_back({name, types::text()});
        data.emplace_back();
        for (const char* c : cells) data.back().push_back(str(c));
    }
    return make_value(test::table(std::move(schema), std::move(data)));
}

const VariableMap& variables() {
    // Built once, on the first call, under the language's rule for function-local statics, and
    // shared by every test in this file.
    static const VariableMap vars = [] {
        VariableMap v;
        v.emplace("t", orders());
        // managers has one row per region, so a lookup against it finds at most one match per key.
        v.emplace("managers", text_table({{"region", {"North", "South", "East", "West"}},
                                          {"manager", {"Ann", "Bo", "Cy", "Di"}}}));
        // bosses repeats the key North (Ann, then Al), for the duplicate handling of lookup.
        v.emplace("bosses",
                  text_table({{"r", {"North", "North", "South"}}, {"boss", {"Ann", "Al", "Bo"}}}));
        // wanted repeats South, so a lookup result keeps one output row per input row.
        v.emplace("wanted", text_table({{"region", {"South", "North", "South"}}}));
        // An int 1 and a decimal 1.0 in one column; two columns named alike but for case.
        v.emplace(
            "mixed",
            make_value(test::table(
                {{"k", types::decimal()}, {"Amount", types::int_()}, {"amount", types::int_()}},
                {{i(1), num("1.0"), i(1), num("1.00")},
                 {i(1), i(2), i(3), i(4)},
                 {i(10), i(20), i(30), i(40)}})));
        // In mixed, the k column is typed decimal but holds int 1, decimal 1.0, int 1 and decimal
        // 1.00. Amount holds 1 to 4, and amount holds 10 to 40.
        return v;
    }();
    return vars;
}

// A cell as written: decimals keep their scale, a blank is "_".
std::string cell_text(const Value& v) {
    // to_string keeps the written scale, so 1.50 prints as 1.50 here, while a column shown through
    // format_result prints it as 1.5.
    if (v.is(ValueKind::Decimal)) return v.as_decimal().to_string();
    if (v.is(ValueKind::Blank)) return "_";
    return format_result(v);
}

// "type | a,b | 1,2 | …" for a table, "text : type" for anything else, or the error text.
std::string verb(std::string_view source) {
    // Runs with the shared fixture variables and an empty function table, so only builtins and the
    // script's own declarations can be called.
    Result<Evaluated> r = run_script_with(source, variables(), FunctionMap());
    if (!r) return test::error_text(r.error());
    // Anything but a table, a column included, is shown as "value : type".
    if (!r->value.is(ValueKind::Table)) return format_result(r->value) + " : " + r->type.display();
    const Table& table = r->value.as_table();
    // The flattened form looks like this: droprow(managers, 3) gives "table{region: text, manager:
    // text} | region,manager | North,Ann | South,Bo | East,Cy".
    std::string out = r->type.display() + " |";
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        // A space goes before the first name and a comma before each later one; the rows below
        // follow the same rule.
        out += c ? "," : " ";
        out += table.columns[c].name;
    }
    for (std::size_t row = 0; row < table.row_count(); ++row) {
        out += " |";
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            out += c ? "," : " ";
            // data is column-major, so the cell of column c in this row is data[c][row].
            out += cell_text(table.data[c][row]);
        }
    }
    return out;
}

void expect_all(std::initializer_list<ScriptCase> cases) {
    for (const ScriptCase& c : cases) EXPECT_EQ(verb(c.source), c.expected) << c.source;
}

// Column arguments match names regardless of case, so "UNITS" finds units and "Manager" finds
// manager. select keeps the table's own spelling. rename builds the new name in lower case with
// underscores, so "Net Weight" becomes net_weight and "MANAGER" leaves manager. Renaming amount in
// mixed renames both alike-named columns. droprow counts rows from 0.
TEST(TableVerbsTest, ReshapingVerbs) {
    expect_all({
        {"select(t, \"UNITS\", \"sku\")::units",
         "units: [4, 2, 4, 1, 2, 7, 3, 2, 5, 1, 3, 6] : column{units: int}"},
        {"type_of(select(t, \"Price\", \"region\"))",
         "table{price: currency, region: text} : type"},
        // Of two columns named alike but for case, a verb takes the first.
        {"select(mixed, \"AMOUNT\")", "table{Amount: int} | Amount | 1 | 2 | 3 | 4"},
        {"select(setcell(mixed, 1, \"AMOUNT\", 9), \"amount\")",
         "table{Amount: int} | Amount | 1 | 9 | 3 | 4"},
        {"rename(t, \"qty\", \"Net Weight\")::net_weight",
         "net_weight: [2.5, 1.5, 1.5, 0.75, 3, 2.5, 1.5, 4, 0.25, 2, 1.5, 3.25] : "
         "column{net_weight: decimal}"},
        {"type_of(rename(managers, \"REGION\", \"Area Name\"))",
         "table{area_name: text, manager: text} : type"},
        {"type_of(rename(managers, \"manager\", \"MANAGER\"))",
         "table{region: text, manager: text} : type"},
        {"type_of(rename(mixed, \"amount\", \"total\"))",
         "table{k: decimal, total: int, total: int} : type"},
        {"droprow(managers, 0)",
         "table{region: text, manager: text} | region,manager | "
         "South,Bo | East,Cy | West,Di"},
        {"droprow(managers, 3)",
         "table{region: text, manager: text} | region,manager | "
         "North,Ann | South,Bo | East,Cy"},
        {"setcell(managers, 2, \"Manager\", \"Cyd\")::manager",
         "manager: [Ann, Bo, Cyd, Di] : column{manager: text}"},
        {"append(managers, \"Mid\", \"Ed\")",
         "table{region: text, manager: text} | "
         "region,manager | North,Ann | South,Bo | East,Cy | "
         "West,Di | Mid,Ed"},
        {"struct M { Region: text, manager: text }\n"
         "rowcount(append(managers, M { region: \"Mid\", manager: \"Ed\" }))",
         "5 : int"},
        {"append(wanted)::region", "error: append() expected 1 row values, got 0. @0"},
        // A struct whose fields don't match the columns is a cell of a struct column, not a row.
        {"struct P { v: int }\nappend(table(column(\"p\", P { v: 1 })), P { v: 2 })::p",
         "p: [P { v: 1 }, P { v: 2 }] : column{p: P{v: int}}"},
    });
}

// Sorting a column returns an array, as the third case's type shows. In the price sort, B2, D4 and
// G7 keep that order both ascending and descending, so a descending sort does not reverse ties.
// Mixed k, int 1, 1.0, 1 and 1.00, sorts as four equal keys, so amount stays 10, 20, 30, 40.
TEST(TableVerbsTest, SortIsStableBothWays) {
    expect_all({
        {"sort(array(3, 1, 2))", "[1, 2, 3] : array{int}"},
        {"sort(array(3, 1, 2), \"DESC\")", "[3, 2, 1] : array{int}"},
        {"sort(column(\"q\", $2, $1))", "[$1.00, $2.00] : array{currency}"},
        {"type_of(sort(filter(array(1), [_] > 5)))", "array{blank} : type"},
        // Equal keys (the $4.50 rows B2, D4, G7; the $12.00 rows F6, K10) keep their order.
        {"sort(t, [price])::sku",
         "sku: [L11, E5, H8, B2, D4, G7, A1, J9, A1, C3, F6, K10] : column{sku: text}"},
        {"sort(t, [price], \"Desc\")::sku",
         "sku: [F6, K10, A1, C3, J9, A1, B2, D4, G7, H8, E5, L11] : column{sku: text}"},
        // 1.5 and 1.50 are equal keys, so those rows keep their order too.
        {"select(sort(t, [qty] * 2, \"desc\"), \"sku\", \"qty\")",
         "table{sku: text, qty: decimal} | sku,qty | G7,4 | L11,3.25 | D4,3 | A1,2.5 | E5,2.5 | "
         "J9,2 | B2,1.5 | C3,1.50 | F6,1.5 | K10,1.50 | A1,0.75 | H8,0.25"},
        {"sort(t, [shipped])::units",
         "units: [2, 7, 3, 4, 4, 5, 2, 2, 1, 6, 1, 3] : "
         "column{units: int}"},
        // A blank compares with nothing, so it is never placed before or after another key.
        {"sort(t, [region])::sku",
         "sku: [A1, B2, C3, D4, A1, E5, J9, H8, G7, L11, F6, K10] : column{sku: text}"},
        {"sort(mixed, [k], \"desc\")::amount", "amount: [10, 20, 30, 40] : column{amount: int}"},
        {"sort(t, [sku], \"desc\")::sku",
         "sku: [L11, K10, J9, H8, G7, F6, E5, D4, C3, B2, A1, A1] : column{sku: text}"},
    });
}

// Sums keep the largest scale: North's 2.5 + 0.75 + 0.25 gives 3.50. Currency averages show cents:
// South's (4.50 + 4.50 + 0.50) / 3 is $3.17, and East's 7.245 shows as $7.25. Int averages become
// decimal, North's units giving 10 / 3. The group column takes the table's name lower-cased
// (émission), and the aggregate column keeps the argument's spelling (avg_Price). count accepts
// "whatever", which is not a column.
TEST(TableVerbsTest, GroupBy) {
    // In the mixed case, "amount" resolves to the first alike-named column, Amount. The int-1 rows
    // therefore give 1 + 3 = 4 and the decimal rows 2 + 4 = 6. For West, F6's 1.5 comes before
    // K10's 1.50, so min keeps 1.5 and max keeps 1.50. Units group 2 is B2, D4 and G7, so its
    // min_sku is B2.
    expect_all({
        // First appearance order; all blanks are one group; 1.5 and 1.50 sum at their scales.
        {"groupby(t, \"region\", \"qty\", \"sum\")",
         "table{region: text, sum_qty: decimal} | region,sum_qty | North,3.50 | South,8.75 | "
         "_,4.00 | East,5 | West,3.00"},
        {"groupby(t, \"REGION\", \"Price\", \"avg\")",
         "table{region: text, avg_Price: currency} | region,avg_Price | North,$6.75 | "
         "South,$3.17 | _,$5.50 | East,$7.25 | West,$12.00"},
        {"groupby(t, \"region\", \"units\", \"avg\")",
         "table{region: text, avg_units: decimal} | region,avg_units | "
         "North,3.3333333333333333333333333333 | South,3.3333333333333333333333333333 | _,5.5 | "
         "East,1.5 | West,3"},
        {"groupby(t, \"region\", \"whatever\", \"count\")",
         "table{region: text, count: int} | region,count | North,3 | South,3 | _,2 | East,2 | "
         "West,2"},
        // 1.5 and 1.50 are one group, keyed by the first of them.
        {"groupby(t, \"qty\", \"sku\", \"count\")",
         "table{qty: decimal, count: int} | qty,count | 2.5,2 | 1.5,4 | 0.75,1 | 3,1 | 4,1 | "
         "0.25,1 | 2,1 | 3.25,1"},
        // Composite keys group by content: fields equal as values (1.5 and 1.50) make one group.
        {"struct K { a: text, b: decimal }\n"
         "groupby(table(column(\"k\", K { a: \"x\", b: 1.5 }, K { a: \"y\", b: 1.5 }, "
         "K { a: \"x\", b: 1.50 }), column(\"n\", 1, 2, 3)), \"k\", \"n\", \"sum\")::sum_n",
         "sum_n: [4, 2] : column{sum_n: int}"},
        {"enum E { A, B }\ngroupby(table(column(\"e\", E::A, E::B, E::A)), \"e\", \"e\", "
         "\"count\")::count",
         "count: [2, 1] : column{count: int}"},
        // Ties: min keeps the first of equal smallest, max the last of equal largest.
        {"groupby(t, \"region\", \"qty\", \"min\")::min_qty",
         "min_qty: [0.25, 1.5, 1.5, 2, 1.5] : column{min_qty: decimal}"},
        {"groupby(select(t, \"region\", \"qty\"), \"region\", \"qty\", \"max\")",
         "table{region: text, max_qty: decimal} | region,max_qty | North,2.5 | South,4 | _,2.5 | "
         "East,3 | West,1.50"},
        {"groupby(select(t, \"region\", \"qty\"), \"region\", \"qty\", \"min\")",
         "table{region: text, min_qty: decimal} | region,min_qty | North,0.25 | South,1.5 | "
         "_,1.50 | East,2 | West,1.5"},
        {"groupby(t, \"region\", \"shipped\", \"max\")::max_shipped",
         "max_shipped: [2026-02-01, 2026-02-01, 2026-01-05, 2026-02-20, 2026-03-15] : "
         "column{max_shipped: date}"},
        {"groupby(t, \"units\", \"sku\", \"min\")::min_sku",
         "min_sku: [A1, B2, A1, E5, F6, H8, L11] : column{min_sku: text}"},
        // The run finds the columns as the check did, by full lower-casing.
        {"groupby(table(column(\"Émission\", 1, 1), column(\"v\", 2, 3)), \"ÉMISSION\", \"V\", "
         "\"max\")",
         "table{émission: int, max_V: int} | émission,max_V | 1,3"},
        // An int 1 and a decimal 1.0 are two groups; 1.0 and 1.00 one.
        {"groupby(mixed, \"k\", \"amount\", \"sum\")",
         "table{k: decimal, sum_amount: int} | k,sum_amount | 1,4 | 1.0,6"},
    });
}

// t's two blank regions count as one missing key, listed as blank. wanted's repeated South gets Bo
// on both of its rows. With DuplicateKeys::Collect each match becomes an array, North giving [Ann,
// Al] in table order. In the last case b repeats, leaving seven distinct missing keys, of which
// byte order lists 9, A, B, Z and a first.
TEST(TableVerbsTest, Lookup) {
    expect_all({
        {"lookup(t, \"region\", managers, \"REGION\", \"manager\")",
         "error: lookup(): 1 key not found in the reference table: blank @0"},
        {"lookup(wanted, \"region\", managers, \"region\", \"Manager\")",
         "table{region: text, manager: text} | region,manager | South,Bo | North,Ann | South,Bo"},
        {"lookup(wanted, \"region\", bosses, \"r\", \"boss\", DuplicateKeys::Collect)",
         "table{region: text, boss: array{text}} | region,boss | South,[Bo] | North,[Ann, Al] | "
         "South,[Bo]"},
        // The duplicate check covers the whole reference table, looked up or not.
        {"lookup(select(managers, \"region\"), \"region\", t, \"REGION\", \"sku\")",
         "error: lookup(): the reference table has more than one row with REGION = North. @0"},
        {"lookup(droprow(wanted, 1), \"region\", bosses, \"r\", \"boss\", DuplicateKeys::Error)",
         "error: lookup(): the reference table has more than one row with r = North. @0"},
        {"lookup(table(column(\"region\", \"South\", \"Mars\")), \"region\", managers, \"region\", "
         "\"manager\")",
         "error: lookup(): 1 key not found in the reference table: Mars @0"},
        {"lookup(table(column(\"region\", \"Z\", \"Y\", \"North\", \"X\", \"W\", \"Y\", \"V\")), "
         "\"region\", managers, \"region\", \"manager\")",
         "error: lookup(): 5 keys not found in the reference table: V, W, X, Y, Z @0"},
        // Distinct and in byte order, five listed.
        {"lookup(table(column(\"region\", \"b\", \"B\", \"é\", \"a\", \"Z\", \"9\", \"b\", \"A\")),"
         " \"region\", managers, \"region\", \"manager\")",
         "error: lookup(): 7 keys not found in the reference table: 9, A, B, Z, a, \u2026 @0"},
    });
}

// Column names and the duplicate mode must be literal in the call. A bound variable is refused at
// its argument: 15 bytes of "let c = "sku"; " put it at @15, and the mode case at @35. Most errors
// point at the call start, @0. The 41-byte struct declaration line puts append at @41. Names
// compare case-insensitively, so "Units" clashes with units, and "sku" with "SKU" is a duplicate.
TEST(TableVerbsTest, CheckTimeMessages) {
    // On a table, sort needs a row expression of a sortable kind, so a boolean comparison is
    // refused. On an array it takes only an optional direction. groupby's avg refuses a text
    // column, and sum refuses dates. setcell refuses an int for a decimal column, and droprow a
    // decimal index.
    expect_all({
        {"select(5, \"a\")", "error: select()'s first argument must be a table. @0"},
        {"let c = \"sku\"; select(t, c)",
         "error: select()'s column names must be literal text. @15"},
        {"select(t, \"sku\", \"nope\")",
         "error: select(): \"nope\" is not a column of this table. @0"},
        {"select(t, \"sku\", \"SKU\")", "error: select() has a duplicate column name: \"SKU\". @0"},
        {"rename(t, 1, \"x\")",
         "error: rename()'s second argument (the old column name) must be literal text. @0"},
        {"rename(t, \"qty\", \"!!\")",
         "error: rename()'s new name has no letters or digits to build a column name from. @0"},
        {"rename(t, \"weight\", \"w\")",
         "error: rename(): \"weight\" is not a column of this table. @0"},
        {"rename(t, \"qty\", \"Units\")",
         "error: rename(): this table already has a column \"units\". @0"},
        {"sort(t)", "error: sort() on a table needs a row expression to sort by. @0"},
        {"sort(5)", "error: sort()'s first argument must be a table. @0"},
        {"sort(t, [region] = \"x\")",
         "error: sort()'s row expression must produce a sortable value (a number, date, "
         "datetime, time, currency, tonnage, percent, or text). @0"},
        {"sort(t, [qty], \"up\")",
         "error: sort()'s third argument must be \"asc\" or \"desc\". @0"},
        {"sort(array(1), \"up\")",
         "error: sort() on an array or column takes an optional \"asc\"/\"desc\" direction, not "
         "a row expression — sort a table's row expression with sort(t, [col], ...). @0"},
        {"sort(array(1), \"asc\", \"desc\")",
         "error: sort() on an array or column takes an optional \"asc\"/\"desc\" direction, not "
         "a row expression — sort a table's row expression with sort(t, [col], ...). @0"},
        {"sort(array(true))",
         "error: sort() requires an array/column of a sortable type (a number, date, datetime, "
         "time, currency, tonnage, percent, or text). @0"},
        {"groupby(t, \"region\", 1, \"sum\")",
         "error: groupby()'s aggregate column must be literal text. @0"},
        {"groupby(t, \"area\", \"qty\", \"sum\")",
         "error: groupby(): \"area\" is not a column of this table. @0"},
        {"groupby(t, \"region\", \"qty\", \"SUM\")",
         "error: groupby()'s aggregate function must be one of [\"sum\", \"avg\", \"min\", "
         "\"max\", \"count\"]. @0"},
        {"groupby(t, \"region\", \"weight\", \"sum\")",
         "error: groupby(): \"weight\" is not a column of this table. @0"},
        {"groupby(t, \"region\", \"sku\", \"avg\")",
         "error: avg() over a column requires a numeric, quantity, or complex column. @0"},
        {"groupby(t, \"region\", \"shipped\", \"sum\")",
         "error: sum() over a column requires a compatible type. @0"},
        {"lookup(t, \"sku\", 5, \"sku\", \"x\")",
         "error: lookup()'s first argument must be a table. @0"},
        {"lookup(t, \"sku\", managers, 4, \"x\")",
         "error: lookup()'s reference key column (fourth argument) must be literal text. @0"},
        {"lookup(t, \"code\", managers, \"region\", \"manager\")",
         "error: lookup(): \"code\" is not a column of the first table. @0"},
        {"lookup(t, \"region\", managers, \"region\", \"boss\")",
         "error: lookup(): \"boss\" is not a column of the reference table. @0"},
        {"lookup(t, \"units\", managers, \"Region\", \"manager\")",
         "error: lookup(): the key columns must be the same type (units is int, Region is "
         "text). @0"},
        {"lookup(managers, \"region\", t, \"region\", \"Region\")",
         "error: lookup(): the first table already has a column \"region\". @0"},
        {"let mode = DuplicateKeys::Collect; lookup(wanted, \"region\", bosses, \"r\", \"boss\", "
         "mode)",
         "error: lookup()'s sixth argument must be a literal 'DuplicateKeys::Error' or "
         "'DuplicateKeys::Collect'. @35"},
        {"append(managers, \"Mid\", 5)",
         "error: append() value for column \"manager\" must be text, got int. @0"},
        {"append(t, 1)", "error: append() expected 6 row values, got 1. @0"},
        // The same fields in another order are not a record for this table.
        {"struct M { manager: text, region: text }\n"
         "append(managers, M { region: \"Mid\", manager: \"Ed\" })",
         "error: append() expected 2 row values, got 1. @41"},
        // A column carries a name and a type, but it is not a record.
        {"append(wanted, column(\"region\", \"Mid\"))",
         "error: append() value for column \"region\" must be text, got column{region: text}. @0"},
        {"droprow(t, 1.0)", "error: droprow()'s second argument (a row index) must be an int. @0"},
        {"setcell(t, \"0\", \"qty\", 1.0)",
         "error: setcell()'s second argument (a row index) must be an int. @0"},
        {"setcell(t, 0, \"weight\", 1.0)",
         "error: setcell(): \"weight\" is not a column of this table. @0"},
        {"setcell(t, 0, \"qty\", 5)",
         "error: setcell(): the value for column \"qty\" must be decimal, got int. @0"},
    });
}

// call invokes a verb directly on values without the checker, so these are the verbs' own run-time
// tests. Rows count from 0, so with 4 rows both -1 and 4 are out of range.
TEST(TableVerbsTest, RunTimeMessages) {
    const Value t = variables().at("t");
    const Value managers = variables().at("managers");
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* expected;
    };
    const Case cases[] = {
        {"droprow", {managers, i(-1)}, "droprow(): row -1 is out of range (table has 4 row(s))."},
        {"droprow", {managers, i(4)}, "droprow(): row 4 is out of range (table has 4 row(s))."},
        {"droprow", {managers, num("1")}, "droprow()'s row index must be an int."},
        {"setcell",
         {managers, i(9), str("region"), str("x")},
         "setcell(): row 9 is out of range (table has 4 row(s))."},
        {"setcell", {i(1), i(0), str("region"), str("x")}, "setcell() requires a table."},
        {"select", {i(1), str("a")}, "select() requires a table."},
        {"select", {t, i(1)}, "select()'s column names must be text."},
        {"rename", {i(1), str("a"), str("b")}, "rename() requires a table."},
        {"append", {i(1)}, "append() requires a table."},
        {"groupby", {i(1), str("a"), str("b"), str("sum")}, "groupby() requires a table."},
        {"groupby", {t, i(1), str("b"), str("sum")}, "groupby()'s group column must be text."},
        {"groupby",
         {t, str("region"), str("qty"), i(1)},
         "groupby()'s aggregate function must be text."},
        {"groupby",
         {t, str("area"), str("qty"), str("sum")},
         "groupby(): \"area\" is not a column."},
        {"groupby",
         {t, str("region"), str("weight"), str("max")},
         "groupby(): \"weight\" is not a column."},
        {"lookup", {i(1), str("a"), t, str("b"), str("c")}, "lookup() requires a table."},
        {"lookup",
         {t, str("a"), i(1), str("b"), str("c")},
         "lookup()'s reference requires a table."},
        {"lookup",
         {t, str("region"), managers, str("region"), str("manager"), i(1)},
         "lookup()'s sixth argument must be 'DuplicateKeys::Error' or 'DuplicateKeys::Collect'."},
        // What the check guarantees but a direct call need not hold.
        {"select",
         {t, str("weight")},
         "Internal error in select(): the column \"weight\" passed the type check but is missing "
         "at run time."},
        {"setcell",
         {managers, i(0), str("boss"), str("x")},
         "Internal error in setcell(): the column \"boss\" passed the type check but is missing "
         "at run time."},
    };
    for (const Case& c : cases) {
        Result<Value> r = call(c.name, c.args);
        ASSERT_FALSE(r.ok()) << c.expected;
        EXPECT_EQ(r.error().message, c.expected);
        // A direct call has no source text, so none of these errors carries a position.
        EXPECT_FALSE(r.error().position) << c.expected;
    }
}

TEST(TableVerbsTest, OneRoutineRegistersAllEight) {
    const char* names[] = {"select", "append", "setcell", "droprow",
                           "rename", "sort",   "groupby", "lookup"};
    NameMap<SpecPtr> table;
    // Registering into an empty map must add exactly these eight names, as the size comparison
    // that follows requires.
    register_table_verbs(table);
    EXPECT_EQ(table.size(), std::size(names));
    for (const char* name : names) EXPECT_TRUE(table.count(name)) << name;
    // The ranges follow the cases above. lookup's optional sixth argument is the DuplicateKeys
    // mode. sort's optional arguments are a table's row expression and a direction.
    EXPECT_EQ(arity_text(test::builtin("select")), "at least 2 arguments");
    EXPECT_EQ(arity_text(test::builtin("sort")), "between 1 and 3 arguments");
    EXPECT_EQ(arity_text(test::builtin("lookup")), "between 5 and 6 arguments");
    EXPECT_EQ(arity_text(test::builtin("setcell")), "exactly 4 arguments");
}

}  // namespace
}  // namespace sumra
