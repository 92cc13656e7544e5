/*
 * Turns an evaluation result into console text: a grid for a table, a scalar line otherwise,
 * coloured as colour_wanted() decides.
 */
#include "cli_style/console.h"

#include "cli_style/renderer.h"
#include "cli_style/terminal.h"

namespace sumra {

std::string console_text(const Value& value, const Type& type) {
    const bool colour = colour_wanted();
    if (value.is(ValueKind::Table)) return render_table(value.as_table(), colour);
    return render_scalar(value, type, colour);
}

std::string console_text(const Value& value, const Type& type, std::optional<std::size_t> lines,
                         std::optional<std::size_t> width) {
    // With no line budget, any width given is ignored and the whole result is drawn.
    if (!lines) return console_text(value, type);
    return render_preview(value, type, colour_wanted(),
                          PreviewLimits{*lines, width.value_or(CONSOLE_WIDTH)});
}

}  // namespace sumra
