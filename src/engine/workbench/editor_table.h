// The table editor's back end: column specifications plus the raw text of every cell become a
// table, or the complete list of problems so the editor can mark every faulty cell at once.
//
// Input cells are converted to their column's type (through the text casts where one exists,
// otherwise by running the cell as a script); formula columns are computed one at a time by the
// language's own `extend`, so a formula means exactly what it would in a script.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/functions/schema_spec.h"
#include "engine/values/value.h"

namespace sumra {

// What the editor holds: its columns in display order and, row by row, the text typed into each
// column (formula columns included; their texts are ignored).
struct TableEditorState {
    std::vector<ColumnSpec> schema;
    std::vector<std::vector<std::string>> rows;
};

// The finished table, with every column under its declared name at its declared place, or every
// problem of the first stage that found any. Never fails in any other way.
Validated<Table> table_from_editor_state(const TableEditorState& state);

// A bare column name written before "::" reads as a variable; this turns it into the cell of the
// current row: with a column "qty", "qty::DECIMAL * 2" becomes "[qty]::DECIMAL * 2". Only ASCII
// identifiers not preceded by a word character or "]" are considered, and only those that name
// one of `lower_names` (lower-cased column names) ignoring case are changed.
std::string rewrite_formula(std::string_view formula,
                            const std::unordered_set<std::string>& lower_names);

}  // namespace sumra
