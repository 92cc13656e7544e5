// The type checker: the static type of an expression, computed before anything is evaluated.
// Checking is depth-first and left to right, and the first failure ends it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/limits.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"

namespace sumra {

// The type of `node` given the types of the local variables, the function table and, inside a
// row expression, the row scope's types. The check binds the node: it leaves on it (and on its
// children) the plans the evaluator runs, so the tree is the checker's own copy, never one that
// is shared with another reader until the check is done.
Result<Type> check_types(Node& node, const TypeScope& locals, const FunctionMap& functions,
                         const RowTypes* row = nullptr);

// Fails with "Unknown or unsupported {context} type \"{type}\"." (the innermost part that
// failed) unless the annotation names a scalar type, an array/column/matrix of one valid element
// type, a function type of valid types, or a declared struct. The context is `what`, followed by
// the quoted `subject` when there is one ("parameter 'x'"), put together only for the message.
Status validate_annotation(const Type& type, std::string_view what, std::string_view subject,
                           const FunctionMap& functions);

// The first arm's type becomes the running type; every later arm must have the same type.
Status check_match_arm_type(std::optional<Type>& running, const Type& arm, std::uint32_t position);

// The declared variants of the enum `type_name` not in `covered`, in declaration order; nothing
// when no enum of that name is declared.
std::optional<std::vector<std::string>> missing_enum_variants(const std::string& type_name,
                                                              const std::set<std::string>& covered,
                                                              const FunctionMap& functions);

}  // namespace sumra
