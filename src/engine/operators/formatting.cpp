/*
 * Builds the canonical text of values by appending into one growing std::string. append_result
 * dispatches on the value kind to the number, quantity, date and collection helpers, and the
 * collection helpers call it back for each element, so a date prints the same alone or nested.
 * Before each array, column or struct element and each table or matrix cell, must_stop checks the
 * prefix byte limit and the call's shared budget; once it says stop, every enclosing helper
 * returns at once and the text is left unclosed. Tables and matrices format all their cells first,
 * to learn the column widths, and only then write their lines.
 */
#include "engine/operators/formatting.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/limits.h"
#include "engine/text/unicode.h"
#include "engine/time/calendar.h"
#include "engine/values/value.h"

namespace sumra {

// Splits at the first point and sets a leading minus aside. It then puts a comma before each digit
// whose count of remaining digits is a multiple of three. For "1234567", i=1 leaves 6 digits and
// i=4 leaves 3, giving "1,234,567"; "-1234" gets a single comma after the "1". Only the integer
// part is grouped.
std::string add_thousands_separators(std::string_view number) {
    std::string_view integer = number;
    std::string_view fraction;
    bool has_fraction = false;
    if (auto dot = number.find('.'); dot != std::string_view::npos) {
        integer = number.substr(0, dot);
        fraction = number.substr(dot + 1);
        has_fraction = true;
    }
    std::string out;
    out.reserve(number.size() + number.size() / 3 + 1);
    if (!integer.empty() && integer[0] == '-') {
        out += '-';
        integer.remove_prefix(1);
    }
    for (std::size_t i = 0; i < integer.size(); ++i) {
        const std::size_t remaining = integer.size() - i;
        if (i > 0 && remaining % 3 == 0) out += ',';
        out += integer[i];
    }
    if (has_fraction) {
        out += '.';
        out.append(fraction);
    }
    return out;
}

namespace {

// Drops trailing fraction zeros and a bare trailing point; "0" when nothing else remains.
std::string trim_fraction_zeros(std::string text) {
    // Text without a point is returned untouched, so "100" keeps its zeros. With a point, "1.500"
    // becomes "1.5" and "2.000" becomes "2", while "-0.000" shrinks to "-0" and then to "0", so a
    // negative zero never prints.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        if (text == "-0" || text.empty() || text == "-") text.assign(1, '0');
    }
    return text;
}

}  // namespace

std::string format_decimal(const Decimal& d) {
    // The infinity sentinel is caught before to_string, so it never reaches the digit grouping.
    if (d.is_infinite()) return d.is_negative() ? "-∞" : "∞";
    return add_thousands_separators(trim_fraction_zeros(d.to_string()));
}

std::string format_quantity(const Quantity& q) {
    switch (q.unit) {
        case Unit::Currency: {
            // The sign goes before the dollar sign and the digits come from the magnitude, so -3
            // prints "-$3.00" rather than "$-3.00". Two places are always kept.
            std::string out = q.amount.is_negative() ? "-$" : "$";
            out += add_thousands_separators(q.amount.abs().to_string(2));
            return out;
        }
        // Tonnage keeps three places, and any minus stays in the digit text, where
        // add_thousands_separators keeps it in front of the first group.
        case Unit::Tonnage: return add_thousands_separators(q.amount.to_string(3)) + " t";
        case Unit::Percent: {
            // Percent amounts are stored as fractions, so 0.125 is multiplied to 12.5 and prints
            // "12.5%". The product fails only when it leaves the decimal range.
            auto hundredfold = q.amount.mul(Decimal(100));
            if (hundredfold) return format_decimal(*hundredfold) + "%";
            // Only amounts beyond a hundredth of the range get here (so the integer part has
            // no leading zeros): shift the point two places in the text instead.
            std::string text = q.amount.to_string(q.amount.scale() + 2);
            const std::size_t dot = text.find('.');
            // Moves the point two digits to the right in the text. For amount 1.2345 (scale 4),
            // to_string(6) gives "1.234500", which is rebuilt as "123.4500" and trimmed to
            // "123.45".
            text = text.substr(0, dot) + text.substr(dot + 1, 2) + "." + text.substr(dot + 3);
            return add_thousands_separators(trim_fraction_zeros(std::move(text))) + "%";
        }
    }
    return {};
}

std::string format_complex(const Decimal& re, const Decimal& im) {
    // A zero imaginary part prints the real part alone, so 3+0i reads "3". A zero real part is
    // left out and the imaginary part carries only its own sign: 0-1i reads "-1i" and 0+2i reads
    // "2i".
    if (im.is_zero()) return format_decimal(re);
    // Built by appending: g++ 12 warns falsely (-Wrestrict) about literal + string temporaries.
    std::string out = re.is_zero() ? std::string() : format_decimal(re);
    // The sign is written separately and the digits come from the magnitude, so 3-4.5i reads
    // "3-4.5i" with no doubled minus.
    if (im.is_negative()) {
        out += '-';
    } else if (!re.is_zero()) {
        out += '+';
    }
    out += format_decimal(im.abs());
    out += 'i';
    return out;
}

namespace {

// The magnitude split, each part given the sign of the whole.
void append_part(std::string& out, std::int64_t value, std::string_view unit) {
    // A zero part is left out entirely, and each part after the first is set off by one space.
    if (value == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(value);
    out.append(unit);
}

}  // namespace

std::string format_duration(const Duration& d) {
    const std::int64_t months = d.months;
    // Years and months share the sign of the month count, and hours, minutes and seconds share the
    // sign of the second count; days print as stored. Each group is split on its unsigned
    // magnitude, so -90 seconds gives 1 minute and 30 seconds, printed "-1min -30s".
    const std::int64_t month_sign = months < 0 ? -1 : 1;
    const std::uint64_t month_mag = months < 0 ? std::uint64_t(-months) : std::uint64_t(months);

    const std::int64_t second_sign = d.seconds < 0 ? -1 : 1;
    // The magnitude of the smallest int64 does not fit an int64, so work unsigned.
    const std::uint64_t second_mag =
        d.seconds < 0 ? std::uint64_t(0) - std::uint64_t(d.seconds) : std::uint64_t(d.seconds);

    // Every magnitude passed here is a quotient or a remainder by a divisor of at least 12, so it
    // fits an int64 before the sign is put back.
    auto signed_part = [](std::uint64_t magnitude, std::int64_t sign) {
        return sign < 0 ? -static_cast<std::int64_t>(magnitude)
                        : static_cast<std::int64_t>(magnitude);
    };

    std::string out;
    append_part(out, signed_part(month_mag / 12, month_sign), "y");
    append_part(out, signed_part(month_mag % 12, month_sign), "mo");
    append_part(out, d.days, "d");
    append_part(out, signed_part(second_mag / 3600, second_sign), "h");
    append_part(out, signed_part((second_mag % 3600) / 60, second_sign), "min");
    append_part(out, signed_part(second_mag % 60, second_sign), "s");
    // A duration whose parts are all zero would otherwise give an empty text.
    if (out.empty()) return "0s";
    return out;
}

}  // namespace sumra

// ---------------------------------------------------------------------------------------------
// Dates and times, and every other value

namespace sumra {

namespace {

// Appends `value` in decimal, zero-padded to `width` digits.
void append_padded(std::string& out, std::int64_t value, int width) {
    char buf[32];
    // printf zero padding counts a minus inside the width, so -5 at width 4 gives "-005". Numbers
    // wider than the width are never cut.
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
    out += buf;
}

void append_date(std::string& out, Date date) {
    const CivilDate c = civil_from_date(date);
    append_padded(out, c.year, 4);
    out += '-';
    append_padded(out, c.month, 2);
    out += '-';
    append_padded(out, c.day, 2);
}

void append_clock(std::string& out, TimeOfDay time, bool seconds) {
    // Hours are seconds/3600 and minutes are the leftover seconds/60, so 30615 seconds reads
    // "08:30", or "08:30:15" with seconds on.
    append_padded(out, time.seconds / 3600, 2);
    out += ':';
    append_padded(out, time.seconds % 3600 / 60, 2);
    if (seconds) {
        out += ':';
        append_padded(out, time.seconds % 60, 2);
    }
}

// Columns of tables and matrices are padded to at most this many characters.
constexpr std::size_t MAX_PADDED_WIDTH = 65535;

void append_blanks(std::string& out, std::size_t count) { out.append(count, ' '); }

// A cell's text and its length in characters.
struct Cell {
    std::string text;
    std::size_t characters = 0;
};

// The character count is taken before the text is moved into the cell; padding subtracts this
// count from the column width.
Cell make_cell(std::string text) {
    Cell cell;
    cell.characters = unicode::count_characters(text);
    cell.text = std::move(text);
    return cell;
}

void append_result(std::string& out, const Value& value, std::size_t limit);

// Whether the text being built must stop: every element it formats is a step of the call's
// work, and the text may not grow past the call's text budget. A value that shares its parts
// (an array of itself, nested deep) has a text far longer than the memory it holds; the call's
// budgets and interrupts end it like any other work, and the call then fails with the budget's
// error, whatever part of the text was made.
bool must_stop(const std::string& out, std::size_t limit) {
    // The prefix limit is checked first and ends the text without any error. The check then stops
    // when out_of_budget reports the call's budget gone. Only the text-bytes check records a
    // failure itself, so the call reports TextBytes when the whole text outgrows that budget.
    if (out.size() > limit) return true;
    if (out_of_budget()) return true;
    CallBudget& budget = call_budget;
    if (budget.active && out.size() > budget.limits.max_text_bytes) {
        budget.fail(BudgetFailure::TextBytes);
        return true;
    }
    return false;
}

void append_joined(std::string& out, const std::vector<Value>& values, std::size_t limit) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The check comes before each element, so an empty array still prints "[]". A stop leaves
        // the text without its closing bracket.
        if (must_stop(out, limit)) return;
        if (i > 0) out += ", ";
        append_result(out, values[i], limit);
    }
    out += ']';
}

void append_table(std::string& out, const Table& table, std::size_t limit) {
    // A table with no columns prints "(empty table)"; a table with columns but no rows prints only
    // its header and rule line.
    if (table.columns.empty()) {
        out += "(empty table)";
        return;
    }
    const std::size_t column_count = table.columns.size();
    const std::size_t row_count = table.row_count();
    std::vector<Cell> headers;
    std::vector<std::vector<Cell>> cells(column_count);
    std::vector<std::size_t> widths(column_count);
    headers.reserve(column_count);
    for (std::size_t c = 0; c < column_count; ++c) {
        headers.push_back(make_cell(table.columns[c].name));
        std::size_t width = headers.back().text.size();
        cells[c].reserve(row_count);
        for (std::size_t r = 0; r < row_count; ++r) {
            // Nothing is appended to out while cells are gathered. This check therefore stops only
            // on the call budget or on text already present from an enclosing value. Each cell's
            // own text is capped by passing limit to format_result_prefix.
            if (must_stop(out, limit)) return;
            cells[c].push_back(make_cell(format_result_prefix(table.data[c][r], limit)));
            width = std::max(width, cells[c].back().text.size());
        }
        widths[c] = std::min(width, MAX_PADDED_WIDTH);
    }

    // Writes one line through a cell accessor, left-aligning each cell by padding after it. The
    // last column is padded too, so lines end in blanks up to its width.
    auto append_line = [&](auto&& cell_at) {
        for (std::size_t c = 0; c < column_count; ++c) {
            if (c > 0) out += " | ";
            const Cell& cell = cell_at(c);
            out += cell.text;
            if (cell.characters < widths[c]) append_blanks(out, widths[c] - cell.characters);
        }
    };
    append_line([&](std::size_t c) -> const Cell& { return headers[c]; });
    out += '\n';
    // The rule under the header is one run of dashes per column, joined by "-+-" so its crossings
    // line up with the " | " separators.
    for (std::size_t c = 0; c < column_count; ++c) {
        if (c > 0) out += "-+-";
        out.append(widths[c], '-');
    }
    for (std::size_t r = 0; r < row_count; ++r) {
        out += '\n';
        append_line([&](std::size_t c) -> const Cell& { return cells[c][r]; });
    }
}

void append_matrix(std::string& out, const Matrix& matrix, std::size_t limit) {
    // An empty matrix still names its element type, on the line after "[]".
    if (matrix.rows.empty()) {
        out += "[]\n";
        out += matrix.element_type.display();
        return;
    }
    const std::size_t column_count = matrix.column_count();
    std::vector<std::vector<Cell>> cells(matrix.rows.size());
    std::vector<std::size_t> widths(column_count, 0);
    for (std::size_t r = 0; r < matrix.rows.size(); ++r) {
        cells[r].reserve(column_count);
        for (std::size_t c = 0; c < column_count; ++c) {
            if (must_stop(out, limit)) return;
            cells[r].push_back(make_cell(format_result_prefix(matrix.rows[r][c], limit)));
            widths[c] = std::max(widths[c], cells[r].back().text.size());
        }
    }
    for (std::size_t& width : widths) width = std::min(width, MAX_PADDED_WIDTH);

    out += '[';
    for (std::size_t r = 0; r < cells.size(); ++r) {
        if (r > 0) out += '\n';
        for (std::size_t c = 0; c < column_count; ++c) {
            if (c > 0) out += "  ";
            const Cell& cell = cells[r][c];
            // Padding goes before the text, so entries are right-aligned; columns are separated by
            // two blanks.
            if (cell.characters < widths[c]) append_blanks(out, widths[c] - cell.characters);
            out += cell.text;
        }
    }
    out += "]\n";
    out += matrix.element_type.display();
}

void append_lazy(std::string& out, const LazySequence& lazy) {
    out += "<lazy ";
    out += std::to_string(lazy.start);
    out += "..";
    // A sequence with no end shows its end as "∞".
    out += lazy.end ? std::to_string(*lazy.end) : std::string("∞");
    out += ", ";
    // Only the number of transforms is printed, and none is applied, so formatting never runs the
    // sequence.
    const std::size_t pending = lazy.transforms.size();
    out += std::to_string(pending);
    out += pending == 1 ? " pending transform>" : " pending transforms>";
}

void append_result(std::string& out, const Value& value, std::size_t limit) {
    switch (value.kind()) {
        case ValueKind::Int:
            out += add_thousands_separators(std::to_string(value.as_int()));
            return;
        case ValueKind::Decimal: out += format_decimal(value.as_decimal()); return;
        case ValueKind::Boolean: out += value.as_bool() ? "TRUE" : "FALSE"; return;
        case ValueKind::Text: out += value.as_text(); return;
        case ValueKind::Date: append_date(out, value.as_date()); return;
        case ValueKind::DateTime:
            append_date(out, value.as_datetime().date);
            out += ' ';
            append_clock(out, value.as_datetime().time, true);
            return;
        case ValueKind::Time:
            // Seconds are shown only when they do not make up a whole minute, the same rule
            // format_time uses.
            append_clock(out, value.as_time(), value.as_time().seconds % 60 != 0);
            return;
        case ValueKind::Duration: out += format_duration(value.as_duration()); return;
        case ValueKind::Quantity: out += format_quantity(value.as_quantity()); return;
        case ValueKind::Complex:
            out += format_complex(value.as_complex().re, value.as_complex().im);
            return;
        case ValueKind::Blank: out += "blank"; return;
        case ValueKind::Char: unicode::append_utf8(out, value.as_char()); return;
        case ValueKind::Column:
            out += value.as_column().name;
            out += ": ";
            append_joined(out, value.as_column().values, limit);
            return;
        case ValueKind::Table: append_table(out, value.as_table(), limit); return;
        case ValueKind::Array: append_joined(out, value.as_array().values, limit); return;
        case ValueKind::Matrix: append_matrix(out, value.as_matrix(), limit); return;
        case ValueKind::Container: out += value.as_container().text(); return;
        case ValueKind::TypeValue: out += value.as_type().display(); return;
        case ValueKind::Struct: {
            const StructValue& s = value.as_struct();
            out += s.name();
            out += " { ";
            for (std::size_t i = 0; i < s.size(); ++i) {
                // Struct fields are checked like array elements, so a struct nested deep in itself
                // stops as soon as the limit or budget does.
                if (must_stop(out, limit)) return;
                if (i > 0) out += ", ";
                out += s.field_name(i);
                out += ": ";
                append_result(out, s.values[i], limit);
            }
            out += " }";
            return;
        }
        case ValueKind::Enum:
            out += value.as_enum().enum_name;
            out += "::";
            out += value.as_enum().variant;
            return;
        case ValueKind::Function:
            out += "<closure ";
            out += value.as_function().type.display();
            out += '>';
            return;
        case ValueKind::Lazy: append_lazy(out, value.as_lazy()); return;
    }
}

}  // namespace

std::string format_date(Date date) {
    std::string out;
    append_date(out, date);
    return out;
}

std::string format_datetime(const DateTime& datetime) {
    std::string out;
    append_date(out, datetime.date);
    out += ' ';
    append_clock(out, datetime.time, true);
    return out;
}

std::string format_time(TimeOfDay time) {
    std::string out;
    append_clock(out, time, time.seconds % 60 != 0);
    return out;
}

std::string format_clock(TimeOfDay time) {
    std::string out;
    append_clock(out, time, true);
    return out;
}

// SIZE_MAX turns the prefix limit off, leaving only the call's budgets to end the text.
std::string format_result(const Value& value) { return format_result_prefix(value, SIZE_MAX); }

std::string format_result_prefix(const Value& value, std::size_t limit) {
    std::string out;
    append_result(out, value, limit);
    return out;
}

}  // namespace sumra
