/*
 * Converts Python objects to engine Decimals, and Decimals back to decimal.Decimal objects.
 * py_any_to_decimal tries these in order: a type named Decimal (parsed from its text), anything
 * with an index (machine ints directly, larger ones through big_int), anything with a float
 * conversion, and then str. Conversion failures raise SumraError, while errors that the Python C
 * API sets are rethrown as they stand. decimal_to_py goes the other way, through the decimal's
 * text.
 */
#include "python_bindings/decimals.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/text/quote.h"
#include "engine/values/decimal_text.h"
#include "python_bindings/errors.h"
#include "python_bindings/strs.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// Every text parse failure shares this message form: the text in quotes, then the parser's own
// reason.
[[noreturn]] void raise_invalid_decimal(const std::string& text, const std::string& reason) {
    raise_sumra_error("Invalid decimal " + quote_text(text) + ": " + reason);
}

// Used for str input, which goes through parse_exact, while a decimal.Decimal goes through
// parse_exact_exponent.
Decimal parse_exact_or_raise(const std::string& text) {
    Result<Decimal> d = Decimal::parse_exact(text);
    if (!d) raise_invalid_decimal(text, d.error().message);
    return *d;
}

// A decimal.Decimal, exactly: its text, in exponent form or not, parsed without rounding.
Decimal python_decimal(pb::handle obj) {
    const std::string text = pb::str(obj);
    Result<Decimal> d = parse_exact_exponent(text);
    if (!d) raise_invalid_decimal(text, d.error().message);
    return *d;
}

// An int beyond the 64-bit range, exactly, when its magnitude fits the 96-bit coefficient.
Decimal big_int(pb::handle index) {
    // Works on the magnitude so that the bit count and the two 64-bit halves are those of a
    // non-negative number; the sign is recovered at the end. For -2**70 the magnitude is 2**70,
    // with a bit_length of 71.
    pb::object magnitude = pb::reinterpret_steal<pb::object>(PyNumber_Absolute(index.ptr()));
    if (!magnitude) throw pb::error_already_set();
    pb::object bit_length = pb::reinterpret_steal<pb::object>(
        PyObject_CallMethod(magnitude.ptr(), "bit_length", nullptr));
    if (!bit_length) throw pb::error_already_set();
    const std::size_t bits = PyLong_AsSize_t(bit_length.ptr());
    if (bits == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw pb::error_already_set();
    if (bits > 96) {
        // Python refuses to write ints of more than some thousands of digits as text.
        std::string shown;
        if (PyObject* text = PyObject_Str(index.ptr())) {
            shown = pb::reinterpret_steal<pb::str>(text);
        } else {
            PyErr_Clear();
            shown = "of " + std::to_string(bits) + " bits";
        }
        raise_sumra_error("Invalid number " + shown +
                          ": too large for a decimal (at most 79228162514264337593543950335).");
    }
    // Splits the magnitude into lo, its low 64 bits (the Mask call truncates rather than raising),
    // and hi, the rest. Because bits is at most 96, hi fits 32 bits. For 2**70, hi is 64 and lo is
    // 0.
    pb::object high =
        pb::reinterpret_steal<pb::object>(PyNumber_Rshift(magnitude.ptr(), pb::int_(64).ptr()));
    if (!high) throw pb::error_already_set();
    const unsigned long long lo = PyLong_AsUnsignedLongLongMask(magnitude.ptr());
    const unsigned long long hi = PyLong_AsUnsignedLongLong(high.ptr());
    if (PyErr_Occurred()) throw pb::error_already_set();
    // An int differs from its magnitude only when it is negative, for example -5 against 5; scale
    // 0 keeps the value an integer.
    const bool negative = PyObject_RichCompareBool(index.ptr(), magnitude.ptr(), Py_NE) == 1;
    return Decimal::from_parts_unchecked((u128(hi) << 64) | lo, 0, negative);
}

}  // namespace

Decimal py_any_to_decimal(pb::handle obj) {
    const std::string name = type_name(obj);
    // Any type whose name is Decimal is taken this way, before the int and float checks, so its
    // exact text is used rather than a float conversion.
    if (name == "Decimal") return python_decimal(obj);

    // bool also passes this check, as a subclass of int, and gives 0 or 1.
    if (PyIndex_Check(obj.ptr())) {
        pb::object index = pb::reinterpret_steal<pb::object>(PyNumber_Index(obj.ptr()));
        if (!index) throw pb::error_already_set();
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw pb::error_already_set();
        // A value that fits long long goes straight to the int64 constructor; a nonzero overflow
        // means it lies beyond 64 bits, which only big_int can take.
        if (overflow == 0) return Decimal(static_cast<std::int64_t>(v));
        return big_int(index);
    }

    const PyNumberMethods* number = Py_TYPE(obj.ptr())->tp_as_number;
    // Covers float and any type defining __float__, such as Fraction; the decimal comes from the
    // double, not from the original object.
    if (PyFloat_Check(obj.ptr()) || (number != nullptr && number->nb_float != nullptr)) {
        const double v = PyFloat_AsDouble(obj.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pb::error_already_set();
            // A value too large even for a float (a huge Fraction): no decimal can hold it.
            PyErr_Clear();
            raise_sumra_error("Invalid number " + plain_double_text(INFINITY) +
                              ": Error while converting to Decimal");
        }
        // from_double gives nothing for a double that no decimal can hold, and the message then
        // shows the double's plain text.
        std::optional<Decimal> d = Decimal::from_double(v);
        if (!d) {
            raise_sumra_error("Invalid number " + plain_double_text(v) +
                              ": Error while converting to Decimal");
        }
        return *d;
    }

    if (PyUnicode_Check(obj.ptr())) {
        Py_ssize_t size = 0;
        const char* data = utf8_text(obj.ptr(), size);
        if (data == nullptr) throw pb::error_already_set();
        return parse_exact_or_raise(std::string(data, static_cast<std::size_t>(size)));
    }

    raise_sumra_error("Expected a number, got " + name + ".");
}

pb::object decimal_to_py(const Decimal& d) {
    // The class is looked up once, in a function-local static. If the import throws, the static
    // stays uninitialized, so the next call tries again.
    static PyObject* decimal_class = [] {
        PyObject* module = PyImport_ImportModule("decimal");
        if (module == nullptr) throw pb::error_already_set();
        PyObject* cls = PyObject_GetAttrString(module, "Decimal");
        Py_DECREF(module);
        if (cls == nullptr) throw pb::error_already_set();
        return cls;  // kept for the life of the process
    }();
    // Passing text rather than a float keeps every digit and the scale.
    const std::string text = d.to_string();
    pb::str argument(text);
    PyObject* out = PyObject_CallOneArg(decimal_class, argument.ptr());
    if (out == nullptr) throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(out);
}

}  // namespace sumra::py
