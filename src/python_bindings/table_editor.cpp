/*
 * Module functions for the table editor. build_table checks the Python schema triples and the raw
 * text rows and copies them into a TableEditorState, then hands that to table_from_editor_state.
 * It returns the table, or every validation problem, inside a dict, and never raises for bad data.
 * parse_schema_spec turns spec text into a dict of a schema and an empty row list, and
 * editor_types lists TYPE_KEYS. Each function runs inside guarded, reads its fast-call arguments
 * with parse_arguments, and is added to the module from TABLE_EDITOR_FUNCTIONS by
 * register_table_editor.
 */
#include "python_bindings/table_editor.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/functions/schema_spec.h"
#include "engine/workbench/editor_table.h"
#include "python_bindings/arguments.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/strs.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// A list or tuple (never a str or any other iterable) as its items. `what` gives the name of the
// place for the TypeError otherwise, and is only called then: "build_table() argument 'rows'
// item 3 must be list, not str".
template <class What>
std::pair<PyObject**, std::size_t> sequence_items(PyObject* obj, const What& what,
                                                  const char* expected) {
    // Only lists and tuples are accepted, because PySequence_Fast_ITEMS can read their item array
    // directly; the returned pointer and items are borrowed from obj.
    if (PyList_Check(obj) || PyTuple_Check(obj)) {
        return {PySequence_Fast_ITEMS(obj),
                static_cast<std::size_t>(PySequence_Fast_GET_SIZE(obj))};
    }
    // The message is built only on this failure path, so a well-formed argument costs no string
    // work for error names.
    raise_type_error(what() + " must be " + expected + ", not " + type_name(obj));
}

// The UTF-8 text of a str, with `what` as above.
template <class What>
std::string_view text_item(PyObject* obj, const What& what) {
    // Anything but a str is refused before utf8_text reads the str's internal storage.
    if (!PyUnicode_Check(obj)) raise_type_error(what() + " must be str, not " + type_name(obj));
    Py_ssize_t size = 0;
    // A str holding a lone surrogate has no UTF-8 form; the Python error already set is rethrown
    // unchanged.
    const char* data = utf8_text(obj, size);
    if (data == nullptr) throw pb::error_already_set();
    // The view points into the str's own storage or its cached UTF-8 form, so every caller here
    // copies it into a std::string at once.
    return std::string_view(data, static_cast<std::size_t>(size));
}

// Every argument is checked and copied before the engine sees any of it.
TableEditorState editor_state(pb::handle schema, pb::handle rows) {
    // The two prefixes start every TypeError message, so each error names the function, the
    // argument and, below, the item and cell.
    const std::string schema_arg = "build_table() argument 'schema'";
    const std::string rows_arg = "build_table() argument 'rows'";
    TableEditorState state;
    const auto [columns, column_count] = sequence_items(
        schema.ptr(), [&] { return schema_arg; }, "list");
    state.schema.reserve(column_count);
    // Each schema item must be a list or tuple of exactly three strs; for example, a 2-item tuple
    // at index 2 raises "build_table() argument 'schema' item 2 must be a (name, type, formula)
    // tuple, not a sequence of 2".
    for (std::size_t c = 0; c < column_count; ++c) {
        const std::string what = schema_arg + " item " + std::to_string(c);
        const auto items = sequence_items(
            columns[c], [&] { return what; }, "a (name, type, formula) tuple");
        PyObject** const fields = items.first;
        const std::size_t field_count = items.second;
        if (field_count != 3) {
            raise_type_error(what + " must be a (name, type, formula) tuple, not a sequence of " +
                             std::to_string(field_count));
        }
        // field adds the part's name to the location, for example "build_table() argument 'schema'
        // item 0 formula must be str, not int".
        const auto field = [&](std::size_t k, const char* name) {
            return std::string(text_item(fields[k], [&] { return what + " " + name; }));
        };
        state.schema.push_back(ColumnSpec{field(0, "name"), field(1, "type"), field(2, "formula")});
    }
    const auto [row_items, row_count] = sequence_items(
        rows.ptr(), [&] { return rows_arg; }, "list");
    // Rows are sized up front so each row is filled in place at its own index; every cell must be
    // a str, which is copied as raw text.
    state.rows.resize(row_count);
    for (std::size_t r = 0; r < row_count; ++r) {
        // row_name is a lambda rather than a string so the row's location text is built only when
        // an error needs it.
        const auto row_name = [&] { return rows_arg + " item " + std::to_string(r); };
        const auto [cells, cell_count] = sequence_items(row_items[r], row_name, "list");
        std::vector<std::string>& row = state.rows[r];
        row.reserve(cell_count);
        for (std::size_t i = 0; i < cell_count; ++i) {
            row.emplace_back(
                text_item(cells[i], [&] { return row_name() + " cell " + std::to_string(i); }));
        }
    }
    return state;
}

PyObject* build_table(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"schema", "rows"};
        PyObject* given[2];
        if (!parse_arguments("build_table", names, 2, 2, args, nargs, kwnames, given)) {
            return nullptr;
        }
        // The InterruptibleCall covers both copying the arguments and the engine's build, so the
        // whole call counts against the budgets.
        const InterruptibleCall call;
        const TableEditorState state = editor_state(given[0], given[1]);
        Validated<Table> built = table_from_editor_state(state);
        // A pending Python error takes precedence over whatever built holds, so a stop never comes
        // back as a table or a problem list.
        if (PyErr_Occurred() != nullptr) throw pb::error_already_set();  // interrupted
        pb::dict out;
        // On success errors is still present as an empty list, so callers always find both keys.
        if (built) {
            out["table"] = value_to_py(make_value(std::move(built).value()));
            out["errors"] = pb::list();
            return out.release().ptr();
        }
        const std::vector<ValidationError>& problems = built.problems();
        pb::list errors(problems.size());
        for (std::size_t k = 0; k < problems.size(); ++k) {
            const ValidationError& p = problems[k];
            pb::dict error;
            // A problem with no row gets -1 here, where Table() gives None for the same case.
            error["row"] = p.row ? pb::int_(*p.row) : pb::int_(-1);
            error["column"] = pb::int_(p.column);
            error["message"] = pb::str(p.message);
            errors[k] = std::move(error);
        }
        out["table"] = pb::none();
        out["errors"] = std::move(errors);
        return out.release().ptr();
    });
}

PyObject* parse_schema_spec_py(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"spec"};
        PyObject* spec = nullptr;
        if (!parse_arguments("parse_schema_spec", names, 1, 1, args, nargs, kwnames, &spec)) {
            return nullptr;
        }
        Result<std::vector<ColumnSpec>> parsed =
            parse_schema_spec(str_argument(spec, "parse_schema_spec", "spec"));
        // A spec the engine can't parse is raised through raise_as_sumra_error; otherwise each
        // ColumnSpec becomes a dict with the keys name, type and formula.
        if (!parsed) raise_as_sumra_error(parsed.error());
        pb::list columns(parsed->size());
        for (std::size_t c = 0; c < parsed->size(); ++c) {
            const ColumnSpec& column = (*parsed)[c];
            pb::dict entry;
            entry["name"] = pb::str(column.name);
            entry["type"] = pb::str(column.type);
            entry["formula"] = pb::str(column.formula);
            columns[c] = std::move(entry);
        }
        pb::dict out;
        out["schema"] = std::move(columns);
        // rows is always an empty list, because a parsed spec carries no data.
        out["rows"] = pb::list();
        return out.release().ptr();
    });
}

PyObject* editor_types(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // No names and zero arguments are allowed, so any argument given is refused by
        // parse_arguments.
        if (!parse_arguments("editor_types", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        pb::list out(TYPE_KEYS.size());
        for (std::size_t k = 0; k < TYPE_KEYS.size(); ++k) {
            pb::dict entry;
            entry["key"] = pb::str(TYPE_KEYS[k]);
            // label holds the same text as key.
            entry["label"] = pb::str(TYPE_KEYS[k]);
            out[k] = std::move(entry);
        }
        return out.release().ptr();
    });
}

// Each docstring opens with a signature line and "--", which Python reads as the function's text
// signature; END_OF_METHODS ends the table.
PyMethodDef TABLE_EDITOR_FUNCTIONS[] = {
    fast_method(
        "build_table", &build_table,
        "build_table(schema, rows)\n--\n\n"
        "Materializes a table from a schema (name, type, formula) triples and raw text rows "
        "\u2014 the same table-editor logic `sumra_table` and the original notebook's table "
        "builder (and `SumraTableEditor` widget) use: literal cells are cast to their column's "
        "type, formula columns are computed via the engine's own `extend()`.\n\n"
        "Always returns `{\"table\": ..., \"errors\": [...]}` rather than raising: "
        "`SumraTableEditor` needs the *full* list of `{row, column, message}` problems (row is "
        "`-1` when a problem isn't row-specific, e.g. a bad column name) to highlight every "
        "offending cell at once, not just the first."),
    fast_method(
        "parse_schema_spec", &parse_schema_spec_py,
        "parse_schema_spec(spec)\n--\n\n"
        "Parses a schema spec (\"name:type, qty:tonnage\") into the same "
        "`{\"schema\": [...], \"rows\": []}` shape `SumraTableEditor.state` uses, for seeding a "
        "fresh empty table."),
    fast_method("editor_types", &editor_types,
                "editor_types()\n--\n\n"
                "The type choices `SumraTableEditor`'s column-type dropdown offers, as "
                "`{\"key\": ..., \"label\": ...}` pairs."),
    END_OF_METHODS,
};

}  // namespace

// Adds the functions of TABLE_EDITOR_FUNCTIONS to the module in table order.
void register_table_editor(pb::handle module) { add_functions(module, TABLE_EDITOR_FUNCTIONS); }

}  // namespace sumra::py
