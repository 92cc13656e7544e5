// The decisions the type checker leaves on the nodes of a tree it binds: what an operator, a
// call, a `::`, a method call and a struct literal mean for the types the check found. The
// resolution step (check/resolve.h) makes them, the checker stores them on its own copy of the
// tree, and the evaluator, the batch path of row formulas and the function families read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/functions/environment.h"
#include "engine/operators/casts.h"
#include "engine/operators/kernels.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// What a unary or binary operator does for one pair of operand types (one type, for a unary
// operator). A plan for operands of scalar types holds while the operands keep those types'
// tags, so the kernel is called without looking anything up again; operands of other types are
// resolved each time from their types.
struct OperatorPlan {
    enum class Kind : std::uint8_t {
        Kernel,        // the operator's own rule
        Equality,      // "=" or "<>" through the "=" rule's kernel: true when it answers true
        EnumVariants,  // "=" or "<>" of two values of one declared enum: by variant
    };
    Kind kind = Kind::Kernel;
    bool negate = false;  // "<>"
    std::uint8_t left = NO_SCALAR_TAG;
    std::uint8_t right = NO_SCALAR_TAG;
    std::optional<BinaryKernel> binary;
    std::optional<UnaryKernel> unary;
    Type result;  // the static type of the outcome
};

struct CallPlan {
    enum class Kind : std::uint8_t { Function, Local, Row };
    Kind kind = Kind::Function;
    // Function: the entry of the function table the name is bound to.
    SpecPtr function;
    // The call to check and run in place of this one, when a rewrite applies to it (a struct
    // given to `table`, a closure in a row-formula position). Bound by the check that made it.
    std::shared_ptr<const Node> rewritten;
    // The struct a schema rewrite spelled out; the rewrite holds while the name still names it.
    SpecPtr schema;
};

struct CastPlan {
    enum class Kind : std::uint8_t {
        Variant,        // Enum::Variant: `index` is the variant's position
        StructField,    // a struct's field: `index` into the fields, `name` the field
        TableColumn,    // a table's column as a column value: `index`, `name`
        ColumnToArray,  // column::ARRAY
        EnumToInt,      // an enum value's variant index
        Rule,           // a conversion of the cast table; `name` is the source type's name
    };
    Kind kind;
    std::uint32_t index = 0;
    std::string name;
    const CastRule* rule = nullptr;
    Type result;  // the static type of the outcome
};

struct MethodPlan {
    std::string receiver;  // the receiver type's name the key was made from
    SpecPtr method;
};

struct StructPlan {
    static constexpr std::uint32_t NOT_GIVEN = UINT32_MAX;
    SpecPtr marker;  // the struct's entry in the function table
    // For each declared field, the initialiser that gives it (the last one naming it), or
    // NOT_GIVEN.
    std::vector<std::uint32_t> source;
    // The first given field the struct does not declare, if any.
    std::optional<std::uint32_t> undeclared;
};

}  // namespace sumra
