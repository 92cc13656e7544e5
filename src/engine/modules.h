// `import "name"`: the four modules written in the language itself and carried inside the
// engine ("math", "stats", "finance", "calendar"), and optionally modules a host supplies.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/functions/registry.h"

namespace sumra {

// The embedded modules in their table order, as (name, source text).
const std::vector<std::pair<std::string_view, std::string_view>>& builtin_module_sources();

// Where a host may supply further modules: the source text, "no such module", or a failure.
class ModuleSource {
public:
    struct NotFound {};
    struct Failure {
        std::string message;
    };
    using Loaded = std::variant<std::string, NotFound, Failure>;

    virtual ~ModuleSource() = default;
    virtual Loaded load(const std::string& name) const = 0;
};

// Registers the module's declarations into `functions` (and `declared`, when given). Importing a
// module already in `imported` does nothing, which also ends import cycles. Errors are reported
// at the import's position as "in module \"name\" (line L, column C): …".
Status import_module(const std::string& name, std::uint32_t position, const TypeMap& variables,
                     FunctionMap& functions, NameMap<SpecPtr>* declared,
                     std::set<std::string>& imported, const ModuleSource* source);

}  // namespace sumra
