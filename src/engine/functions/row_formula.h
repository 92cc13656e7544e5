// What the functions that evaluate a formula once per element or per row share: the elements of
// an array or column, the element scope (`[_]`, and `[acc]` for a fold) and the row scope of a
// table, each made once per call and rebound for every element or row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/values/collection.h"
#include "engine/values/value.h"

namespace sumra {

// The values of an array or column, or null for any other value.
const std::vector<Value>* elements_of(const Value& value);

// Whether the type is an array or column type carrying its element type.
bool is_sequence_type(const Type& type);

// The element scope: `_` (and `acc` when folding) and nothing of an enclosing scope.
class ElementScope {
public:
    explicit ElementScope(bool with_accumulator = false);
    void bind(const Value& element) { scope_.value_at(0) = element; }
    void bind_accumulator(Value acc) { scope_.value_at(1) = std::move(acc); }
    const RowScope* get() const { return &scope_; }

private:
    RowScope scope_;
};

// The row scope of a table: every column under its lower-cased name, bound to one row's cells.
class TableRowScope {
public:
    explicit TableRowScope(const Table& table);
    void bind(std::size_t row);
    const RowScope* get() const { return &scope_; }

private:
    const Table& table_;
    RowScope scope_;
    std::vector<std::size_t> slots_;  // the scope entry of each column
};

std::size_t row_count(const Table& table);

// The element type a list of results takes: the first value's type, blank when there is none.
Type first_value_type(const std::vector<Value>& values);

}  // namespace sumra
