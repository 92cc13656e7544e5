/*
 * Turns an element kernel into kernels that apply it across arrays, matrices and columns, and
 * builds the matrix product. Each wrapper is a shared closure that holds the element kernel and an
 * ElementCheck, both built once from the element result type. When called, the closure picks the
 * case: both operands are collections combined index by index, or one collection is paired with a
 * scalar that is repeated. collect then calls the kernel for each index and checks each result,
 * and the vector becomes an array, matrix or column value. The first failing element ends the
 * whole operation, and no partial collection is returned.
 */
#include "engine/operators/lifting.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/limits.h"
#include "engine/values/scalar_types.h"
#include "engine/values/value.h"

namespace sumra {

// Only "array" and "matrix" with exactly one unlabeled parameter qualify. For example, array<int>
// gives ("array", int), while a labeled parameter or a second parameter gives nothing.
std::optional<CollectionInfo> get_collection_info(const Type& type) {
    const auto& params = type.params();
    if (!params || params->size() != 1 || (*params)[0].label) return std::nullopt;
    if (type.name() == "array") return CollectionInfo{"array", &(*params)[0].type};
    if (type.name() == "matrix") return CollectionInfo{"matrix", &(*params)[0].type};
    return std::nullopt;
}

// A column type is the reverse case: its single parameter must carry a label, and that label is
// returned as the column's name.
std::optional<ColumnInfo> get_column_info(const Type& type) {
    const auto& params = type.params();
    if (type.name() != "column" || !params || params->size() != 1 || !(*params)[0].label) {
        return std::nullopt;
    }
    return ColumnInfo{&*(*params)[0].label, &(*params)[0].type};
}

namespace {

using Values = std::vector<Value>;
using Rows = std::vector<std::vector<Value>>;

// The element check of the collection constructors ("Expected {type}, got {type}."), prepared
// once per wrapper. A value whose kind alone fixes its type (every Int is an "int") passes
// without its type being built; anything else is compared by type.
class ElementCheck {
public:
    // A parameterized type keeps kind_ empty, so every value is compared by full type. A scalar
    // type name records its kind and, for a quantity, its unit.
    explicit ElementCheck(Type type) : type_(std::move(type)) {
        if (type_.params()) return;
        if (const ScalarType* scalar = find_scalar_type(type_.name())) {
            kind_ = scalar->kind;
            unit_ = scalar->unit;
        }
    }

    const Type& type() const { return type_; }

    // The fast path needs the unit to match as well, because two quantities of different units
    // share one kind. Anything else goes through type_of for an exact comparison, so a mismatch
    // still reports both types.
    Status check(const Value& v) const {
        if (kind_ && v.kind() == *kind_ &&
            (*kind_ != ValueKind::Quantity || v.as_quantity().unit == unit_)) {
            return {};
        }
        const Type actual = type_of(v);
        if (actual == type_) return {};
        return ExpressionError("Expected " + type_.display() + ", got " + actual.display() + ".");
    }

private:
    Type type_;
    std::optional<ValueKind> kind_;
    // Read only when kind_ is Quantity; otherwise the default unit plays no part.
    Unit unit_ = Unit::Currency;
};

// Applies `f` to the indexes 0..n-1 in order and checks each result while it is at hand,
// collecting into a vector sized up front; stops at the first failure.
template <class F>
Result<Values> collect(std::size_t n, const ElementCheck& check, F&& f) {
    // Fails before any element is computed if n values cannot be reserved. The per-element
    // out_of_budget test lets a long lift stop partway through.
    TRY(reserve_values(n));
    Values out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (out_of_budget()) return budget_error();
        Result<Value> v = f(i);
        // The kernel's error passes through unchanged and still has no position, so the evaluator
        // can attach the operator's.
        if (!v) return std::move(v).error();
        // Checking each result as soon as it is computed stops at the first element of the wrong
        // type instead of after the whole loop.
        TRY(check.check(*v));
        out.push_back(std::move(v).value());
    }
    return out;
}

// Every entry of `m` through `f`, row by row.
template <class F>
Result<Rows> map_matrix(const Matrix& m, const ElementCheck& check, F&& f) {
    Rows rows;
    rows.reserve(m.rows.size());
    for (const auto& row : m.rows) {
        TRY_ASSIGN(Values mapped,
                   collect(row.size(), check, [&](std::size_t c) { return f(row[c]); }));
        rows.push_back(std::move(mapped));
    }
    return rows;
}

// The checked results as an array, matrix or column.
Result<Value> array_value(Result<Values> values, const ElementCheck& check) {
    if (!values) return std::move(values).error();
    return make_value(Array{std::move(values).value(), check.type()});
}

Result<Value> matrix_value(Result<Rows> rows, const ElementCheck& check) {
    if (!rows) return std::move(rows).error();
    // Every row is compared with the first row. With zero rows the loop body never runs, so
    // front() is never reached on an empty vector.
    for (const Values& row : *rows) {
        if (row.size() != rows->front().size()) {
            return ExpressionError("All rows must have the same length.");
        }
    }
    return make_value(Matrix{check.type(), std::move(rows).value()});
}

Result<Value> column_value(const std::string& name, Result<Values> values,
                           const ElementCheck& check) {
    if (!values) return std::move(values).error();
    return make_value(Column{name, std::move(values).value(), check.type()});
}

// The closure is allocated once. Copies of the returned kernel share it, so handing the kernel out
// only copies a reference.
template <class Fn>
BinaryKernel binary_closure(Fn&& fn) {
    return BinaryKernel(std::make_shared<const BinaryKernel::Closure>(std::forward<Fn>(fn)));
}

template <class Fn>
UnaryKernel unary_closure(Fn&& fn) {
    return UnaryKernel(std::make_shared<const UnaryKernel::Closure>(std::forward<Fn>(fn)));
}

std::string matrix_shape(const Matrix& m) {
    return std::to_string(m.rows.size()) + "x" + std::to_string(m.column_count());
}

}  // namespace

// --- Binary wrappers -------------------------------------------------------------------------

BinaryKernel lift_array(BinaryKernel element_kernel, Type element_result) {
    // Two arrays are combined pairwise, and their lengths must be equal: lengths 3 and 2 fail. An
    // array with any other value repeats that value for every element and keeps the operands in
    // their order. So [5, 7] - 1 calls kernel(5, 1) and then kernel(7, 1), which keeps
    // non-commutative kernels such as subtraction correct.
    return binary_closure([kernel = std::move(element_kernel),
                           check = ElementCheck(std::move(element_result))](
                              const Value& a, const Value& b) -> Result<Value> {
        const bool a_array = a.is(ValueKind::Array);
        const bool b_array = b.is(ValueKind::Array);
        // Reached when the wrapper is called with two non-array operands.
        if (!a_array && !b_array) return ExpressionError("Expected array");
        if (a_array && b_array) {
            const Values& x = a.as_array().values;
            const Values& y = b.as_array().values;
            if (x.size() != y.size()) {
                return ExpressionError("Cannot combine an array of length " +
                                       std::to_string(x.size()) + " with an array of length " +
                                       std::to_string(y.size()) + ".");
            }
            return array_value(
                collect(x.size(), check, [&](std::size_t i) { return kernel(x[i], y[i]); }), check);
        }
        if (a_array) {
            const Values& x = a.as_array().values;
            return array_value(
                collect(x.size(), check, [&](std::size_t i) { return kernel(x[i], b); }), check);
        }
        const Values& y = b.as_array().values;
        return array_value(collect(y.size(), check, [&](std::size_t i) { return kernel(a, y[i]); }),
                           check);
    });
}

BinaryKernel lift_matrix(BinaryKernel element_kernel, Type element_result) {
    return binary_closure([kernel = std::move(element_kernel),
                           check = ElementCheck(std::move(element_result))](
                              const Value& a, const Value& b) -> Result<Value> {
        const bool a_matrix = a.is(ValueKind::Matrix);
        const bool b_matrix = b.is(ValueKind::Matrix);
        if (!a_matrix && !b_matrix) return ExpressionError("Expected matrix");
        if (a_matrix && b_matrix) {
            const Matrix& x = a.as_matrix();
            const Matrix& y = b.as_matrix();
            // Only the row counts are compared here; the lengths of matching rows are checked
            // inside the loop. A mismatch in a later row therefore fails after earlier rows were
            // computed, but none of those rows are returned.
            if (x.rows.size() != y.rows.size()) {
                return ExpressionError("Cannot combine a " + matrix_shape(x) + " matrix with a " +
                                       matrix_shape(y) + " matrix.");
            }
            Rows rows;
            rows.reserve(x.rows.size());
            for (std::size_t r = 0; r < x.rows.size(); ++r) {
                const Values& xr = x.rows[r];
                const Values& yr = y.rows[r];
                if (xr.size() != yr.size()) {
                    return ExpressionError("Matrix rows have different lengths.");
                }
                TRY_ASSIGN(Values row, collect(xr.size(), check, [&](std::size_t c) {
                               return kernel(xr[c], yr[c]);
                           }));
                rows.push_back(std::move(row));
            }
            return matrix_value(std::move(rows), check);
        }
        // A matrix with a non-matrix operand applies the kernel to every entry, keeping the matrix
        // on its own side of the kernel call.
        if (a_matrix) {
            return matrix_value(
                map_matrix(a.as_matrix(), check, [&](const Value& x) { return kernel(x, b); }),
                check);
        }
        return matrix_value(
            map_matrix(b.as_matrix(), check, [&](const Value& y) { return kernel(a, y); }), check);
    });
}

BinaryKernel lift_column(BinaryKernel element_kernel, Type element_result,
                         std::string column_name) {
    // Unlike the unary column wrapper, the result column always takes the name fixed when this
    // wrapper was built, not the name of either operand.
    return binary_closure([kernel = std::move(element_kernel),
                           check = ElementCheck(std::move(element_result)),
                           name = std::move(column_name)](const Value& a,
                                                          const Value& b) -> Result<Value> {
        const bool a_column = a.is(ValueKind::Column);
        const bool b_column = b.is(ValueKind::Column);
        if (!a_column && !b_column) return ExpressionError("Expected column");
        // Two columns are combined by position and must have equal lengths, like two arrays.
        if (a_column && b_column) {
            const Values& x = a.as_column().values;
            const Values& y = b.as_column().values;
            if (x.size() != y.size()) {
                return ExpressionError("Cannot combine a column of length " +
                                       std::to_string(x.size()) + " with a column of length " +
                                       std::to_string(y.size()) + ".");
            }
            return column_value(
                name, collect(x.size(), check, [&](std::size_t i) { return kernel(x[i], y[i]); }),
                check);
        }
        if (a_column) {
            const Values& x = a.as_column().values;
            return column_value(
                name, collect(x.size(), check, [&](std::size_t i) { return kernel(x[i], b); }),
                check);
        }
        const Values& y = b.as_column().values;
        return column_value(
            name, collect(y.size(), check, [&](std::size_t i) { return kernel(a, y[i]); }), check);
    });
}

// --- Unary wrappers --------------------------------------------------------------------------

UnaryKernel lift_unary_collection(UnaryKernel element_kernel, Type element_result) {
    return unary_closure(
        [kernel = std::move(element_kernel),
         check = ElementCheck(std::move(element_result))](const Value& v) -> Result<Value> {
            if (v.is(ValueKind::Array)) {
                const Values& x = v.as_array().values;
                return array_value(
                    collect(x.size(), check, [&](std::size_t i) { return kernel(x[i]); }), check);
            }
            if (v.is(ValueKind::Matrix))
                return matrix_value(map_matrix(v.as_matrix(), check, kernel), check);
            return ExpressionError("Expected collection");
        });
}

UnaryKernel lift_unary_column(UnaryKernel element_kernel, Type element_result) {
    return unary_closure(
        [kernel = std::move(element_kernel),
         check = ElementCheck(std::move(element_result))](const Value& v) -> Result<Value> {
            if (!v.is(ValueKind::Column)) return ExpressionError("Expected column");
            const Column& column = v.as_column();
            // The result keeps the operand column's own name.
            return column_value(column.name,
                                collect(column.values.size(), check,
                                        [&](std::size_t i) { return kernel(column.values[i]); }),
                                check);
        });
}

// --- Matrix product --------------------------------------------------------------------------

namespace {

// The most entries a product may have: the engine's limit on elements built in one step.
constexpr std::uint64_t MATMUL_ENTRY_LIMIT = 10'000'000;

}  // namespace

BinaryKernel matrix_product(Type element_result) {
    // zero is the starting value of each dot product. An int result type starts from int 0, so an
    // all-int product stays int through numeric_add; any other result type starts from a decimal
    // 0, so int entries are promoted. When inner is 0, every entry is just this zero.
    const Value zero = element_result.name() == "int" ? Value(std::int64_t(0)) : Value(Decimal());
    return binary_closure([zero, check = ElementCheck(std::move(element_result))](
                              const Value& a, const Value& b) -> Result<Value> {
        if (!a.is(ValueKind::Matrix) || !b.is(ValueKind::Matrix)) {
            return ExpressionError("Expected two matrices for '@'.");
        }
        const Matrix& x = a.as_matrix();
        const Matrix& y = b.as_matrix();
        // n and m are the result's row and column counts; inner is the length of each dot product.
        const std::size_t n = x.rows.size(), inner = x.column_count();
        const std::size_t m = y.column_count();
        if (inner != y.rows.size()) {
            return ExpressionError(
                "Cannot multiply a " + matrix_shape(x) + " matrix by a " + matrix_shape(y) +
                " matrix with '@': the first matrix's column count (" + std::to_string(inner) +
                ") must match the second's row count (" + std::to_string(y.rows.size()) + ").");
        }
        // The product is taken in 128 bits so that n * m cannot wrap before the comparison. For
        // example, 4000 x 3000 gives 12,000,000 entries, which exceeds the limit and fails before
        // any row is built.
        const unsigned __int128 entries = static_cast<unsigned __int128>(n) * m;
        if (entries > MATMUL_ENTRY_LIMIT) {
            return ExpressionError("The matrix product would have " +
                                   std::to_string(static_cast<std::uint64_t>(entries)) +
                                   " entries; the limit is " + std::to_string(MATMUL_ENTRY_LIMIT) +
                                   ".");
        }
        Rows rows;
        rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            TRY_ASSIGN(Values row, collect(m, check, [&](std::size_t j) -> Result<Value> {
                           // Each entry's dot-product length is charged as work before the loop
                           // runs, so the budget can stop a product with a large inner dimension.
                           TRY(work_step(inner));
                           Value sum = zero;
                           for (std::size_t k = 0; k < inner; ++k) {
                               // The engine's number kernels do the arithmetic, so an int overflow
                               // or decimal overflow in any product or partial sum fails the whole
                               // matrix product with that kernel's message.
                               TRY_ASSIGN(Value p, numeric_multiply(x.rows[i][k], y.rows[k][j]));
                               TRY_ASSIGN(sum, numeric_add(sum, p));
                           }
                           return sum;
                       }));
            rows.push_back(std::move(row));
        }
        // The rows all have m entries, so the length check in matrix_value always passes here; the
        // call still packs the rows with the element type.
        return matrix_value(std::move(rows), check);
    });
}

}  // namespace sumra
