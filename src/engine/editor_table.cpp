#include "engine/editor_table.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/casts.h"
#include "engine/environment.h"
#include "engine/parser.h"
#include "engine/quote.h"
#include "engine/script.h"
#include "engine/unicode.h"

namespace sumra {

namespace {

using Problems = std::vector<ValidationError>;

Problems one_problem(std::optional<std::size_t> row, std::string message, std::size_t column) {
    return Problems{ValidationError{row, std::move(message), column}};
}

// Converts the cell texts of one input column to the column's type. Where the text casts have a
// rule for the type, the rule reads the cell; otherwise the cell is run as a script of its own,
// so "$10 * 3" fills a currency cell. Scripts are the slow path: a plain currency, tonnage or
// percent literal is read directly (to the same value), and every other text is run once per
// converter, however many cells hold it.
class CellConverter {
public:
    explicit CellConverter(const Type& type)
        : type_(type), display_(type.display()), rule_(CAST_RULES->find("text", display_)) {}

    // The cell's value, or the problem's message without the column name.
    Result<Value> convert(std::string_view cell) {
        if (rule_ != nullptr) return by_rule(cell);
        if (std::optional<Value> literal = plain_quantity_literal(cell)) {
            return of_column_type(std::move(*literal));
        }
        if (auto found = scripts_.find(cell); found != scripts_.end()) return found->second;
        Result<Value> converted = by_script(cell);
        scripts_.emplace(cell, converted);
        return converted;
    }

private:
    Result<Value> by_rule(std::string_view cell) const {
        Result<Value> converted = rule_->convert(Value::text(cell));
        if (!converted) return ExpressionError(std::move(converted).error().message);
        const Type actual = type_of(*converted);
        if (actual != rule_->result) {
            return ExpressionError("Cast to " + display_ + " produced " + actual.display() +
                                   ", expected " + rule_->result.display() + ".");
        }
        return converted;
    }

    Result<Value> by_script(std::string_view cell) const {
        Result<Evaluated> run = run_script_with(cell, VariableMap(), FunctionMap());
        if (!run) {
            return ExpressionError("Cannot cast text to " + display_ + ": " + run.error().message);
        }
        return of_column_type(std::move(run->value));
    }

    Result<Value> of_column_type(Value value) const {
        const Type actual = type_of(value);
        if (actual != type_) {
            return ExpressionError("Expected " + display_ + ", got " + actual.display() + ".");
        }
        return value;
    }

    const Type& type_;
    std::string display_;
    const CastRule* rule_;
    // Keyed by views into the editor state, which outlives the converter.
    std::unordered_map<std::string_view, Result<Value>> scripts_;
};

// Every row must hold one text per column.
Problems row_length_problems(const TableEditorState& state) {
    Problems problems;
    const std::size_t expected = state.schema.size();
    for (std::size_t r = 0; r < state.rows.size(); ++r) {
        const std::size_t got = state.rows[r].size();
        if (got != expected) {
            problems.push_back({r,
                                "Expected " + std::to_string(expected) + " values, got " +
                                    std::to_string(got) + ".",
                                0});
        }
    }
    return problems;
}

// The input columns' cells, converted; every failing cell is reported, column by column.
Validated<Table> input_table(const TableEditorState& state,
                             const std::vector<const ValidatedColumn*>& inputs) {
    Problems problems;
    std::vector<TableColumn> columns;
    std::vector<std::vector<Value>> data;
    columns.reserve(inputs.size());
    data.reserve(inputs.size());
    for (const ValidatedColumn* column : inputs) {
        CellConverter converter(column->type);
        std::vector<Value> cells;
        cells.reserve(state.rows.size());
        for (std::size_t r = 0; r < state.rows.size(); ++r) {
            Result<Value> cell = converter.convert(state.rows[r][column->index]);
            if (cell) {
                cells.push_back(std::move(cell).value());
            } else {
                problems.push_back({r, column->name + ": " + cell.error().message, column->index});
            }
        }
        columns.push_back(TableColumn{column->name, column->type});
        data.push_back(std::move(cells));
    }
    if (!problems.empty()) return problems;
    Result<Table> table = Table::make(std::move(columns), std::move(data));
    if (!table) return one_problem(std::nullopt, std::move(table).error().message, 0);
    return std::move(table).value();
}

// Adds one formula column to `built` through `extend`, run as a script over the table so far.
// On success `built` is the wider table; otherwise the single problem of the column.
std::optional<ValidationError> add_formula_column(const ValidatedColumn& column, Value& built,
                                                  std::unordered_set<std::string>& lower_names) {
    const std::string script = "extend(data, " + json_string_literal(column.name) + ", " +
                               rewrite_formula(column.formula, lower_names) + ")";
    VariableMap variables;
    variables.emplace("data", built);
    Result<Evaluated> run = run_script_with(script, variables, FunctionMap());
    const auto problem = [&](const std::string& message) {
        return ValidationError{std::nullopt, column.name + ": " + message, column.index};
    };
    if (!run) return problem(run.error().message);
    const std::size_t width = built.as_table().columns.size();
    // The formula text is pasted into the script, so it could close the call early and end in
    // something else; only a table one column wider than before is the table extend made.
    if (!run->value.is(ValueKind::Table) || run->value.as_table().columns.size() != width + 1) {
        return problem("formula did not produce a table column.");
    }
    const TableColumn& added = run->value.as_table().columns.back();
    if (added.type != column.type) {
        return problem("formula returns " + added.type.display() + ", but the column is declared " +
                       column.type.display() + ".");
    }
    lower_names.insert(unicode::to_lower(added.name));
    built = std::move(run->value);
    return std::nullopt;
}

// Whether the character ending at byte `end` of `text` keeps an identifier starting at `end` from
// being a bare column name: a word character or "]".
bool joined_to_previous(std::string_view text, std::size_t end) {
    if (end == 0) return false;
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) return last == ']' || unicode::is_word_character(last);
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return unicode::is_word_character(unicode::decode_utf8(text, start).code_point);
}

bool is_identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string rewrite_formula(std::string_view formula,
                            const std::unordered_set<std::string>& lower_names) {
    std::string out;
    out.reserve(formula.size() + 8);
    std::size_t copied = 0;  // formula[copied, i) is still to be copied
    std::size_t i = 0;
    while (i < formula.size()) {
        if (!is_identifier_start(formula[i]) || joined_to_previous(formula, i)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < formula.size() && is_identifier_char(formula[end])) ++end;
        // Inside the identifier every position follows a word character, so none starts a match.
        if (formula.substr(end, 2) != "::") {
            i = end;
            continue;
        }
        const std::string_view identifier = formula.substr(i, end - i);
        std::string lower(identifier);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower_names.count(lower) != 0) {
            out.append(formula, copied, i - copied);
            out += '[';
            out += identifier;
            out += "]::";
            copied = end + 2;
        }
        i = end + 2;
    }
    out.append(formula, copied, std::string_view::npos);
    return out;
}

Validated<Table> table_from_editor_state(const TableEditorState& state) {
    // A table needs at least one column: an empty list of columns has nothing to hold the rows.
    if (state.schema.empty()) {
        return one_problem(std::nullopt,
                           "Define at least one column, for example name:text, qty:tonnage.", 0);
    }
    Validated<std::vector<ValidatedColumn>> valid = validate_columns(state.schema);
    if (!valid) return std::move(valid).problems();
    if (Problems problems = row_length_problems(state); !problems.empty()) return problems;
    if (state.rows.empty()) return empty_table(state.schema);

    std::vector<const ValidatedColumn*> inputs;
    std::vector<const ValidatedColumn*> formulas;
    for (const ValidatedColumn& column : *valid) {
        (column.is_input() ? inputs : formulas).push_back(&column);
    }
    if (inputs.empty()) {
        return one_problem(std::nullopt, "A computed table needs at least one input column.",
                           formulas.front()->index);
    }

    Validated<Table> cells = input_table(state, inputs);
    if (!cells) return std::move(cells).problems();

    // Each formula column is found again by where extend put it (the input columns in order,
    // then one new column per formula), not by its name: extend converts the name it is given
    // ("Line Total" becomes line_total), which need not match the declared one ignoring case.
    std::unordered_set<std::string> lower_names;
    for (const TableColumn& column : cells->columns) {
        lower_names.insert(unicode::to_lower(column.name));
    }
    Value built = make_value(std::move(cells).value());
    for (const ValidatedColumn* column : formulas) {
        if (std::optional<ValidationError> problem =
                add_formula_column(*column, built, lower_names)) {
            return Problems{std::move(*problem)};
        }
    }

    std::vector<std::size_t> place(state.schema.size());
    std::size_t next = 0;
    for (const ValidatedColumn* column : inputs) place[column->index] = next++;
    for (const ValidatedColumn* column : formulas) place[column->index] = next++;

    const Table& computed = built.as_table();
    std::vector<TableColumn> columns;
    std::vector<std::vector<Value>> data;
    columns.reserve(valid->size());
    data.reserve(valid->size());
    for (const ValidatedColumn& column : *valid) {
        columns.push_back(TableColumn{column.name, column.type});
        data.push_back(computed.data[place[column.index]]);
    }
    Result<Table> table = Table::make(std::move(columns), std::move(data));
    if (!table) return one_problem(std::nullopt, std::move(table).error().message, 0);
    return std::move(table).value();
}

}  // namespace sumra
