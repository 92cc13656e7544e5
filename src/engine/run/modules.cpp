/*
 * Finds the source text of an imported module and words the errors around it: the embedded modules
 * are searched by name first, then an optional ModuleSource loader, whose failure, not-found and
 * text outcomes each lead to a different result. Errors about the import carry the import's
 * position, and module_error wraps an error raised inside a module's text with its line and
 * column.
 */
#include "engine/run/modules.h"

#include "engine/text/quote.h"
#include "engine/text/unicode.h"

namespace sumra {

namespace {

// The embedded module names, comma-separated in the table's order.
std::string module_list() {
    std::string list;
    for (const auto& [name, text] : builtin_module_sources()) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

// " (line L, column C)" of a byte offset, counting characters within the line.
std::string location(std::string_view text, std::size_t position) {
    // Lines are counted by the newlines before the offset, and line_start ends at the byte after
    // the last of them.
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < position && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    // Columns count UTF-8 characters, not bytes: for the line "aéb", where é takes two bytes, the
    // offset of b is 3 and the loop steps 0 to 1 to 3, giving column 3.
    for (std::size_t i = line_start; i < position && i < text.size();) {
        i += unicode::decode_utf8(text, i).length;
        ++column;
    }
    return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

}  // namespace

Result<std::string> module_text(const std::string& name, std::uint32_t position,
                                const ModuleSource* source) {
    // An embedded module wins over a project module of the same name, because the loader is
    // consulted only when no embedded name matches.
    for (const auto& [module, module_text] : builtin_module_sources()) {
        if (module == name) return std::string(module_text);
    }
    // Without a loader only the embedded modules can be imported.
    if (source == nullptr) {
        return ExpressionError(
            "Unknown module " + quote_text(name) + ". Available: " + module_list() + ".", position);
    }
    ModuleSource::Loaded loaded = source->load(name);
    if (const auto* failure = std::get_if<ModuleSource::Failure>(&loaded)) {
        return ExpressionError("Couldn't load module " + quote_text(name) + ": " + failure->message,
                               position);
    }
    // A loader that finds nothing gets a message that also says no project module has the name.
    if (std::holds_alternative<ModuleSource::NotFound>(loaded)) {
        return ExpressionError("Unknown module " + quote_text(name) + ". Built-in modules: " +
                                   module_list() + "; and no project module has that name.",
                               position);
    }
    std::string text = std::move(std::get<std::string>(loaded));
    // A loaded text longer than 65536 bytes is rejected before it is returned.
    if (text.size() > 65536) {
        return ExpressionError("The " + quote_text(name) + " module is too long.", position);
    }
    return text;
}

ExpressionError module_error(const std::string& name, std::string_view text,
                             const ExpressionError& inner, std::uint32_t position) {
    // An inner error without a position gets no location; the wrapped error always takes the
    // import's position.
    const std::string where = inner.position ? location(text, *inner.position) : std::string();
    return ExpressionError("in module " + quote_text(name) + where + ": " + inner.message,
                           position);
}

}  // namespace sumra
