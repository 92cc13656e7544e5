// What the functions that evaluate a formula once per element or per row share: the elements of
// an array or column, the element scope (`[_]`, and `[acc]` for a fold), the row scope of a
// table, and the loop that evaluates a formula for every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/functions/batch.h"
#include "engine/functions/environment.h"
#include "engine/values/value.h"

namespace sumra {

// The values of an array or column, or null for any other value.
const std::vector<Value>* elements_of(const Value& value);

// Whether the type is an array or column type carrying its element type.
bool is_sequence_type(const Type& type);

std::size_t row_count(const Table& table);

// The element type a list of results takes: the first value's type, blank when there is none.
Type first_value_type(const std::vector<Value>& values);

// The rows of an element scope (`_` bound to each element in turn) and of a table's row scope
// (every column under its lower-cased name).
RowColumns element_rows(const std::vector<Value>& elements);
RowColumns table_rows(const Table& table);

// A row scope made once and rebound to each row: names that occur twice (columns whose names
// differ only in letter case) share one entry, which shows the later column's cell.
class RowBinder {
public:
    explicit RowBinder(const RowColumns& rows);
    void bind(std::size_t row);
    const RowScope* get() const { return &scope_; }

private:
    const RowColumns& rows_;
    RowScope scope_;
    std::vector<std::size_t> slots_;
};

// The formula's value for every row, in order. Chunks of rows go through the batch path when
// the formula allows it; a chunk it gives up on is evaluated row by row, so the values and the
// first error (in row order) are always those of the row-by-row walk.
Result<std::vector<Value>> evaluate_rows(const Node& formula, const RowColumns& rows,
                                         const Environment& env, EvalFn eval);

// For every row, whether the condition is the boolean true (the test filter applies), found the
// same way as evaluate_rows without keeping every row's value.
Result<std::vector<char>> evaluate_conditions(const Node& condition, const RowColumns& rows,
                                              const Environment& env, EvalFn eval);

// The numbers of the rows whose condition is the boolean true, in order, appended to `out`:
// the rows filter keeps, found as evaluate_conditions finds them.
Status kept_rows(const Node& condition, const RowColumns& rows, const Environment& env, EvalFn eval,
                 std::vector<std::uint32_t>& out);

// An empty list of row numbers whose storage stays with the thread between uses: a filter of
// many rows would otherwise fault the pages of a fresh list in on every call. A use inside
// another one (a filter in a filter's condition) gets a list of its own.
class RowNumbers {
public:
    RowNumbers();
    ~RowNumbers();
    RowNumbers(const RowNumbers&) = delete;
    RowNumbers& operator=(const RowNumbers&) = delete;

    std::vector<std::uint32_t>& list() { return list_; }

private:
    std::vector<std::uint32_t> list_;
};

// A copy of `formula` in which every largest sub-expression that reads nothing of the row or
// element scope (no `[name]`, no closure, no call of a function value, no clock) is replaced by
// its value, computed once here; null when there is no such sub-expression worth replacing.
// The language has no side effects, so a replaced part gives the value it would give in every
// row. Only parts the formula evaluates whenever it is evaluated are replaced (never a branch
// of `if`, a match arm or a later argument of a lazy call), and a part whose evaluation fails
// is left in place, so a failure still happens where and when the row-by-row walk meets it.
NodePtr hoist_invariants(const Node& formula, const Environment& env, EvalFn eval);

// The formula to run over `count` elements or rows: hoist_invariants' copy when there are at
// least two (held in `hoisted`), the formula itself otherwise.
const Node& formula_for(const Node& formula, std::size_t count, const Environment& env, EvalFn eval,
                        NodePtr& hoisted);

// The element scope of a fold or a test that stops early: `_` (and `acc`), rebound per element.
class ElementScope {
public:
    explicit ElementScope(bool with_accumulator = false);
    void bind(const Value& element) { scope_.value_at(0) = element; }
    void bind_accumulator(Value acc) { scope_.value_at(1) = std::move(acc); }
    const RowScope* get() const { return &scope_; }

private:
    RowScope scope_;
};

}  // namespace sumra
