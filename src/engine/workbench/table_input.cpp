#include "engine/workbench/table_input.h"

#include <utility>

#include "engine/limits.h"
#include "engine/operators/formatting.h"

namespace sumra {

namespace {

// What one cell holds while the table is being filled, counted against the running call.
constexpr std::uint64_t CELL_BYTES = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal a plain number text writes: an optional sign, `prefix` (when given) before the
// digits, `suffix` (when given) after them with an optional space; the whole part in groups of
// three separated by commas, or without commas; an optional fraction. Nothing for any other text.
std::optional<Decimal> plain_number(std::string_view text, std::string_view prefix,
                                    std::string_view suffix) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (!prefix.empty() && text.substr(i, prefix.size()) == prefix) i += prefix.size();
    std::size_t end = text.size();
    if (!suffix.empty() && end >= i + suffix.size() && text.substr(end - suffix.size()) == suffix) {
        end -= suffix.size();
        if (end > i && text[end - 1] == ' ') --end;
    }
    const std::string_view body = text.substr(i, end - i);
    const std::size_t point = body.find('.');
    const std::string_view whole = body.substr(0, point);
    if (whole.empty()) return std::nullopt;
    // The digits are read into a coefficient as they come; only a number of more than 18
    // digits goes through the decimal's own parser.
    constexpr std::size_t FAST_DIGITS = 18;
    std::uint64_t coefficient = 0;
    std::size_t count = 0;
    const auto digit = [&](char c) {
        if (++count <= FAST_DIGITS) coefficient = coefficient * 10 + std::uint64_t(c - '0');
    };
    const bool grouped = whole.find(',') != std::string_view::npos;
    std::size_t run = 0;
    for (std::size_t k = 0; k < whole.size(); ++k) {
        const char c = whole[k];
        if (c == ',') {
            // A comma closes a group: the first of one to three digits, every later one of three.
            if (run == 0 || run > 3 || (k > run && run != 3)) return std::nullopt;
            run = 0;
            continue;
        }
        if (!is_digit(c)) return std::nullopt;
        digit(c);
        ++run;
    }
    if (grouped && run != 3) return std::nullopt;
    std::string_view fraction;
    if (point != std::string_view::npos) {
        fraction = body.substr(point + 1);
        if (fraction.empty()) return std::nullopt;
        for (const char c : fraction) {
            if (!is_digit(c)) return std::nullopt;
            digit(c);
        }
    }
    if (count <= FAST_DIGITS) {
        return Decimal::from_parts_unchecked(coefficient,
                                             static_cast<std::uint32_t>(fraction.size()), negative);
    }
    std::string digits = negative ? "-" : "";
    for (const char c : whole) {
        if (c != ',') digits += c;
    }
    if (point != std::string_view::npos) {
        digits += '.';
        digits += fraction;
    }
    Result<Decimal> parsed = Decimal::parse_exact(digits);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The mark a column's numbers may carry before and after their digits.
std::pair<std::string_view, std::string_view> unit_marks(std::string_view type) {
    if (type == "currency") return {"$", ""};
    if (type == "tonnage") return {"", "t"};
    return {"", ""};
}

// Percent cells are left to the editor's reading, where "8%" is a literal and a bare number has
// no one meaning.
bool holds_numbers(std::string_view type) {
    return type == "int" || type == "decimal" || type == "currency" || type == "tonnage";
}

}  // namespace

HostCells::HostCells(Type type)
    : cells_(type),
      numeric_(holds_numbers(type.display())),
      text_(type == types::text()),
      int_(type == types::int_()),
      marks_(unit_marks(type.name())) {
    // A quantity column reads its plain numbers through the decimal's cast to it.
    const std::string name = type.display();
    if (name == "currency" || name == "tonnage") from_decimal_ = CAST_RULES->find("decimal", name);
}

// An int written with plain digits (and a sign), the common case of an int column.
std::optional<std::int64_t> plain_int(std::string_view text) {
    std::size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size() || text.size() - i > 18) return std::nullopt;
    std::int64_t out = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (!is_digit(text[k])) return std::nullopt;
        out = out * 10 + (text[k] - '0');
    }
    return text[0] == '-' ? -out : out;
}

Result<Value> HostCells::convert(std::string_view text) {
    if (text_) return Value::text(text);
    if (int_) {
        if (std::optional<std::int64_t> n = plain_int(text)) return Value(*n);
    }
    if (numeric_) {
        if (std::optional<Decimal> number = plain_number(text, marks_.first, marks_.second)) {
            if (from_decimal_ != nullptr) return from_decimal_->convert(Value(*number));
            if (!int_) return Value(*number);
            if (number->is_integer()) return convert(Value(*number));
        }
    }
    return cells_.convert(text);
}

Result<Value> HostCells::convert(Value value) const {
    if (value.is(ValueKind::Decimal) && cells_.type() == types::int_()) {
        if (!value.as_decimal().is_integer()) {
            return ExpressionError("Expected int, got decimal " + format_result(value) + ".");
        }
    }
    return cells_.convert(std::move(value));
}

std::string line_prefix(std::optional<std::size_t> line) {
    return line ? "line " + std::to_string(*line) + ": " : std::string();
}

Validated<TableInput> TableInput::from_schema(std::string_view schema) {
    Result<std::vector<ColumnSpec>> specs = parse_schema_spec(schema);
    if (!specs) {
        return std::vector<ValidationError>{
            ValidationError{std::nullopt, std::move(specs).error().message, 0}};
    }
    Validated<std::vector<ValidatedColumn>> columns = validate_columns(*specs);
    if (!columns) return std::move(columns).problems();
    TableInput input;
    input.columns_ = std::move(columns).value();
    input.converters_.reserve(input.columns_.size());
    for (const ValidatedColumn& column : input.columns_)
        input.converters_.emplace_back(column.type);
    input.data_.resize(input.columns_.size());
    return input;
}

std::optional<TableInput> TableInput::for_array(std::string_view key) {
    std::optional<Type> type = type_for_key(key);
    if (!type) return std::nullopt;
    TableInput input;
    input.columns_.push_back(ValidatedColumn{0, std::string(), *type, std::string()});
    input.converters_.emplace_back(std::move(*type));
    input.data_.resize(1);
    return input;
}

bool TableInput::fits_row(std::size_t row, std::size_t got, std::size_t expected,
                          std::optional<std::size_t> line) {
    if (got == expected) return true;
    problem(row, 0,
            line_prefix(line) + "Expected " + std::to_string(expected) + " values, got " +
                std::to_string(got) + ".");
    return false;
}

void TableInput::add(std::size_t row, std::size_t column, std::string_view text,
                     std::optional<std::size_t> line) {
    keep(row, column, converters_[column].convert(text), line);
}

void TableInput::add(std::size_t row, std::size_t column, Value value) {
    keep(row, column, converters_[column].convert(std::move(value)), {});
}

void TableInput::keep(std::size_t row, std::size_t column, Result<Value> cell,
                      std::optional<std::size_t> line) {
    charge_bytes(CELL_BYTES);
    if (cell) {
        if (problems_.empty()) data_[column].push_back(std::move(cell).value());
        return;
    }
    const std::string& name = columns_[column].name;
    problem(row, column,
            line_prefix(line) + (name.empty() ? std::string() : name + ": ") +
                std::move(cell).error().message);
}

void TableInput::expect_rows(std::size_t rows) {
    if (!problems_.empty() || !reserve_values(std::uint64_t{rows} * data_.size()).ok()) return;
    for (std::vector<Value>& column : data_) {
        if (column.capacity() < rows) column.reserve(rows);
    }
}

void TableInput::problem(std::optional<std::size_t> row, std::size_t column, std::string message) {
    if (full_) return;
    // Once a cell fails no table is made, so the cells converted so far are let go.
    if (problems_.empty()) data_.assign(data_.size(), {});
    full_ = !add_problem(problems_, ValidationError{row, std::move(message), column});
}

Validated<Table> TableInput::finish(std::size_t rows) && {
    if (!problems_.empty()) return std::move(problems_);
    std::vector<TableColumn> columns;
    columns.reserve(columns_.size());
    for (const ValidatedColumn& column : columns_) {
        columns.push_back(TableColumn{column.name, column.type});
    }
    for (const std::vector<Value>& cells : data_) {
        if (cells.size() != rows) {
            return std::vector<ValidationError>{
                ValidationError{std::nullopt, "All columns must have the same length.", 0}};
        }
    }
    Result<Table> table = Table::make(std::move(columns), std::move(data_));
    if (!table) {
        return std::vector<ValidationError>{
            ValidationError{std::nullopt, std::move(table).error().message, 0}};
    }
    return std::move(table).value();
}

std::string schema_text(const Table& table) {
    std::string out;
    for (const TableColumn& column : table.columns) {
        if (!out.empty()) out += ", ";
        out += column.name + ":" + column.type.display();
    }
    return out;
}

}  // namespace sumra
