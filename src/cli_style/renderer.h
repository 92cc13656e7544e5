// Console rendering of evaluation results: a table as a grid with rounded box-drawing borders,
// any other value as "value  (type)". With colour on, values get a colour by type, table headers
// are bold blue and borders dim. Every value and cell text is the canonical `format_result` text;
// the renderer only lays it out and styles it.
//
// console.h makes the choice for the module's callers: `render_table` for a Table result and
// `render_scalar` for everything else, with `colour_wanted()` as the colour flag. The colour depth
// defaults to the process-wide decision; tests pass it explicitly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_style/terminal.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// The palette, by role.
namespace palette {
inline constexpr Rgb TIME_LIKE{0xE0, 0xAF, 0x68};    // date, time, datetime, duration
inline constexpr Rgb TEXT_LIKE{0x9E, 0xCE, 0x6A};    // text, char and TRUE
inline constexpr Rgb FALSE_VALUE{0xF7, 0x76, 0x8E};  // any boolean text other than TRUE
inline constexpr Rgb NUMBER{0x7D, 0xCF, 0xFF};       // currency and the other numeric types
inline constexpr Rgb TONNAGE{0xFF, 0x9E, 0x64};
inline constexpr Rgb PERCENT{0xBB, 0x9A, 0xF7};
inline constexpr Rgb TYPE_ANNOTATION{0x56, 0x5F, 0x89};  // the "(type)" of a scalar
inline constexpr Rgb GRID{0x41, 0x48, 0x68};             // borders and separators
inline constexpr Rgb HEADER{0x7A, 0xA2, 0xF7};           // table headers, in bold
}  // namespace palette

// "value  (type)": the canonical text, two blanks and the type's display text in parentheses.
// With colour the value is bold (and coloured when `value_color` gives a colour) and the
// parenthesised type is in the annotation colour.
std::string render_scalar(const Value& value, const Type& type, bool colour,
                          ColourDepth depth = colour_depth());

// The table as a rounded-border grid, lines joined by "\n" without a trailing newline; numeric
// columns are right-aligned, header included. A table without columns is "(empty table)".
std::string render_table(const Table& table, bool colour, ColourDepth depth = colour_depth());

// A budget for showing a result on a terminal: about `lines` lines of `width` columns.
struct PreviewLimits {
    std::size_t lines = 24;
    std::size_t width = 80;
};

// The result as `render_table` or `render_scalar` draw it when that fits the budget. Otherwise
// a table shows its first and last rows around a line "… N more rows …" and ends with a line
// "R rows × C columns"; an array or column shows its first and last elements around "…", a
// matrix its first rows, a text or any other value the start of its text and "…", each
// followed by a line counting what is not shown. Only the part shown is formatted.
std::string render_preview(const Value& value, const Type& type, bool colour,
                           const PreviewLimits& limits, ColourDepth depth = colour_depth());

// The first `rows` rows of a table as an HTML table (for notebooks): column names in the head,
// every cell its canonical text, everything escaped; a caption counts the rows and columns.
std::string render_html_table(const Table& table, std::size_t rows);

// One column of a grid: its header, its cell texts, whether it is right-aligned, and the type
// name its cells are coloured by.
struct GridColumn {
    std::string header;
    std::vector<std::string> cells;
    bool right_aligned = false;
    std::string type_name;
};

// The grid layout of `render_table` for columns of already formatted texts. All columns must
// hold the same number of cells; there must be at least one column.
std::string render_grid(const std::vector<GridColumn>& columns, bool colour, ColourDepth depth);

// The colour for a value of the named type (the type's name alone, "array" for "array{int}")
// whose rendered text is `text`, or none.
std::optional<Rgb> value_color(std::string_view type_name, std::string_view text);

// Whether values of the named type are numbers: "int", "number", "decimal", "tonnage",
// "percent", "complex", "currency" and "container".
bool is_numeric(std::string_view type_name);

// Terminal columns the text occupies (non-East-Asian context): wide and fullwidth characters
// and emoji presentation sequences take 2, combining marks and other invisible characters 0,
// everything else 1. Every character up to U+00A0 takes 1, controls included, except a carriage
// return directly before a line feed, which takes 0.
std::size_t display_width(std::string_view text);

// The text padded with blanks to `width` columns, blanks first when right-aligned; a text already
// as wide or wider comes back unchanged (nothing is cut).
std::string pad(std::string_view text, std::size_t width, bool right_aligned);

}  // namespace sumra
