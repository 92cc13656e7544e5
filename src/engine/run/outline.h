// What a session holds, listed for tools that show or complete it (a REPL's help and its Tab):
// the functions, structs, enums and methods it declared, read from its function table, and the
// names `::` reads after a name of the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/run/session.h"
#include "engine/values/type.h"

namespace sumra {

// Types are written as declarations write them: a struct by its name.
struct OutlinedFunction {
    std::string name;  // a method's own name, without its struct's
    std::vector<std::pair<std::string, Type>> parameters;
    Type result;

    // "name(a: type, ...) -> type", written as the embedded modules' signatures are.
    std::string signature() const;
};

struct OutlinedStruct {
    std::string name;
    std::vector<std::pair<std::string, Type>> fields;  // field names lower-cased
    std::vector<OutlinedFunction> methods;             // of its impl blocks, in their order
};

struct OutlinedEnum {
    std::string name;
    std::vector<std::string> variants;
};

struct SessionDeclarations {
    std::vector<OutlinedFunction> functions;
    std::vector<OutlinedStruct> structs;
    std::vector<OutlinedEnum> enums;
};

// The session's declarations in the order they were made (an import declares the module's
// functions).
SessionDeclarations declarations_of(const Calculator& session);

// A name `::` reads after a name of the session, besides the casts of its type.
struct Member {
    enum class Kind : std::uint8_t { Variant, Field, Column, Method };
    std::string name;
    Kind kind;
    // The variant's enum, the field's type, the column's element type, the method's signature.
    Type type;
};

// After the name of an enum (declared or built-in): its variants, as `Name::Variant`. After a
// variable: the columns of a table, or the fields and then the methods of a struct, as the
// checker resolves `value::name`. Nothing after any other name.
std::vector<Member> members_of(const Calculator& session, std::string_view name);

std::string_view member_kind_name(Member::Kind kind);

}  // namespace sumra
