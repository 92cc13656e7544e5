// Row formulas evaluated a chunk of rows at a time. A formula made of literals, variables, row
// references, operators, casts, calls of eager functions and the short-circuiting `if`, `and`
// and `or` is turned once per call into a small tree that applies each operation to all rows of
// a chunk in one loop, instead of walking the whole formula once per row.
//
// The batch path only ever produces what the row-by-row walk would: it applies the same
// operations (with the same per-node resolutions), and when a chunk meets anything else — an
// error on some row, a value it does not handle — it gives the chunk up, and the caller
// evaluates that chunk row by row, which also finds the exact first error.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/functions/environment.h"
#include "engine/syntax/ast.h"
#include "engine/values/value.h"

namespace sumra {

struct BatchNode;

class BatchFormula {
public:
    // The formula for a scope of the given lower-case names, or null when it has a part the
    // batch path does not take (those formulas are evaluated row by row).
    // `eval` gives the walks the operations apply, exactly as the row-by-row walk applies them.
    static std::unique_ptr<BatchFormula> compile(const Node& formula,
                                                 std::span<const std::string> names,
                                                 const Environment& env, EvalFn eval);
    ~BatchFormula();

    // Evaluates rows [0, count) of a chunk: the value of scope name i in row r is
    // columns[i][r]. Appends one value per row to `out` and returns true, or returns false with
    // `out` as it was when the chunk could not be finished.
    bool run(std::span<const Value* const> columns, std::size_t count,
             std::vector<Value>& out) const;

    // The same for a formula of one scope name whose rows are ints, kept unboxed from end to
    // end: the ints the formula gives for `column`, when every row gives an int and the whole
    // chunk runs on the batch path (false otherwise, with `out` unspecified).
    bool run_ints(std::span<const std::int64_t> column, std::vector<std::int64_t>& out) const;

    // The operations one row takes: the steps of work a row counts, as the row-by-row walk
    // counts one per node it evaluates.
    std::size_t cost() const { return cost_; }

private:
    BatchFormula(std::unique_ptr<BatchNode> root, const Environment& env, EvalFn eval);

    std::unique_ptr<BatchNode> root_;
    const Environment& env_;
    const Walks* walks_;
    std::size_t cost_ = 1;
};

// The rows of one evaluation per row or element: the scope's names and, for each name, the
// values of all rows in order.
struct RowColumns {
    std::vector<std::string> names;
    std::vector<const Value*> columns;
    std::size_t rows = 0;
};

// How many rows one chunk holds.
inline constexpr std::size_t BATCH_ROWS = 1024;

}  // namespace sumra
