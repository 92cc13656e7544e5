// The row-formula table functions: filter keeps the rows of a table (or the elements of an
// array, column or lazy sequence) whose condition holds, and extend adds a computed column to a
// table (or values to an array). Both evaluate their formula once per row in that row's scope.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/functions/lazy.h"
#include "engine/functions/registry.h"
#include "engine/functions/row_formula.h"
#include "engine/text/ascii.h"
#include "engine/text/quote.h"

namespace sumra {

namespace {

// ---- filter ----

Result<Type> filter_result(std::span<const Type> args, const Node& call) {
    // args[0] is the source's type and args[1] the condition's type.
    const Type& first = args[0];
    Type result;
    // Filtering a table drops rows and keeps its columns, so the table's own type is the result.
    if (first.name() == "table" && first.params()) {
        result = first;
    } else if (is_sequence_type(first)) {
        // A sequence source filters to an array of the same element type.
        result = Type::with_element("array", *first.element());
    } else if (first.name() == "lazy" && first.element() != nullptr) {
        // A lazy source stays lazy, because filter_impl only appends a step to it and evaluates
        // nothing yet.
        result = first;
    } else {
        return fail(call,
                    "filter()'s first argument must be a table, array, column, or lazy sequence.");
    }
    // The condition must be exactly the boolean type.
    if (args[1] != types::boolean())
        return fail(call, "filter()'s row expression must be a boolean.");
    return result;
}

Result<Value> filter_table(const Table& table, const Node& condition, const Environment& env,
                           EvalFn eval) {
    RowNumbers numbers;
    // kept refers to the list that kept_rows fills on the next line, so it can be read after that
    // call.
    const std::vector<std::uint32_t>& kept = numbers.list();
    // kept_rows records the numbers of the rows whose condition held, and any error from the
    // condition ends the call here.
    TRY(kept_rows(condition, table_rows(table), env, eval, numbers.list()));
    std::vector<std::vector<Value>> data;
    data.reserve(table.data.size());
    for (const ColumnCells& cells : table.data) {
        // Every column copies the same kept row numbers, so the columns stay the same length. The
        // room for kept.size() values is taken up front.
        std::vector<Value>& column = data.emplace_back(values_with_room(kept.size()));
        for (const std::uint32_t r : kept) column.push_back(cells[r]);
    }
    // The source's columns are reused unchanged, so a filter that keeps nothing still gives the
    // same schema with zero rows.
    TRY_ASSIGN(Table out, Table::make(table.columns, std::move(data)));
    return make_value(std::move(out));
}

Result<Value> filter_impl(const NodeList& args, const Environment& env, EvalFn eval,
                          const RowScope* row) {
    TRY_ASSIGN(const Value first, eval(*args[0], env, row));
    // A table is filtered row by row at once, while a lazy value only gains a filter step.
    if (first.is(ValueKind::Table)) return filter_table(first.as_table(), *args[1], env, eval);
    if (first.is(ValueKind::Lazy)) {
        return append_lazy_step(first.as_lazy(), LazyTransformKind::Filter, *args[1], env, eval);
    }
    const std::vector<Value>* elements = elements_of(first);
    // elements_of gives null for a value that is not a table, a lazy sequence or a sequence, and
    // that case is reported here.
    if (elements == nullptr) return ExpressionError("filter() requires a table.");
    RowNumbers numbers;
    TRY(kept_rows(*args[1], element_rows(*elements), env, eval, numbers.list()));
    std::vector<Value> kept = values_with_room(numbers.list().size());
    for (const std::uint32_t i : numbers.list()) kept.push_back((*elements)[i]);
    Type element_type = first_value_type(kept);
    return make_value(Array{std::move(kept), std::move(element_type)});
}

// ---- extend ----

Result<Type> extend_table_result(std::span<const Type> args, const Node& call) {
    // The table form needs exactly three arguments: the source, the name and the formula.
    if (args.size() != 3) {
        return fail(call, "extend() on a table takes a column name and expression.");
    }
    // The name must be a literal, because the new column's label is part of the result type and
    // must be known before anything is evaluated.
    const std::optional<std::string_view> name = text_literal(arg_node(call, 1));
    if (!name) {
        return fail(call, "extend()'s second argument must be a literal text column name.");
    }
    // For example, a name made only of punctuation converts to empty text and is rejected below.
    std::string column = to_snake_case(*name);
    if (column.empty()) {
        return fail(call,
                    "extend()'s new column name has no letters or digits to build a column name "
                    "from.");
    }
    TypeParams params = *args[0].params();
    for (const TypeParam& p : params) {
        // Existing labels are compared with the converted name ignoring ASCII case, so extending
        // with "Qty" is refused when "qty" exists.
        if (p.label && ascii_equal_ignoring_case(*p.label, column)) {
            return fail(call, "extend() column name " + quote_text(column) +
                                  " already exists in this table.");
        }
    }
    // The new column's type is the formula's type, args[2].
    params.push_back(TypeParam{std::move(column), args[2]});
    return Type::make("table", std::move(params));
}

Result<Type> extend_array_result(std::span<const Type> args, const Node& call) {
    if (args.size() != 2) {
        return fail(call, "extend() on an array takes exactly one value or array.");
    }
    const Type* element = args[0].element();
    if (element == nullptr) return fail(call, "extend() requires a typed array.");
    const Type& value = args[1];
    // An array value appends its elements and must have the same element type. Any other value
    // must be exactly the element type. In both cases the result type is the source's array type.
    if (value.name() == "array" && value.params()) {
        if (value.element() == nullptr || *value.element() != *element) {
            return fail(call, "extend() cannot combine arrays with different element types.");
        }
        return args[0];
    }
    if (value != *element) {
        return fail(call, "extend() cannot add " + value.display() + " to an array of " +
                              element->display() + ".");
    }
    return args[0];
}

Result<Type> extend_result(std::span<const Type> args, const Node& call) {
    // A table type needs parameters to go down the table path, while any array type goes down the
    // array path.
    if (args[0].name() == "table" && args[0].params()) return extend_table_result(args, call);
    if (args[0].name() == "array") return extend_array_result(args, call);
    return fail(call, "extend() requires a table or array.");
}

Result<Value> extend_table(const Table& table, const Value& name, const Node& formula,
                           const Environment& env, EvalFn eval) {
    if (!name.is(ValueKind::Text)) {
        return ExpressionError("extend()'s second argument must be a text column name.");
    }
    const std::size_t rows = row_count(table);
    // The new column's type comes from its first cell, so a table with no rows, or no columns,
    // cannot give one.
    if (table.columns.empty() || rows == 0) {
        return ExpressionError("extend() cannot determine a new column's type on an empty table.");
    }
    // The formula is evaluated once per row, giving one cell per row, in row order.
    TRY_ASSIGN(std::vector<Value> cells, evaluate_rows(formula, table_rows(table), env, eval));
    std::vector<TableColumn> columns = table.columns;
    // The name is converted as in extend_table_result, and the type is read from the first cell.
    columns.push_back(TableColumn{to_snake_case(name.as_text()), type_of(cells[0])});
    std::vector<ColumnCells> data = table.data;  // shared with the source table
    data.push_back(std::move(cells));
    TRY_ASSIGN(Table out, Table::make_from(std::move(columns), std::move(data)));
    return make_value(std::move(out));
}

Result<Value> extend_impl(const NodeList& args, const Environment& env, EvalFn eval,
                          const RowScope* row) {
    TRY_ASSIGN(const Value first, eval(*args[0], env, row));
    // A table needs three arguments and an array two, and any other count falls through to the
    // error at the end.
    if (first.is(ValueKind::Table) && args.size() == 3) {
        TRY_ASSIGN(const Value name, eval(*args[1], env, row));
        return extend_table(first.as_table(), name, *args[2], env, eval);
    }
    if (first.is(ValueKind::Array) && args.size() == 2) {
        TRY_ASSIGN(const Value value, eval(*args[1], env, row));
        const Array& array = first.as_array();
        // The values are copied, so the source array is left as it was.
        std::vector<Value> values = array.values;
        if (value.is(ValueKind::Array)) {
            const std::vector<Value>& more = value.as_array().values;
            // An array argument is spliced in, so extend(array(1, 2), array(3, 4)) gives [1, 2, 3,
            // 4].
            values.insert(values.end(), more.begin(), more.end());
        } else {
            values.push_back(value);
        }
        // The result keeps the source's element type.
        TRY_ASSIGN(Array out, Array::make(std::move(values), array.element_type));
        return make_value(std::move(out));
    }
    return ExpressionError("extend() requires a table or array.");
}

}  // namespace

void register_table(NameMap<SpecPtr>& table) {
    // The index given to with_row_scope matches the row-formula argument's position: 1 for
    // filter's condition and 2 for extend's formula, which is also why extend accepts two or three
    // arguments.
    add_spec(
        table, with_row_scope(new_lazy("filter", 2, 2, filter_result, filter_impl), 1),
        {"filter(source: table | array | column | lazy, condition: row formula)",
         "The rows or elements for which the condition holds ([column] reads a cell, [_] the "
         "element).",
         {{"filter(table(column(\"item\", \"bolt\", \"nut\"), column(\"qty\", 12, 7)), [qty] > 10)",
           "╭──────┬─────╮\n│ item │ qty │\n├──────┼─────┤\n│ bolt │  12 │\n╰──────┴─────╯"},
          {"filter(array(1, 5, 8), [_] > 4)", "[5, 8]  (array{int})"}}});
    add_spec(table, with_row_scope(new_lazy("extend", 2, 3, extend_result, extend_impl), 2),
             {"extend(source: table, name: text, formula: row formula) | extend(source: array, "
              "value: any)",
              "The table with a column the formula computes for each row, or the array with a "
              "value (or another array's elements) appended.",
              {{"extend(table(column(\"qty\", 2, 3), column(\"price\", $1.50, $4)), \"total\", "
                "[qty] * [price])",
                "╭─────┬───────┬────────╮\n│ qty │ price │  total │\n├─────┼───────┼────────┤\n│   "
                "2 │ $1.50 │  $3.00 │\n│   3 │ $4.00 │ $12.00 │\n╰─────┴───────┴────────╯"},
               {"extend(array(1, 2), array(3, 4))", "[1, 2, 3, 4]  (array{int})"}}});
}

}  // namespace sumra
