/*
 * Resolves an `import` by name: import_module records the name in the shared `imported` set, takes
 * the text from the embedded modules or else from the host's ModuleSource, and has declare_module
 * parse it and register each function, struct, enum and impl into the shared maps. Imports inside
 * a module recurse through import_module with the same set and source, so a module reached twice,
 * or through a cycle, is declared once. A failure inside a module is rewrapped with the module
 * name and a line and column computed from the inner error's byte offset, then reported at the
 * outer import's position; nested imports therefore stack "in module" prefixes.
 */
#include "engine/modules.h"

#include "engine/declarations.h"
#include "engine/parser.h"
#include "engine/quote.h"
#include "engine/unicode.h"

namespace sumra {

namespace {

// Joins the embedded module names in table order for the unknown-module messages; the ", " goes
// only before the second and later names, so a single module yields just its name.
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
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < position && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    // Steps by each UTF-8 sequence's byte length, so the column counts characters: in "aé=" with
    // position 3 (the "="), "a" takes one byte and "é" two, giving column 3 rather than 4.
    for (std::size_t i = line_start; i < position && i < text.size();) {
        i += unicode::decode_utf8(text, i).length;
        ++column;
    }
    return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

Status declare_module(std::string_view text, const TypeMap& variables, FunctionMap& functions,
                      NameMap<SpecPtr>* declared, std::set<std::string>& imported,
                      const ModuleSource* source) {
    // The whole text is parsed before anything is registered, so a syntax error anywhere stops the
    // module with no declarations; after that, declarations register in source order, and nothing
    // here removes those registered before a later failure.
    TRY_ASSIGN(const std::vector<Statement> statements, parse_script(text));
    for (const Statement& statement : statements) {
        switch (statement.kind()) {
            case StatementKind::Fn:
                TRY(register_function(statement.as<FnDef>(), variables, functions, declared));
                break;
            case StatementKind::Struct:
                TRY(register_struct(statement.as<StructDef>(), variables, functions, declared));
                break;
            case StatementKind::Enum:
                TRY(register_enum(statement.as<EnumDef>(), variables, functions, declared));
                break;
            case StatementKind::ImplBlock:
                TRY(register_impl(statement.as<ImplBlock>(), variables, functions, declared));
                break;
            case StatementKind::Import: {
                const Import& import = statement.as<Import>();
                // A nested import shares `imported` and `source`, so cycle detection and host
                // lookup span the whole chain; its errors come back already wrapped with its own
                // module name.
                TRY(import_module(import.name, import.position, variables, functions, declared,
                                  imported, source));
                break;
            }
            case StatementKind::Expression:
                return ExpressionError(
                    "A module may only declare functions, types and imports, not a bare "
                    "expression.");
            case StatementKind::Let:
                return ExpressionError(
                    "A module may only declare functions, types and imports, not a `let`.",
                    statement.position());
        }
    }
    return {};
}

}  // namespace

Status import_module(const std::string& name, std::uint32_t position, const TypeMap& variables,
                     FunctionMap& functions, NameMap<SpecPtr>* declared,
                     std::set<std::string>& imported, const ModuleSource* source) {
    // The name is marked before the text is found or declared, so a module that imports itself,
    // directly or through others, finds its name present and returns success; a name whose import
    // failed also stays marked, and importing it again does nothing.
    if (!imported.insert(name).second) return {};

    std::string text;
    bool found = false;
    // Embedded modules are searched first, so a host module with the same name as an embedded one
    // is never asked for.
    for (const auto& [module, module_text] : builtin_module_sources()) {
        if (module == name) {
            text = std::string(module_text);
            found = true;
            break;
        }
    }
    if (!found) {
        if (source == nullptr) {
            return ExpressionError(
                "Unknown module " + quote_text(name) + ". Available: " + module_list() + ".",
                position);
        }
        // The host answer has three cases: a Failure passes its message on, NotFound gives the
        // unknown-module error listing the embedded names, and otherwise the variant holds the
        // module text.
        ModuleSource::Loaded loaded = source->load(name);
        if (const auto* failure = std::get_if<ModuleSource::Failure>(&loaded)) {
            return ExpressionError(
                "Couldn't load module " + quote_text(name) + ": " + failure->message, position);
        }
        if (std::holds_alternative<ModuleSource::NotFound>(loaded)) {
            return ExpressionError("Unknown module " + quote_text(name) + ". Built-in modules: " +
                                       module_list() + "; and no project module has that name.",
                                   position);
        }
        text = std::move(std::get<std::string>(loaded));
        // Only host-supplied text has a limit: more than 65536 bytes is refused before parsing.
        if (text.size() > 65536) {
            return ExpressionError("The " + quote_text(name) + " module is too long.", position);
        }
    }

    Status status = declare_module(text, variables, functions, declared, imported, source);
    if (status.ok()) return status;
    const ExpressionError& inner = status.error();
    // The inner position is a byte offset into this module's text, which is why it is converted
    // here; an inner error with no position gets no "(line, column)" part.
    std::string where = inner.position ? location(text, *inner.position) : std::string();
    return ExpressionError("in module " + quote_text(name) + where + ": " + inner.message,
                           position);
}

}  // namespace sumra
