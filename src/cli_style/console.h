// What the console shows for an evaluation result: the one place that picks the drawing (a table
// as a grid, anything else as "value  (type)"), the colour (the process's decision) and the
// budget of a cut result. The REPL and the Python API's render functions all show results
// through here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// The width a cut result is drawn to when the caller gives none.
inline constexpr std::size_t CONSOLE_WIDTH = 80;

// The whole result: `render_table` for a table, `render_scalar` for anything else.
std::string console_text(const Value& value, const Type& type);

// The result cut to about `lines` lines of `width` columns (CONSOLE_WIDTH when not given), as
// `render_preview` cuts it; without `lines`, the whole result.
std::string console_text(const Value& value, const Type& type, std::optional<std::size_t> lines,
                         std::optional<std::size_t> width);

}  // namespace sumra
