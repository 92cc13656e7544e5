#include "python_bindings/convert.h"

#include <datetime.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/limits.h"
#include "engine/operators/formatting.h"
#include "engine/text/unicode.h"
#include "engine/time/calendar.h"
#include "engine/values/value.h"
#include "python_bindings/decimals.h"
#include "python_bindings/errors.h"
#include "python_bindings/held.h"
#include "python_bindings/strs.h"
#include "python_bindings/value_classes.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// The datetime C API, imported once on first use (the module imports nothing at load time).
void ensure_datetime_api() {
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw pb::error_already_set();
    }
}

[[noreturn]] void raise_unconvertible(pb::handle obj) {
    raise_sumra_error("Can't convert a Python " + type_name(obj) + " to a sumra value.");
}

std::string utf8_of(pb::handle str) {
    Py_ssize_t size = 0;
    const char* data = utf8_text(str.ptr(), size);
    if (data == nullptr) throw pb::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

TimeOfDay time_of(int hour, int minute, int second, int microsecond) {
    return TimeOfDay{static_cast<std::uint32_t>(hour * 3600 + minute * 60 + second),
                     static_cast<std::uint32_t>(microsecond) * 1000u};
}

Date date_of(PyObject* obj, pb::handle original) {
    const std::optional<Date> date = date_from_civil(
        PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj), PyDateTime_GET_DAY(obj));
    if (!date) raise_unconvertible(original);  // the host's dates all lie in our range
    return *date;
}

// Whole microseconds of a nanosecond fraction, cut toward zero. A fraction of a second or more
// is a leap second, which Python's datetime cannot hold: that second is dropped with a warning.
int microseconds_of(std::uint32_t nanos) {
    if (nanos >= 1'000'000'000u) {
        if (PyErr_WarnEx(PyExc_UserWarning,
                         "ignored leap-second, `datetime` does not support leap-seconds", 1) < 0) {
            throw pb::error_already_set();
        }
        nanos %= 1'000'000'000u;
    }
    return static_cast<int>(nanos / 1000u);
}

pb::object time_to_py(TimeOfDay t) {
    ensure_datetime_api();
    const int micros = microseconds_of(t.nanos);
    const int s = static_cast<int>(t.seconds);
    PyObject* obj = PyTime_FromTime(s / 3600, s / 60 % 60, s % 60, micros);
    if (obj == nullptr) throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(obj);
}

pb::object date_to_py(Date d) {
    ensure_datetime_api();
    const CivilDate c = civil_from_date(d);
    PyObject* obj = PyDate_FromDate(static_cast<int>(c.year), static_cast<int>(c.month),
                                    static_cast<int>(c.day));
    if (obj == nullptr) throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(obj);
}

pb::object datetime_to_py(const DateTime& dt) {
    ensure_datetime_api();
    const CivilDate c = civil_from_date(dt.date);
    const int micros = microseconds_of(dt.time.nanos);
    const int s = static_cast<int>(dt.time.seconds);
    PyObject* obj =
        PyDateTime_FromDateAndTime(static_cast<int>(c.year), static_cast<int>(c.month),
                                   static_cast<int>(c.day), s / 3600, s / 60 % 60, s % 60, micros);
    if (obj == nullptr) throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(obj);
}

pb::list values_list(const std::vector<Value>& values) {
    return values_to_py_list(std::span<const Value>(values.data(), values.size()));
}

}  // namespace

Value py_to_value(pb::handle obj) {
    PyObject* o = obj.ptr();
    if (o == Py_None) return Value(Blank{});
    // Exact types first: the common cases cost one pointer comparison each.
    if (PyBool_Check(o)) return Value(o == Py_True);
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow != 0) raise_unconvertible(obj);
        return Value(static_cast<std::int64_t>(v));
    }
    if (PyUnicode_Check(o)) {
        // A str subclass can't be one of the earlier kinds, so its place in the order is moot.
        if (PyUnicode_CheckExact(o)) return Value::text(utf8_of(obj));
    }

    if (const Value* held = held_value(o)) return *held;
    if (const Quantity* q = quantity_of(o)) return Value(*q);
    if (const Duration* d = duration_of(o)) return Value(*d);
    if (const Complex* c = complex_of(o)) return Value::complex(c->re, c->im);

    // Anything Python converts to a 64-bit int (int subclasses, objects with __index__).
    if (PyIndex_Check(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError) &&
                !PyErr_ExceptionMatches(PyExc_OverflowError)) {
                throw pb::error_already_set();
            }
            PyErr_Clear();
        } else if (overflow == 0) {
            return Value(static_cast<std::int64_t>(v));
        }
    }

    const std::string name = type_name(obj);
    if (name == "float" || name == "Decimal") return Value(py_any_to_decimal(obj));

    ensure_datetime_api();
    if (PyDateTime_Check(o)) {
        if (PyDateTime_DATE_GET_TZINFO(o) == Py_None) {
            return Value(DateTime{
                date_of(o, obj),
                time_of(PyDateTime_DATE_GET_HOUR(o), PyDateTime_DATE_GET_MINUTE(o),
                        PyDateTime_DATE_GET_SECOND(o), PyDateTime_DATE_GET_MICROSECOND(o))});
        }
        return Value(date_of(o, obj));  // an aware datetime gives its own (local) date
    }
    if (PyDate_Check(o)) return Value(date_of(o, obj));
    if (PyTime_Check(o)) {
        return Value(time_of(PyDateTime_TIME_GET_HOUR(o), PyDateTime_TIME_GET_MINUTE(o),
                             PyDateTime_TIME_GET_SECOND(o), PyDateTime_TIME_GET_MICROSECOND(o)));
    }
    if (PyUnicode_Check(o)) return Value::text(utf8_of(obj));
    raise_unconvertible(obj);
}

VariableMap py_variables_to_map(pb::handle variables) {
    VariableMap out;
    if (variables.is_none()) return out;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(variables.ptr(), &pos, &key, &value)) {
        // A value's conversion may run Python code; hold the pair while it does.
        pb::object held_key = pb::reinterpret_borrow<pb::object>(key);
        pb::object held_value = pb::reinterpret_borrow<pb::object>(value);
        out.insert_or_assign(utf8_of(held_key), py_to_value(held_value));
    }
    return out;
}

namespace {

// A str of one byte per character for a short text whose characters are all below U+0100 but
// not all ASCII (an accented word or name), written straight from the UTF-8: Python's decoder
// costs several hundred instructions to set up, which is most of a word's conversion. Long
// texts go to the decoder, which reads ASCII runs a word at a time. nullptr with no error set
// when the text is long or a character needs a wider str.
PyObject* latin1_str(std::string_view text) {
    if (text.size() > 64) return nullptr;
    // Every byte above ASCII must be a lead 0xC2 or 0xC3 with its continuation byte; anything
    // else (a wider character, or bytes that are not UTF-8) is left to the decoder.
    Py_ssize_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++characters) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) continue;
        if ((b != 0xC2 && b != 0xC3) || i + 1 == text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) {
            return nullptr;
        }
        ++i;
    }
    PyObject* out = PyUnicode_New(characters, 255);
    if (out == nullptr) return nullptr;
    Py_UCS1* data = PyUnicode_1BYTE_DATA(out);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            *data++ = b;
        } else {
            *data++ = static_cast<Py_UCS1>(((b & 0x1F) << 6) | (text[++i] & 0x3F));
        }
    }
    return out;
}

// A new str of `payload`. ASCII text, by far the most common, is copied once into a one-byte
// str; a short text below U+0100 is written one byte per character; anything else goes through
// the UTF-8 decoder.
PyObject* new_str(const Text& payload) {
    const std::string_view text = payload.view();
    if (!payload.is_ascii()) {
        if (PyObject* out = latin1_str(text); out != nullptr || PyErr_Occurred()) return out;
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    }
    // Python keeps one str of each single character, as its own splits hand them out.
    if (text.size() == 1) return PyUnicode_FromOrdinal(static_cast<unsigned char>(text[0]));
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (out != nullptr && !text.empty()) {
        std::memcpy(PyUnicode_1BYTE_DATA(out), text.data(), text.size());
    }
    return out;
}

pb::object text_to_py(const Text& text) {
    PyObject* out = new_str(text);
    if (out == nullptr) throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(out);
}

}  // namespace

pb::object value_to_py(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int:
            return pb::reinterpret_steal<pb::object>(PyLong_FromLongLong(value.as_int()));
        case ValueKind::Decimal: return decimal_to_py(value.as_decimal());
        case ValueKind::Boolean: return pb::bool_(value.as_bool());
        case ValueKind::Text: return text_to_py(value.text_payload());
        case ValueKind::Date: return date_to_py(value.as_date());
        case ValueKind::DateTime: return datetime_to_py(value.as_datetime());
        case ValueKind::Time: return time_to_py(value.as_time());
        case ValueKind::Duration: return duration_to_py(value.as_duration());
        case ValueKind::Quantity: return quantity_to_py(value.as_quantity());
        case ValueKind::Complex: return complex_to_py(value.as_complex());
        case ValueKind::Blank: return pb::none();
        case ValueKind::Char: return pb::str(unicode::encode_utf8(value.as_char()));
        case ValueKind::Column: return values_list(value.as_column().values);
        case ValueKind::Array: return values_list(value.as_array().values);
        case ValueKind::Matrix: {
            const Matrix& m = value.as_matrix();
            pb::list rows(m.rows.size());
            for (std::size_t r = 0; r < m.rows.size(); ++r) rows[r] = values_list(m.rows[r]);
            return rows;
        }
        case ValueKind::Table: {
            const Table& t = value.as_table();
            pb::dict out;
            for (std::size_t c = 0; c < t.columns.size(); ++c) {
                out[pb::str(t.columns[c].name)] = values_list(t.data[c]);
            }
            return out;
        }
        case ValueKind::Struct: {
            pb::dict out;
            const StructValue& s = value.as_struct();
            for (std::size_t i = 0; i < s.size(); ++i) {
                out[pb::str(s.field_name(i))] = value_to_py(s.values[i]);
            }
            return out;
        }
        case ValueKind::Enum: return pb::str(value.as_enum().variant);
        case ValueKind::Container: return pb::str(value.as_container().text());
        case ValueKind::TypeValue: return pb::str(value.as_type().display());
        case ValueKind::Function: return pb::str(value.as_function().type.display());
        case ValueKind::Lazy:
            return pb::str(format_result(value));  // shows the sequence, evaluates nothing
    }
    return pb::none();
}

// What one converted element takes on the Python side: its list slot and a small object.
constexpr std::uint64_t PY_ELEMENT_BYTES = 64;

bool conversion_is_counted(const Value& value) { return scalar_type_tag(value) == NO_SCALAR_TAG; }

pb::list values_to_py_list(std::span<const Value> values) {
    pb::list out(values.size());
    PyObject* list = out.ptr();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each element is work of the call and memory it holds: a value that shares its parts
        // (an array of itself, nested deep) makes far more Python objects than the engine holds
        // values, and meets the call's budgets and interrupts like any other work.
        charge_bytes(PY_ELEMENT_BYTES);
        if (out_of_budget()) raise_as_sumra_error(budget_error());
        const Value& value = values[i];
        PyObject* item = value.is(ValueKind::Text) ? new_str(value.text_payload())
                                                   : value_to_py(value).release().ptr();
        if (item == nullptr) throw pb::error_already_set();
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);  // the new list's empty slot
    }
    return out;
}

}  // namespace sumra::py
