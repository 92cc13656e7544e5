#include "python_bindings/decimals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/text/quote.h"
#include "python_bindings/errors.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

[[noreturn]] void raise_invalid_decimal(const std::string& text, const std::string& reason) {
    raise_sumra_error("Invalid decimal " + quote_text(text) + ": " + reason);
}

Decimal parse_exact_or_raise(const std::string& text) {
    Result<Decimal> d = Decimal::parse_exact(text);
    if (!d) raise_invalid_decimal(text, d.error().message);
    return *d;
}

constexpr const char TOO_MANY_DIGITS[] = "Invalid decimal: overflow from too many digits";
constexpr const char TOO_PRECISE[] = "Number has a high precision that can not be represented.";

// The plain form ("100", "0.0000001") of a decimal.Decimal's exponent form ("1E+2", "1E-7",
// "1.50E-9", "0E-28"): the same digits with the point moved, so that the exact parse takes it.
// Zeros that only stand for a scale beyond 28 places are dropped (the value does not change);
// a value that still needs more places, or more than 29 integer digits, is refused with the
// parser's reason. Text without an exponent is returned as it is.
Result<std::string> plain_form(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos) return std::string(text);
    std::string_view mantissa = text.substr(0, e);
    std::string_view exponent_text = text.substr(e + 1);
    std::string sign;
    if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
        if (mantissa[0] == '-') sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    std::int64_t places = 0;  // digits after the mantissa's point
    bool point = false;
    for (const char c : mantissa) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits += c;
            if (point) ++places;
        } else {
            return ExpressionError("Invalid decimal: unknown character");
        }
    }
    if (digits.empty()) return ExpressionError("Invalid decimal: no digits found");
    if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
    std::int64_t exponent = 0;
    const auto [end, ec] = std::from_chars(exponent_text.data(),
                                           exponent_text.data() + exponent_text.size(), exponent);
    if (exponent_text.empty() || end != exponent_text.data() + exponent_text.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return ExpressionError("Invalid decimal: unknown character");
    }
    const bool huge = ec == std::errc::result_out_of_range;
    const bool upward = exponent_text[0] != '-';
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // The value is digits * 10^shift.
    const std::int64_t shift = huge ? 0 : exponent - places;
    if (digits == "0") {
        // Zero keeps its scale as far as one can go.
        const std::int64_t scale =
            huge ? (upward ? 0 : 28) : std::clamp<std::int64_t>(-shift, 0, 28);
        return sign + (scale == 0 ? "0" : "0." + std::string(static_cast<std::size_t>(scale), '0'));
    }
    if (huge ? upward : shift >= 0) {
        if (huge || static_cast<std::int64_t>(digits.size()) + shift > 29) {
            return ExpressionError(TOO_MANY_DIGITS);
        }
        return sign + digits + std::string(static_cast<std::size_t>(shift), '0');
    }
    if (huge) return ExpressionError(TOO_PRECISE);
    std::int64_t scale = -shift;
    while (scale > 28 && digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        --scale;
    }
    if (scale > 28) return ExpressionError(TOO_PRECISE);
    const auto fraction = static_cast<std::size_t>(scale);
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    digits.insert(digits.size() - fraction, 1, '.');
    return sign + digits;
}

// A decimal.Decimal, exactly: its text, in exponent form or not, parsed without rounding.
Decimal python_decimal(pb::handle obj) {
    const std::string text = pb::str(obj);
    Result<std::string> plain = plain_form(text);
    if (!plain) raise_invalid_decimal(text, plain.error().message);
    Result<Decimal> d = Decimal::parse_exact(*plain);
    if (!d) raise_invalid_decimal(text, d.error().message);
    return *d;
}

// An int beyond the 64-bit range, exactly, when its magnitude fits the 96-bit coefficient.
Decimal big_int(pb::handle index) {
    pb::object magnitude = pb::reinterpret_steal<pb::object>(PyNumber_Absolute(index.ptr()));
    if (!magnitude) throw pb::error_already_set();
    const auto bits = magnitude.attr("bit_length")().cast<std::size_t>();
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
    pb::object high =
        pb::reinterpret_steal<pb::object>(PyNumber_Rshift(magnitude.ptr(), pb::int_(64).ptr()));
    if (!high) throw pb::error_already_set();
    const unsigned long long lo = PyLong_AsUnsignedLongLongMask(magnitude.ptr());
    const unsigned long long hi = PyLong_AsUnsignedLongLong(high.ptr());
    if (PyErr_Occurred()) throw pb::error_already_set();
    const bool negative = PyObject_RichCompareBool(index.ptr(), magnitude.ptr(), Py_NE) == 1;
    return Decimal::from_parts_unchecked((u128(hi) << 64) | lo, 0, negative);
}

// A float in plain decimal notation with the fewest digits that read back as the same float:
// 1e300 is "1" and three hundred zeros, never an exponent form.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    // "-d.ddde+XX": split into sign, significant digits and the exponent of the first digit.
    const std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = text.find('e');
    std::string digits;
    bool negative = false;
    for (char c : text.substr(0, e)) {
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') digits += c;
    }
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
}

}  // namespace

Decimal py_any_to_decimal(pb::handle obj) {
    const std::string name = type_name(obj);
    if (name == "Decimal") return python_decimal(obj);

    if (PyIndex_Check(obj.ptr())) {
        pb::object index = pb::reinterpret_steal<pb::object>(PyNumber_Index(obj.ptr()));
        if (!index) throw pb::error_already_set();
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw pb::error_already_set();
        if (overflow == 0) return Decimal(static_cast<std::int64_t>(v));
        return big_int(index);
    }

    const PyNumberMethods* number = Py_TYPE(obj.ptr())->tp_as_number;
    if (PyFloat_Check(obj.ptr()) || (number != nullptr && number->nb_float != nullptr)) {
        const double v = PyFloat_AsDouble(obj.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pb::error_already_set();
            // A value too large even for a float (a huge Fraction): no decimal can hold it.
            PyErr_Clear();
            raise_sumra_error("Invalid number " + float_text(INFINITY) +
                              ": Error while converting to Decimal");
        }
        std::optional<Decimal> d = Decimal::from_double(v);
        if (!d) {
            raise_sumra_error("Invalid number " + float_text(v) +
                              ": Error while converting to Decimal");
        }
        return *d;
    }

    if (PyUnicode_Check(obj.ptr())) return parse_exact_or_raise(obj.cast<std::string>());

    raise_sumra_error("Expected a number, got " + name + ".");
}

pb::object decimal_to_py(const Decimal& d) {
    static PyObject* decimal_class = [] {
        pb::object cls = pb::module_::import("decimal").attr("Decimal");
        return cls.release().ptr();  // kept for the life of the process
    }();
    return pb::reinterpret_borrow<pb::object>(decimal_class)(d.to_string());
}

}  // namespace sumra::py
