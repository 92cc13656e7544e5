// The scalar types of the language in one table: the type name, the value variant that holds it
// (and the unit, for quantities), the phrase messages use for it, and whether a table column may
// hold it. The type model, the annotation check, the element checks of lifted operators, schema
// texts and table schemas all read their lists from here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/values/kind.h"

namespace sumra {

struct ScalarType {
    std::string_view name;
    ValueKind kind;
    Unit unit;  // the quantity's unit; Unit::Currency for the kinds that have none
    std::string_view label;
    bool table_column;
};

// In the order a table schema offers the column types, then the two that no column holds.
inline constexpr ScalarType SCALAR_TYPES[] = {
    {"text", ValueKind::Text, Unit::Currency, "a text value", true},
    {"int", ValueKind::Int, Unit::Currency, "a whole number", true},
    {"decimal", ValueKind::Decimal, Unit::Currency, "a decimal number", true},
    {"boolean", ValueKind::Boolean, Unit::Currency, "a boolean", true},
    {"duration", ValueKind::Duration, Unit::Currency, "a duration", true},
    {"date", ValueKind::Date, Unit::Currency, "a date", true},
    {"datetime", ValueKind::DateTime, Unit::Currency, "a datetime", true},
    {"time", ValueKind::Time, Unit::Currency, "a time", true},
    {"currency", ValueKind::Quantity, Unit::Currency, "a currency amount", true},
    {"tonnage", ValueKind::Quantity, Unit::Tonnage, "a tonnage", true},
    {"percent", ValueKind::Quantity, Unit::Percent, "a percentage", true},
    {"char", ValueKind::Char, Unit::Currency, "a character", true},
    {"container", ValueKind::Container, Unit::Currency, "a container number", true},
    {"complex", ValueKind::Complex, Unit::Currency, "a complex number", true},
    {"blank", ValueKind::Blank, Unit::Currency, "a blank value", false},
    {"type", ValueKind::TypeValue, Unit::Currency, "a type", false},
};

// The row of a scalar type name, or null for any other name ("array", "Point", "Int").
constexpr const ScalarType* find_scalar_type(std::string_view name) {
    for (const ScalarType& t : SCALAR_TYPES) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

constexpr bool is_scalar_type_name(std::string_view name) {
    return find_scalar_type(name) != nullptr;
}

namespace detail {
constexpr std::size_t count_table_column_types() {
    std::size_t n = 0;
    for (const ScalarType& t : SCALAR_TYPES) n += t.table_column ? 1 : 0;
    return n;
}
}  // namespace detail

// The names of the types a table column may hold, in the order schemas offer them.
inline constexpr std::array<std::string_view, detail::count_table_column_types()>
    TABLE_COLUMN_TYPES = [] {
        std::array<std::string_view, detail::count_table_column_types()> out{};
        std::size_t i = 0;
        for (const ScalarType& t : SCALAR_TYPES) {
            if (t.table_column) out[i++] = t.name;
        }
        return out;
    }();

// "text, int, decimal, …, complex": the column types for messages.
inline std::string table_column_type_list() {
    std::string out;
    for (std::string_view name : TABLE_COLUMN_TYPES) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

constexpr bool is_table_column_type_name(std::string_view name) {
    const ScalarType* t = find_scalar_type(name);
    return t != nullptr && t->table_column;
}

}  // namespace sumra
