// Tables and arrays filled from a host's data, cell by cell: every cell is converted to its
// column's type as the table editor converts a typed cell (a text) or by the cast table (a value
// of another type, such as an int or a decimal into a currency column), and every problem is
// collected, so that the host reports them all at once and never a partial table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/functions/schema_spec.h"
#include "engine/values/value.h"
#include "engine/workbench/cells.h"

namespace sumra {

// One column's cells from a host. A text is first read as a plain number where the column holds
// numbers: digits grouped by commas in threes, a fraction, a sign, and the unit's mark where the
// column has one ("12.50", "1,234.50" and "$1,234.50" for currency, "3.5 t" for tonnage);
// otherwise it is read as the table editor reads a typed cell (so "8%" fills a percent column). A
// value of another type goes through the cast table (an int into a decimal or quantity column, a
// decimal into a quantity column); a decimal is never cut to an int.
class HostCells {
public:
    explicit HostCells(Type type);

    Result<Value> convert(std::string_view text);
    Result<Value> convert(Value value) const;

private:
    CellConverter cells_;
    bool numeric_;
    bool text_;
    bool int_;
    const CastRule* from_decimal_ = nullptr;
    // The marks the column's numbers may carry before and after their digits ("$", "t").
    std::pair<std::string_view, std::string_view> marks_;
};

class TableInput {
public:
    // The columns a schema text names ("region:text, qty:int, price:currency"), or every problem
    // with it (an unknown type, a repeated or empty name).
    static Validated<TableInput> from_schema(std::string_view schema);
    // The one unnamed column of an array's elements of the type a key names ("int",
    // "currency"), or nothing for any other text. Its problems name no column.
    static std::optional<TableInput> for_array(std::string_view key);

    const std::vector<ValidatedColumn>& columns() const { return columns_; }

    // The next cell of `column`, for row `row` (cells of a column arrive in row order). A cell
    // read from a line of a file names it in its problem ("line 12: ").
    void add(std::size_t row, std::size_t column, std::string_view text,
             std::optional<std::size_t> line = std::nullopt);
    void add(std::size_t row, std::size_t column, Value value);
    // A cell the host could not read, or a row of the wrong length (`column` 0).
    void problem(std::optional<std::size_t> row, std::size_t column, std::string message);
    // Whether a row of `got` cells has the `expected` number; a problem of the row when not.
    bool fits_row(std::size_t row, std::size_t got, std::size_t expected,
                  std::optional<std::size_t> line = std::nullopt);

    // Makes room for about `rows` rows in every column at once, so that a column does not grow
    // (and copy itself) step by step; nothing when that would not fit the memory budget.
    void expect_rows(std::size_t rows);

    // The table of `rows` rows, or every problem found.
    Validated<Table> finish(std::size_t rows) &&;

private:
    void keep(std::size_t row, std::size_t column, Result<Value> cell,
              std::optional<std::size_t> line);

    std::vector<ValidatedColumn> columns_;
    std::vector<HostCells> converters_;
    std::vector<std::vector<Value>> data_;
    std::vector<ValidationError> problems_;
    bool full_ = false;  // the problem list hit a budget: nothing more is collected
};

// "line 12: " for a problem on a line of a file; nothing without a line.
std::string line_prefix(std::optional<std::size_t> line);

// The schema text of a table's columns, "name:type, ..." (the form from_schema reads).
std::string schema_text(const Table& table);

}  // namespace sumra
