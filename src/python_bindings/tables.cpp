/*
 * Defines the Python Table and Array types as heap types, each instance holding one engine Value
 * in place. Construction passes Python data into a TableInput, one cell at a time, as text or as a
 * converted value. finish then gathers every problem, so raise_all can report them together in a
 * single error. from_csv feeds the same TableInput, wrapped in a CsvTable, through a CsvReader one
 * piece at a time. to_dict, to_rows, to_list, to_csv, repr and the getters read the held value
 * back. Pickling sends wire-state bytes to the type's _from_state, copies return the object
 * itself, and register_tables creates both types into table_type and array_type, which hold, repr
 * and held_to_py read.
 */
#include "python_bindings/tables.h"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli_style/renderer.h"
#include "engine/workbench/csv.h"
#include "engine/workbench/table_input.h"
#include "engine/workbench/wire.h"
#include "python_bindings/call_limits.h"
#include "python_bindings/convert.h"
#include "python_bindings/errors.h"
#include "python_bindings/held.h"
#include "python_bindings/methods.h"
#include "python_bindings/states.h"
#include "python_bindings/strs.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// The number of preview lines repr asks render_preview for, through PreviewLimits.lines.
constexpr std::size_t REPR_LINES = 14;
// The number of rows _repr_html_ asks render_html_table to draw.
constexpr std::size_t HTML_ROWS = 20;

// Every instance of either type is a HeldObject whose Value lives inside the object's own memory,
// so the reference is valid as long as self is.
const Value& held(PyObject* self) { return reinterpret_cast<HeldObject*>(self)->value; }

// The Value was built in place inside the object, so its destructor is run by hand before tp_free
// releases the memory. The type is read first because self is gone after tp_free, and it is
// decref'd last because each instance of a heap type holds a reference to its type.
void held_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<HeldObject*>(self)->value.~Value();
    type->tp_free(self);
    Py_DECREF(type);
}

// ---- Building: every problem of the data, together ----

pb::list problems_to_py(const std::vector<ValidationError>& problems) {
    // row is None for a problem that belongs to no row, such as a missing column.
    pb::list out(problems.size());
    for (std::size_t k = 0; k < problems.size(); ++k) {
        const ValidationError& p = problems[k];
        pb::dict entry;
        entry["row"] = p.row ? pb::object(pb::int_(*p.row)) : pb::object(pb::none());
        entry["column"] = pb::int_(p.column);
        entry["message"] = pb::str(p.message);
        out[k] = std::move(entry);
    }
    return out;
}

// Builds one error from the whole problem list: the message counts every problem but describes
// only the first few, while problems_to_py attaches the full list for the error's problems
// attribute.
[[noreturn]] void raise_all(const char* what, const std::vector<ValidationError>& problems) {
    raise_if_stopped();  // a budget or an interrupt wins over the list it cut short
    std::string message = std::string(what) + ": " + std::to_string(problems.size()) +
                          (problems.size() == 1 ? " problem" : " problems");
    // At most five problems are described: with 7 problems the message reads "...: 7 problems",
    // then five indented lines, then "… 2 more"; a single problem reads "1 problem".
    const std::size_t listed = std::min<std::size_t>(problems.size(), 5);
    for (std::size_t k = 0; k < listed; ++k) message += "\n  " + describe_problem(problems[k]);
    if (listed < problems.size()) {
        message += "\n  … " + std::to_string(problems.size() - listed) + " more";
    }
    raise_problems(message, problems_to_py(problems));
}

// A cell: a str is read as the column's text; anything else is converted as a variable would be
// and then to the column's type. A cell Python can't convert is the cell's problem.
template <class Sink>
void add_cell(Sink& sink, std::size_t row, std::size_t column, pb::handle cell) {
    // A str cell goes to the text form of add, which parses it as a typed cell; the view handed on
    // points into the str's own storage.
    if (PyUnicode_Check(cell.ptr())) {
        Py_ssize_t size = 0;
        const char* text = utf8_text(cell.ptr(), size);
        // The Python error is cleared and recorded as this cell's problem, so one undecodable cell
        // does not stop the other problems from being gathered.
        if (text == nullptr) {
            PyErr_Clear();
            sink.problem(row, column, "the text is not valid Unicode");
            return;
        }
        sink.add(row, column, std::string_view(text, static_cast<std::size_t>(size)));
        return;
    }
    // Only a SumraError from the conversion becomes a cell problem, with the exception's str as
    // its message; any other exception propagates and ends the build.
    try {
        sink.add(row, column, py_to_value(cell));
    } catch (pb::error_already_set& error) {
        if (!error.matches(sumra_error_type())) throw;
        sink.problem(row, column, pb::str(error.value()).cast<std::string>());
    }
}

// The items of a list or tuple (or any sequence, but not a str, bytes or a dict).
pb::object sequence_of(pb::handle obj, const std::string& what) {
    // str and bytes are sequences but would be split into characters or ints, and a dict is
    // refused outright; any other object passing PySequence_Check, such as a range, is accepted.
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || PyDict_Check(obj.ptr()) ||
        !PySequence_Check(obj.ptr())) {
        raise_type_error(what + " must be a list, not " + type_name(obj));
    }
    // PySequence_Fast returns a list or tuple as itself and turns any other sequence into a new
    // list, so Sized can index the result directly; the returned object keeps it alive.
    return pb::reinterpret_steal<pb::object>(PySequence_Fast(obj.ptr(), what.c_str()));
}

// A view of a PySequence_Fast result: size and items are read without bounds checks and items are
// borrowed, so each use keeps the owning pb::object in scope for as long as the Sized is used.
struct Sized {
    PyObject* fast;
    Py_ssize_t size() const { return PySequence_Fast_GET_SIZE(fast); }
    pb::handle operator[](Py_ssize_t i) const { return PySequence_Fast_GET_ITEM(fast, i); }
};

// A dict of columns: one entry per schema column, each a list of its cells, all of one length.
std::size_t fill_from_columns(TableInput& input, pb::handle data) {
    // Problems found here have no row (nullopt), because they concern whole columns.
    const std::vector<ValidatedColumn>& columns = input.columns();
    std::optional<std::size_t> rows;
    std::vector<pb::object> lists(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // Each schema column is looked up by its name; PyDict_GetItemString returns a borrowed
        // value or null.
        PyObject* cells = PyDict_GetItemString(data.ptr(), columns[c].name.c_str());
        if (cells == nullptr) {
            input.problem(std::nullopt, c, columns[c].name + ": the data has no such column");
            continue;
        }
        lists[c] = sequence_of(cells, "column " + columns[c].name);
        // The first column found sets the expected length. For example, if column a has 3 cells
        // and column b has 2, b gets "b: 2 values, expected 3 (as many as the first column)", and
        // below only a's cells are added.
        const auto size = static_cast<std::size_t>(Sized{lists[c].ptr()}.size());
        if (!rows) rows = size;
        if (size != *rows) {
            input.problem(std::nullopt, c,
                          columns[c].name + ": " + std::to_string(size) + " values, expected " +
                              std::to_string(*rows) + " (as many as the first column)");
        }
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    // A second pass reports keys the schema does not name. Each key is described by its str(), so
    // a non-str key still gets a message, and the problem is filed under column 0. Each key is
    // compared with every schema column.
    while (PyDict_Next(data.ptr(), &position, &key, &value)) {
        const std::string name = pb::str(key).cast<std::string>();
        bool known = false;
        for (const ValidatedColumn& column : columns) known = known || column.name == name;
        if (!known) input.problem(std::nullopt, 0, name + ": the schema has no such column");
    }
    // When no schema column is in the dict, count is 0 and no cells are added; the missing-column
    // problems are already recorded.
    const std::size_t count = rows.value_or(0);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // A column missing from the dict, or of the wrong length, adds no cells; its problem is
        // already recorded.
        if (!lists[c]) continue;
        const Sized cells{lists[c].ptr()};
        if (static_cast<std::size_t>(cells.size()) != count) continue;
        for (std::size_t r = 0; r < count; ++r)
            add_cell(input, r, c, cells[static_cast<Py_ssize_t>(r)]);
    }
    return count;
}

// A list of rows, each a dict by column name or a tuple (or list) in schema order.
std::size_t fill_from_rows(TableInput& input, pb::handle data) {
    const std::vector<ValidatedColumn>& columns = input.columns();
    // The outer data, unlike a single row, must be a sequence: anything else raises TypeError at
    // once instead of joining the problem list.
    const pb::object rows_object = sequence_of(data, "Table() argument 'data'");
    const Sized rows{rows_object.ptr()};
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows.size()); ++r) {
        const pb::handle row = rows[static_cast<Py_ssize_t>(r)];
        // A dict row is matched by name, and found counts the schema columns present. Against
        // schema a, b, the row {a, b, c} finds 2 of its 3 keys and gets the extra-keys problem. A
        // missing key is reported for its column while the other cells are still added.
        if (PyDict_Check(row.ptr())) {
            Py_ssize_t found = 0;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                PyObject* cell = PyDict_GetItemString(row.ptr(), columns[c].name.c_str());
                if (cell == nullptr) {
                    input.problem(r, c, columns[c].name + ": the row has no such key");
                    continue;
                }
                ++found;
                add_cell(input, r, c, cell);
            }
            if (found != PyDict_Size(row.ptr())) {
                input.problem(r, 0, "the row has keys the schema does not name");
            }
            continue;
        }
        // Any other row type becomes that row's problem and the loop goes on, so every bad row is
        // reported in the same error.
        if (!PyTuple_Check(row.ptr()) && !PyList_Check(row.ptr())) {
            input.problem(r, 0, "a row must be a dict or a tuple, not " + type_name(row));
            continue;
        }
        const pb::object cells_object = sequence_of(row, "a row");
        const Sized cells{cells_object.ptr()};
        // fits_row judges the row's width against the schema; a row it refuses adds no cells.
        if (!input.fits_row(r, static_cast<std::size_t>(cells.size()), columns.size())) continue;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            add_cell(input, r, c, cells[static_cast<Py_ssize_t>(c)]);
        }
    }
    // The count includes rows that had problems, so finish is given the full length of the data.
    return static_cast<std::size_t>(rows.size());
}

Value build_table(pb::handle data, pb::handle schema) {
    // The schema must be a str, and its own problems are raised before any data is read.
    if (!PyUnicode_Check(schema.ptr())) {
        raise_type_error("Table() argument 'schema' must be str, not " + type_name(schema));
    }
    Validated<TableInput> made = TableInput::from_schema(pb::str(schema).cast<std::string>());
    if (!made) raise_all("The schema can't be used", made.problems());
    TableInput input = std::move(made).value();
    // A dict is read as a dict of columns; any other object as a list of rows.
    const std::size_t rows =
        PyDict_Check(data.ptr()) ? fill_from_columns(input, data) : fill_from_rows(input, data);
    Validated<Table> table = std::move(input).finish(rows);
    if (!table) raise_all("The data doesn't fit the schema", table.problems());
    // Even after a successful finish, a budget or interrupt that struck during the build raises
    // here instead of returning the table.
    raise_if_stopped();
    return make_value(std::move(table).value());
}

// An array's elements are the cells of one unnamed column.
Value build_array(pb::handle values, pb::handle type) {
    if (!PyUnicode_Check(type.ptr())) {
        raise_type_error("Array() argument 'type' must be str, not " + type_name(type));
    }
    const std::string key = pb::str(type).cast<std::string>();
    // for_array gives a one-column TableInput for a known element type key and nullopt otherwise;
    // an unknown key is reported together with the list of type names.
    std::optional<TableInput> input = TableInput::for_array(key);
    if (!input) {
        raise_sumra_error("Unknown element type \"" + key +
                          "\". Use one of: " + table_column_type_list() + ".");
    }
    const pb::object items_object = sequence_of(values, "Array() argument 'values'");
    const Sized items{items_object.ptr()};
    // Each value is the cell of row i in column 0, so its problems carry the value's index as
    // their row.
    for (Py_ssize_t i = 0; i < items.size(); ++i) {
        add_cell(*input, static_cast<std::size_t>(i), 0, items[i]);
    }
    Validated<Table> column = std::move(*input).finish(static_cast<std::size_t>(items.size()));
    if (!column) raise_all("The values don't fit the type", column.problems());
    raise_if_stopped();
    Table cells = std::move(column).value();
    // The single column's cells are moved out of the finished table into an Array of that column's
    // type; Array::make can still refuse them with an engine error.
    Result<Array> array = Array::make(std::move(cells.data[0]).take(), cells.columns[0].type);
    if (!array) raise_as_sumra_error(array.error());
    return make_value(std::move(array).value());
}

// ---- The classes ----

template <Value (*build)(pb::handle, pb::handle)>
PyObject* held_new(PyTypeObject* type, PyObject* args, PyObject* kwargs, const char* name,
                   const char* const* names) {
    // Both constructors share this: exactly two arguments, by position or by keyword in the order
    // of names. build then converts them under an InterruptibleCall, and hold wraps the resulting
    // Value in a new instance of type.
    return guarded([&]() -> PyObject* {
        PyObject* given[2] = {nullptr, nullptr};
        if (!parse_arguments(name, names, 2, 2, args, kwargs, given)) return nullptr;
        const InterruptibleCall call;
        return hold(type, build(given[0], given[1]));
    });
}

// The order of names sets the positional order of the arguments: Table(data, schema).
PyObject* table_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr const char* names[] = {"data", "schema"};
    return held_new<&build_table>(type, args, kwargs, "Table", names);
}

PyObject* array_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr const char* names[] = {"values", "type"};
    return held_new<&build_array>(type, args, kwargs, "Array", names);
}

// as_table and as_array assume the held value's kind; each method that calls them is registered
// only on the type that holds that kind.
const Table& table_of(PyObject* self) { return held(self).as_table(); }
const Array& array_of(PyObject* self) { return held(self).as_array(); }

PyObject* table_to_dict(PyObject* self, PyObject*) {
    return guarded([&] {
        const InterruptibleCall call;
        // value_to_py of a table gives its dict of column lists; a stop during the conversion is
        // raised rather than returning a partial result.
        pb::object out = value_to_py(held(self));
        raise_if_stopped();
        return out.release().ptr();
    });
}

PyObject* table_to_rows(PyObject* self, PyObject*) {
    return guarded([&] {
        const InterruptibleCall call;
        const Table& table = table_of(self);
        // Column names are turned into Python strs once and reused as the keys of every row's
        // dict.
        std::vector<pb::str> names;
        for (const TableColumn& column : table.columns) names.emplace_back(column.name);
        const std::size_t rows = table.row_count();
        pb::list out(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            pb::dict row;
            for (std::size_t c = 0; c < names.size(); ++c) {
                row[names[c]] = value_to_py(table.data[c][r]);
            }
            out[r] = std::move(row);
            // The budget is checked after each row, so a long table stops early; raise_if_stopped
            // then raises the stop.
            if (out_of_budget()) raise_if_stopped();
        }
        raise_if_stopped();
        return out.release().ptr();
    });
}

PyObject* array_to_list(PyObject* self, PyObject*) {
    return guarded([&] {
        const InterruptibleCall call;
        pb::list out = values_to_py_list(array_of(self).values);
        raise_if_stopped();
        return out.release().ptr();
    });
}

// The names come back as a tuple, in column order.
PyObject* table_columns(PyObject* self, void*) {
    return guarded([&] {
        const Table& table = table_of(self);
        pb::tuple out(table.columns.size());
        for (std::size_t c = 0; c < table.columns.size(); ++c)
            out[c] = pb::str(table.columns[c].name);
        return out.release().ptr();
    });
}

PyObject* table_schema(PyObject* self, void*) {
    return guarded([&] { return pb::str(schema_text(table_of(self))).release().ptr(); });
}

PyObject* array_type_name(PyObject* self, void*) {
    return guarded([&] { return pb::str(array_of(self).element_type.display()).release().ptr(); });
}

// len() of a Table is its row count; len() of an Array, below, is its value count.
Py_ssize_t table_length(PyObject* self) {
    return static_cast<Py_ssize_t>(table_of(self).row_count());
}

Py_ssize_t array_length(PyObject* self) {
    return static_cast<Py_ssize_t>(array_of(self).values.size());
}

PyObject* held_compare(PyObject* self, PyObject* other, int op) {
    // Only == and != between objects of exactly the same type compare values. Every other case
    // returns NotImplemented, so Python falls back to identity for equality and raises TypeError
    // for ordering; a Table and an Array are never equal.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    return guarded([&] {
        const bool same = values_equal(held(self), held(other));
        return pb::bool_(op == Py_EQ ? same : !same).release().ptr();
    });
}

PyObject* held_repr(PyObject* self) {
    return guarded([&] {
        const Value& value = held(self);
        PreviewLimits limits;
        limits.lines = REPR_LINES;
        // The preview is drawn from the value and its type, limited to REPR_LINES lines, and then
        // wrapped as "<Table", a line break, the drawing and ">".
        const std::string drawn = render_preview(value, type_of(value), false, limits);
        // Any type other than table_type is named Array; only these two types use this repr.
        const std::string name = Py_TYPE(self) == table_type ? "Table" : "Array";
        return pb::str("<" + name + "\n" + drawn + ">").release().ptr();
    });
}

PyObject* table_repr_html(PyObject* self, PyObject*) {
    return guarded(
        [&] { return pb::str(render_html_table(table_of(self), HTML_ROWS)).release().ptr(); });
}

// ---- CSV ----

// Whether the encoding is UTF-8 under one of its names, so bytes go to the reader as they are.
bool is_utf8(const std::string& encoding) {
    // Case, hyphens and underscores are dropped before comparing: "UTF-8", "utf_8" and "Utf8" all
    // become "utf8", while "utf-8-sig" becomes "utf8sig" and goes through a decoder.
    std::string name;
    for (const char c : encoding) {
        if (c != '-' && c != '_') name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return name == "utf8";
}

// An absent delimiter means a comma. The size counts UTF-8 bytes, so a non-ASCII character such as
// "é" (two bytes) is refused, as are the quote and the line-end characters.
char delimiter_argument(PyObject* given) {
    if (given == nullptr) return ',';
    if (!PyUnicode_Check(given)) {
        raise_type_error("argument 'delimiter' must be str, not " + type_name(given));
    }
    const std::string text = pb::str(given).cast<std::string>();
    if (text.size() != 1 || text[0] == '"' || text[0] == '\n' || text[0] == '\r') {
        raise_sumra_error(
            "The delimiter must be one ASCII character other than a quote or a line end.");
    }
    return text[0];
}

// Reads `source` (a path, or a file object in text or binary mode) a piece at a time.
template <class Feed>
void read_pieces(pb::handle source, const std::string& encoding, Feed&& feed) {
    // Each read asks for 1 << 20 = 1,048,576 units: bytes from a binary file, characters from a
    // text one.
    constexpr Py_ssize_t PIECE = 1 << 20;
    pb::object file;
    pb::object opened;
    // A str or os.PathLike is opened here in binary mode. Any object with read is used as given
    // and never closed here, and anything else is a TypeError.
    if (PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__")) {
        opened = pb::module_::import("builtins").attr("open")(source, "rb");
        file = opened;
    } else if (PyObject_HasAttrString(source.ptr(), "read")) {
        file = pb::reinterpret_borrow<pb::object>(source);
    } else {
        raise_type_error("from_csv() argument 'path_or_file' must be a path or a file, not " +
                         type_name(source));
    }
    // Closes only a file this function opened, on every way out including exceptions; an error
    // from close is cleared so it cannot replace an exception already on its way out.
    struct Closer {
        pb::object& opened;
        ~Closer() {
            if (opened) {
                PyObject* result = PyObject_CallMethod(opened.ptr(), "close", nullptr);
                if (result == nullptr) {
                    PyErr_Clear();
                } else {
                    Py_DECREF(result);
                }
            }
        }
    } closer{opened};
    pb::object decoder;
    // Any other encoding goes through an incremental decoder, so a multibyte character split
    // across two pieces is decoded whole; an unknown encoding name raises LookupError from codecs.
    if (!is_utf8(encoding)) {
        decoder = pb::module_::import("codecs").attr("getincrementaldecoder")(encoding)();
    }
    const pb::object read = file.attr("read");
    for (;;) {
        pb::object piece = read(PIECE);
        bool last = false;
        // An empty read marks the end. Decoded input still passes it to decode with final set, so
        // the decoder flushes any held bytes or raises on a truncated sequence.
        if (PyBytes_Check(piece.ptr())) {
            last = PyBytes_GET_SIZE(piece.ptr()) == 0;
            if (decoder) {
                piece = decoder.attr("decode")(piece, pb::bool_(last));
            } else {
                // Without a decoder, UTF-8 bytes go to feed untouched; when feed returns false,
                // reading stops.
                char* data = nullptr;
                Py_ssize_t size = 0;
                PyBytes_AsStringAndSize(piece.ptr(), &data, &size);
                if (!feed(std::string_view(data, static_cast<std::size_t>(size)))) return;
                if (last) return;
                continue;
            }
        } else if (PyUnicode_Check(piece.ptr())) {
            // A text-mode file already gives str pieces, which are read as UTF-8; the encoding
            // argument is not applied to them.
            last = PyUnicode_GET_LENGTH(piece.ptr()) == 0;
        } else {
            raise_type_error("read() gave " + type_name(piece) + ", not str or bytes");
        }
        Py_ssize_t size = 0;
        const char* data = utf8_text(piece.ptr(), size);
        if (data == nullptr) throw pb::error_already_set();
        // Decoded and text pieces take this path; the empty last piece is still fed once before
        // returning.
        if (!feed(std::string_view(data, static_cast<std::size_t>(size)))) return;
        if (last) return;
    }
}

// The size of the file a path names, when the system tells it.
std::optional<std::uint64_t> file_size(pb::handle source) {
    // Only a path has a size, and a file object gives nullopt. Any failure of os.path.getsize, or
    // of the int conversion, is cleared and gives nullopt, so the size is only a hint and never
    // raises.
    if (!PyUnicode_Check(source.ptr()) && !PyObject_HasAttrString(source.ptr(), "__fspath__")) {
        return std::nullopt;
    }
    PyObject* size = PyObject_CallMethod(pb::module_::import("os").attr("path").ptr(), "getsize",
                                         "O", source.ptr());
    if (size == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    const unsigned long long bytes = PyLong_AsUnsignedLongLong(size);
    Py_DECREF(size);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return bytes;
}

PyObject* table_from_csv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"path_or_file", "schema", "delimiter", "header",
                                                "encoding"};
        PyObject* given[5] = {};
        if (!parse_arguments("from_csv", names, 5, 2, 2, args, nargs, kwnames, given)) {
            return nullptr;
        }
        // Every argument is checked before the InterruptibleCall starts.
        if (!PyUnicode_Check(given[1])) {
            raise_type_error("from_csv() argument 'schema' must be str, not " +
                             type_name(given[1]));
        }
        const char delimiter = delimiter_argument(given[2]);
        // header is true when absent; otherwise it is true only when the given value's truth test
        // returns exactly 1.
        const bool header = given[3] == nullptr || PyObject_IsTrue(given[3]) == 1;
        // The default "utf-8" passes is_utf8, so the file's bytes reach the reader without a
        // decoder.
        const std::string encoding =
            given[4] == nullptr ? "utf-8" : pb::str(given[4]).cast<std::string>();
        const InterruptibleCall call;
        Validated<TableInput> made = TableInput::from_schema(pb::str(given[1]).cast<std::string>());
        if (!made) raise_all("The schema can't be used", made.problems());
        // CsvTable collects records against the schema; header tells it whether the first record
        // names the columns.
        CsvTable table(std::move(made).value(), header);
        CsvReader reader(delimiter);
        // The adapter passes each record's fields and line number to table.record.
        const CsvReader::RecordFn record = [&](std::span<const std::string_view> fields,
                                               std::size_t line) {
            return table.record(fields, line);
        };
        // Once the reader reports a problem, failed stops further feeding and skips reader.finish,
        // so a reader error is recorded once.
        bool failed = false;
        const std::optional<std::uint64_t> total = file_size(given[0]);
        std::uint64_t read = 0;
        read_pieces(given[0], encoding, [&](std::string_view piece) {
            Status fed = reader.feed(piece, record);
            if (!fed) {
                table.problem(std::move(fed).error().message);
                failed = true;
            }
            // After the first piece, room for the rows of the whole file at once.
            if (read == 0 && total) table.expect_bytes(*total, piece.size());
            read += piece.size();
            // Returning false also stops reading on an exhausted budget; the stop itself is raised
            // by raise_all or raise_if_stopped below.
            return !failed && !out_of_budget();
        });
        if (!failed) {
            if (Status done = reader.finish(record); !done) {
                table.problem(std::move(done).error().message);
            }
        }
        // raise_if_stopped after finish keeps a table cut short by a budget or an interrupt from
        // being returned.
        Validated<Table> built = std::move(table).finish();
        if (!built) raise_all("The CSV data doesn't fit the schema", built.problems());
        raise_if_stopped();
        // The result is always a plain Table, whatever class the method was called through.
        return hold(table_type, make_value(std::move(built).value()));
    });
}

PyObject* table_to_csv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"path_or_file", "delimiter"};
        PyObject* given[2] = {};
        if (!parse_arguments("to_csv", names, 2, 1, 1, args, nargs, kwnames, given)) {
            return nullptr;
        }
        const char delimiter = delimiter_argument(given[1]);
        const InterruptibleCall call;
        pb::object opened;
        pb::object write;
        // A path is opened as UTF-8 with newline="", so line ends in the written text pass through
        // untranslated. A file object needs only write and is given strs.
        if (PyUnicode_Check(given[0]) || PyObject_HasAttrString(given[0], "__fspath__")) {
            opened = pb::module_::import("builtins")
                         .attr("open")(pb::handle(given[0]), "w", pb::arg("encoding") = "utf-8",
                                       pb::arg("newline") = "");
            write = opened.attr("write");
        } else if (PyObject_HasAttrString(given[0], "write")) {
            write = pb::reinterpret_borrow<pb::object>(given[0]).attr("write");
        } else {
            raise_type_error("to_csv() argument 'path_or_file' must be a path or a file, not " +
                             type_name(given[0]));
        }
        write_csv(table_of(self), delimiter, [&](std::string_view piece) {
            // Each piece is decoded as UTF-8 into a str and written as it comes; the callback
            // always returns true, so the whole table is written.
            write(pb::str(piece.data(), piece.size()));
            return true;
        });
        // A file opened here is closed after the last write, so its buffered text is flushed
        // before the call returns.
        if (opened) opened.attr("close")();
        raise_if_stopped();
        Py_RETURN_NONE;
    });
}

// ---- Pickling and copying ----

// The state's bytes, as a PickleBuffer from protocol 5 on (sent out of band when the pickler
// takes buffers), as bytes before.
PyObject* state_object(const std::string& state, int protocol) {
    // The PickleBuffer holds its own reference to the bytes, so the local one is dropped. A null
    // from either call is returned as is, with the Python error set.
    PyObject* bytes =
        PyBytes_FromStringAndSize(state.data(), static_cast<Py_ssize_t>(state.size()));
    if (bytes == nullptr || protocol < 5) return bytes;
    PyObject* buffer = PyPickleBuffer_FromObject(bytes);
    Py_DECREF(bytes);
    return buffer;
}

PyObject* held_reduce_ex(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"protocol"};
        PyObject* given = nullptr;
        if (!parse_arguments("__reduce_ex__", names, 1, 0, args, nargs, kwnames, &given)) {
            return nullptr;
        }
        // An absent protocol counts as 2. A value PyLong_AsLong can't convert returns null with
        // its error set.
        const long protocol = given == nullptr ? 2 : PyLong_AsLong(given);
        if (protocol == -1 && PyErr_Occurred()) return nullptr;
        const InterruptibleCall call;
        const Value& value = held(self);
        // Instances hold only a Table or an Array, so any value that isn't a table is taken as an
        // array.
        Result<std::string> state = value.is(ValueKind::Table)
                                        ? wire::table_state(value.as_table())
                                        : wire::array_state(value.as_array());
        raise_if_stopped();
        // A value the wire format can't express becomes a TypeError naming the type.
        if (!state.ok())
            raise_type_error("cannot pickle this " + std::string(Py_TYPE(self)->tp_name) + ": " +
                             state.error().message);
        // On load, pickle calls _from_state(state) on the type; looking it up on Py_TYPE(self)
        // sends Table states back to Table and Array states back to Array.
        pb::object restore =
            pb::reinterpret_borrow<pb::object>(reinterpret_cast<PyObject*>(Py_TYPE(self)))
                .attr("_from_state");
        PyObject* argument = state_object(state.value(), static_cast<int>(protocol));
        if (argument == nullptr) return nullptr;
        // "N" gives the reference to argument to the result, so it is not decref'd here; the
        // result is (restore, (argument,)).
        return Py_BuildValue("(O(N))", restore.ptr(), argument);
    });
}

// type points to the global type pointer and is read at call time, because table_type and
// array_type are set only by register_tables. read turns the state bytes into a Value.
template <Result<Value> (*read)(std::string_view), PyTypeObject** type>
PyObject* held_from_state(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        return hold(*type, state_argument<Value>(args, nargs, kwnames, read));
    });
}

// Tables and arrays are immutable: a copy is the object itself.
PyObject* held_copy(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyObject* held_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    // memo is parsed only so that a wrong call is refused; no copy is made, so nothing is recorded
    // in it.
    static constexpr const char* names[] = {"memo"};
    PyObject* memo = nullptr;
    if (!parse_arguments("__deepcopy__", names, 1, 0, args, nargs, kwnames, &memo)) {
        return nullptr;
    }
    return Py_NewRef(self);
}

// Each docstring starts with a signature line and "--", which Python reads as the method's text
// signature.
constexpr const char REDUCE_EX_DOC[] =
    "__reduce_ex__($self, protocol, /)\n--\n\n"
    "Helper for pickle: the cells are sent as one compact binary state, column by column "
    "(a PickleBuffer from protocol 5 on).";
constexpr const char COPY_DOC[] = "__copy__($self, /)\n--\n\nThe object itself: it is immutable.";
constexpr const char DEEPCOPY_DOC[] =
    "__deepcopy__($self, memo, /)\n--\n\nThe object itself: it is immutable.";

// Expands to four method entries shared by both types: __reduce_ex__, the _from_state class method
// bound to that type's reader and type pointer, __copy__ and __deepcopy__.
#define SUMRA_HELD_PICKLING(TYPE_VAR, READ)                                            \
    fast_method("__reduce_ex__", &held_reduce_ex, REDUCE_EX_DOC),                      \
        class_method("_from_state", &held_from_state<READ, &TYPE_VAR>,                 \
                     "_from_state($type, state, /)\n--\n\n"                            \
                     "The object a pickled state describes (any bytes-like object)."), \
        fast_method("__copy__", &without_arguments<"__copy__", &held_copy>, COPY_DOC), \
        fast_method("__deepcopy__", &held_deepcopy, DEEPCOPY_DOC)

PyMethodDef table_methods[] = {
    SUMRA_HELD_PICKLING(table_type, &wire::table_from_state),
    fast_method("to_dict", &without_arguments<"to_dict", &table_to_dict>,
                "to_dict($self)\n--\n\n"
                "The columns as a dict of lists, each cell as `evaluate` gives it (exact types "
                "stay exact: `Decimal`, the value classes, `datetime.date`)."),
    fast_method("to_rows", &without_arguments<"to_rows", &table_to_rows>,
                "to_rows($self)\n--\n\nThe rows as a list of dicts by column name."),
    fast_method("to_csv", &table_to_csv,
                "to_csv($self, path_or_file, *, delimiter=',')\n--\n\n"
                "Writes the table as CSV (UTF-8, \"\\r\\n\" line ends): a header of the column "
                "names, then each row's canonical cell texts, which from_csv reads back to an "
                "equal table."),
    class_method("from_csv", &table_from_csv,
                 "from_csv($type, path_or_file, schema, *, delimiter=',', header=True, "
                 "encoding='utf-8')\n--\n\n"
                 "A Table read from a CSV file (a path, or a file object in text or binary "
                 "mode), a piece at a time. With a header, its names pick the schema's columns "
                 "in any order; without, the fields are in schema order. Each cell is read as a "
                 "str cell of Table() is; quoted fields may hold the delimiter, quotes and line "
                 "ends; a byte-order mark and \"\\r\\n\" line ends are read. Every problem is "
                 "reported at once, with its line."),
    fast_method("_repr_html_", &without_arguments<"_repr_html_", &table_repr_html>,
                "_repr_html_($self)\n--\n\n"
                "The first rows as an escaped HTML table, for notebooks."),
    END_OF_METHODS,
};

// Both attributes have getters only, so they are read-only.
PyGetSetDef table_getset[] = {
    {"columns", &table_columns, nullptr, "The column names, in order.", nullptr},
    {"schema", &table_schema, nullptr, "The schema text, \"name:type, ...\", that Table() reads.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef array_methods[] = {
    SUMRA_HELD_PICKLING(array_type, &wire::array_from_state),
    fast_method("to_list", &without_arguments<"to_list", &array_to_list>,
                "to_list($self)\n--\n\nThe values as a list, each as `evaluate` gives it."),
    END_OF_METHODS,
};

PyGetSetDef array_getset[] = {
    {"type", &array_type_name, nullptr, "The element type's name.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char TABLE_DOC[] =
    "Table(data, schema)\n--\n\n"
    "An immutable table of typed columns, passed to scripts as a variable without converting "
    "its cells again. `data` is a dict of column lists or a list of rows (dicts by column name, "
    "or tuples in schema order); `schema` names the columns and their types, \"region:text, "
    "qty:int, price:currency, due:date\". A str cell is read as the table editor reads a typed "
    "cell (\"$1,234.50\", \"3.5\", \"2026-01-31\"); any other cell is converted as a variable "
    "and then to its column's type (an int or a Decimal into a currency column, a float through "
    "its shortest decimal text). Every problem is reported at once, in a SumraError whose "
    "`problems` lists them.";

const char ARRAY_DOC[] =
    "Array(values, type)\n--\n\n"
    "An immutable array of one element type (a table column type such as \"int\" or "
    "\"currency\"), passed to scripts as a variable without converting its values again. Each "
    "value is converted as a Table cell is.";

// Py_tp_hash is PyObject_HashNotImplemented, so instances are unhashable although they define ==;
// Py_sq_length gives len().
PyType_Slot table_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&table_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&held_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&held_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&held_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_sq_length, reinterpret_cast<void*>(&table_length)},
    {Py_tp_methods, table_methods},
    {Py_tp_getset, table_getset},
    {Py_tp_doc, const_cast<char*>(TABLE_DOC)},
    {0, nullptr},
};

PyType_Slot array_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&array_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&held_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&held_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&held_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_sq_length, reinterpret_cast<void*>(&array_length)},
    {Py_tp_methods, array_methods},
    {Py_tp_getset, array_getset},
    {Py_tp_doc, const_cast<char*>(ARRAY_DOC)},
    {0, nullptr},
};

// basicsize is sizeof(HeldObject), so the Value fits inside each instance. Only the default flags
// are set, without Py_TPFLAGS_BASETYPE, so neither type can be subclassed.
PyType_Spec table_spec = {"sumrakit.Table", sizeof(HeldObject), 0, Py_TPFLAGS_DEFAULT, table_slots};
PyType_Spec array_spec = {"sumrakit.Array", sizeof(HeldObject), 0, Py_TPFLAGS_DEFAULT, array_slots};

}  // namespace

// Table and Array values become a new instance of their type on each call, through the pointers
// register_tables sets; every other value goes through value_to_py.
pb::object held_to_py(const Value& value) {
    if (value.is(ValueKind::Table))
        return pb::reinterpret_steal<pb::object>(hold(table_type, value));
    if (value.is(ValueKind::Array))
        return pb::reinterpret_steal<pb::object>(hold(array_type, value));
    return value_to_py(value);
}

void register_tables(pb::handle module) {
    // Table is created and added first, then Array; each type pointer is stored before the module
    // gets the type.
    for (auto [spec, type, name] : {std::tuple{&table_spec, &table_type, "Table"},
                                    std::tuple{&array_spec, &array_type, "Array"}}) {
        PyObject* made = PyType_FromSpec(spec);
        if (made == nullptr) throw pb::error_already_set();
        *type = reinterpret_cast<PyTypeObject*>(made);
        // PyModule_AddObject takes the reference only when it succeeds, so on failure the
        // reference is dropped here before raising.
        if (PyModule_AddObject(module.ptr(), name, made) < 0) {
            Py_DECREF(made);
            throw pb::error_already_set();
        }
    }
}

}  // namespace sumra::py
