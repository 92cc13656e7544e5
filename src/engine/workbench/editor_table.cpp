#include "engine/workbench/editor_table.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/functions/environment.h"
#include "engine/functions/registry.h"
#include "engine/limits.h"
#include "engine/operators/casts.h"
#include "engine/run/script.h"
#include "engine/run/walk.h"
#include "engine/syntax/parser.h"
#include "engine/text/ascii.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"
#include "engine/workbench/cells.h"

namespace sumra {

namespace {

using Problems = std::vector<ValidationError>;

Problems one_problem(std::optional<std::size_t> row, std::string message, std::size_t column) {
    return Problems{ValidationError{row, std::move(message), column}};
}

// Every row must hold one text per column.
Problems row_length_problems(const TableEditorState& state) {
    Problems problems;
    const std::size_t expected = state.schema.size();
    for (std::size_t r = 0; r < state.rows.size(); ++r) {
        const std::size_t got = state.rows[r].size();
        if (got != expected &&
            !add_problem(problems, {r,
                                    "Expected " + std::to_string(expected) + " values, got " +
                                        std::to_string(got) + ".",
                                    0})) {
            break;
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
            if (out_of_budget()) return one_problem(std::nullopt, budget_error().message, 0);
            Result<Value> cell = converter.convert(state.rows[r][column->index]);
            if (cell) {
                cells.push_back(std::move(cell).value());
            } else if (!add_problem(problems, {r, column->name + ": " + cell.error().message,
                                               column->index})) {
                return problems;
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

// What a formula column's script can read of the table it extends.
struct FormulaReads {
    // Lower-cased names the row scope may be asked for: every `[name]` of the formula (nested
    // scopes included, which only makes the set larger), and `_` and `acc`, the cells a closure
    // written as the formula reads.
    std::unordered_set<std::string> cells = {"_", "acc"};
    // The new column's name as extend's duplicate test compares it (converted, then ASCII
    // lower-cased), when the name is a text literal.
    std::optional<std::string> new_name;
    // Whether the variable `data` appears anywhere: then the whole table is needed.
    bool whole_table = false;
};

void note_reads(const Node& node, FormulaReads& reads) {
    if (node.kind() == NodeKind::Variable && node.as<Variable>().name == "data") {
        reads.whole_table = true;
    } else if (node.kind() == NodeKind::ColumnRef) {
        reads.cells.insert(unicode::to_lower(node.as<ColumnRef>().name));
    }
    for_each_child(node, [&](const Node& child) { note_reads(child, reads); });
}

// The table built so far (the input columns, then the formula columns in the order computed),
// held column by column so that adding a column copies nothing else, with indexes by name.
//
// A formula column's script extends a table holding only the columns its formula can read
// (found by name as the row scope and extend's duplicate test find them), not the whole table:
// the row scope and extend's result would otherwise cost the table's width for every formula
// column. Everything else of that table is invisible to the formula, so the values and the
// messages are those of a script over the whole table. A formula that reads `data` sees the
// whole table under that name.
class BuiltTable {
public:
    explicit BuiltTable(Table inputs)
        : columns_(std::move(inputs.columns)), data_(std::move(inputs.data)) {
        for (std::size_t c = 0; c < columns_.size(); ++c) index(c);
    }

    std::size_t width() const { return columns_.size(); }
    const std::unordered_set<std::string>& lower_names() const { return lower_names_; }

    // The positions, in table order, of the columns `reads` may touch; at least one, since
    // extend needs a column to count the rows by.
    std::vector<std::size_t> read_by(const FormulaReads& reads) const {
        std::vector<std::size_t> picked;
        const auto pick = [&](const NameIndex& index, const std::string& name) {
            if (auto found = index.find(name); found != index.end()) {
                picked.insert(picked.end(), found->second.begin(), found->second.end());
            }
        };
        for (const std::string& name : reads.cells) pick(by_lower_, name);
        if (reads.new_name) pick(by_ascii_lower_, *reads.new_name);
        if (picked.empty()) picked.push_back(0);
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        return picked;
    }

    // The table of the columns at `positions`, in that order.
    Result<Value> part(const std::vector<std::size_t>& positions) const {
        std::vector<TableColumn> columns;
        std::vector<ColumnCells> data;
        columns.reserve(positions.size());
        data.reserve(positions.size());
        for (const std::size_t c : positions) {
            columns.push_back(columns_[c]);
            data.push_back(data_[c]);
        }
        TRY_ASSIGN(Table table, Table::make_from(std::move(columns), std::move(data)));
        return make_value(std::move(table));
    }

    // The whole table, made once per width.
    Result<Value> whole() {
        if (!whole_) {
            TRY_ASSIGN(Table table, Table::make_from(columns_, data_));
            whole_ = make_value(std::move(table));
        }
        return *whole_;
    }

    void append(TableColumn column, ColumnCells cells) {
        columns_.push_back(std::move(column));
        data_.push_back(std::move(cells));
        index(columns_.size() - 1);
        whole_.reset();
    }

    const ColumnCells& cells(std::size_t position) const { return data_[position]; }

private:
    using NameIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

    void index(std::size_t c) {
        std::string lower = unicode::to_lower(columns_[c].name);
        by_lower_[lower].push_back(c);
        lower_names_.insert(std::move(lower));
        by_ascii_lower_[ascii_lower(columns_[c].name)].push_back(c);
    }

    std::vector<TableColumn> columns_;
    std::vector<ColumnCells> data_;  // shared with the tables part() and whole() make
    NameIndex by_lower_;             // as the row scope names them
    NameIndex by_ascii_lower_;       // as extend's duplicate test compares them
    std::unordered_set<std::string> lower_names_;
    std::optional<Value> whole_;
};

// The name under which a formula that also reads `data` gets the table it extends: no
// identifier can spell it, so nothing in the formula can name it.
constexpr const char* EXTENDED_TABLE = "the table extended";

// The call `extend(data, name, formula)` when the script is that one call and nothing else (a
// formula can close the call early and go on with other statements).
Call* extend_of_data(ParsedScript& script) {
    if (script.statements.size() != 1 || script.statements[0].kind() != StatementKind::Expression) {
        return nullptr;
    }
    Node& node = script.statements[0].expression();
    if (!node.is<Call>()) return nullptr;
    Call& call = node.as<Call>();
    if (call.name != "extend" || call.args.size() != 3 || !call.args[0]->is<Variable>() ||
        call.args[0]->as<Variable>().name != "data") {
        return nullptr;
    }
    return &call;
}

// Adds one formula column to `built` through `extend`, run as a script over the table so far.
// On success `built` is one column wider; otherwise the single problem of the column.
std::optional<ValidationError> add_formula_column(const ValidatedColumn& column,
                                                  BuiltTable& built) {
    const auto problem = [&](const std::string& message) {
        return ValidationError{std::nullopt, column.name + ": " + message, column.index};
    };
    const std::string source = "extend(data, " + json_string_literal(column.name) + ", " +
                               rewrite_formula(column.formula, built.lower_names()) + ")";
    Result<ParsedScript> script = parse_program(source);
    if (!script) return problem(script.error().message);

    VariableMap variables;
    std::size_t width = built.width();
    if (Call* call = extend_of_data(*script)) {
        FormulaReads reads;
        note_reads(*call->args[1], reads);
        note_reads(*call->args[2], reads);
        if (std::optional<std::string_view> name = text_literal(call->args[1].get())) {
            reads.new_name = ascii_lower(to_snake_case(*name));
        }
        const std::vector<std::size_t> read = built.read_by(reads);
        Result<Value> part = built.part(read);
        if (!part) return problem(part.error().message);
        width = read.size();
        if (reads.whole_table) {
            Result<Value> whole = built.whole();
            if (!whole) return problem(whole.error().message);
            call->args[0]->as<Variable>().name = EXTENDED_TABLE;
            variables.emplace(EXTENDED_TABLE, std::move(*part));
            variables.emplace("data", std::move(*whole));
        } else {
            variables.emplace("data", std::move(*part));
        }
    } else {
        Result<Value> whole = built.whole();
        if (!whole) return problem(whole.error().message);
        variables.emplace("data", std::move(*whole));
    }

    StatementWalk walk(variables, FunctionMap(), nullptr, true);
    if (Status run = walk.run(*script); !run) return problem(run.error().message);
    const Value& result = walk.result().value;
    // The formula text is pasted into the script, so it could close the call early and end in
    // something else; only a table one column wider than before is the table extend made.
    if (!result.is(ValueKind::Table) || result.as_table().columns.size() != width + 1) {
        return problem("formula did not produce a table column.");
    }
    const Table& extended = result.as_table();
    const TableColumn& added = extended.columns.back();
    if (added.type != column.type) {
        return problem("formula returns " + added.type.display() + ", but the column is declared " +
                       column.type.display() + ".");
    }
    built.append(added, extended.data.back());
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

namespace {

Validated<Table> build_from_state(const TableEditorState& state) {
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

    BuiltTable built(std::move(cells).value());
    for (const ValidatedColumn* column : formulas) {
        if (std::optional<ValidationError> problem = add_formula_column(*column, built)) {
            return Problems{std::move(*problem)};
        }
    }

    // Each formula column is found again by where extend put it (the input columns in order,
    // then one new column per formula), not by its name: extend converts the name it is given
    // ("Line Total" becomes line_total), which need not match the declared one ignoring case.
    std::vector<std::size_t> place(state.schema.size());
    std::size_t next = 0;
    for (const ValidatedColumn* column : inputs) place[column->index] = next++;
    for (const ValidatedColumn* column : formulas) place[column->index] = next++;

    std::vector<TableColumn> columns;
    std::vector<ColumnCells> data;
    columns.reserve(valid->size());
    data.reserve(valid->size());
    for (const ValidatedColumn& column : *valid) {
        columns.push_back(TableColumn{column.name, column.type});
        data.push_back(built.cells(place[column.index]));
    }
    Result<Table> table = Table::make_from(std::move(columns), std::move(data));
    if (!table) return one_problem(std::nullopt, std::move(table).error().message, 0);
    return std::move(table).value();
}

}  // namespace

// The whole build is one call for the budgets: a failure of them, or an interrupt, is the one
// problem reported, whatever the cells made of it.
Validated<Table> table_from_editor_state(const TableEditorState& state) {
    const CallScope call;
    Validated<Table> built = build_from_state(state);
    if (auto failure = CallScope::failure()) {
        return one_problem(std::nullopt, std::move(failure->message), 0);
    }
    return built;
}

}  // namespace sumra
