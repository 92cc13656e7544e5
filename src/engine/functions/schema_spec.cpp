/*
 * Turns the compact "name:type, ..." text into column records, and checks a list of column
 * records, giving either typed columns or the problems found. parse_schema_spec stops at the first
 * fault and turns names into snake-case column names. validate_columns keeps names as written and
 * records one problem per bad column. empty_table runs validate_columns and then builds a table
 * with no rows. type_for_key is the one type lookup both paths share, and add_problem charges each
 * collected problem against the running call's memory budget.
 */
#include "engine/functions/schema_spec.h"

#include <unordered_set>

#include "engine/limits.h"
#include "engine/operators/cast_parsing.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"

namespace sumra {

std::optional<Type> type_for_key(std::string_view key) {
    if (!is_table_column_type_name(key)) return std::nullopt;
    return Type::flat(key);
}

bool add_problem(std::vector<ValidationError>& problems, ValidationError problem) {
    // The charge covers the record itself plus the message's heap block, with one more byte for
    // the character after the text.
    charge_bytes(sizeof(ValidationError) + heap_block_bytes(problem.message.capacity() + 1));
    problems.push_back(std::move(problem));
    // The problem is stored even when this charge exceeds the budget; only the return value tells
    // the caller to stop.
    return !CallScope::failure();
}

std::string describe_problem(const ValidationError& problem) {
    std::string out;
    // Row and column are held 0-based, so row 0 and column 2 print as "row 1, column 3: ...".
    if (problem.row) out += "row " + std::to_string(*problem.row + 1) + ", ";
    out += "column " + std::to_string(problem.column + 1) + ": " + problem.message;
    return out;
}

Result<std::vector<ColumnSpec>> parse_schema_spec(std::string_view schema) {
    std::vector<ColumnSpec> columns;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    // The `<=` reads the piece after the last comma, or the whole text when there is no comma.
    // After that piece, start becomes size + 1 and the loop ends. For empty text, one empty piece
    // is read and skipped, so the "at least one column" error follows.
    while (start <= schema.size()) {
        std::size_t comma = schema.find(',', start);
        if (comma == std::string_view::npos) comma = schema.size();
        const std::string_view piece =
            unicode::trim_white_space(schema.substr(start, comma - start));
        start = comma + 1;
        // Empty pieces from doubled or trailing commas are skipped, so "a:text,, b:text," gives
        // two columns.
        if (piece.empty()) continue;

        // Only the first colon splits the item; anything after it, including further colons,
        // becomes the type key.
        const std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            return ExpressionError("Schema item " + quote_text(piece) + " must use name:type.");
        }
        const std::string_view name = unicode::trim_white_space(piece.substr(0, colon));
        std::string key = unicode::to_lower(unicode::trim_white_space(piece.substr(colon + 1)));
        if (name.empty()) return ExpressionError("Column name cannot be empty.");

        std::string converted = to_snake_case(name);
        if (converted.empty()) {
            return ExpressionError("Column name " + quote_text(name) +
                                   " has no letters or digits to build a column name from.");
        }
        // Duplicates are checked after conversion, so two names spelled differently that convert
        // to the same column name collide.
        if (!seen.insert(converted).second) {
            return ExpressionError("Duplicate column name " + quote_text(converted) + ".");
        }
        // The name is checked before the type, so a duplicate name is reported ahead of an unknown
        // type in the same item.
        if (!type_for_key(key)) {
            return ExpressionError("Unknown type " + quote_text(key) +
                                   ". Choose from: " + table_column_type_list() + ".");
        }
        // Parsed columns carry no formula, so every one is an input column.
        columns.push_back(ColumnSpec{std::move(converted), std::move(key), ""});
    }
    if (columns.empty()) {
        return ExpressionError("Define at least one column, for example name:text, qty:tonnage.");
    }
    return columns;
}

Validated<std::vector<ValidatedColumn>> validate_columns(const std::vector<ColumnSpec>& columns) {
    std::vector<ValidatedColumn> valid;
    std::vector<ValidationError> problems;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string_view name = unicode::trim_white_space(columns[i].name);
        std::optional<std::string> problem;
        std::optional<Type> type;
        if (name.empty()) {
            problem = "Column name cannot be empty.";
        } else if (!seen.insert(unicode::to_lower(name)).second) {
            // A column with a bad type still takes its name, so a later column can't reuse it.
            problem = "Duplicate column name " + quote_text(name) + ".";
        } else {
            // The type is examined only once the name has passed, so each column gives at most one
            // problem.
            const std::string key = unicode::to_lower(unicode::trim_white_space(columns[i].type));
            type = type_for_key(key);
            if (!type) problem = "Unknown Sumra type " + quote_text(key) + ".";
        }
        if (problem) {
            // A budget failure stops the loop. The columns gathered so far are discarded, because
            // problems is then non-empty.
            if (!add_problem(problems, {std::nullopt, std::move(*problem), i})) break;
            continue;
        }
        valid.push_back(
            ValidatedColumn{i, std::string(name), std::move(*type),
                            std::string(unicode::trim_white_space(columns[i].formula))});
    }
    // A single problem discards every valid column.
    if (!problems.empty()) return problems;
    return valid;
}

Validated<Table> empty_table(const std::vector<ColumnSpec>& columns) {
    Validated<std::vector<ValidatedColumn>> valid = validate_columns(columns);
    if (!valid) return std::move(valid).problems();
    std::vector<TableColumn> schema;
    schema.reserve(valid->size());
    for (const ValidatedColumn& c : *valid) schema.push_back(TableColumn{c.name, c.type});
    // One empty cell list per column gives a table with zero rows.
    std::vector<std::vector<Value>> data(schema.size());
    Result<Table> table = Table::make(std::move(schema), std::move(data));
    if (!table) {
        // A failure from Table::make becomes one whole-table problem with no row, at column 0.
        return std::vector<ValidationError>{{std::nullopt, std::move(table).error().message, 0}};
    }
    return std::move(table).value();
}

}  // namespace sumra
