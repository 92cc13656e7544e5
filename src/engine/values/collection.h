// The payloads of the heavy value variants: the four homogeneous collections, structs, enums,
// function values and lazy sequences. Each collection carries its element type, so the type of
// an empty one is still known; the constructors check the invariants once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

struct FunctionSpec;  // the implementation of a callable name, shared by reference count

struct Array {
    std::vector<Value> values;
    Type element_type;

    // Fails with "Expected {element type}, got {value type}." at the first mismatching value.
    static Result<Array> make(std::vector<Value> values, Type element_type);
};

struct Column {
    std::string name;
    std::vector<Value> values;
    Type element_type;

    static Result<Column> make(std::string name, std::vector<Value> values, Type element_type);
};

struct Matrix {
    Type element_type;
    std::vector<std::vector<Value>> rows;

    // Row lengths are checked first ("All rows must have the same length."), then element types.
    static Result<Matrix> make(Type element_type, std::vector<std::vector<Value>> rows);
    std::size_t column_count() const { return rows.empty() ? 0 : rows[0].size(); }
};

struct TableColumn {
    std::string name;
    Type type;
    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

// Column-major: data[c][r] is the cell of column c in row r.
struct Table {
    std::vector<TableColumn> columns;
    std::vector<std::vector<Value>> data;

    // Fails with "All columns must have the same length." or
    // "Schema and columns must have the same length.".
    static Result<Table> make(std::vector<TableColumn> columns,
                              std::vector<std::vector<Value>> data);
    std::size_t row_count() const { return data.empty() ? 0 : data[0].size(); }
};

struct StructValue {
    std::string name;
    std::vector<std::pair<std::string, Value>> fields;  // declaration order
};

struct EnumValue {
    std::string enum_name;
    std::string variant;
    std::uint32_t ordinal = 0;  // position of the variant in the declaration
};

struct FunctionValue {
    Type type;  // a "function" type
    std::shared_ptr<const FunctionSpec> spec;
};

enum class LazyTransformKind : std::uint8_t { Map = 0, Filter = 1 };

struct LazyTransform {
    FunctionValue function;
    LazyTransformKind kind = LazyTransformKind::Map;
};

// An arithmetic progression of ints, possibly endless, with transforms applied on demand.
struct LazySequence {
    std::int64_t start = 0;
    std::int64_t step = 1;  // never 0
    std::optional<std::int64_t> end;
    Type element_type;  // after all transforms; "int" without any
    std::vector<LazyTransform> transforms;
};

// Lower snake case for names of new columns: letters and digits lower-cased (full Unicode case
// mapping), every run of other characters one "_", leading runs dropped, one trailing "_"
// removed. "Unit Price ($)" -> "unit_price".
std::string to_snake_case(std::string_view text);

// Convenience builders for values with heavy payloads.
inline Value make_value(Array a) { return Value(std::make_shared<const Array>(std::move(a))); }
inline Value make_value(Column c) { return Value(std::make_shared<const Column>(std::move(c))); }
inline Value make_value(Matrix m) { return Value(std::make_shared<const Matrix>(std::move(m))); }
inline Value make_value(Table t) { return Value(std::make_shared<const Table>(std::move(t))); }
inline Value make_value(StructValue s) {
    return Value(std::make_shared<const StructValue>(std::move(s)));
}
inline Value make_value(EnumValue e) {
    return Value(std::make_shared<const EnumValue>(std::move(e)));
}
inline Value make_value(FunctionValue f) {
    return Value(std::make_shared<const FunctionValue>(std::move(f)));
}
inline Value make_value(LazySequence l) {
    return Value(std::make_shared<const LazySequence>(std::move(l)));
}

}  // namespace sumra
