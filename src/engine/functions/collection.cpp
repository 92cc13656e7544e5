// The collection constructors: array, column, matrix, table (from columns, from a schema text,
// from a schema text and an array of structs), the size queries rowcount and colcount, and the
// integer and character ranges behind range, `..` and `..=` (with an endless lazy form for `∞`).
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/functions/schema_spec.h"
#include "engine/limits.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"

namespace sumra {

namespace {

// The most elements an eager range may hold; larger ranges fail before anything is allocated.
constexpr std::int64_t RANGE_LIMIT = MAX_COLLECTION_ELEMENTS;

using i128 = __int128;

// ---- Reading the call node ----

// The stop of an endless range: a positive decimal of the infinity literal's magnitude.
bool is_endless_stop(const Value& v) {
    // A negative infinity or a finite decimal is not an endless stop, so range(5, -∞) skips the
    // lazy form and fails the int checks in range_bounds instead.
    return v.is(ValueKind::Decimal) && v.as_decimal().is_infinite() &&
           !v.as_decimal().is_negative();
}

bool is_infinity_literal(const Node* node) {
    // Type checking sees only syntax, so only an infinity literal written in the stop position
    // selects the lazy form; a missing node (null) gives false.
    return node && node->is<Literal>() && is_endless_stop(node->as<Literal>().value);
}

// ---- Types ----

bool has_element(const Type& t, std::string_view name) {
    // Callers dereference element() only after this returns true, so a bare "array" type without
    // an element never reaches that dereference.
    return t.name() == name && t.element() != nullptr;
}

// "column{name: T}": the one parameter carries the column's name.
const TypeParam* column_param(const Type& t) {
    const auto& params = t.params();
    // column_result builds a column type with exactly one labelled parameter; anything else (no
    // params, several, or an unlabelled one) is refused, so table_result can read the label as the
    // column's name.
    if (t.name() != "column" || !params || params->size() != 1 || !(*params)[0].label) {
        return nullptr;
    }
    return &(*params)[0];
}

// One labelled parameter per column, in column order, so the table type lists the columns as the
// value holds them.
Type table_type(const std::vector<TableColumn>& columns) {
    TypeParams params;
    params.reserve(columns.size());
    for (const TableColumn& c : columns) params.push_back(TypeParam{c.name, c.type});
    return Type::make("table", std::move(params));
}

// The name/type pairs fields_match compares a struct type against, in column order.
std::vector<std::pair<std::string, Type>> schema_pairs(const std::vector<TableColumn>& columns) {
    std::vector<std::pair<std::string, Type>> pairs;
    pairs.reserve(columns.size());
    for (const TableColumn& c : columns) pairs.emplace_back(c.name, c.type);
    return pairs;
}

// A struct type (struct names start with a capital letter; built-in names never do) whose fields
// are the table's columns in order.
bool is_row_type_for(const Type& t, const std::vector<TableColumn>& columns) {
    const std::string& name = t.name();
    // The first byte is compared as ASCII, so fields_match is only consulted for a name starting
    // with 'A' to 'Z'.
    return !name.empty() && name[0] >= 'A' && name[0] <= 'Z' &&
           fields_match(t, schema_pairs(columns));
}

// ---- array ----

Result<Type> array_result(std::span<const Type> args, const Node& call) {
    // The loop also compares args[0] with itself, which always matches; each later type must equal
    // the first exactly.
    for (const Type& t : args) {
        if (t != args[0]) return fail(call, "array()'s values must all be the same type.");
    }
    return Type::with_element("array", args[0]);
}

Result<Value> array_impl(std::span<const Value> args) {
    if (args.empty()) return ExpressionError("array() requires at least 1 argument.");
    // The element type comes from the first value; any failure from Array::make is returned
    // through TRY_ASSIGN rather than building the array.
    TRY_ASSIGN(Array a,
               Array::make(std::vector<Value>(args.begin(), args.end()), type_of(args[0])));
    return make_value(std::move(a));
}

// ---- column ----

Result<Type> column_result(std::span<const Type> args, const Node& call) {
    // The name must be a text literal so the column's name is fixed in its type at check time; a
    // computed text fails here even if it would be valid at run time.
    const std::optional<std::string_view> written = text_literal(arg_node(call, 0));
    if (!written) {
        return fail(call, "column()'s first argument must be a literal text column name.");
    }
    // The written name is normalised to snake case; when nothing survives that normalisation the
    // name is empty and rejected below.
    std::string name = to_snake_case(*written);
    if (name.empty()) {
        return fail(call, "column()'s name " + quote_text(*written) +
                              " has no letters or digits to build a column name from.");
    }
    // Index 0 is the name, so value types start at 1 and each one from index 2 on is compared with
    // args[1].
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] != args[1]) return fail(call, "column()'s values must all be the same type.");
    }
    // The type's single parameter is labelled with the normalised name and carries the first
    // value's type, which is the shape column_param later expects.
    return Type::make("column", TypeParams{TypeParam{std::move(name), args[1]}});
}

Result<Value> column_impl(std::span<const Value> args) {
    if (args.size() < 2) return ExpressionError("column() requires at least 2 arguments.");
    if (!args[0].is(ValueKind::Text)) {
        return ExpressionError("column()'s first argument must be a text column name.");
    }
    // The same to_snake_case as column_result, so the value's name matches the label in its type.
    TRY_ASSIGN(Column c,
               Column::make(to_snake_case(args[0].as_text()),
                            std::vector<Value>(args.begin() + 1, args.end()), type_of(args[1])));
    return make_value(std::move(c));
}

// ---- matrix ----

Result<Type> matrix_result(std::span<const Type> args, const Node& call) {
    for (const Type& t : args) {
        // Every argument is checked to be an array with an element before the next loop
        // dereferences element() on each one; swapping the loops would read a null element.
        if (!has_element(t, "array"))
            return fail(call, "matrix()'s arguments must all be array().");
    }
    for (const Type& t : args) {
        if (*t.element() != *args[0].element()) {
            return fail(call, "matrix()'s rows must all have the same element type.");
        }
    }
    return Type::with_element("matrix", *args[0].element());
}

Result<Value> matrix_impl(std::span<const Value> args) {
    if (args.empty()) return ExpressionError("matrix() requires at least 1 argument.");
    std::vector<std::vector<Value>> rows;
    rows.reserve(args.size());
    for (const Value& v : args) {
        if (!v.is(ValueKind::Array))
            return ExpressionError("matrix()'s arguments must all be array().");
        const Array& row = v.as_array();
        // On the first pass v is args[0] and has just been checked as an array, so reading
        // args[0].as_array() here is only done after that check.
        const std::size_t first = args[0].as_array().values.size();
        if (row.values.size() != first) {
            return ExpressionError("matrix()'s rows must all have the same number of elements (" +
                                   std::to_string(first) + " vs " +
                                   std::to_string(row.values.size()) + ").");
        }
        // Each row's values are copied out of the argument array.
        rows.push_back(row.values);
    }
    // The element type is the first row's; mismatched element types are left for Matrix::make to
    // report.
    TRY_ASSIGN(Matrix m, Matrix::make(args[0].as_array().element_type, std::move(rows)));
    return make_value(std::move(m));
}

// ---- table ----

constexpr const char* TABLE_ROWS_MESSAGE =
    "table()'s second argument must be an array of rows shaped like the first argument's fields; "
    "got ";

// The empty table a schema text describes, or the first problem with it.
Result<Table> table_from_schema_text(std::string_view schema) {
    // Two stages: the text is parsed into column specs, then empty_table validates them; only the
    // first problem found is reported.
    Result<std::vector<ColumnSpec>> columns = parse_schema_spec(schema);
    if (!columns) return ExpressionError("table(): " + std::move(columns).error().message);
    Validated<Table> table = empty_table(*columns);
    if (!table) return ExpressionError("table(): " + describe_problem(table.problems().front()));
    return std::move(table).value();
}

// The schema-text form is a string literal, alone or followed by the rows.
bool is_schema_text_form(std::size_t arg_count, const Node* first) {
    // With more than two arguments a text literal falls to the column form and fails there with
    // "must all be column()".
    return arg_count <= 2 && text_literal(first).has_value();
}

Result<Type> table_result(std::span<const Type> args, const Node& call) {
    if (is_schema_text_form(args.size(), arg_node(call, 0))) {
        // The schema is parsed at check time as well, so the result type holds the columns and a
        // bad schema is a type error rather than a run-time one.
        Result<Table> table = table_from_schema_text(*text_literal(arg_node(call, 0)));
        if (!table) return fail(call, std::move(table).error().message);
        if (args.size() == 2) {
            const Type& rows = args[1];
            // The optional rows argument must be an array whose element is a capitalised struct
            // type whose fields are exactly these columns in order.
            if (!has_element(rows, "array") || !is_row_type_for(*rows.element(), table->columns)) {
                return fail(call, TABLE_ROWS_MESSAGE + as_str(rows) + ".");
            }
        }
        return table_type(table->columns);
    }

    std::vector<TableColumn> columns;
    std::unordered_map<std::string, std::size_t> seen;
    for (const Type& t : args) {
        const TypeParam* param = column_param(t);
        if (!param) return fail(call, "table()'s arguments must all be column().");
        // Names are keyed in lower case, so "Qty" and "qty" count as duplicates, while the column
        // keeps the label as written.
        if (!seen.emplace(unicode::to_lower(*param->label), columns.size()).second) {
            return fail(call,
                        "table() has a duplicate column name: " + quote_text(*param->label) + ".");
        }
        columns.push_back(TableColumn{*param->label, param->type});
    }
    return table_type(columns);
}

Result<Value> table_from_rows(Table table, const Value& rows) {
    const auto fail_rows = [&rows] {
        return ExpressionError(TABLE_ROWS_MESSAGE + as_str(type_of(rows)) + ".");
    };
    if (!rows.is(ValueKind::Array)) return fail_rows();
    const std::vector<std::pair<std::string, Type>> schema = schema_pairs(table.columns);
    const std::vector<Value>& structs = rows.as_array().values;
    // One column vector per schema column; the empty table's data has one entry per column, and
    // rows are transposed into these.
    std::vector<std::vector<Value>> data(table.data.size());
    for (auto& column : data) column.reserve(structs.size());
    for (const Value& row : structs) {
        // Each row is rechecked against the schema at run time; the first struct that does not fit
        // fails the whole call with the array's type in the message.
        if (!row.is(ValueKind::Struct) || !fields_match(type_of(row), schema)) return fail_rows();
        const std::vector<Value>& fields = row.as_struct().values;
        // fields_match has checked the struct against the schema, so field c belongs to column c;
        // rows {item: "bolt", qty: 12} and {item: "nut", qty: 7} give data [["bolt", "nut"], [12,
        // 7]].
        for (std::size_t c = 0; c < fields.size(); ++c) data[c].push_back(fields[c]);
    }
    TRY_ASSIGN(Table t, Table::make(std::move(table.columns), std::move(data)));
    return make_value(std::move(t));
}

Result<Value> table_impl(std::span<const Value> args) {
    if (args.empty()) return ExpressionError("table() requires at least 1 argument.");
    // The run-time test is on the value's kind, matching is_schema_text_form's literal test at
    // check time for the one- and two-argument forms.
    if (args.size() <= 2 && args[0].is(ValueKind::Text)) {
        TRY_ASSIGN(Table table, table_from_schema_text(args[0].as_text()));
        if (args.size() == 1) return make_value(std::move(table));
        return table_from_rows(std::move(table), args[1]);
    }

    std::vector<TableColumn> schema;
    std::vector<std::vector<Value>> data;
    schema.reserve(args.size());
    data.reserve(args.size());
    for (const Value& v : args) {
        if (!v.is(ValueKind::Column)) {
            return ExpressionError("table()'s arguments must all be column().");
        }
        const Column& column = v.as_column();
        // Lengths are compared with the first column; on the first pass column is args[0] itself,
        // already checked to be a column.
        const Column& first = args[0].as_column();
        if (column.values.size() != first.values.size()) {
            return ExpressionError(
                "table()'s columns must all have the same number of rows (" +
                quote_text(first.name) + " has " + std::to_string(first.values.size()) + ", " +
                quote_text(column.name) + " has " + std::to_string(column.values.size()) + ").");
        }
        schema.push_back(TableColumn{column.name, column.element_type});
        // Column values are copied; the schema keeps each column's own name and element type.
        data.push_back(column.values);
    }
    TRY_ASSIGN(Table t, Table::make(std::move(schema), std::move(data)));
    return make_value(std::move(t));
}

// ---- rowcount, colcount ----

ResultTypeFn size_query_result(std::string message) {
    // The closure owns its message, so one factory serves both rowcount and colcount; each is
    // registered with exactly one argument.
    return [message = std::move(message)](std::span<const Type> args,
                                          const Node& call) -> Result<Type> {
        const std::string& name = args[0].name();
        if (name != "table" && name != "matrix") {
            return fail(call, message);
        }
        return types::int_();
    };
}

Result<Value> rowcount_impl(std::span<const Value> args) {
    if (args.size() == 1 && args[0].is(ValueKind::Table)) {
        // A table's row count comes from row_count(); a matrix's is its number of row vectors.
        // Both are widened to int64.
        return Value(static_cast<std::int64_t>(args[0].as_table().row_count()));
    }
    if (args.size() == 1 && args[0].is(ValueKind::Matrix)) {
        return Value(static_cast<std::int64_t>(args[0].as_matrix().rows.size()));
    }
    return ExpressionError("rowcount() requires a table or matrix.");
}

Result<Value> colcount_impl(std::span<const Value> args) {
    if (args.size() == 1 && args[0].is(ValueKind::Table)) {
        return Value(static_cast<std::int64_t>(args[0].as_table().columns.size()));
    }
    if (args.size() == 1 && args[0].is(ValueKind::Matrix)) {
        // A matrix's columns come from column_count(), while a table's are its schema entries.
        return Value(static_cast<std::int64_t>(args[0].as_matrix().column_count()));
    }
    return ExpressionError("colcount() requires a table or matrix.");
}

// ---- Ranges ----

std::string argument_must_be_int(std::size_t position, const Type& got) {
    // Positions are zero-based internally and shown one-based.
    return "range()'s argument " + std::to_string(position + 1) +
           " must be an int (or, for a two-argument char range like 'a'..'d', a char), got " +
           as_str(got) + ".";
}

// Plain decimal digits of a count that may exceed 64 bits (an inclusive range over every int
// holds 2^64 elements).
std::string digits(unsigned __int128 n) {
    std::string out;
    // A do-while so that zero still yields "0"; each digit goes in at the front, so 120 builds
    // "0", then "20", then "120".
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return out;
}

std::string too_many_elements(std::string_view what, i128 count) {
    // Counts reaching here exceed RANGE_LIMIT and are positive, so the unsigned cast keeps the
    // value.
    return std::string(what) + " would produce " + digits(static_cast<unsigned __int128>(count)) +
           " elements; the limit is " + std::to_string(RANGE_LIMIT) + ".";
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // int_array adds the step once more after the last element, and that extra add can overflow
    // (range_inclusive(max - 1, max) steps past max); saturating keeps the discarded value
    // defined.
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

Result<Value> int_array(std::int64_t start, std::int64_t step, std::size_t count) {
    // The element budget is checked before any allocation, so an oversized request fails without
    // reserving memory.
    TRY(reserve_values(count));
    std::vector<Value> values;
    values.reserve(count);
    std::int64_t v = start;
    for (std::size_t i = 0; i < count; ++i) {
        // Work is charged in blocks: min(POLL_INTERVAL, remaining) at i = 0, POLL_INTERVAL,
        // 2·POLL_INTERVAL and so on, so the charges sum to count.
        if (i % POLL_INTERVAL == 0) TRY(work_step(std::min<std::size_t>(POLL_INTERVAL, count - i)));
        values.emplace_back(v);
        v = saturating_add(v, step);
    }
    // Every element is an int by construction.
    return make_value(Array{std::move(values), types::int_()});
}

// Code points from `first` up to `last` (excluded, or included), refusing the surrogate block.
Result<Value> char_range(char32_t first, char32_t last, bool inclusive) {
    const std::uint64_t lo = first;
    // 64-bit arithmetic so last + 1 cannot wrap; hi is exclusive: 'a'..'d' gives lo 0x61 and hi
    // 0x64 (a, b, c), while the inclusive form makes hi 0x65 and adds d.
    const std::uint64_t hi = std::uint64_t{last} + (inclusive ? 1 : 0);  // excluded bound
    std::vector<Value> values;
    // A reversed or empty span (lo >= hi) gives an empty char array, not an error.
    if (lo < hi) {
        // The first surrogate the walk would reach, found before anything is allocated.
        if (lo <= 0xDFFF && hi > 0xD800) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "U+%04llX",
                          static_cast<unsigned long long>(lo > 0xD800 ? lo : 0xD800));
            return ExpressionError(std::string(buf) +
                                   " isn't a valid character; range() can't include it.");
        }
        // The whole count is checked and charged at once, since the span is known before the loop.
        TRY(reserve_values(hi - lo));
        TRY(work_step(hi - lo));
        values.reserve(hi - lo);
        for (std::uint64_t c = lo; c < hi; ++c) values.emplace_back(Char{static_cast<char32_t>(c)});
    }
    return make_value(Array{std::move(values), types::char_()});
}

Result<Type> range_result(std::span<const Type> args, const Node& call) {
    bool all_chars = true;
    // Every argument must be a char for the char form; a mix of char and int falls to the int
    // checks below.
    for (const Type& t : args) all_chars = all_chars && t == types::char_();
    if (all_chars) {
        if (args.size() != 2) {
            return fail(call,
                        "range() with char arguments takes exactly a start and a stop (e.g. "
                        "'a'..'d'), not a step.");
        }
        return Type::with_element("array", types::char_());
    }
    // With one argument that argument is the stop; with two or three the stop is second.
    const std::size_t stop = args.size() == 1 ? 0 : 1;
    if (is_infinity_literal(arg_node(call, stop))) {
        // For the endless form every argument but the stop must be an int, and the result is a
        // lazy sequence of ints instead of an array.
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i != stop && args[i] != types::int_()) {
                return fail(call,
                            "range()'s argument " + std::to_string(i + 1) + " must be an int.");
            }
        }
        return Type::with_element("lazy", types::int_());
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != types::int_()) return fail(call, argument_must_be_int(i, args[i]));
    }
    return Type::with_element("array", types::int_());
}

Result<std::optional<IntRange>> range_bounds(std::span<const Value> args) {
    // Arity is rechecked at run time because this function also serves as the spec's int_range
    // hook.
    if (args.empty() || args.size() > 3) {
        return ExpressionError("range() requires between 1 and 3 arguments.");
    }
    // An empty optional means "not an int range"; range_impl tells the char pair apart from the
    // endless form by testing the arguments again.
    if (args.size() == 2 && args[0].is(ValueKind::Char) && args[1].is(ValueKind::Char)) {
        return std::optional<IntRange>();
    }
    const std::size_t stop_at = args.size() == 1 ? 0 : 1;
    const bool endless = is_endless_stop(args[stop_at]);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (endless && i == stop_at) continue;
        if (!args[i].is(ValueKind::Int)) {
            // The endless form gets the short message, since the char alternative in
            // argument_must_be_int cannot apply with an ∞ stop.
            if (endless) {
                return ExpressionError("range()'s argument " + std::to_string(i + 1) +
                                       " must be an int.");
            }
            return ExpressionError(argument_must_be_int(i, type_of(args[i])));
        }
    }
    const std::int64_t start = args.size() == 1 ? 0 : args[0].as_int();
    const std::int64_t step = args.size() == 3 ? args[2].as_int() : 1;
    // The zero step is refused before the endless exit, so range(0, ∞, 0) fails rather than
    // producing a sequence that never moves.
    if (step == 0) return ExpressionError("range()'s step cannot be 0.");
    if (endless) return std::optional<IntRange>();

    const std::int64_t stop = args[stop_at].as_int();
    // Count is ceil((hi - lo) / |step|) in 128 bits, since hi - lo can exceed 64 bits: range(1,
    // 10, 3) gives (9 + 2) / 3 = 3 (1, 4, 7), and range(10, 1, -3) gives the same 3 (10, 7, 4).
    const i128 lo = step > 0 ? start : stop;
    const i128 hi = step > 0 ? stop : start;
    const i128 magnitude = step > 0 ? i128{step} : -i128{step};
    const i128 count = hi <= lo ? 0 : (hi - lo + magnitude - 1) / magnitude;
    // The limit is applied to the exact count before int_array allocates anything.
    if (count > RANGE_LIMIT) {
        return ExpressionError(too_many_elements("range()", count));
    }
    return std::optional<IntRange>(IntRange{start, step, static_cast<std::size_t>(count)});
}

Result<Value> range_impl(std::span<const Value> args) {
    TRY_ASSIGN(const std::optional<IntRange> range, range_bounds(args));
    // A present bound means an eager int array; otherwise the arguments are a char pair or an
    // endless range.
    if (range) return int_array(range->start, range->step, range->count);
    if (args.size() == 2 && args[0].is(ValueKind::Char) && args[1].is(ValueKind::Char)) {
        return char_range(args[0].as_char(), args[1].as_char(), false);
    }
    // Endless: nothing is generated here; consumers pull elements on demand.
    const std::int64_t start = args.size() == 1 ? 0 : args[0].as_int();
    const std::int64_t step = args.size() == 3 ? args[2].as_int() : 1;
    return make_value(LazySequence{start, step, std::nullopt, types::int_(), {}});
}

Result<Type> range_inclusive_result(std::span<const Type> args, const Node& call) {
    // Both chars gives an inclusive char array; every other mix must be two ints.
    if (args[0] == types::char_() && args[1] == types::char_()) {
        return Type::with_element("array", types::char_());
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != types::int_()) {
            return fail(call, "'..='s argument " + std::to_string(i + 1) +
                                  " must be an int or a char, got " + as_str(args[i]) + ".");
        }
    }
    return Type::with_element("array", types::int_());
}

Result<std::optional<IntRange>> range_inclusive_bounds(std::span<const Value> args) {
    // Only two arguments: an inclusive range has no step.
    if (args.size() != 2) return ExpressionError("range_inclusive() requires exactly 2 arguments.");
    if (args[0].is(ValueKind::Char) && args[1].is(ValueKind::Char)) {
        return std::optional<IntRange>();
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].is(ValueKind::Int)) {
            return ExpressionError("'..='s argument " + std::to_string(i + 1) +
                                   " must be an int or a char, got " + as_str(type_of(args[i])) +
                                   ".");
        }
    }
    const std::int64_t start = args[0].as_int();
    const std::int64_t stop = args[1].as_int();
    // Widened to 128 bits so stop - start + 1 over every int (2^64) is representable and reaches
    // the limit message; a stop below start gives 0, and 1..=4 gives 4.
    const i128 count = stop >= start ? i128{stop} - i128{start} + 1 : 0;
    if (count > RANGE_LIMIT) {
        return ExpressionError(too_many_elements("'..='", count));
    }
    return std::optional<IntRange>(IntRange{start, 1, static_cast<std::size_t>(count)});
}

Result<Value> range_inclusive_impl(std::span<const Value> args) {
    TRY_ASSIGN(const std::optional<IntRange> range, range_inclusive_bounds(args));
    if (range) return int_array(range->start, range->step, range->count);
    // No int range here means both arguments are chars, so the inclusive char range runs.
    return char_range(args[0].as_char(), args[1].as_char(), true);
}

}  // namespace

// Each function is added with its check, its implementation and its help entry (signature,
// description, examples).
void register_collection(NameMap<SpecPtr>& table) {
    add_spec(
        table, new_eager("column", 2, std::nullopt, column_result, column_impl),
        {"column(name: text, values: any...)",
         "A named column of values of one type.",
         {{"column(\"price\", $1.50, $4)", "price: [$1.50, $4.00]  (column{price: currency})"}}});
    add_spec(table,
             with_schema_argument(new_eager("table", 1, std::nullopt, table_result, table_impl), 0),
             {"table(columns: column...)",
              "A table from columns of equal length.",
              {{"table(column(\"item\", \"bolt\", \"nut\"), column(\"qty\", 12, 7))",
                "╭──────┬─────╮\n│ item │ qty │\n├──────┼─────┤\n│ bolt │  12 │\n│ nut  │   7 "
                "│\n╰──────┴─────╯"}}});
    add_spec(table,
             new_eager("colcount", 1, 1,
                       size_query_result("colcount() requires a table or matrix."), colcount_impl),
             {"colcount(value: table | matrix)",
              "The number of columns.",
              {{"colcount(table(column(\"item\", \"bolt\", \"nut\"), column(\"qty\", 12, 7)))",
                "2  (int)"}}});
    add_spec(table,
             new_eager("rowcount", 1, 1,
                       size_query_result("rowcount() requires a table or matrix."), rowcount_impl),
             {"rowcount(value: table | matrix)",
              "The number of rows.",
              {{"rowcount(table(column(\"item\", \"bolt\", \"nut\"), column(\"qty\", 12, 7)))",
                "2  (int)"}}});
    add_spec(table, new_eager("array", 1, std::nullopt, array_result, array_impl),
             {"array(values: any...)",
              "An array of values of one type.",
              {{"array(1, 2, 3)", "[1, 2, 3]  (array{int})"}}});
    add_spec(table, new_eager("matrix", 1, std::nullopt, matrix_result, matrix_impl),
             {"matrix(rows: array...)",
              "A matrix from rows of equal length.",
              {{"matrix(array(1, 2), array(3, 4))", "[1  2\n3  4]\nint  (matrix{int})"}}});
    FunctionSpec range = new_eager("range", 1, 3, range_result, range_impl);
    // The spec's int_range is the same bounds function range_impl uses, which yields an empty
    // optional for chars and for the endless form.
    range.int_range = range_bounds;
    add_spec(table, std::move(range),
             {"range(start: int = 0, stop: int, step: int = 1)",
              "The integers from start up to but not including stop (characters too; ∞ as stop "
              "gives an endless sequence).",
              {{"range(5)", "[0, 1, 2, 3, 4]  (array{int})"},
               {"range(1, 10, 3)", "[1, 4, 7]  (array{int})"}}});
    FunctionSpec inclusive =
        new_eager("range_inclusive", 2, 2, range_inclusive_result, range_inclusive_impl);
    // The inclusive form reuses the same hook shape, with a fixed step of 1.
    inclusive.int_range = range_inclusive_bounds;
    add_spec(table, std::move(inclusive),
             {"range_inclusive(start: int, stop: int)",
              "The integers from start up to and including stop; what a ..= b means.",
              {{"range_inclusive(1, 4)", "[1, 2, 3, 4]  (array{int})"}}});
}

}  // namespace sumra
