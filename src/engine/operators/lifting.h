// Element-wise lifting of operators over arrays, matrices and columns, and the kernel of the
// matrix product "@".
//
// When the operator registry has no rule for an arithmetic operator on a collection, it resolves
// the operator once on the element types and wraps the element kernel with one of the wrappers
// below; the wrapper then applies it to every element, collects the results into a vector sized
// up front and builds one new collection at the end. The first element failure is returned
// unchanged and nothing of the partial result survives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/operators/kernels.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// For an "array" or "matrix" type with exactly one unlabelled parameter: the kind ("array" or
// "matrix") and the element type. The element points into `type`.
struct CollectionInfo {
    std::string_view kind;
    const Type* element;
};
std::optional<CollectionInfo> get_collection_info(const Type& type);

// For a "column" type with exactly one labelled parameter: the column name and the element type.
// Both point into `type`.
struct ColumnInfo {
    const std::string* name;
    const Type* element;
};
std::optional<ColumnInfo> get_column_info(const Type& type);

// Binary wrappers. The array wrapper pairs elements of two arrays of equal length, or every
// element of one array with the other operand (keeping the operand order); the matrix wrapper
// does the same entry by entry; the column wrapper builds a column named `column_name`.
BinaryKernel lift_array(BinaryKernel element_kernel, Type element_result);
BinaryKernel lift_matrix(BinaryKernel element_kernel, Type element_result);
BinaryKernel lift_column(BinaryKernel element_kernel, Type element_result, std::string column_name);

// Unary wrappers: every element of an array or matrix, or every value of a column (which keeps
// its name).
UnaryKernel lift_unary_collection(UnaryKernel element_kernel, Type element_result);
UnaryKernel lift_unary_column(UnaryKernel element_kernel, Type element_result);

// The matrix product of two matrices of ints or decimals, whose entries are of `element_result`
// ("int" when both element types are int, else "decimal"; the operator registry decides which).
// Int sums and products are checked for overflow; a product of more than ten million entries is
// refused before anything is built.
BinaryKernel matrix_product(Type element_result);

}  // namespace sumra
