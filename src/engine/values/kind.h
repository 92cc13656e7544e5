// The tags of the value model: which variant a value holds, and the unit of a quantity. Apart from
// value.h so that the table of scalar types can name them without the whole value model.
#pragma once

#include <cstdint>

namespace sumra {

// The unit of a quantity, in its ordering position.
enum class Unit : std::uint8_t { Currency, Tonnage, Percent };

// The variants, in the order that orders values of different variants. Int and Decimal together
// are the single "Number" variant; every Int sorts before every Decimal.
enum class ValueKind : std::uint8_t {
    Int,
    Decimal,
    Boolean,
    Text,
    Date,
    DateTime,
    Time,
    Duration,
    Quantity,
    Complex,
    Blank,
    Char,
    Column,
    Table,
    Array,
    Matrix,
    Container,
    TypeValue,
    Struct,
    Enum,
    Function,
    Lazy,
};

}  // namespace sumra
