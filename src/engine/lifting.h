// Element-wise lifting of operators over arrays, matrices and columns, the matrix product "@",
// and the factorial.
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
#include "engine/kernels.h"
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

// The matrix product: defined when both operands are matrices of ints or decimals. The result is
// a matrix of ints when both element types are int, else of decimals; int sums and products are
// checked for overflow.
std::optional<BinaryResolution> resolve_matmul(const Type& left, const Type& right);

// n! for an int n from 0 to 20 (20! is the largest that fits 64 bits).
Result<Value> factorial(const Value& operand);

}  // namespace sumra
