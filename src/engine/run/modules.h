// `import "name"`: the four modules written in the language itself and carried inside the
// engine ("math", "stats", "finance", "calendar"), and optionally modules a host supplies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"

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

// The source text of the module `name`: an embedded one, else one the host's source supplies,
// else the error for an unknown module or a failed load, at `position` (the import's).
Result<std::string> module_text(const std::string& name, std::uint32_t position,
                                const ModuleSource* source);

// An error inside the module's text, reported at the import's position as
// "in module \"name\" (line L, column C): …".
ExpressionError module_error(const std::string& name, std::string_view text,
                             const ExpressionError& inner, std::uint32_t position);

}  // namespace sumra
