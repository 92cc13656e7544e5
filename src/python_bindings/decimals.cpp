#include "python_bindings/decimals.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "engine/quote.h"
#include "python_bindings/errors.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

Decimal parse_exact_or_raise(const std::string& text) {
    Result<Decimal> d = Decimal::parse_exact(text);
    if (!d) raise_sumra_error("Invalid decimal " + quote_text(text) + ": " + d.error().message);
    return *d;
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
    if (name == "Decimal") return parse_exact_or_raise(pb::str(obj));

    if (PyIndex_Check(obj.ptr())) {
        pb::object index = pb::reinterpret_steal<pb::object>(PyNumber_Index(obj.ptr()));
        if (!index) throw pb::error_already_set();
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw pb::error_already_set();
        if (overflow == 0) return Decimal(static_cast<std::int64_t>(v));
    }

    const PyNumberMethods* number = Py_TYPE(obj.ptr())->tp_as_number;
    if (PyFloat_Check(obj.ptr()) || PyIndex_Check(obj.ptr()) ||
        (number != nullptr && number->nb_float != nullptr)) {
        const double v = PyFloat_AsDouble(obj.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw pb::error_already_set();
            // An int too large even for a float: no decimal can hold it either.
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
