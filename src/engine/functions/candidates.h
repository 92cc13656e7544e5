// What min, max, sum and avg range over: the elements of a single array or column argument, or
// else the arguments themselves.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// The element type when the call has exactly one argument and it is an array or a column.
inline const Type* single_sequence_element(std::span<const Type> args) {
    if (args.size() != 1) return nullptr;
    const std::string& name = args[0].name();
    if (name != "array" && name != "column") return nullptr;
    return args[0].element();
}

inline std::span<const Value> candidates(std::span<const Value> args) {
    if (args.size() == 1) {
        if (args[0].is(ValueKind::Array)) return args[0].as_array().values;
        if (args[0].is(ValueKind::Column)) return args[0].as_column().values;
    }
    return args;
}

// Whether every type is "int" or "decimal", and whether all are "int".
struct NumberTypes {
    bool all_numbers = true;
    bool all_ints = true;
};

inline NumberTypes number_types(std::span<const Type> args) {
    NumberTypes out;
    for (const Type& t : args) {
        const std::string& name = t.display();
        if (name == "int") continue;
        out.all_ints = false;
        if (name != "decimal") out.all_numbers = false;
    }
    return out;
}

inline bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
        if (n == name) return true;
    }
    return false;
}

// Whether every type equals the first.
inline bool all_same_type(std::span<const Type> args) {
    for (const Type& t : args) {
        if (t != args[0]) return false;
    }
    return true;
}

}  // namespace sumra
