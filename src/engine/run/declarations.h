// User declarations: how `fn`, `struct`, `enum` and `impl` become entries of the function table,
// and which names may collide with which.
#pragma once

#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"

namespace sumra {

// `let name = …` may not reuse the name of a function, struct or enum.
Status reject_variable_name_collision(const std::string& name, const FunctionMap& functions,
                                      std::uint32_t position);
// A declaration may not reuse the name of a variable.
Status reject_declaration_name_collision(const std::string& name, const TypeScope& variables,
                                         std::uint32_t position);

// The entry of `fn name(p: T, …) -> R = body` (also of impl methods, under "Struct::method");
// `source` is the text the declaration was parsed from.
Result<SpecPtr> build_function_spec(const FnDef& def, const std::string& name,
                                    const TypeScope& variables, const FunctionMap& functions,
                                    const SourceText& source);

// Register into `functions` (and into `declared` when given).
Status register_function(const FnDef& def, const TypeScope& variables, FunctionMap& functions,
                         NameMap<SpecPtr>* declared, const SourceText& source);
Status register_struct(const StructDef& def, const TypeScope& variables, FunctionMap& functions,
                       NameMap<SpecPtr>* declared);
Status register_enum(const EnumDef& def, const TypeScope& variables, FunctionMap& functions,
                     NameMap<SpecPtr>* declared);
Status register_impl(const ImplBlock& block, const TypeScope& variables, FunctionMap& functions,
                     NameMap<SpecPtr>* declared, const SourceText& source);

}  // namespace sumra
