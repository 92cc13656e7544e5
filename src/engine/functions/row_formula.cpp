#include "engine/functions/row_formula.h"

#include "engine/unicode.h"

namespace sumra {

const std::vector<Value>* elements_of(const Value& value) {
    if (value.is(ValueKind::Array)) return &value.as_array().values;
    if (value.is(ValueKind::Column)) return &value.as_column().values;
    return nullptr;
}

bool is_sequence_type(const Type& type) {
    return (type.name() == "array" || type.name() == "column") && type.element() != nullptr;
}

ElementScope::ElementScope(bool with_accumulator) {
    scope_.set("_", Value(Blank{}));
    if (with_accumulator) scope_.set("acc", Value(Blank{}));
}

TableRowScope::TableRowScope(const Table& table) : table_(table) {
    slots_.reserve(table.columns.size());
    for (const TableColumn& column : table.columns) {
        std::string name = unicode::to_lower(column.name);
        std::size_t slot = 0;
        while (slot < scope_.size() && scope_.entries()[slot].first != name) ++slot;
        if (slot == scope_.size()) scope_.set(std::move(name), Value(Blank{}));
        slots_.push_back(slot);
    }
}

void TableRowScope::bind(std::size_t row) {
    // Columns whose names differ only in letter case share one entry, and the later column's
    // cell is the one the row shows.
    for (std::size_t c = 0; c < slots_.size(); ++c)
        scope_.value_at(slots_[c]) = table_.data[c][row];
}

std::size_t row_count(const Table& table) { return table.data.empty() ? 0 : table.data[0].size(); }

Type first_value_type(const std::vector<Value>& values) {
    return values.empty() ? types::blank() : type_of(values[0]);
}

}  // namespace sumra
