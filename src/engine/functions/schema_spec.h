// Schemas as text: the compact form of a table's columns ("name:text, qty:tonnage"), the
// column-type keys the table editor offers, the editor's column record, and the validation that
// turns a list of column records into typed columns or into every problem found.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/values/scalar_types.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// The column-type keys, in the order the editor offers them: the scalar types a table column may
// hold. Each names the flat type of the same name.
inline constexpr const auto& TYPE_KEYS = TABLE_COLUMN_TYPES;

// The flat type a key names, or nothing when the text is not one of the keys (exact match: the
// caller trims and lower-cases).
std::optional<Type> type_for_key(std::string_view key);

// One column of the table editor.
struct ColumnSpec {
    std::string name;
    std::string type;     // a type key; case and surrounding white space are tolerated
    std::string formula;  // empty (or white space) for an input column

    friend bool operator==(const ColumnSpec&, const ColumnSpec&) = default;
};

// One problem found while building a table in the editor.
struct ValidationError {
    std::optional<std::size_t> row;  // absent when the problem belongs to no row
    std::string message;
    std::size_t column = 0;  // index into the column list; 0 for whole-table problems

    friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// Adds `problem` to a list being collected. The list is held until the call ends, so the record
// and its message count against the memory budget of the running call; false once a budget is
// exceeded: the caller stops collecting, since the call then reports the budget's failure
// instead of the list.
bool add_problem(std::vector<ValidationError>& problems, ValidationError problem);

// "column 2: message" or "row 1, column 2: message", with 1-based numbers.
std::string describe_problem(const ValidationError& problem);

// Either a value or the non-empty list of every problem found.
template <class T>
class Validated {
public:
    Validated(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Validated(std::vector<ValidationError> problems)
        : data_(std::in_place_index<1>, std::move(problems)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return *std::get_if<0>(&data_); }
    T&& value() && { return std::move(*std::get_if<0>(&data_)); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    const T* operator->() const { return std::get_if<0>(&data_); }

    const std::vector<ValidationError>& problems() const& { return *std::get_if<1>(&data_); }
    std::vector<ValidationError>&& problems() && { return std::move(*std::get_if<1>(&data_)); }

private:
    std::variant<T, std::vector<ValidationError>> data_;
};

// A column that passed validation.
struct ValidatedColumn {
    std::size_t index = 0;  // position in the column list
    std::string name;       // trimmed, spelling and case kept
    Type type;
    std::string formula;  // trimmed; empty for an input column

    bool is_input() const { return formula.empty(); }
};

// Parses "name:type, ..." into column records: names converted to column names (lower snake
// case), keys lower-cased, formulas empty. The first problem ends the parse; its error carries no
// position.
Result<std::vector<ColumnSpec>> parse_schema_spec(std::string_view schema);

// Checks every column: a name, not repeated ignoring case, and a known type key. Names are kept
// as written (trimmed). All column problems are reported, in column order.
Validated<std::vector<ValidatedColumn>> validate_columns(const std::vector<ColumnSpec>& columns);

// The table with no rows whose schema is every column, input and formula alike, in list order.
// Formulas are not examined.
Validated<Table> empty_table(const std::vector<ColumnSpec>& columns);

}  // namespace sumra
