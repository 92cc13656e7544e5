/*
 * Lifts an element-level kernel so it runs over arrays, matrices and columns, and also builds the
 * matrix product "@" and computes factorials. Each wrapper checks which operands are collections
 * and pairs elements index by index when both are. Otherwise it broadcasts the other operand to
 * every element. It runs the element kernel through collect and then builds one new collection of
 * the given element type. The first error from the kernel or from the collection's make is
 * returned and the partial results are dropped. The info helpers return pointers into the type
 * they read, so that type must outlive their result.
 */
#include "engine/lifting.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/operators.h"
#include "engine/values/collection.h"

namespace sumra {

// The type needs exactly one parameter with no label, so array{int} gives kind "array" with an
// element pointing at int. The kind comes from a string literal, so the view stays valid.
std::optional<CollectionInfo> get_collection_info(const Type& type) {
    const auto& params = type.params();
    if (!params || params->size() != 1 || (*params)[0].label) return std::nullopt;
    if (type.name() == "array") return CollectionInfo{"array", &(*params)[0].type};
    if (type.name() == "matrix") return CollectionInfo{"matrix", &(*params)[0].type};
    return std::nullopt;
}

// This is the mirror of get_collection_info: the single parameter must carry a label, which
// becomes the column name.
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

// Applies `f` to the indexes 0..n-1 in order, collecting into a vector sized up front; stops at
// the first failure.
template <class F>
Result<Values> collect(std::size_t n, F&& f) {
    Values out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // TRY_ASSIGN returns f(i)'s error at once and drops the vector, so later indexes are never
        // evaluated.
        TRY_ASSIGN(Value v, f(i));
        out.push_back(std::move(v));
    }
    return out;
}

// The callable is moved or copied into one heap object held as a shared pointer to a const
// closure, which the kernel then wraps.
template <class Fn>
BinaryKernel binary_closure(Fn&& fn) {
    return BinaryKernel(std::make_shared<const BinaryKernel::Closure>(std::forward<Fn>(fn)));
}

template <class Fn>
UnaryKernel unary_closure(Fn&& fn) {
    return UnaryKernel(std::make_shared<const UnaryKernel::Closure>(std::forward<Fn>(fn)));
}

// Gives rows then columns, so 2 rows of 3 entries read "2x3".
std::string matrix_shape(const Matrix& m) {
    return std::to_string(m.rows.size()) + "x" + std::to_string(m.column_count());
}

// Takes a Result so a call to collect can be passed straight in; its error is returned before
// Array::make is tried.
Result<Value> array_value(Result<Values> values, const Type& element_type) {
    if (!values) return std::move(values).error();
    TRY_ASSIGN(Array a, Array::make(std::move(values).value(), element_type));
    return make_value(std::move(a));
}

Result<Value> matrix_value(Rows rows, const Type& element_type) {
    TRY_ASSIGN(Matrix m, Matrix::make(element_type, std::move(rows)));
    return make_value(std::move(m));
}

// Every entry of `m` through `f`, row by row.
template <class F>
Result<Rows> map_matrix(const Matrix& m, F&& f) {
    // Each row is mapped with its own length, so the output keeps the input's row lengths; the
    // first failing entry ends the walk.
    Rows rows;
    rows.reserve(m.rows.size());
    for (const auto& row : m.rows) {
        TRY_ASSIGN(Values mapped, collect(row.size(), [&](std::size_t c) { return f(row[c]); }));
        rows.push_back(std::move(mapped));
    }
    return rows;
}

}  // namespace

// --- Binary wrappers -------------------------------------------------------------------------

BinaryKernel lift_array(BinaryKernel element_kernel, Type element_result) {
    return binary_closure([kernel = std::move(element_kernel), type = std::move(element_result)](
                              const Value& a, const Value& b) -> Result<Value> {
        const bool a_array = a.is(ValueKind::Array);
        const bool b_array = b.is(ValueKind::Array);
        // At least one operand must be an array, or the wrapper has been applied where it does not
        // fit.
        if (!a_array && !b_array) return ExpressionError("Expected array");
        if (a_array && b_array) {
            const Values& x = a.as_array().values;
            const Values& y = b.as_array().values;
            // Lengths must match exactly: 3 and 4 elements give "Cannot combine an array of length
            // 3 with an array of length 4."
            if (x.size() != y.size()) {
                return ExpressionError("Cannot combine an array of length " +
                                       std::to_string(x.size()) + " with an array of length " +
                                       std::to_string(y.size()) + ".");
            }
            return array_value(collect(x.size(), [&](std::size_t i) { return kernel(x[i], y[i]); }),
                               type);
        }
        // Only a is an array, so b is passed as the right operand of every call. A subtraction
        // kernel on [1, 2] and 10 gives [-9, -8].
        if (a_array) {
            const Values& x = a.as_array().values;
            return array_value(collect(x.size(), [&](std::size_t i) { return kernel(x[i], b); }),
                               type);
        }
        // Only b is an array here, and a stays on the left of every call.
        const Values& y = b.as_array().values;
        return array_value(collect(y.size(), [&](std::size_t i) { return kernel(a, y[i]); }),
                           type);
    });
}

BinaryKernel lift_matrix(BinaryKernel element_kernel, Type element_result) {
    return binary_closure([kernel = std::move(element_kernel), type = std::move(element_result)](
                              const Value& a, const Value& b) -> Result<Value> {
        const bool a_matrix = a.is(ValueKind::Matrix);
        const bool b_matrix = b.is(ValueKind::Matrix);
        if (!a_matrix && !b_matrix) return ExpressionError("Expected matrix");
        if (a_matrix && b_matrix) {
            const Matrix& x = a.as_matrix();
            const Matrix& y = b.as_matrix();
            // Only row counts are compared here. A 2x3 against a 2x4 passes, then fails on its
            // first row with the row-length message.
            if (x.rows.size() != y.rows.size()) {
                return ExpressionError("Cannot combine a " + matrix_shape(x) + " matrix with a " +
                                       matrix_shape(y) + " matrix.");
            }
            Rows rows;
            rows.reserve(x.rows.size());
            for (std::size_t r = 0; r < x.rows.size(); ++r) {
                const Values& xr = x.rows[r];
                const Values& yr = y.rows[r];
                // This runs per row, after earlier rows are already computed; those rows are
                // discarded along with the error.
                if (xr.size() != yr.size()) {
                    return ExpressionError("Matrix rows have different lengths.");
                }
                TRY_ASSIGN(Values row,
                           collect(xr.size(), [&](std::size_t c) { return kernel(xr[c], yr[c]); }));
                rows.push_back(std::move(row));
            }
            return matrix_value(std::move(rows), type);
        }
        // One operand is a matrix and the other goes into every entry on its own side, so the
        // shape is that of the matrix.
        Result<Rows> rows =
            a_matrix ? map_matrix(a.as_matrix(), [&](const Value& x) { return kernel(x, b); })
                     : map_matrix(b.as_matrix(), [&](const Value& y) { return kernel(a, y); });
        if (!rows) return std::move(rows).error();
        return matrix_value(std::move(rows).value(), type);
    });
}

BinaryKernel lift_column(BinaryKernel element_kernel, Type element_result,
                         std::string column_name) {
    return binary_closure([kernel = std::move(element_kernel), type = std::move(element_result),
                           name = std::move(column_name)](const Value& a,
                                                          const Value& b) -> Result<Value> {
        const bool a_column = a.is(ValueKind::Column);
        const bool b_column = b.is(ValueKind::Column);
        if (!a_column && !b_column) return ExpressionError("Expected column");
        // Starts as an empty success and is overwritten by exactly one of the three branches
        // below.
        Result<Values> values = Values{};
        if (a_column && b_column) {
            const Values& x = a.as_column().values;
            const Values& y = b.as_column().values;
            if (x.size() != y.size()) {
                return ExpressionError("Cannot combine a column of length " +
                                       std::to_string(x.size()) + " with a column of length " +
                                       std::to_string(y.size()) + ".");
            }
            values = collect(x.size(), [&](std::size_t i) { return kernel(x[i], y[i]); });
        } else if (a_column) {
            const Values& x = a.as_column().values;
            values = collect(x.size(), [&](std::size_t i) { return kernel(x[i], b); });
        } else {
            const Values& y = b.as_column().values;
            values = collect(y.size(), [&](std::size_t i) { return kernel(a, y[i]); });
        }
        if (!values) return std::move(values).error();
        // The column is named column_name from the wrapper, not from either operand. Column::make
        // may still fail after every element has succeeded.
        TRY_ASSIGN(Column c, Column::make(name, std::move(values).value(), type));
        return make_value(std::move(c));
    });
}

// --- Unary wrappers --------------------------------------------------------------------------

UnaryKernel lift_unary_collection(UnaryKernel element_kernel, Type element_result) {
    // Accepts an array or a matrix with the same element kernel; any other value, a column
    // included, gets "Expected collection".
    return unary_closure([kernel = std::move(element_kernel),
                          type = std::move(element_result)](const Value& v) -> Result<Value> {
        if (v.is(ValueKind::Array)) {
            const Values& x = v.as_array().values;
            return array_value(collect(x.size(), [&](std::size_t i) { return kernel(x[i]); }),
                               type);
        }
        if (v.is(ValueKind::Matrix)) {
            // The unary kernel itself serves as the per-entry function, since it takes one value.
            TRY_ASSIGN(Rows rows, map_matrix(v.as_matrix(), kernel));
            return matrix_value(std::move(rows), type);
        }
        return ExpressionError("Expected collection");
    });
}

UnaryKernel lift_unary_column(UnaryKernel element_kernel, Type element_result) {
    return unary_closure([kernel = std::move(element_kernel),
                          type = std::move(element_result)](const Value& v) -> Result<Value> {
        if (!v.is(ValueKind::Column)) return ExpressionError("Expected column");
        const Column& column = v.as_column();
        TRY_ASSIGN(Values values, collect(column.values.size(), [&](std::size_t i) {
                       return kernel(column.values[i]);
                   }));
        // Keeps the input column's name, unlike the binary column wrapper.
        TRY_ASSIGN(Column c, Column::make(column.name, std::move(values), type));
        return make_value(std::move(c));
    });
}

// --- Matrix product --------------------------------------------------------------------------

namespace {

// The most entries a product may have: the engine's limit on elements built in one step.
constexpr std::uint64_t MATMUL_ENTRY_LIMIT = 10'000'000;

// A parametrised type fails even if it is named int or decimal.
bool is_number_type(const Type& t) { return !t.params() && (t.name() == "int" || t.name() == "decimal"); }

// Needs only a non-empty parameter list, which is looser than get_collection_info's single
// unlabelled parameter.
bool is_matrix_type(const Type& t) {
    return t.name() == "matrix" && t.params() && !t.params()->empty();
}

}  // namespace

std::optional<BinaryResolution> resolve_matmul(const Type& left, const Type& right) {
    if (!is_matrix_type(left) || !is_matrix_type(right)) return std::nullopt;
    const Type& left_element = *left.element();
    const Type& right_element = *right.element();
    // Sums need a zero, which only numbers have.
    if (!is_number_type(left_element) || !is_number_type(right_element)) return std::nullopt;
    // The result element type is whatever the "*" rule gives for the two element types. Without
    // such a rule there is no product.
    std::optional<BinaryResolution> product = resolve_binary("*", left_element, right_element);
    if (!product) return std::nullopt;
    Type element_type = product->type;
    // Each entry's sum starts here, typed like the result, so when inner is 0 every entry is this
    // zero.
    const Value zero = element_type.name() == "int" ? Value(std::int64_t(0)) : Value(Decimal());
    Type result = Type::with_element("matrix", element_type);
    // The kernel multiplies and adds with numeric_multiply and numeric_add, not with product's
    // kernel; it captures only zero and the element type.
    BinaryKernel kernel = binary_closure([zero, type = std::move(element_type)](
                                             const Value& a, const Value& b) -> Result<Value> {
        if (!a.is(ValueKind::Matrix) || !b.is(ValueKind::Matrix)) {
            return ExpressionError("Expected two matrices for '@'.");
        }
        const Matrix& x = a.as_matrix();
        const Matrix& y = b.as_matrix();
        // x is n by inner and y must be inner by m, giving an n by m result.
        const std::size_t n = x.rows.size(), inner = x.column_count();
        const std::size_t m = y.column_count();
        // For example, 2x3 times 4x2 fails because 3 columns do not match 4 rows.
        if (inner != y.rows.size()) {
            return ExpressionError(
                "Cannot multiply a " + matrix_shape(x) + " matrix by a " + matrix_shape(y) +
                " matrix with '@': the first matrix's column count (" + std::to_string(inner) +
                ") must match the second's row count (" + std::to_string(y.rows.size()) + ").");
        }
        // The entry count is computed in 128 bits so n*m cannot wrap before the comparison. A
        // 4000x4000 result is 16,000,000 entries and is refused before anything is built.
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
            TRY_ASSIGN(Values row, collect(m, [&](std::size_t j) -> Result<Value> {
                           // The sum adds x's row i times y's column j in k order. Any failing
                           // multiply or add aborts the whole product.
                           Value sum = zero;
                           for (std::size_t k = 0; k < inner; ++k) {
                               TRY_ASSIGN(Value p, numeric_multiply(x.rows[i][k], y.rows[k][j]));
                               TRY_ASSIGN(sum, numeric_add(sum, p));
                           }
                           return sum;
                       }));
            rows.push_back(std::move(row));
        }
        return matrix_value(std::move(rows), type);
    });
    return BinaryResolution{std::move(result), std::move(kernel)};
}

// --- Factorial -------------------------------------------------------------------------------

Result<Value> factorial(const Value& operand) {
    // Only an int operand is accepted; a decimal, even a whole one, gets "Expected int".
    if (!operand.is(ValueKind::Int)) return ExpressionError("Expected int");
    const std::int64_t n = operand.as_int();
    if (n < 0) return ExpressionError("Factorial (!) is not defined for negative numbers.");
    // 20! = 2,432,902,008,176,640,000 fits below the int64 maximum of about 9.22e18, while 21!
    // would not.
    if (n > 20) {
        return ExpressionError(
            "Factorial (!) overflows a 64-bit int above 20! \xE2\x80\x94 the largest value this "
            "engine can represent.");
    }
    // For n of 0 or 1 the loop does not run and the result is 1. For n = 5 it multiplies 2, 3, 4
    // and 5 into 120.
    std::int64_t product = 1;
    for (std::int64_t k = 2; k <= n; ++k) {
        if (__builtin_mul_overflow(product, k, &product)) return ExpressionError(TOO_LARGE_MESSAGE);
    }
    return Value(product);
}

}  // namespace sumra
