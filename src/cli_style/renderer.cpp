/*
 * Lays out value texts that are already formatted for a terminal: a scalar becomes "text  (type)",
 * a table becomes a grid drawn with box characters, a large result becomes a preview cut to a
 * line-and-column budget, and a table can also become HTML. Column widths come from display_width,
 * which counts terminal columns using ICU character properties rather than bytes, so pad and the
 * borders stay aligned for wide and combining characters. render_table and preview_table both
 * build GridColumn lists through grid_columns, which formats cells and stops when the call runs
 * out of budget, and then pass them to render_grid. render_preview dispatches on the value's kind,
 * and every shortened form ends with a note line that counts what is not shown.
 */
#include "cli_style/renderer.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "engine/limits.h"
#include "engine/operators/formatting.h"
#include "engine/text/unicode.h"

namespace sumra {

namespace {

// The column separator, painted in the GRID colour when colour is on; render_grid and
// preview_table each paint it once and reuse it.
constexpr std::string_view VERTICAL = "│";
// A multi-byte UTF-8 piece, which is why repeat reserves piece.size() bytes per copy.
constexpr std::string_view HORIZONTAL = "─";

// Handled in display_width before char_width is called: the joiner adds no width, and the selector
// can widen a narrow emoji before it.
constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;
constexpr char32_t EMOJI_PRESENTATION_SELECTOR = 0xFE0F;
constexpr char32_t SOFT_HYPHEN = 0x00AD;

// Wraps ICU's binary property test for a char32_t code point.
bool has(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property);
}

// The width of one character from U+00A1 on, without regard to its neighbours.
std::size_t char_width(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // Terminals draw the soft hyphen as a visible hyphen.
    if (c == SOFT_HYPHEN) return 1;
    // The zero-width cases are tested before the width lookups, so a character that matches both a
    // zero rule and a wide rule takes 0.
    switch (u_charType(cp)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_FORMAT_CHAR: return 0;
        default: break;
    }
    // Variation selectors, the word joiner, Hangul fillers and similar invisible characters.
    if (has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return 0;
    // Medial vowels and final consonants of conjoining Hangul attach to the preceding syllable.
    const int hangul = u_getIntPropertyValue(cp, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (hangul == U_HST_VOWEL_JAMO || hangul == U_HST_TRAILING_JAMO) return 0;
    // Only Wide and Fullwidth take 2; Ambiguous falls through to 1, as in the non-East-Asian
    // context that display_width assumes.
    const int east_asian = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
    if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) return 2;
    // Characters whose default presentation is emoji also take 2, even when their East Asian width
    // is narrow.
    if (has(c, UCHAR_EMOJI_PRESENTATION)) return 2;
    return 1;
}

// Returns count copies of piece; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Each column gets widths[c] + 2 horizontals, to match the blank that cell_line puts on each side
// of an entry. For example, widths {3, 5} give left, 5 dashes, join, 7 dashes, right. The whole
// line is painted as one span.
std::string border_line(const std::vector<std::size_t>& widths, std::string_view left,
                        std::string_view join, std::string_view right, bool colour,
                        ColourDepth depth) {
    std::string line(left);
    for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c > 0) line += join;
        line += repeat(HORIZONTAL, widths[c] + 2);
    }
    line += right;
    return colour ? paint(line, palette::GRID, depth) : line;
}

// Writes separator, blank, entry, blank for each entry, then a closing separator. The entries are
// already padded, and the separator may already hold escape codes.
std::string cell_line(const std::vector<std::string>& entries, const std::string& separator) {
    std::string line = separator;
    for (std::size_t c = 0; c < entries.size(); ++c) {
        if (c > 0) line += separator;
        line += ' ';
        line += entries[c];
        line += ' ';
    }
    line += separator;
    return line;
}

}  // namespace

// Compares the whole name, so a parametrised type must be passed by its bare name. The result
// decides right alignment in grid_columns and is the NUMBER fallback in value_color.
bool is_numeric(std::string_view type_name) {
    return type_name == "int" || type_name == "number" || type_name == "decimal" ||
           type_name == "tonnage" || type_name == "percent" || type_name == "complex" ||
           type_name == "currency" || type_name == "container";
}

// The order of the tests matters: tonnage and percent are numeric but get their own colours before
// the is_numeric fallback would give them NUMBER.
std::optional<Rgb> value_color(std::string_view type_name, std::string_view text) {
    if (type_name == "date" || type_name == "time" || type_name == "datetime" ||
        type_name == "duration") {
        return palette::TIME_LIKE;
    }
    if (type_name == "text" || type_name == "char") return palette::TEXT_LIKE;
    if (type_name == "currency") return palette::NUMBER;
    if (type_name == "boolean") {
        constexpr std::string_view BLANKS = " \t\n\r\f\v";
        // render_grid passes padded cell texts, so blanks are trimmed first. For example, "  TRUE"
        // gives TEXT_LIKE, while "FALSE" or an all-blank text gives FALSE_VALUE.
        const auto first = text.find_first_not_of(BLANKS);
        const std::string_view trimmed =
            first == std::string_view::npos
                ? std::string_view()
                : text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
        return trimmed == "TRUE" ? palette::TEXT_LIKE : palette::FALSE_VALUE;
    }
    if (type_name == "tonnage") return palette::TONNAGE;
    if (type_name == "percent") return palette::PERCENT;
    if (is_numeric(type_name)) return palette::NUMBER;
    return std::nullopt;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    std::size_t offset = 0;
    // The width of the previous character when it was an emoji shown narrow by default, so that
    // a following U+FE0F (emoji presentation) widens the pair to 2.
    bool previous_narrow_emoji = false;
    // Decodes one UTF-8 character per step with unicode::decode_utf8 and advances by the decoded
    // length.
    while (offset < text.size()) {
        const unicode::DecodedChar decoded = unicode::decode_utf8(text, offset);
        const char32_t c = decoded.code_point;
        offset += decoded.length;
        // Everything up to U+00A0 counts 1 without any ICU lookup, controls included; only CR
        // directly before LF counts 0, so "a\r\nb" is 3 columns.
        if (c <= 0xA0) {
            const bool crlf = c == '\r' && offset < text.size() && text[offset] == '\n';
            width += crlf ? 0 : 1;
            // Only ASCII characters with the Emoji property are remembered here, so that a
            // following U+FE0F makes the pair 2 columns wide.
            previous_narrow_emoji = c < 0x80 && has(c, UCHAR_EMOJI) && !crlf;
            continue;
        }
        // After a narrow emoji the selector adds 1 (1 + 1 = 2); after anything else it adds
        // nothing. Clearing the flag keeps a second selector from adding again.
        if (c == EMOJI_PRESENTATION_SELECTOR) {
            if (previous_narrow_emoji) ++width;
            previous_narrow_emoji = false;
            continue;
        }
        // The joiner adds 0 and ends any pending widening; each part of a joined sequence is then
        // measured by char_width on its own.
        if (c == ZERO_WIDTH_JOINER) {
            previous_narrow_emoji = false;
            continue;
        }
        const std::size_t w = char_width(c);
        width += w;
        // Only a 1-column emoji can be widened by a following selector; an emoji that already
        // takes 2 stays at 2.
        previous_narrow_emoji = w == 1 && has(c, UCHAR_EMOJI);
    }
    return width;
}

std::string pad(std::string_view text, std::size_t width, bool right_aligned) {
    const std::size_t used = display_width(text);
    // The blank count is clamped at 0. For example, "日本" (4 columns) padded to 6 and right-aligned
    // gives two blanks and then the text.
    const std::size_t blanks = used >= width ? 0 : width - used;
    std::string out;
    // Each blank is one byte, so this reservation is exact.
    out.reserve(text.size() + blanks);
    if (right_aligned) out.append(blanks, ' ');
    out += text;
    if (!right_aligned) out.append(blanks, ' ');
    return out;
}

namespace {

// "text  (type)", styled as a scalar result: the text bold and coloured by its type, the type in
// the annotation colour.
std::string annotated(std::string text, const Type& type, bool colour, ColourDepth depth) {
    // The annotation uses type.display(), while the colour lookup below uses type.name().
    const std::string annotation = "(" + type.display() + ")";
    if (!colour) return text + "  " + annotation;
    const std::optional<Rgb> value_colour = value_color(type.name(), text);
    // Without a type colour the text is still made bold.
    std::string out = value_colour ? paint_bold(text, *value_colour, depth) : paint_bold(text);
    return out + "  " + paint(annotation, palette::TYPE_ANNOTATION, depth);
}

}  // namespace

std::string render_scalar(const Value& value, const Type& type, bool colour, ColourDepth depth) {
    // Formats the whole value with format_result, with no length limit.
    return annotated(format_result(value), type, colour, depth);
}

std::string render_grid(const std::vector<GridColumn>& columns, bool colour, ColourDepth depth) {
    // Needs at least one column; the row count comes from the first column, and every cell index
    // below assumes each column has at least that many cells.
    const std::size_t row_count = columns.front().cells.size();
    std::vector<std::size_t> widths;
    widths.reserve(columns.size());
    // Each width is the widest of the header and all the column's cells, measured on plain text
    // before any escape codes are added.
    for (const GridColumn& column : columns) {
        std::size_t width = display_width(column.header);
        for (const std::string& cell : column.cells) width = std::max(width, display_width(cell));
        widths.push_back(width);
    }
    const std::string separator =
        colour ? paint(VERTICAL, palette::GRID, depth) : std::string(VERTICAL);

    std::string out = border_line(widths, "╭", "┬", "╮", colour, depth);
    std::vector<std::string> entries(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // The header is padded before it is painted, so the width stays measured on plain text and
        // the blanks fall inside the bold span.
        const std::string padded = pad(columns[c].header, widths[c], columns[c].right_aligned);
        entries[c] = colour ? paint_bold(padded, palette::HEADER, depth) : padded;
    }
    out += '\n';
    out += cell_line(entries, separator);
    // With no rows the middle border is left out, and the grid is three lines: top border, header,
    // bottom border.
    if (row_count > 0) {
        out += '\n';
        out += border_line(widths, "├", "┼", "┤", colour, depth);
        for (std::size_t r = 0; r < row_count; ++r) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                std::string padded = pad(columns[c].cells[r], widths[c], columns[c].right_aligned);
                if (colour) {
                    // The colour is looked up from the padded text; value_color trims blanks for
                    // booleans, so padding does not change the choice.
                    if (const auto cell_colour = value_color(columns[c].type_name, padded)) {
                        padded = paint(padded, *cell_colour, depth);
                    }
                }
                // The entries vector is reused for every row, and each slot is overwritten before
                // cell_line reads it.
                entries[c] = std::move(padded);
            }
            out += '\n';
            out += cell_line(entries, separator);
        }
    }
    out += '\n';
    out += border_line(widths, "╰", "┴", "╯", colour, depth);
    return out;
}

namespace {

// The grid columns of a table's headers and the cells of the rows in `rows`.
std::vector<GridColumn> grid_columns(const Table& table, const std::vector<std::size_t>& rows,
                                     std::size_t cell_limit = SIZE_MAX) {
    std::vector<GridColumn> columns;
    columns.reserve(table.columns.size());
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        GridColumn column;
        column.header = table.columns[c].name;
        column.type_name = table.columns[c].type.name();
        // Numeric columns are right-aligned, and so is their header in render_grid.
        column.right_aligned = is_numeric(column.type_name);
        column.cells.reserve(rows.size());
        // `Table::make` keeps every column as long as the first; a table built some other way
        // with a short or missing column shows blank cells rather than reading past its end.
        static const std::vector<Value> NO_CELLS;
        const std::vector<Value>& data = c < table.data.size() ? table.data[c].values() : NO_CELLS;
        for (std::size_t r : rows) {
            // Each cell is a step of the call's work: a long table stops at a budget or an
            // interrupt (the call then reports it), drawn without rows.
            if (out_of_budget()) {
                // Emptying the finished columns and the current one keeps all columns the same
                // length, which render_grid requires; preview_table spots this by comparing cell
                // counts.
                for (GridColumn& done : columns) done.cells.clear();
                column.cells.clear();
                break;
            }
            // cell_limit goes to format_result_prefix; render_table leaves it at SIZE_MAX, while
            // previews pass 4 × width before fit_cell cuts the text further.
            column.cells.push_back(r < data.size() ? format_result_prefix(data[r], cell_limit)
                                                   : std::string());
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace

std::string render_table(const Table& table, bool colour, ColourDepth depth) {
    // Returned early because render_grid needs at least one column.
    if (table.columns.empty()) return "(empty table)";
    // Lists every row index in order.
    std::vector<std::size_t> rows(table.row_count());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    return render_grid(grid_columns(table, rows), colour, depth);
}

namespace {

// One character, three UTF-8 bytes, one column wide.
constexpr std::string_view ELLIPSIS = "…";

std::string thousands(std::size_t n) { return add_thousands_separators(std::to_string(n)); }

// Only n == 1 takes the singular form, so 0 reads "0 rows".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return thousands(n) + " " + std::string(n == 1 ? one : many);
}

// The longest start of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view cut_text(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// A cell text shortened to about `width` columns, ending in "…" when cut.
std::string fit_cell(std::string text, std::size_t width) {
    if (display_width(text) <= width) return text;
    // Cutting to width − 1 bytes is a first guess; the loop below then drops one whole character
    // at a time until the text plus the one-column ellipsis fits.
    std::string out(cut_text(text, width > 1 ? width - 1 : 1));
    // For example, "abcdefgh" at width 5 is cut to "abcd", 4 + 1 ≤ 5, giving "abcd…". At width 1
    // the loop empties the text and only "…" remains.
    while (!out.empty() && display_width(out) + 1 > width) {
        out = std::string(cut_text(out, out.size() - 1));
    }
    return out + std::string(ELLIPSIS);
}

std::string note(std::string text, bool colour, ColourDepth depth) {
    return colour ? paint(text, palette::TYPE_ANNOTATION, depth) : text;
}

std::string preview_table(const Table& table, bool colour, const PreviewLimits& limits,
                          ColourDepth depth) {
    const std::size_t row_count = table.row_count();
    // Borders, the header and the count line take five lines; the rest show rows.
    const std::size_t room = limits.lines > 8 ? limits.lines - 5 : 3;
    if (table.columns.empty()) return render_table(table, colour, depth);
    // When every row fits, no "…" row or count line is added.
    if (row_count <= room) {
        // Every row fits; only cells wider than the screen are cut.
        std::vector<std::size_t> rows(row_count);
        for (std::size_t r = 0; r < row_count; ++r) rows[r] = r;
        std::vector<GridColumn> columns = grid_columns(table, rows, 4 * limits.width);
        for (GridColumn& column : columns) {
            for (std::string& cell : column.cells) cell = fit_cell(std::move(cell), limits.width);
        }
        return render_grid(columns, colour, depth);
    }
    const std::size_t shown = room - 1;  // one line says how many rows are left out
    // Odd counts give the extra row to the head. For example, room 19 gives shown 18, head 9, tail
    // 9; room 3 gives head 1, tail 1.
    const std::size_t head = (shown + 1) / 2;
    const std::size_t tail = shown - head;
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < head; ++r) rows.push_back(r);
    // row_count > room ≥ 3 here, so row_count − tail cannot go below zero.
    for (std::size_t r = row_count - tail; r < row_count; ++r) rows.push_back(r);
    std::vector<GridColumn> columns = grid_columns(table, rows, 4 * limits.width);
    // Stopped by the call's budgets or an interrupt, which the call reports.
    if (columns.front().cells.size() != rows.size()) return render_grid(columns, colour, depth);
    for (GridColumn& column : columns) {
        for (std::string& cell : column.cells) cell = fit_cell(std::move(cell), limits.width);
        // Adds a "…" cell to every column at the head position, so render_grid draws a row of
        // ellipses between the head and the tail.
        column.cells.insert(column.cells.begin() + static_cast<std::ptrdiff_t>(head),
                            std::string(ELLIPSIS));
    }
    std::string grid = render_grid(columns, colour, depth);
    // The row of "…" cells becomes one line that says how many rows it stands for, when that
    // fits between the borders.
    const std::string missing = std::string(ELLIPSIS) + " " +
                                plural(row_count - shown, "more row", "more rows") + " " +
                                std::string(ELLIPSIS);
    std::size_t line_start = 0;
    // Skips the top border, the header, the middle border and the head rows, so line_start points
    // at the ellipsis row. For example, head 9 means 12 lines are skipped.
    for (std::size_t line = 0; line < head + 3; ++line)
        line_start = grid.find('\n', line_start) + 1;
    const std::size_t line_end = grid.find('\n', line_start);
    const std::string old_line = grid.substr(line_start, line_end - line_start);
    // Recomputes render_grid's widths (the "…" cells included) to get the columns between the
    // outer borders.
    std::size_t inner = 0;
    for (const GridColumn& column : columns) {
        std::size_t width = display_width(column.header);
        for (const std::string& cell : column.cells) width = std::max(width, display_width(cell));
        // Each column adds its width plus two blanks plus one separator; the last separator is
        // taken off below. For example, widths 3 and 5 give 6 + 8 − 1 = 13.
        inner += width + 3;
    }
    inner -= 1;
    // The + 2 keeps at least one blank on each side of the count text.
    const bool fits = display_width(missing) + 2 <= inner;
    if (fits) {
        const std::string separator =
            colour ? paint(VERTICAL, palette::GRID, depth) : std::string(VERTICAL);
        // The odd blank, if any, goes to the right.
        const std::size_t blanks = inner - display_width(missing);
        std::string line = separator + std::string(blanks / 2, ' ') + note(missing, colour, depth) +
                           std::string(blanks - blanks / 2, ' ') + separator;
        grid.replace(line_start, old_line.size(), line);
    }
    std::string size = plural(row_count, "row", "rows") + " × " +
                       plural(table.columns.size(), "column", "columns");
    // When the count does not fit between the borders, the ellipsis row stays and the count goes
    // into the size line instead.
    if (!fits) size += " (" + missing + ")";
    return grid + "\n" + note(std::move(size), colour, depth);
}

// An array or a column: its first elements, "…" and its last elements, within `budget` bytes.
std::string preview_elements(const std::vector<Value>& values, const std::string& prefix,
                             const Type& type, bool colour, std::size_t budget, ColourDepth depth) {
    const std::size_t count = values.size();
    std::string head;
    std::size_t first = 0;
    // The head fills up to two thirds of the budget and stops only after crossing it, so it can
    // overshoot by one element; each element is formatted with at most budget bytes.
    while (first < count && head.size() < budget * 2 / 3) {
        if (first > 0) head += ", ";
        head += format_result_prefix(values[first++], budget);
    }
    // When every element fits within the budget, the list is shown whole, like a scalar.
    if (first == count && head.size() <= budget) {
        return annotated(prefix + "[" + head + "]", type, colour, depth);
    }
    std::string tail;
    std::size_t last = count;
    // last > first + 1 keeps at least one element out of both the head and the tail.
    while (last > first + 1 && tail.size() < budget / 3) {
        std::string piece = format_result_prefix(values[last - 1], budget);
        // A piece that would push the tail past a third of the budget is dropped unless the tail
        // is still empty, so a tail that starts always holds at least one element.
        if (tail.size() + piece.size() > budget / 3 && !tail.empty()) break;
        tail = tail.empty() ? piece : piece + ", " + tail;
        --last;
    }
    head = std::string(cut_text(head, budget));
    std::string text = prefix + "[" + head + ", " + std::string(ELLIPSIS);
    // A tail that alone exceeds the budget is left out.
    if (!tail.empty() && tail.size() <= budget) text += ", " + tail;
    text += "]";
    // For example, 100 elements with first 12 and last 95 give shown 17 and a note of 100
    // elements, 83 not shown.
    const std::size_t shown = first + (count - last);
    return annotated(std::move(text), type, colour, depth) + "\n" +
           note(plural(count, "element", "elements") + ", " + thousands(count - shown) +
                    " not shown",
                colour, depth);
}

}  // namespace

std::string render_preview(const Value& value, const Type& type, bool colour,
                           const PreviewLimits& limits, ColourDepth depth) {
    // The floors of 1 line and 10 columns keep the budget and the table room from being tiny or
    // zero.
    const std::size_t lines = std::max<std::size_t>(limits.lines, 1);
    const std::size_t width = std::max<std::size_t>(limits.width, 10);
    const PreviewLimits fitted{lines, width};
    // Bytes of one-line text that fill the budget (a few lines stay free for the prompt).
    const std::size_t budget = lines * width;
    switch (value.kind()) {
        case ValueKind::Table: return preview_table(value.as_table(), colour, fitted, depth);
        case ValueKind::Array:
            return preview_elements(value.as_array().values, "", type, colour, budget, depth);
        case ValueKind::Column:
            return preview_elements(value.as_column().values, value.as_column().name + ": ", type,
                                    colour, budget, depth);
        case ValueKind::Matrix: {
            const Matrix& matrix = value.as_matrix();
            // Leaves three lines for the rest of the output; for example, 24 lines show 21 matrix
            // rows, and a matrix that fits falls through to the generic path.
            const std::size_t room = lines > 3 ? lines - 3 : 1;
            if (matrix.rows.size() <= room) break;
            // A new matrix holding only the first room rows is built and rendered as a scalar, so
            // the rows left out are never formatted.
            auto head = std::make_shared<Matrix>();
            head->element_type = matrix.element_type;
            head->rows.assign(matrix.rows.begin(),
                              matrix.rows.begin() + static_cast<std::ptrdiff_t>(room));
            return render_scalar(Value(std::shared_ptr<const Matrix>(std::move(head))), type,
                                 colour, depth) +
                   "\n" +
                   note(plural(matrix.rows.size(), "row", "rows") + ", " +
                            thousands(matrix.rows.size() - room) + " not shown",
                        colour, depth);
        }
        default: break;
    }
    const std::string text = format_result_prefix(value, budget);
    // When the prefix fits, render_scalar formats the value again in full.
    if (text.size() <= budget) return render_scalar(value, type, colour, depth);
    const std::string_view start = cut_text(text, budget);
    const std::size_t shown = unicode::count_characters(start);
    std::string count;
    // For a text the total is the value's own character count; for other kinds only the shown
    // count is known, because the full text was never formatted.
    if (value.is(ValueKind::Text)) {
        const std::size_t characters = unicode::count_characters(value.as_text());
        count = plural(characters, "character", "characters") + ", " +
                thousands(characters - shown) + " not shown";
    } else {
        count = "cut after " + plural(shown, "character", "characters");
    }
    return annotated(std::string(start) + std::string(ELLIPSIS), type, colour, depth) + "\n" +
           note(std::move(count), colour, depth);
}

namespace {

// Only these five characters are replaced; every other byte, UTF-8 included, is copied as it is.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

}  // namespace

std::string render_html_table(const Table& table, std::size_t rows) {
    const std::size_t count = table.row_count();
    // Shows at most rows rows; a rows of 0 leaves the body empty but keeps the caption's counts.
    const std::size_t shown = std::min(rows, count);
    std::string out = "<table>\n<caption>";
    // U+00D7 is the multiplication sign, as in the terminal size line.
    out += std::to_string(count) + (count == 1 ? " row" : " rows") + " \u00d7 " +
           std::to_string(table.columns.size()) +
           (table.columns.size() == 1 ? " column" : " columns");
    if (shown < count) out += ", the first " + std::to_string(shown) + " shown";
    out += "</caption>\n<thead><tr>";
    for (const TableColumn& column : table.columns) {
        out += "<th>";
        append_escaped(out, column.name);
        out += "</th>";
    }
    out += "</tr></thead>\n<tbody>\n";
    for (std::size_t r = 0; r < shown; ++r) {
        out += "<tr>";
        // Each entry of table.data supplies one cell per row, in the order of table.data.
        for (const std::vector<Value>& cells : table.data) {
            out += "<td>";
            append_escaped(out, format_result(cells[r]));
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>";
    return out;
}

}  // namespace sumra
