// The table verbs: select, append, setcell, droprow, rename, sort, groupby and lookup. Each
// builds a new table (sort of an array or column: a new array) and leaves its arguments alone.
//
// The column names and aggregate names a verb takes are string literals, so the result-type
// rules compute the result schema before anything runs; the implementations repeat only the
// checks that depend on values (row indices, key matches, duplicate keys).
#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/functions/row_formula.h"
#include "engine/limits.h"
#include "engine/operators/formatting.h"
#include "engine/text/ascii.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"

namespace sumra {

namespace {

// ---- Schemas and column matching ----

bool is_table_type(const Type& type) { return type.name() == "table" && type.params(); }

std::string_view param_name(const TypeParam& p) {
    return p.label ? std::string_view(*p.label) : std::string_view();
}

// How a verb matches a column name it was given against a table's names. Both take the first
// matching column, so of two columns whose names differ only in letter case the first wins.
enum class Match : std::uint8_t { Ascii, Unicode };

struct NameMatcher {
    Match how;
    std::string key;  // the name folded once

    NameMatcher(Match m, std::string_view name)
        : how(m), key(m == Match::Unicode ? unicode::to_lower(name) : std::string(name)) {}

    bool matches(std::string_view column) const {
        if (how == Match::Ascii) return ascii_equal_ignoring_case(column, key);
        return unicode::to_lower(column) == key;
    }
};

std::optional<std::size_t> find_param(const Type& table, Match how, std::string_view name) {
    const NameMatcher m(how, name);
    const TypeParams& params = *table.params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (m.matches(param_name(params[i]))) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_column(const Table& table, Match how, std::string_view name) {
    const NameMatcher m(how, name);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (m.matches(table.columns[i].name)) return i;
    }
    return std::nullopt;
}

std::string not_a_column(std::string_view verb, std::string_view name, std::string_view where) {
    return std::string(verb) + ": " + quote_text(name) + " is not a column of " +
           std::string(where) + ".";
}

// What a run-time step says when it does not find what the type check guaranteed.
ExpressionError internal_missing(std::string_view verb, std::string_view what) {
    return ExpressionError("Internal error in " + std::string(verb) + ": " + std::string(what) +
                           " passed the type check but is missing at run time.");
}

ExpressionError requires_table(std::string_view verb) {
    return ExpressionError(std::string(verb) + " requires a table.");
}

// The column a run-time step looks for, or the internal error when it is not there.
Result<std::size_t> column_at_run_time(const Table& table, Match how, std::string_view verb,
                                       std::string_view name) {
    if (std::optional<std::size_t> c = find_column(table, how, name)) return *c;
    return internal_missing(verb, "the column " + quote_text(name));
}

// The text of a column-name argument at run time; the check made it a literal, so anything
// else is an internal error.
Result<std::string_view> name_value(const Value& v, std::string_view verb) {
    if (!v.is(ValueKind::Text)) return internal_missing(verb, "a column name");
    return v.as_text();
}

// The literal text of argument `index`, or the check-time error naming its role.
Result<std::string_view> literal_arg(const Node& call, std::size_t index, std::string_view verb,
                                     std::string_view role) {
    if (std::optional<std::string_view> t = text_literal(arg_node(call, index))) return *t;
    return fail(call, std::string(verb) + "'s " + std::string(role) + " must be literal text.");
}

ExpressionError first_not_table(const Node& call, std::string_view verb) {
    return fail(call, std::string(verb) + "'s first argument must be a table.");
}

Value table_value(std::vector<TableColumn> columns, std::vector<ColumnCells> data) {
    return make_value(Table{std::move(columns), std::move(data)});
}

// ---- Rows ----

// Checks a row index at run time: an int within [0, row count).
Result<std::size_t> row_index(const Value& index, const Table& table, std::string_view verb) {
    if (!index.is(ValueKind::Int)) {
        return ExpressionError(std::string(verb) + "'s row index must be an int.");
    }
    const std::int64_t i = index.as_int();
    const std::size_t rows = row_count(table);
    if (i < 0 || static_cast<std::uint64_t>(i) >= rows) {
        return ExpressionError(std::string(verb) + ": row " + std::to_string(i) +
                               " is out of range (table has " + std::to_string(rows) + " row(s)).");
    }
    return static_cast<std::size_t>(i);
}

Result<Type> index_arg_check(std::span<const Type> args, const Node& call, std::string_view verb) {
    if (!is_table_type(args[0])) return first_not_table(call, verb);
    if (args[1] != types::int_()) {
        return fail(call, std::string(verb) + "'s second argument (a row index) must be an int.");
    }
    return args[0];
}

// ---- select ----

Result<Type> select_result(std::span<const Type> args, const Node& call) {
    if (!is_table_type(args[0])) return first_not_table(call, "select()");
    const TypeParams& params = *args[0].params();
    TypeParams out;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::optional<std::string_view> name = text_literal(arg_node(call, i));
        if (!name) return fail(call, "select()'s column names must be literal text.");
        const std::optional<std::size_t> c = find_param(args[0], Match::Unicode, *name);
        if (!c) return fail(call, not_a_column("select()", *name, "this table"));
        if (!seen.insert(unicode::to_lower(*name)).second) {
            return fail(call, "select() has a duplicate column name: " + quote_text(*name) + ".");
        }
        out.push_back(params[*c]);
    }
    return Type::make("table", std::move(out));
}

Result<Value> select_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Table)) return requires_table("select()");
    const Table& table = args[0].as_table();
    std::vector<TableColumn> columns;
    std::vector<ColumnCells> data;  // shared with the source table
    for (const Value& name : args.subspan(1)) {
        if (!name.is(ValueKind::Text)) {
            return ExpressionError("select()'s column names must be text.");
        }
        TRY_ASSIGN(const std::size_t c,
                   column_at_run_time(table, Match::Unicode, "select()", name.as_text()));
        columns.push_back(table.columns[c]);
        data.push_back(table.data[c]);
    }
    TRY_ASSIGN(Table out, Table::make_from(std::move(columns), std::move(data)));
    return make_value(std::move(out));
}

// ---- append ----

// A record append: one struct value whose fields match the columns in order. Struct names start
// with a capital letter, which keeps out the labelled built-in types (a column{name: T} is not
// a record).
bool is_record_append(std::span<const Type> args) {
    if (args.size() != 2) return false;
    const std::string& name = args[1].name();
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    const std::optional<TypeParams>& fields = args[1].params();
    const TypeParams& columns = *args[0].params();
    if (!fields || fields->empty() || fields->size() != columns.size()) return false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const TypeParam& f = (*fields)[i];
        if (!f.label || !ascii_equal_ignoring_case(*f.label, param_name(columns[i])) ||
            f.type != columns[i].type) {
            return false;
        }
    }
    return true;
}

Result<Type> append_result(std::span<const Type> args, const Node& call) {
    if (!is_table_type(args[0])) return first_not_table(call, "append()");
    if (is_record_append(args)) return args[0];
    const TypeParams& columns = *args[0].params();
    const std::size_t given = args.size() - 1;
    if (given != columns.size()) {
        return fail(call, "append() expected " + std::to_string(columns.size()) +
                              " row values, got " + std::to_string(given) + ".");
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (args[i + 1] != columns[i].type) {
            return fail(call, "append() value for column " + quote_text(param_name(columns[i])) +
                                  " must be " + columns[i].type.display() + ", got " +
                                  args[i + 1].display() + ".");
        }
    }
    return args[0];
}

Result<Value> append_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Table)) return requires_table("append()");
    const Table& table = args[0].as_table();
    std::vector<Value> row;
    // A record append exactly when the check took the call for one: a struct whose fields match
    // the columns. Any other struct is a value for a column that holds structs.
    if (args.size() == 2 && args[1].is(ValueKind::Struct) &&
        is_record_append(std::array{type_of(args[0]), type_of(args[1])})) {
        row = args[1].as_struct().values;
    } else {
        row.assign(args.begin() + 1, args.end());
    }
    if (row.size() != table.columns.size()) {
        return ExpressionError("append() expected " + std::to_string(table.columns.size()) +
                               " row values, got " + std::to_string(row.size()) + ".");
    }
    std::vector<std::vector<Value>> data;
    data.reserve(table.data.size());
    for (std::size_t c = 0; c < table.data.size(); ++c) {
        data.push_back(copy_values(table.data[c], 1));
        data.back().push_back(std::move(row[c]));
    }
    TRY_ASSIGN(Table out, Table::make(table.columns, std::move(data)));
    return make_value(std::move(out));
}

// ---- setcell, droprow ----

Result<Type> setcell_result(std::span<const Type> args, const Node& call) {
    TRY(index_arg_check(args, call, "setcell()"));
    TRY_ASSIGN(const std::string_view name,
               literal_arg(call, 2, "setcell()", "third argument (a column name)"));
    const std::optional<std::size_t> c = find_param(args[0], Match::Ascii, name);
    if (!c) return fail(call, not_a_column("setcell()", name, "this table"));
    const Type& column = (*args[0].params())[*c].type;
    if (args[3] != column) {
        return fail(call, "setcell(): the value for column " + quote_text(name) + " must be " +
                              column.display() + ", got " + args[3].display() + ".");
    }
    return args[0];
}

Result<Value> setcell_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Table)) return requires_table("setcell()");
    const Table& table = args[0].as_table();
    TRY_ASSIGN(const std::size_t row, row_index(args[1], table, "setcell()"));
    TRY_ASSIGN(const std::string_view name, name_value(args[2], "setcell()"));
    TRY_ASSIGN(const std::size_t c, column_at_run_time(table, Match::Ascii, "setcell()", name));
    // Only the changed column is copied; the others are shared.
    std::vector<ColumnCells> data = table.data;
    std::vector<Value> cells = copy_values(table.data[c]);
    cells[row] = args[3];
    data[c] = ColumnCells(std::move(cells));
    return table_value(table.columns, std::move(data));
}

Result<Type> droprow_result(std::span<const Type> args, const Node& call) {
    return index_arg_check(args, call, "droprow()");
}

Result<Value> droprow_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Table)) return requires_table("droprow()");
    const Table& table = args[0].as_table();
    TRY_ASSIGN(const std::size_t row, row_index(args[1], table, "droprow()"));
    std::vector<ColumnCells> data;
    data.reserve(table.data.size());
    for (const std::vector<Value>& cells : table.data) {
        std::vector<Value> kept;
        kept.reserve(cells.size() - 1);
        kept.insert(kept.end(), cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(row));
        kept.insert(kept.end(), cells.begin() + static_cast<std::ptrdiff_t>(row) + 1, cells.end());
        data.push_back(std::move(kept));
    }
    return table_value(table.columns, std::move(data));
}

// ---- rename ----

Result<Type> rename_result(std::span<const Type> args, const Node& call) {
    if (!is_table_type(args[0])) return first_not_table(call, "rename()");
    TRY_ASSIGN(const std::string_view old_name,
               literal_arg(call, 1, "rename()", "second argument (the old column name)"));
    TRY_ASSIGN(const std::string_view new_name,
               literal_arg(call, 2, "rename()", "third argument (the new column name)"));
    const std::string converted = to_snake_case(new_name);
    if (converted.empty()) {
        return fail(call,
                    "rename()'s new name has no letters or digits to build a column name from.");
    }
    if (!find_param(args[0], Match::Ascii, old_name)) {
        return fail(call, not_a_column("rename()", old_name, "this table"));
    }
    if (!ascii_equal_ignoring_case(old_name, converted) &&
        find_param(args[0], Match::Ascii, converted)) {
        return fail(call,
                    "rename(): this table already has a column " + quote_text(converted) + ".");
    }
    TypeParams params = *args[0].params();
    for (TypeParam& p : params) {
        if (ascii_equal_ignoring_case(param_name(p), old_name)) p.label = converted;
    }
    return Type::make("table", std::move(params));
}

Result<Value> rename_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Table)) return requires_table("rename()");
    const Table& table = args[0].as_table();
    TRY_ASSIGN(const std::string_view old_name, name_value(args[1], "rename()"));
    TRY_ASSIGN(const std::string_view new_name, name_value(args[2], "rename()"));
    TRY(column_at_run_time(table, Match::Ascii, "rename()", old_name));
    const std::string converted = to_snake_case(new_name);
    std::vector<TableColumn> columns = table.columns;
    for (TableColumn& c : columns) {
        if (ascii_equal_ignoring_case(c.name, old_name)) c.name = converted;
    }
    return table_value(std::move(columns), table.data);
}

// ---- sort ----

constexpr std::string_view SORTABLE_LIST =
    "(a number, date, datetime, time, currency, tonnage, percent, or text)";

bool is_sortable(const Type& type) {
    static constexpr std::string_view NAMES[] = {
        "int", "decimal", "date", "datetime", "time", "currency", "tonnage", "percent", "text"};
    return std::find(std::begin(NAMES), std::end(NAMES), type.display()) != std::end(NAMES);
}

bool is_direction_literal(const Node* node) {
    const std::optional<std::string_view> t = text_literal(node);
    return t && (ascii_equal_ignoring_case(*t, "asc") || ascii_equal_ignoring_case(*t, "desc"));
}

Result<Type> sort_result(std::span<const Type> args, const Node& call) {
    if (is_table_type(args[0])) {
        if (args.size() == 1)
            return fail(call, "sort() on a table needs a row expression to sort by.");
        if (!is_sortable(args[1])) {
            return fail(call, "sort()'s row expression must produce a sortable value " +
                                  std::string(SORTABLE_LIST) + ".");
        }
        if (args.size() == 3 && !is_direction_literal(arg_node(call, 2))) {
            return fail(call, "sort()'s third argument must be \"asc\" or \"desc\".");
        }
        return args[0];
    }
    if (is_sequence_type(args[0])) {
        if (args.size() == 3 || (args.size() == 2 && !is_direction_literal(arg_node(call, 1)))) {
            return fail(call,
                        "sort() on an array or column takes an optional \"asc\"/\"desc\" "
                        "direction, not a row expression — sort a table's row expression with "
                        "sort(t, [col], ...).");
        }
        if (!is_sortable(*args[0].element())) {
            return fail(call, "sort() requires an array/column of a sortable type " +
                                  std::string(SORTABLE_LIST) + ".");
        }
        return Type::with_element("array", *args[0].element());
    }
    return first_not_table(call, "sort()");
}

bool is_descending(const Value& direction) {
    return direction.is(ValueKind::Text) && ascii_equal_ignoring_case(direction.as_text(), "desc");
}

// ---- Keys with a total order ----
//
// Keys that are all numbers (ints, decimals, the amounts of quantities), all dates, datetimes or
// times become 128-bit integers that order exactly as the keys compare; texts order by their
// bytes. Such keys sort as (key, position) pairs, which is stable, contiguous in memory and
// needs no comparison of values. Any other mix goes through the general merge sort.

using i128 = __int128;
using u128 = unsigned __int128;

// The amount a number or quantity is ordered by, or null for other values.
const Decimal* amount_of(const Value& v) {
    if (v.is(ValueKind::Decimal)) return &v.as_decimal();
    if (v.is(ValueKind::Quantity)) return &v.as_quantity().amount;
    return nullptr;
}

// The amounts scaled to one scale, when the keys are all numbers or all quantities (a number
// and a quantity do not compare) and every scaled coefficient fits.
std::optional<std::vector<i128>> amount_keys(const std::vector<Value>& keys) {
    const bool quantities = keys[0].is(ValueKind::Quantity);
    std::uint32_t scale = 0;
    for (const Value& k : keys) {
        if (k.is(ValueKind::Quantity) != quantities) return std::nullopt;
        if (k.is(ValueKind::Int)) continue;
        const Decimal* d = amount_of(k);
        if (d == nullptr) return std::nullopt;
        scale = std::max(scale, d->scale());
    }
    // Below 2^126 a key and its negation fit with room to spare.
    const u128 limit = u128(1) << 126;
    std::vector<i128> out;
    out.reserve(keys.size());
    for (const Value& k : keys) {
        u128 magnitude;
        std::uint32_t s = 0;
        bool negative;
        if (k.is(ValueKind::Int)) {
            const std::int64_t x = k.as_int();
            negative = x < 0;
            magnitude = negative ? u128(-(x + 1)) + 1 : u128(x);
        } else {
            const Decimal& d = *amount_of(k);
            magnitude = d.coefficient();
            s = d.scale();
            negative = d.is_negative() && magnitude != 0;
        }
        for (; s < scale; ++s) {
            if (magnitude >= limit / 10) return std::nullopt;
            magnitude *= 10;
        }
        out.push_back(negative ? -static_cast<i128>(magnitude) : static_cast<i128>(magnitude));
    }
    return out;
}

std::optional<std::vector<i128>> moment_keys(const std::vector<Value>& keys) {
    constexpr i128 NANOS = 1'000'000'000;
    const ValueKind kind = keys[0].kind();
    if (kind != ValueKind::Date && kind != ValueKind::DateTime && kind != ValueKind::Time) {
        return std::nullopt;
    }
    std::vector<i128> out;
    out.reserve(keys.size());
    for (const Value& k : keys) {
        if (k.kind() != kind) return std::nullopt;
        switch (kind) {
            case ValueKind::Date: out.push_back(k.as_date().days); break;
            case ValueKind::Time:
                out.push_back(k.as_time().seconds * NANOS + k.as_time().nanos);
                break;
            default: {
                const DateTime dt = k.as_datetime();
                out.push_back((i128(dt.date.days) * 86'400 + dt.time.seconds) * NANOS +
                              dt.time.nanos);
            }
        }
    }
    return out;
}

// Sorting in passes that count as work, so that a budget or an interrupt stops a long sort
// soon: runs sorted first, then merges of doubling width, each merge polled every SORT_RUN items
// it writes.
constexpr std::size_t SORT_RUN = std::size_t{1} << 15;

// Merges the sorted runs of `width` items of `items` into runs twice as long, over and over
// until one run is left. An item of a right run goes before one of the left run only when it is
// strictly `less`, so equal and unordered items keep their order.
template <class T, class Less>
Status merge_runs(std::vector<T>& items, std::size_t width, Less less) {
    const std::size_t n = items.size();
    if (width >= n) return {};
    std::vector<T> buffer(n);
    for (; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(n, lo + width);
            const std::size_t hi = std::min(n, lo + 2 * width);
            std::size_t a = lo;
            std::size_t b = mid;
            std::size_t out = lo;
            // Already in order across the seam: copied as they are.
            const bool in_order = mid == hi || !less(items[mid], items[mid - 1]);
            while (out < hi) {
                TRY(work_step(std::min(SORT_RUN, hi - out)));
                const std::size_t stop = std::min(hi, out + SORT_RUN);
                while (!in_order && out < stop && a < mid && b < hi) {
                    buffer[out++] = less(items[b], items[a]) ? items[b++] : items[a++];
                }
                while (out < stop && a < mid) buffer[out++] = items[a++];
                while (out < stop && b < hi) buffer[out++] = items[b++];
            }
        }
        items.swap(buffer);
    }
    return {};
}

// Sorts `items` by `less`, a strict total order: runs of SORT_RUN items by std::sort, then
// merged.
template <class T, class Less>
Status sort_in_passes(std::vector<T>& items, Less less) {
    const std::size_t n = items.size();
    for (std::size_t lo = 0; lo < n; lo += SORT_RUN) {
        const std::size_t hi = std::min(n, lo + SORT_RUN);
        TRY(work_step(hi - lo));
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(lo),
                  items.begin() + static_cast<std::ptrdiff_t>(hi), less);
    }
    return merge_runs(items, SORT_RUN, less);
}

// Sorts (key, position) pairs: by key, ascending or descending, equal keys by position.
template <class Key>
Result<std::vector<std::size_t>> sort_pairs(std::vector<std::pair<Key, std::size_t>> pairs,
                                            bool descending) {
    if (descending) {
        TRY(sort_in_passes(pairs, [](const auto& a, const auto& b) {
            return b.first < a.first || (!(a.first < b.first) && a.second < b.second);
        }));
    } else {
        TRY(sort_in_passes(pairs, std::less<>()));
    }
    std::vector<std::size_t> order;
    order.reserve(pairs.size());
    for (const auto& p : pairs) order.push_back(p.second);
    return order;
}

// Positions ordered by keys that span less than 2^64, ascending or descending, equal keys by
// position: a least-significant-digit radix sort, stable by construction, which skips the
// digits that are the same in every key.
Result<std::vector<std::size_t>> radix_order(const std::vector<i128>& keys, i128 low, i128 high,
                                             bool descending) {
    struct Item {
        std::uint64_t key;
        std::size_t position;
    };
    const std::size_t n = keys.size();
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        const i128 k = keys[i];
        items[i] = Item{static_cast<std::uint64_t>(descending ? high - k : k - low), i};
    }
    std::vector<Item> buffer(n);
    for (unsigned shift = 0; shift < 64; shift += 8) {
        TRY(work_step(n));  // each digit is a pass over every key
        std::size_t counts[256] = {};
        for (const Item& item : items) ++counts[(item.key >> shift) & 0xFF];
        if (counts[(items[0].key >> shift) & 0xFF] == n) continue;
        std::size_t start = 0;
        for (std::size_t& c : counts) {
            const std::size_t here = c;
            c = start;
            start += here;
        }
        for (const Item& item : items) buffer[counts[(item.key >> shift) & 0xFF]++] = item;
        items.swap(buffer);
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = items[i].position;
    return order;
}

std::optional<Result<std::vector<std::size_t>>> sorted_by_ordered_keys(
    const std::vector<Value>& keys, bool descending) {
    if (keys.empty()) return Result<std::vector<std::size_t>>(std::vector<std::size_t>());
    std::optional<std::vector<i128>> integers = amount_keys(keys);
    if (!integers) integers = moment_keys(keys);
    if (integers) {
        const auto [low, high] = std::minmax_element(integers->begin(), integers->end());
        if (static_cast<u128>(*high - *low) <= ~std::uint64_t{0}) {
            return radix_order(*integers, *low, *high, descending);
        }
        std::vector<std::pair<i128, std::size_t>> pairs;
        pairs.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) pairs.emplace_back((*integers)[i], i);
        return sort_pairs(std::move(pairs), descending);
    }
    std::vector<std::pair<std::string_view, std::size_t>> texts;
    texts.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i].is(ValueKind::Text)) return std::nullopt;
        texts.emplace_back(keys[i].as_text(), i);
    }
    return sort_pairs(std::move(texts), descending);
}

// Positions 0 … n-1 ordered stably by `keys`: one position goes before another only when its
// key compares less (greater when descending); equal and not comparable keys keep their order.
// Keys without a total order go through a bottom-up merge sort, which stays well defined when
// some pairs do not compare.
Result<std::vector<std::size_t>> sorted_positions(const std::vector<Value>& keys, bool descending) {
    if (std::optional<Result<std::vector<std::size_t>>> fast =
            sorted_by_ordered_keys(keys, descending)) {
        return std::move(*fast);
    }
    const std::size_t n = keys.size();
    TRY(work_step(n));  // the runs sorted by insertion
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    auto before = [&](std::size_t a, std::size_t b) {
        const std::partial_ordering c = compare_values(keys[a], keys[b]);
        return descending ? c > 0 : c < 0;
    };
    // Short runs by insertion, then merges of doubling width.
    constexpr std::size_t RUN = 16;
    for (std::size_t lo = 0; lo < n; lo += RUN) {
        const std::size_t hi = std::min(n, lo + RUN);
        for (std::size_t i = lo + 1; i < hi; ++i) {
            const std::size_t item = order[i];
            std::size_t j = i;
            while (j > lo && before(item, order[j - 1])) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = item;
        }
    }
    TRY(merge_runs(order, RUN, before));
    return order;
}

Result<Value> sort_table(const Table& table, const NodeList& args, const Environment& env,
                         EvalFn eval, const RowScope* row) {
    bool descending = false;
    if (args.size() == 3) {
        TRY_ASSIGN(const Value direction, eval(*args[2], env, row));
        descending = is_descending(direction);
    }
    TRY_ASSIGN(const std::vector<Value> keys,
               evaluate_rows(*args[1], table_rows(table), env, eval));
    // The sort's passes and each column's rebuild count as work of their own, so budgets and
    // interrupts reach a long sort.
    TRY_ASSIGN(const std::vector<std::size_t> order, sorted_positions(keys, descending));
    std::vector<std::vector<Value>> data(table.data.size());
    for (std::size_t c = 0; c < table.data.size(); ++c) {
        TRY(work_step(order.size()));
        const std::vector<Value>& cells = table.data[c];
        data[c] = values_with_room(order.size());
        // The cells are read in sorted order, all over the column: ask for them ahead.
        constexpr std::size_t AHEAD = 16;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + AHEAD < order.size()) __builtin_prefetch(&cells[order[i + AHEAD]]);
            data[c].push_back(cells[order[i]]);
        }
    }
    TRY_ASSIGN(Table out, Table::make(table.columns, std::move(data)));
    return make_value(std::move(out));
}

Result<Value> sort_impl(const NodeList& args, const Environment& env, EvalFn eval,
                        const RowScope* row) {
    TRY_ASSIGN(const Value first, eval(*args[0], env, row));
    if (first.is(ValueKind::Table) && args.size() >= 2) {
        return sort_table(first.as_table(), args, env, eval, row);
    }
    const std::vector<Value>* elements = elements_of(first);
    if (elements == nullptr) return ExpressionError("sort() requires a table, array, or column.");
    bool descending = false;
    if (args.size() >= 2) {
        TRY_ASSIGN(const Value direction, eval(*args[1], env, row));
        descending = is_descending(direction);
    }
    TRY_ASSIGN(const std::vector<std::size_t> order, sorted_positions(*elements, descending));
    TRY(work_step(elements->size()));  // the copy
    std::vector<Value> out;
    out.reserve(order.size());
    for (const std::size_t i : order) out.push_back((*elements)[i]);
    Type element_type = first_value_type(out);
    return make_value(Array{std::move(out), std::move(element_type)});
}

// ---- groupby ----

constexpr std::string_view AGGREGATES[] = {"sum", "avg", "min", "max", "count"};

// The column types an aggregate accepts, or the message for one it does not.
std::optional<std::string> validate_agg(std::string_view function, const Type& column) {
    static constexpr std::string_view SUMMABLE[] = {"int",     "decimal",  "currency", "tonnage",
                                                    "percent", "duration", "complex"};
    static constexpr std::string_view AVERAGEABLE[] = {"int",     "decimal", "currency",
                                                       "tonnage", "percent", "complex"};
    auto accepts = [&](std::span<const std::string_view> names) {
        return std::find(names.begin(), names.end(), column.display()) != names.end();
    };
    if (function == "avg") {
        if (accepts(AVERAGEABLE)) return std::nullopt;
        return "avg() over a column requires a numeric, quantity, or complex column.";
    }
    const bool ok = function == "sum" ? accepts(SUMMABLE) : is_sortable(column);
    if (ok) return std::nullopt;
    return std::string(function) + "() over a column requires a compatible type.";
}

// The type of an aggregate's result over a column of the given type.
Type agg_result_label(std::string_view function, const Type& column) {
    if (function == "count") return types::int_();
    if (function == "avg" && (column == types::int_() || column == types::decimal())) {
        return types::decimal();
    }
    return column;
}

Result<Type> groupby_result(std::span<const Type> args, const Node& call) {
    if (!is_table_type(args[0])) return first_not_table(call, "groupby()");
    TRY_ASSIGN(const std::string_view group, literal_arg(call, 1, "groupby()", "group column"));
    TRY_ASSIGN(const std::string_view aggregate,
               literal_arg(call, 2, "groupby()", "aggregate column"));
    TRY_ASSIGN(const std::string_view function,
               literal_arg(call, 3, "groupby()", "aggregate function"));
    const TypeParams& params = *args[0].params();
    const std::optional<std::size_t> g = find_param(args[0], Match::Unicode, group);
    if (!g) return fail(call, not_a_column("groupby()", group, "this table"));
    if (std::find(std::begin(AGGREGATES), std::end(AGGREGATES), function) == std::end(AGGREGATES)) {
        return fail(call,
                    "groupby()'s aggregate function must be one of [\"sum\", \"avg\", \"min\", "
                    "\"max\", \"count\"].");
    }
    TypeParams out{params[*g]};
    if (function == "count") {
        out.push_back(TypeParam{std::string("count"), types::int_()});
        return Type::make("table", std::move(out));
    }
    const std::optional<std::size_t> a = find_param(args[0], Match::Unicode, aggregate);
    if (!a) return fail(call, not_a_column("groupby()", aggregate, "this table"));
    const Type& column = params[*a].type;
    if (std::optional<std::string> message = validate_agg(function, column)) {
        return fail(call, std::move(*message));
    }
    out.push_back(TypeParam{std::string(function) + "_" + std::string(aggregate),
                            agg_result_label(function, column)});
    return Type::make("table", std::move(out));
}

std::size_t mix(std::size_t h) {
    std::uint64_t x = h;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return static_cast<std::size_t>(x ^ (x >> 31));
}

// How many values one key's hash reads at most. A hash only has to agree for equal values, so it
// may stop early; bounding it keeps a key that shares its parts many times over (an array of
// itself, nested thirty deep) from costing more than the values it holds.
constexpr std::size_t HASH_READS = 256;

std::size_t value_hash(const Value& v, std::size_t& reads);

// The elements' hashes combined in order, as far as the reads allow.
std::size_t list_hash(const std::vector<Value>& values, std::size_t seed, std::size_t& reads) {
    std::size_t h = mix(seed ^ values.size());
    for (const Value& value : values) {
        if (reads == 0) break;
        h = mix(h ^ value_hash(value, reads));
    }
    return h;
}

// A hash consistent with value equality: equal values hash alike (1.5 and 1.50 included).
// Structs, enums, arrays and columns hash by content, so grouping by a composite key stays
// linear; the remaining kinds (tables, matrices, functions, ...) share one bucket per kind,
// which equality then sorts out. The values are read in the same order for equal values, so
// stopping after `reads` of them keeps equal values' hashes equal.
std::size_t value_hash(const Value& v, std::size_t& reads) {
    if (reads > 0) --reads;
    const std::size_t kind = static_cast<std::size_t>(v.kind()) << 56;
    switch (v.kind()) {
        case ValueKind::Int: return mix(static_cast<std::size_t>(v.as_int()) ^ kind);
        case ValueKind::Decimal: return v.as_decimal().hash() ^ kind;
        case ValueKind::Boolean: return mix(kind | static_cast<std::size_t>(v.as_bool()));
        case ValueKind::Text: return std::hash<std::string_view>{}(v.as_text()) ^ kind;
        case ValueKind::Date: return mix(static_cast<std::size_t>(v.as_date().days) ^ kind);
        case ValueKind::DateTime: {
            const DateTime dt = v.as_datetime();
            return mix(mix(static_cast<std::size_t>(dt.date.days)) ^ dt.time.seconds ^
                       (static_cast<std::size_t>(dt.time.nanos) << 20) ^ kind);
        }
        case ValueKind::Time:
            return mix(v.as_time().seconds ^ (static_cast<std::size_t>(v.as_time().nanos) << 20) ^
                       kind);
        case ValueKind::Duration: {
            const Duration& d = v.as_duration();
            return mix(mix(static_cast<std::size_t>(d.months) ^
                           (static_cast<std::size_t>(static_cast<std::uint32_t>(d.days)) << 32)) ^
                       static_cast<std::size_t>(d.seconds) ^ kind);
        }
        case ValueKind::Quantity:
            return v.as_quantity().amount.hash() ^
                   mix(kind | static_cast<std::size_t>(v.as_quantity().unit));
        case ValueKind::Complex:
            return mix(v.as_complex().re.hash()) ^ v.as_complex().im.hash() ^ kind;
        case ValueKind::Char: return mix(static_cast<std::size_t>(v.as_char()) ^ kind);
        case ValueKind::Struct: {
            const StructValue& record = v.as_struct();
            std::size_t h = mix(std::hash<std::string>{}(record.name()) ^ kind);
            for (std::size_t i = 0; i < record.size(); ++i) {
                if (reads == 0) break;
                h = mix(h ^ std::hash<std::string>{}(record.field_name(i)));
                h = mix(h ^ value_hash(record.values[i], reads));
            }
            return h;
        }
        case ValueKind::Enum:
            return mix(std::hash<std::string>{}(v.as_enum().enum_name) ^
                       mix(static_cast<std::size_t>(v.as_enum().ordinal) ^ kind));
        case ValueKind::Array: return list_hash(v.as_array().values, kind, reads);
        case ValueKind::Column: return list_hash(v.as_column().values, kind, reads);
        default: return mix(kind);
    }
}

struct Groups {
    std::vector<Value> keys;            // in order of first appearance
    std::vector<std::size_t> sizes;     // each group's number of rows
    std::vector<std::uint32_t> of_row;  // each row's group
};

// Groups the cells by value equality, in order of first appearance. An open-addressing index
// over the groups' hashes finds the group a cell equals; equal cells never open two groups, so
// the groups, their order and their keys are those of searching the list of groups from the
// start.
Result<Groups> group_cells(const std::vector<Value>& cells) {
    Groups out;
    out.of_row.reserve(cells.size());
    std::vector<std::size_t> hashes;
    std::vector<std::uint32_t> slots(16, 0);  // group + 1; 0 is empty
    std::size_t mask = slots.size() - 1;
    auto place = [&](std::uint32_t group) {
        std::size_t i = hashes[group] & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = group + 1;
    };
    for (std::size_t row = 0; row < cells.size(); ++row) {
        // The pass counts one step a row, polled as it goes.
        if (row % POLL_INTERVAL == 0) {
            TRY(work_step(std::min<std::size_t>(POLL_INTERVAL, cells.size() - row)));
        }
        const Value& cell = cells[row];
        std::size_t reads = HASH_READS;
        const std::size_t h = value_hash(cell, reads);
        std::size_t i = h & mask;
        std::uint32_t group = 0;
        for (;; i = (i + 1) & mask) {
            if (slots[i] == 0) {
                group = static_cast<std::uint32_t>(out.keys.size());
                out.keys.push_back(cell);
                out.sizes.push_back(0);
                hashes.push_back(h);
                slots[i] = group + 1;
                // Kept at most half full, so a probe ends soon at an empty slot.
                if (2 * out.keys.size() > slots.size()) {
                    slots.assign(slots.size() * 2, 0);
                    mask = slots.size() - 1;
                    for (std::uint32_t g = 0; g < out.keys.size(); ++g) place(g);
                }
                break;
            }
            const std::uint32_t g = slots[i] - 1;
            if (hashes[g] == h && values_equal(out.keys[g], cell)) {
                group = g;
                break;
            }
        }
        ++out.sizes[group];
        out.of_row.push_back(group);
    }
    return out;
}

Result<Value> groupby_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Table)) return requires_table("groupby()");
    const Table& table = args[0].as_table();
    static constexpr std::string_view ROLES[] = {"group column", "aggregate column",
                                                 "aggregate function"};
    for (std::size_t i = 1; i < 4; ++i) {
        if (!args[i].is(ValueKind::Text)) {
            return ExpressionError("groupby()'s " + std::string(ROLES[i - 1]) + " must be text.");
        }
    }
    const std::string_view group_name = args[1].as_text();
    const std::string_view aggregate_name = args[2].as_text();
    const std::string_view function = args[3].as_text();
    // The columns are found as the check found them, so a call it accepted finds its columns.
    auto find = [&](std::string_view name) -> Result<std::size_t> {
        if (std::optional<std::size_t> c = find_column(table, Match::Unicode, name)) return *c;
        return ExpressionError("groupby(): " + quote_text(name) + " is not a column.");
    };
    TRY_ASSIGN(const std::size_t g, find(group_name));
    TRY_ASSIGN(const Groups groups, group_cells(table.data[g]));

    std::vector<TableColumn> columns{table.columns[g]};
    std::vector<Value> results;
    results.reserve(groups.keys.size());
    if (function == "count") {
        columns.push_back(TableColumn{"count", types::int_()});
        for (const std::size_t size : groups.sizes) {
            results.emplace_back(static_cast<std::int64_t>(size));
        }
    } else {
        const auto builtin = FUNCTIONS().find(function);
        if (builtin == FUNCTIONS().end() || std::find(std::begin(AGGREGATES), std::end(AGGREGATES),
                                                      function) == std::end(AGGREGATES)) {
            return internal_missing("groupby()", "the aggregate function " + quote_text(function));
        }
        TRY_ASSIGN(const std::size_t a, find(aggregate_name));
        const TableColumn& source = table.columns[a];
        const std::vector<Value>& cells = table.data[a];
        const std::string name(aggregate_name);
        // Each group's cells in row order, gathered in one pass over the column.
        std::vector<std::vector<Value>> picked(groups.keys.size());
        for (std::size_t g = 0; g < picked.size(); ++g) picked[g].reserve(groups.sizes[g]);
        for (std::size_t r = 0; r < cells.size(); ++r) {
            if (r % POLL_INTERVAL == 0) {
                TRY(work_step(std::min<std::size_t>(POLL_INTERVAL, cells.size() - r)));
            }
            picked[groups.of_row[r]].push_back(cells[r]);
        }
        for (std::vector<Value>& one_group : picked) {
            const Value group_column = make_value(Column{name, std::move(one_group), source.type});
            TRY_ASSIGN(Value v, builtin->second->implementation.eager(
                                    std::span<const Value>(&group_column, 1)));
            results.push_back(std::move(v));
        }
        columns.push_back(TableColumn{std::string(function) + "_" + name,
                                      agg_result_label(function, source.type)});
    }
    std::vector<std::vector<Value>> data{groups.keys, std::move(results)};
    TRY_ASSIGN(Table out, Table::make(std::move(columns), std::move(data)));
    return make_value(std::move(out));
}

// ---- lookup ----

// The mode the sixth argument names when it is written as the qualified variant itself.
std::optional<std::string_view> duplicate_keys_literal(const Node* node) {
    if (node == nullptr || !node->is<Cast>()) return std::nullopt;
    const Cast& cast = node->as<Cast>();
    if (!cast.value->is<Variable>() || cast.value->as<Variable>().name != "DuplicateKeys") {
        return std::nullopt;
    }
    if (cast.target_text != "Error" && cast.target_text != "Collect") return std::nullopt;
    return std::string_view(cast.target_text);
}

Result<Type> lookup_result(std::span<const Type> args, const Node& call) {
    if (!is_table_type(args[0]) || !is_table_type(args[2])) {
        return first_not_table(call, "lookup()");
    }
    TRY_ASSIGN(const std::string_view key,
               literal_arg(call, 1, "lookup()", "key column (second argument)"));
    TRY_ASSIGN(const std::string_view reference_key,
               literal_arg(call, 3, "lookup()", "reference key column (fourth argument)"));
    TRY_ASSIGN(const std::string_view value,
               literal_arg(call, 4, "lookup()", "value column (fifth argument)"));
    const std::optional<std::size_t> k = find_param(args[0], Match::Ascii, key);
    if (!k) return fail(call, not_a_column("lookup()", key, "the first table"));
    const std::optional<std::size_t> rk = find_param(args[2], Match::Ascii, reference_key);
    if (!rk) return fail(call, not_a_column("lookup()", reference_key, "the reference table"));
    const std::optional<std::size_t> v = find_param(args[2], Match::Ascii, value);
    if (!v) return fail(call, not_a_column("lookup()", value, "the reference table"));
    const TypeParams& first = *args[0].params();
    const TypeParams& reference = *args[2].params();
    if (first[*k].type != reference[*rk].type) {
        return fail(call, "lookup(): the key columns must be the same type (" + std::string(key) +
                              " is " + first[*k].type.display() + ", " +
                              std::string(reference_key) + " is " + reference[*rk].type.display() +
                              ").");
    }
    const TypeParam& value_column = reference[*v];
    if (find_param(args[0], Match::Ascii, param_name(value_column))) {
        return fail(call, "lookup(): the first table already has a column " +
                              quote_text(param_name(value_column)) + ".");
    }
    bool collect = false;
    if (args.size() == 6) {
        const std::optional<std::string_view> mode = duplicate_keys_literal(arg_node(call, 5));
        if (!mode) {
            return fail(call,
                        "lookup()'s sixth argument must be a literal 'DuplicateKeys::Error' or "
                        "'DuplicateKeys::Collect'.");
        }
        collect = *mode == "Collect";
    }
    TypeParams out = first;
    out.push_back(TypeParam{value_column.label, collect
                                                    ? Type::with_element("array", value_column.type)
                                                    : value_column.type});
    return Type::make("table", std::move(out));
}

std::string missing_keys_message(std::vector<std::string> missing) {
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    const std::size_t n = missing.size();
    std::string message = "lookup(): " + std::to_string(n) + (n == 1 ? " key" : " keys") +
                          " not found in the reference table: ";
    for (std::size_t i = 0; i < n && i < 5; ++i) {
        if (i > 0) message += ", ";
        message += missing[i];
    }
    if (n > 5) message += ", \u2026";
    return message;
}

Result<Value> lookup_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Table)) return requires_table("lookup()");
    if (!args[2].is(ValueKind::Table)) return requires_table("lookup()'s reference");
    bool collect = false;
    if (args.size() == 6) {
        const Value& mode = args[5];
        if (!mode.is(ValueKind::Enum) || mode.as_enum().enum_name != "DuplicateKeys") {
            return ExpressionError(
                "lookup()'s sixth argument must be 'DuplicateKeys::Error' or "
                "'DuplicateKeys::Collect'.");
        }
        collect = mode.as_enum().variant == "Collect";
    }
    const Table& table = args[0].as_table();
    const Table& reference = args[2].as_table();
    TRY_ASSIGN(const std::string_view key_name, name_value(args[1], "lookup()"));
    TRY_ASSIGN(const std::string_view reference_key_name, name_value(args[3], "lookup()"));
    TRY_ASSIGN(const std::string_view value_name, name_value(args[4], "lookup()"));
    TRY_ASSIGN(const std::size_t k, column_at_run_time(table, Match::Ascii, "lookup()", key_name));
    TRY_ASSIGN(const std::size_t rk,
               column_at_run_time(reference, Match::Ascii, "lookup()", reference_key_name));
    TRY_ASSIGN(const std::size_t v,
               column_at_run_time(reference, Match::Ascii, "lookup()", value_name));

    // Key text -> the value cells of its reference rows, in row order.
    NameMap<std::vector<Value>> index;
    const std::vector<Value>& reference_keys = reference.data[rk];
    const std::vector<Value>& reference_values = reference.data[v];
    std::optional<std::string> duplicate;
    // Both passes count a step a row, polled as they go.
    for (std::size_t r = 0; r < reference_keys.size(); ++r) {
        if (r % POLL_INTERVAL == 0) {
            TRY(work_step(std::min<std::size_t>(POLL_INTERVAL, reference_keys.size() - r)));
        }
        std::string text = format_result(reference_keys[r]);
        std::vector<Value>& values = index[text];
        values.push_back(reference_values[r]);
        if (values.size() == 2 && !duplicate) duplicate = std::move(text);
    }
    if (duplicate && !collect) {
        return ExpressionError("lookup(): the reference table has more than one row with " +
                               std::string(reference_key_name) + " = " + *duplicate + ".");
    }

    const TableColumn& value_column = reference.columns[v];
    const std::vector<Value>& keys = table.data[k];
    std::vector<Value> cells;
    cells.reserve(keys.size());
    std::vector<std::string> missing;
    for (std::size_t r = 0; r < keys.size(); ++r) {
        if (r % POLL_INTERVAL == 0) {
            TRY(work_step(std::min<std::size_t>(POLL_INTERVAL, keys.size() - r)));
        }
        const Value& key = keys[r];
        std::string text = format_result(key);
        const auto found = index.find(text);
        if (found == index.end()) {
            missing.push_back(std::move(text));
        } else if (collect) {
            cells.push_back(make_value(Array{found->second, value_column.type}));
        } else {
            cells.push_back(found->second.front());
        }
    }
    if (!missing.empty()) return ExpressionError(missing_keys_message(std::move(missing)));

    std::vector<TableColumn> columns = table.columns;
    columns.push_back(
        TableColumn{value_column.name,
                    collect ? Type::with_element("array", value_column.type) : value_column.type});
    std::vector<ColumnCells> data = table.data;  // shared with the source table
    data.push_back(std::move(cells));
    TRY_ASSIGN(Table out, Table::make_from(std::move(columns), std::move(data)));
    return make_value(std::move(out));
}

}  // namespace

void register_table_verbs(NameMap<SpecPtr>& table) {
    add_spec(table, new_eager("select", 2, std::nullopt, select_result, select_impl),
             {"select(source: table, column: text literal, ...)",
              "The table with only the named columns, in the order named.",
              {{"select(table(column(\"ref\", \"S1\", \"S2\"), column(\"qty\", 3, 5), "
                "column(\"rate\", $2, $4)), \"rate\", \"ref\")",
                "╭───────┬─────╮\n│  rate │ ref │\n├───────┼─────┤\n│ $2.00 │ S1  │\n│ $4.00 │ S2  "
                "│\n╰───────┴─────╯"}}});
    add_spec(table, new_eager("append", 1, std::nullopt, append_result, append_impl),
             {"append(source: table, value, ...) | append(source: table, record: struct)",
              "The table with one row added: a value per column, or the fields of a struct in "
              "column order.",
              {{"append(table(column(\"ref\", \"S1\"), column(\"qty\", 3)), \"S2\", 5)",
                "╭─────┬─────╮\n│ ref │ qty │\n├─────┼─────┤\n│ S1  │   3 │\n│ S2  │   5 "
                "│\n╰─────┴─────╯"}}});
    add_spec(
        table, new_eager("setcell", 4, 4, setcell_result, setcell_impl),
        {"setcell(source: table, row: int, column: text literal, value: the column's type)",
         "The table with one cell replaced; rows count from 0.",
         {{"setcell(table(column(\"ref\", \"S1\", \"S2\"), column(\"qty\", 3, 5)), 1, \"qty\", 8)",
           "╭─────┬─────╮\n│ ref │ qty │\n├─────┼─────┤\n│ S1  │   3 │\n│ S2  │   8 "
           "│\n╰─────┴─────╯"}}});
    add_spec(table, new_eager("droprow", 2, 2, droprow_result, droprow_impl),
             {"droprow(source: table, row: int)",
              "The table without one row; rows count from 0.",
              {{"droprow(table(column(\"ref\", \"S1\", \"S2\", \"S3\")), 0)",
                "╭─────╮\n│ ref │\n├─────┤\n│ S2  │\n│ S3  │\n╰─────╯"}}});
    add_spec(table, new_eager("rename", 3, 3, rename_result, rename_impl),
             {"rename(source: table, old: text literal, new: text literal)",
              "The table with a column renamed; the new name is put in snake case.",
              {{"rename(table(column(\"qty\", 3, 5)), \"qty\", \"Net Weight\")",
                "╭────────────╮\n│ net_weight │\n├────────────┤\n│          3 │\n│          5 "
                "│\n╰────────────╯"}}});
    add_spec(table, with_row_scope(new_lazy("sort", 1, 3, sort_result, sort_impl), 1),
             {"sort(source: array | column, direction: \"asc\" | \"desc\" = \"asc\") | "
              "sort(source: table, key: row formula, direction: \"asc\" | \"desc\" = \"asc\")",
              "The elements in order as an array, or the table's rows ordered by a row formula; "
              "equal keys keep their order.",
              {{"sort(array(3, 1, 2))", "[1, 2, 3]  (array{int})"},
               {"sort(table(column(\"ref\", \"S1\", \"S2\", \"S3\"), column(\"qty\", 5, 3, 5)), "
                "[qty], \"desc\")",
                "╭─────┬─────╮\n│ ref │ qty │\n├─────┼─────┤\n│ S1  │   5 │\n│ S3  │   5 │\n│ S2  "
                "│   3 │\n╰─────┴─────╯"}}});
    add_spec(table, new_eager("groupby", 4, 4, groupby_result, groupby_impl),
             {"groupby(source: table, group: text literal, column: text literal, function: \"sum\" "
              "| \"avg\" | \"min\" | \"max\" | \"count\")",
              "One row per distinct value of the group column, in order of first appearance, with "
              "the aggregate of the column over its rows.",
              {{"groupby(table(column(\"region\", \"N\", \"S\", \"N\"), column(\"amount\", $5, $2, "
                "$1.50)), \"region\", \"amount\", \"sum\")",
                "╭────────┬────────────╮\n│ region │ sum_amount │\n├────────┼────────────┤\n│ N    "
                "  │      $6.50 │\n│ S      │      $2.00 │\n╰────────┴────────────╯"}}});
    add_spec(
        table, new_eager("lookup", 5, 6, lookup_result, lookup_impl),
        {"lookup(source: table, key: text literal, reference: table, reference_key: text literal, "
         "value: text literal, mode: DuplicateKeys = DuplicateKeys::Error)",
         "The table with the reference table's value column added, matched row by row on the keys' "
         "text.",
         {{"lookup(table(column(\"sku\", \"A\", \"B\", \"A\")), \"sku\", table(column(\"code\", "
           "\"A\", \"B\"), column(\"name\", \"bolt\", \"nut\")), \"code\", \"name\")",
           "╭─────┬──────╮\n│ sku │ name │\n├─────┼──────┤\n│ A   │ bolt │\n│ B   │ nut  │\n│ A   "
           "│ bolt │\n╰─────┴──────╯"},
          {"lookup(table(column(\"sku\", \"A\", \"B\")), \"sku\", table(column(\"code\", \"A\", "
           "\"A\", \"B\"), column(\"name\", \"bolt\", \"pin\", \"nut\")), \"code\", \"name\", "
           "DuplicateKeys::Collect)",
           "╭─────┬─────────────╮\n│ sku │ name        │\n├─────┼─────────────┤\n│ A   │ [bolt, "
           "pin] │\n│ B   │ [nut]       │\n╰─────┴─────────────╯"}}});
}

}  // namespace sumra
