// Tables and arrays filled from a host's data, cell by cell: every cell is converted to its
// column's type as the table editor converts a typed cell (a text) or by the cast table (a value
// of another type, such as an int or a decimal into a currency column), and every problem is
// collected, so that the host reports them all at once and never a partial table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
};

class TableInput {
public:
    // The columns a schema text names ("region:text, qty:int, price:currency"), or every problem
    // with it (an unknown type, a repeated or empty name).
    static Validated<TableInput> from_schema(std::string_view schema);

    const std::vector<ValidatedColumn>& columns() const { return columns_; }

    // The next cell of `column`, for row `row` (cells of a column arrive in row order). A cell
    // read from a line of a file names it in its problem ("line 12: ").
    void add(std::size_t row, std::size_t column, std::string_view text,
             std::optional<std::size_t> line = std::nullopt);
    void add(std::size_t row, std::size_t column, Value value);
    // A cell the host could not read, or a row of the wrong length (`column` 0).
    void problem(std::optional<std::size_t> row, std::size_t column, std::string message);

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

// An array of one table-column type from a host's values, converted as a table's cells are.
class ArrayInput {
public:
    // The array of elements of the type a key names ("int", "currency"), or nothing for any
    // other text.
    static std::optional<ArrayInput> of_type(std::string_view key);

    void add(std::size_t index, std::string_view text);
    void add(std::size_t index, Value value);
    // An element the host could not read.
    void problem(std::size_t index, std::string message);

    Validated<Array> finish() &&;

private:
    explicit ArrayInput(Type type) : type_(type), cells_(std::move(type)) {}
    void keep(std::size_t index, Result<Value> cell);

    Type type_;
    HostCells cells_;
    std::vector<Value> values_;
    std::vector<ValidationError> problems_;
    bool full_ = false;
};

// The schema text of a table's columns, "name:type, ..." (the form from_schema reads).
std::string schema_text(const Table& table);

}  // namespace sumra
