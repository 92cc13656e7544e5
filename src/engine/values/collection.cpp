/*
 * Builds the collection payloads only once their invariants hold. Each make checks its elements or
 * shape and returns an ExpressionError at the first mismatch; otherwise it moves its arguments
 * into the new value. Arrays, columns and every matrix row share one element check. to_snake_case
 * derives column names by decoding UTF-8, lower-casing alphanumerics through the unicode layer and
 * collapsing everything else.
 */
#include "engine/values/collection.h"

#include "engine/unicode.h"

namespace sumra {

namespace {

ExpressionError unexpected(const Type& element_type, const Value& v) {
    return ExpressionError("Expected " + element_type.display() + ", got " + type_of(v).display() +
                           ".");
}

Status check_elements(const std::vector<Value>& values, const Type& element_type) {
    // An empty list passes for any element type.
    if (values.empty()) return {};
    // Values of a type without parameters have equal types exactly when their tags are equal,
    // so one full comparison settles every value with the first one's tag.
    const std::uint8_t tag = scalar_type_tag(values[0]);
    if (tag != NO_SCALAR_TAG) {
        if (type_of(values[0]) != element_type) return unexpected(element_type, values[0]);
        for (const Value& v : values) {
            // The tag comparison alone is enough here, because the first value's full type was
            // already matched against element_type.
            if (scalar_type_tag(v) != tag) return unexpected(element_type, v);
        }
        return {};
    }
    for (const Value& v : values) {
        if (type_of(v) != element_type) return unexpected(element_type, v);
    }
    return {};
}

}  // namespace

Result<Array> Array::make(std::vector<Value> values, Type element_type) {
    TRY(check_elements(values, element_type));
    return Array{std::move(values), std::move(element_type)};
}

Result<Column> Column::make(std::string name, std::vector<Value> values, Type element_type) {
    TRY(check_elements(values, element_type));
    return Column{std::move(name), std::move(values), std::move(element_type)};
}

Result<Matrix> Matrix::make(Type element_type, std::vector<std::vector<Value>> rows) {
    for (const auto& row : rows) {
        // rows[0] is read only inside the loop, so an empty row list never indexes it.
        if (row.size() != rows[0].size()) {
            return ExpressionError("All rows must have the same length.");
        }
    }
    // Runs only after every row length matched, so a ragged matrix reports length before type.
    for (const auto& row : rows) TRY(check_elements(row, element_type));
    return Matrix{std::move(element_type), std::move(rows)};
}

Result<Table> Table::make(std::vector<TableColumn> columns, std::vector<std::vector<Value>> data) {
    for (const auto& column : data) {
        // All columns are compared against the first one; empty data passes and gives row_count 0.
        if (column.size() != data[0].size()) {
            return ExpressionError("All columns must have the same length.");
        }
    }
    if (columns.size() != data.size()) {
        return ExpressionError("Schema and columns must have the same length.");
    }
    return Table{std::move(columns), std::move(data)};
}

std::string to_snake_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Starting as if just after a separator drops any leading run of non-alphanumerics.
    bool at_separator = true;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [code, length] = unicode::decode_utf8(text, i);
        i += length;
        if (unicode::is_alphanumeric(code)) {
            out += unicode::to_lower(code);
            at_separator = false;
        } else {
            // Writes one "_" per run, so "a--b" gives "a_b". Invalid bytes decode to U+FFFD, which
            // is not alphanumeric, and count as separators.
            if (!at_separator) out += '_';
            at_separator = true;
        }
    }
    // Runs collapse to one "_", so at most one trailing "_" can exist.
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

}  // namespace sumra
