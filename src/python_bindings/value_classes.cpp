#include "python_bindings/value_classes.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/formatting.h"
#include "python_bindings/decimals.h"
#include "python_bindings/errors.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

pb::object not_implemented() { return pb::reinterpret_borrow<pb::object>(Py_NotImplemented); }

// Python reserves -1 as a hash for errors.
Py_hash_t safe_hash(std::size_t h) {
    auto v = static_cast<Py_hash_t>(h);
    return v == -1 ? -2 : v;
}

template <Unit U>
void register_quantity(pb::module_& m, const char* name) {
    using Q = PyQuantity<U>;
    pb::class_<Q> cls(m, name);
    cls.def(pb::init([](pb::object amount) {
                const Decimal d = py_any_to_decimal(amount);
                Result<Quantity> q = Quantity::make(d, U);
                if (!q) raise_sumra_error(q.error().message);
                return Q{*q};
            }),
            pb::arg("amount"))
        .def_property_readonly("amount",
                               [](const Q& self) { return decimal_to_py(self.quantity.amount); })
        .def("__str__", [](const Q& self) { return format_quantity(self.quantity); })
        .def("__repr__",
             [name](const Q& self) {
                 return std::string(name) + "(" + format_quantity(self.quantity) + ")";
             })
        .def("__eq__",
             [](const Q& self, pb::object other) -> pb::object {
                 if (!pb::isinstance<Q>(other)) return not_implemented();
                 return pb::bool_(self.quantity.amount == other.cast<const Q&>().quantity.amount);
             })
        .def("__hash__", [](const Q& self) { return safe_hash(self.quantity.amount.hash()); });
    set_class_doc(cls, name, "(amount)", "");
}

void register_duration(pb::module_& m) {
    pb::class_<PyDuration> cls(m, "Duration");
    cls.def(pb::init([](std::int32_t months, std::int32_t days, std::int64_t seconds) {
                return PyDuration{Duration{months, days, seconds}};
            }),
            // Whole numbers only: ints and objects with __index__. Without noconvert a Decimal
            // or Fraction would be truncated through __int__ (days=Decimal("1.5") giving 1 day).
            pb::arg("months").noconvert() = 0, pb::arg("days").noconvert() = 0,
            pb::arg("seconds").noconvert() = 0)
        .def_property_readonly("months", [](const PyDuration& s) { return s.duration.months; })
        .def_property_readonly("days", [](const PyDuration& s) { return s.duration.days; })
        .def_property_readonly("seconds", [](const PyDuration& s) { return s.duration.seconds; })
        .def("__str__", [](const PyDuration& s) { return format_duration(s.duration); })
        .def("__repr__",
             [](const PyDuration& s) {
                 return "Duration(months=" + std::to_string(s.duration.months) +
                        ", days=" + std::to_string(s.duration.days) +
                        ", seconds=" + std::to_string(s.duration.seconds) + ")";
             })
        .def("__eq__",
             [](const PyDuration& self, pb::object other) -> pb::object {
                 if (!pb::isinstance<PyDuration>(other)) return not_implemented();
                 return pb::bool_(self.duration == other.cast<const PyDuration&>().duration);
             })
        .def("__hash__", [](const PyDuration& s) {
            std::size_t h = std::hash<std::int64_t>{}(s.duration.seconds);
            h = h * 1000003u ^ std::hash<std::int32_t>{}(s.duration.days);
            h = h * 1000003u ^ std::hash<std::int32_t>{}(s.duration.months);
            return safe_hash(h);
        });
    set_class_doc(cls, "Duration", "(months=0, days=0, seconds=0)",
                  "A calendar-aware span (the engine's Duration type): a number of months, "
                  "days, and seconds kept separate rather than collapsed into one unit, since "
                  "\"a month\" isn't a fixed number of seconds.");
}

void register_complex(pb::module_& m) {
    pb::class_<PyComplex> cls(m, "Complex");
    cls.def(pb::init([](pb::object real, pb::object imag) {
                return PyComplex{py_any_to_decimal(real), py_any_to_decimal(imag)};
            }),
            pb::arg("real"), pb::arg("imag"))
        .def_property_readonly("real", [](const PyComplex& s) { return decimal_to_py(s.re); })
        .def_property_readonly("imag", [](const PyComplex& s) { return decimal_to_py(s.im); })
        .def("__str__", [](const PyComplex& s) { return format_complex(s.re, s.im); })
        .def("__repr__",
             [](const PyComplex& s) { return "Complex(" + format_complex(s.re, s.im) + ")"; })
        .def("__eq__",
             [](const PyComplex& self, pb::object other) -> pb::object {
                 if (!pb::isinstance<PyComplex>(other)) return not_implemented();
                 const auto& o = other.cast<const PyComplex&>();
                 return pb::bool_(self.re == o.re && self.im == o.im);
             })
        .def(
            "to_complex",
            [](const PyComplex& s) {
                const double re = s.re.to_double();
                if (!std::isfinite(re)) raise_sumra_error("Real part doesn't fit in a float.");
                const double im = s.im.to_double();
                if (!std::isfinite(im)) {
                    raise_sumra_error("Imaginary part doesn't fit in a float.");
                }
                return pb::reinterpret_steal<pb::object>(PyComplex_FromDoubles(re, im));
            },
            "to_complex($self)\n--\n\n"
            "Convert to Python's built-in `complex`, a pair of binary floats. The conversion is "
            "lossy; use it for code that wants float-based complex arithmetic.");
    // Equality is defined and no hash is, so instances are unhashable.
    cls.attr("__hash__") = pb::none();
    set_class_doc(cls, "Complex", "(real, imag)",
                  "A complex number made of two exact decimals (real and imaginary parts), "
                  "unlike Python's built-in `complex`, which is a pair of binary floats.");
}

}  // namespace

// Gives a class its text signature and doc: the type's internal doc holds
// "Name(signature)\n--\n\n" + doc, from which Python derives __text_signature__, and __doc__
// holds the doc alone (None when there is none).
void set_class_doc(pb::handle cls, const char* name, const char* signature, const char* doc) {
    std::string internal = std::string(name) + signature + "\n--\n\n" + doc;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    char* buffer = static_cast<char*>(PyObject_Malloc(internal.size() + 1));
    std::memcpy(buffer, internal.c_str(), internal.size() + 1);
    PyObject_Free(const_cast<char*>(type->tp_doc));
    type->tp_doc = buffer;
    pb::object doc_value = *doc ? pb::object(pb::str(doc)) : pb::object(pb::none());
    PyDict_SetItemString(type->tp_dict, "__doc__", doc_value.ptr());
    PyType_Modified(type);
}

void register_value_classes(pb::module_& m) {
    register_quantity<Unit::Currency>(m, "Currency");
    register_quantity<Unit::Tonnage>(m, "Tonnage");
    register_quantity<Unit::Percent>(m, "Percent");
    register_duration(m);
    register_complex(m);
}

}  // namespace sumra::py
