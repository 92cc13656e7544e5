#include "python_bindings/value_classes.h"

#include <structmember.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "engine/operators/formatting.h"
#include "python_bindings/decimals.h"
#include "python_bindings/errors.h"
#include "python_bindings/methods.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

static_assert(std::is_trivially_destructible_v<Quantity> &&
                  std::is_trivially_destructible_v<Duration> &&
                  std::is_trivially_destructible_v<Complex>,
              "instances are freed without running destructors");

// The instance layouts: the object header, the engine value and whether the value is final.
// Like int, an instance gets its value once, in __new__ (or, for a subclass with its own
// __init__, in the first call of the base __init__), so that a value used as a dict key never
// changes; a later __init__ call leaves it as it is.
template <class T>
struct Instance {
    PyObject_HEAD PyObject* weak_references;  // instances can be referred to weakly
    T value;
    bool set;
};

PyTypeObject* currency_type = nullptr;
PyTypeObject* tonnage_type = nullptr;
PyTypeObject* percent_type = nullptr;
PyTypeObject* duration_type = nullptr;
PyTypeObject* complex_type = nullptr;

PyTypeObject* quantity_type(Unit unit) {
    switch (unit) {
        case Unit::Tonnage: return tonnage_type;
        case Unit::Percent: return percent_type;
        case Unit::Currency: break;
    }
    return currency_type;
}

void instance_dealloc(PyObject* self);

// Dropped instances of the value classes themselves (not of subclasses, which Python lays out
// and frees its own way) are kept for the next instance of the same class, as Python keeps its
// floats: a call that returns a currency amount then allocates nothing for it. A few per class;
// read and changed with the GIL held only.
class SpareInstances {
public:
    static constexpr int LIMIT = 32;

    // A kept instance of exactly `type`, made an object of it anew (one reference, the
    // type's count raised as allocating it would raise it), its fields left to the caller; null
    // when none is kept.
    PyObject* take(PyTypeObject* type) {
        for (Kept& kept : kept_) {
            if (kept.type != type) continue;
            if (kept.count == 0) return nullptr;
            PyObject* self = kept.items[--kept.count];
            PyObject_Init(self, type);
            reinterpret_cast<Instance<Duration>*>(self)->weak_references = nullptr;
            return self;
        }
        return nullptr;
    }

    // Keeps `self`, whose weak references are cleared, in place of freeing it; false when there
    // is no room for it.
    bool keep(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        for (Kept& kept : kept_) {
            if (kept.type == nullptr) kept.type = type;
            if (kept.type != type) continue;
            if (kept.count == LIMIT) return false;
            kept.items[kept.count++] = self;
            return true;
        }
        return false;
    }

private:
    struct Kept {
        PyTypeObject* type = nullptr;
        int count = 0;
        PyObject* items[LIMIT];
    };
    Kept kept_[5];  // Currency, Tonnage, Percent, Duration, Complex
};

SpareInstances spare_instances;

// Only a class whose instances instance_dealloc frees is its own: a subclass defined in Python
// has its own dealloc.
PyObject* take_spare_instance(PyTypeObject* type) {
    return type->tp_dealloc == &instance_dealloc ? spare_instances.take(type) : nullptr;
}

template <class T>
T& value_of(PyObject* self) {
    return reinterpret_cast<Instance<T>*>(self)->value;
}

template <class T>
bool& is_set(PyObject* self) {
    return reinterpret_cast<Instance<T>*>(self)->set;
}

// An instance of `type` (exactly, or a subclass) holding `value`; null with an error set when
// memory runs out.
template <class T>
PyObject* make_instance(PyTypeObject* type, const T& value, bool set = true) {
    PyObject* self = take_spare_instance(type);
    if (self == nullptr) {
        self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
    }
    new (&value_of<T>(self)) T(value);
    is_set<T>(self) = set;
    return self;
}

// What __new__ makes. A class whose __init__ is the base one (`init`) takes its value from the
// arguments here (`parse_and_set` sets it, or fails with an error set); no arguments at all give
// the zero value, as int() is 0, and leave the check of required arguments to __init__. A
// subclass with its own __init__ starts from the zero value, not yet set: its arguments are its
// own, and its call of the base __init__ sets the value.
template <class T, class F>
PyObject* new_instance(PyTypeObject* type, PyObject* args, PyObject* kwargs, initproc init,
                       F&& parse_and_set) {
    const bool own_init = type->tp_init != init;
    PyObject* self = make_instance(type, T{}, !own_init);
    if (self == nullptr || own_init) return self;
    const bool empty = (args == nullptr || PyTuple_GET_SIZE(args) == 0) &&
                       (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0);
    if (!empty && !parse_and_set(self, args, kwargs)) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

pb::object owned(PyObject* obj) {
    if (obj == nullptr) throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(obj);
}

PyObject* str_result(const std::string& text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Python reserves -1 as a hash for errors.
Py_hash_t safe_hash(std::size_t h) {
    auto v = static_cast<Py_hash_t>(h);
    return v == -1 ? -2 : v;
}

PyObject* bool_result(bool equal, int op) {
    if (op == Py_NE) equal = !equal;
    return PyBool_FromLong(equal ? 1 : 0);
}

void instance_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (reinterpret_cast<Instance<Duration>*>(self)->weak_references != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    if (type->tp_dealloc != &instance_dealloc || !spare_instances.keep(self)) type->tp_free(self);
    Py_DECREF(type);
}

// Pickling and copying: the class and the arguments that rebuild the value.
PyObject* reduce_with(PyObject* self, PyObject* arguments) {
    if (arguments == nullptr) return nullptr;
    return Py_BuildValue("(ON)", reinterpret_cast<PyObject*>(Py_TYPE(self)), arguments);
}

// ---- Currency, Tonnage, Percent ----

template <Unit U>
bool quantity_arguments(PyObject* args, PyObject* kwargs, PyObject*& amount) {
    static const char* names[] = {"amount", nullptr};
    const char* format = U == Unit::Currency  ? "O:Currency"
                         : U == Unit::Tonnage ? "O:Tonnage"
                                              : "O:Percent";
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), &amount);
}

// Sets the amount from the constructor's arguments; false with an error set when they are bad.
template <Unit U>
bool quantity_set(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* amount = nullptr;
    if (!quantity_arguments<U>(args, kwargs, amount)) return false;
    const PyObject* done = guarded([&]() -> PyObject* {
        Result<Quantity> q = Quantity::make(py_any_to_decimal(amount), U);
        if (!q) raise_sumra_error(q.error().message);
        value_of<Quantity>(self) = *q;
        is_set<Quantity>(self) = true;
        return Py_None;
    });
    return done != nullptr;
}

template <Unit U>
int quantity_init(PyObject* self, PyObject* args, PyObject* kwargs);

template <Unit U>
PyObject* quantity_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* self =
        new_instance<Quantity>(type, args, kwargs, &quantity_init<U>, &quantity_set<U>);
    if (self != nullptr) value_of<Quantity>(self).unit = U;
    return self;
}

// Checks the arguments (so that Currency() still names its missing amount) and sets the amount
// only when the instance has none yet.
template <Unit U>
int quantity_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (is_set<Quantity>(self)) {
        PyObject* amount = nullptr;
        return quantity_arguments<U>(args, kwargs, amount) ? 0 : -1;
    }
    return quantity_set<U>(self, args, kwargs) ? 0 : -1;
}

PyObject* quantity_amount(PyObject* self, void*) {
    return guarded([&] { return decimal_to_py(value_of<Quantity>(self).amount).release().ptr(); });
}

PyObject* quantity_str(PyObject* self) {
    return guarded([&] { return str_result(format_quantity(value_of<Quantity>(self))); });
}

PyObject* quantity_repr(PyObject* self) {
    return guarded([&] {
        const Quantity& q = value_of<Quantity>(self);
        const char* name = quantity_type(q.unit)->tp_name;
        const char* dot = std::strrchr(name, '.');
        return str_result(std::string(dot != nullptr ? dot + 1 : name) + "(" + format_quantity(q) +
                          ")");
    });
}

PyObject* quantity_compare(PyObject* self, PyObject* other, int op) {
    const Quantity& q = value_of<Quantity>(self);
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, quantity_type(q.unit))) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return bool_result(q.amount == value_of<Quantity>(other).amount, op);
}

Py_hash_t quantity_hash(PyObject* self) {
    return safe_hash(value_of<Quantity>(self).amount.hash());
}

// ---- Duration ----

// A whole-number field: ints and objects with __index__ only, so that a float, Decimal or
// Fraction is refused rather than truncated. False with an error set otherwise.
bool whole_field(PyObject* obj, const char* name, long long low, long long high, long long& out) {
    if (obj == nullptr) return true;
    if (!PyIndex_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "Duration() argument '%s' must be int, not %s", name,
                     Py_TYPE(obj)->tp_name);
        return false;
    }
    PyObject* index = PyNumber_Index(obj);
    if (index == nullptr) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || v < low || v > high) {
        PyErr_Format(PyExc_OverflowError, "Duration() argument '%s' is out of range", name);
        return false;
    }
    out = v;
    return true;
}

bool duration_arguments(PyObject* args, PyObject* kwargs, PyObject* (&fields)[3]) {
    static const char* names[] = {"months", "days", "seconds", nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO:Duration", const_cast<char**>(names),
                                       &fields[0], &fields[1], &fields[2]);
}

bool duration_set(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* fields[3] = {nullptr, nullptr, nullptr};
    if (!duration_arguments(args, kwargs, fields)) return false;
    long long months = 0, days = 0, seconds = 0;
    if (!whole_field(fields[0], "months", INT32_MIN, INT32_MAX, months) ||
        !whole_field(fields[1], "days", INT32_MIN, INT32_MAX, days) ||
        !whole_field(fields[2], "seconds", LLONG_MIN, LLONG_MAX, seconds)) {
        return false;
    }
    value_of<Duration>(self) =
        Duration{static_cast<std::int32_t>(months), static_cast<std::int32_t>(days),
                 static_cast<std::int64_t>(seconds)};
    is_set<Duration>(self) = true;
    return true;
}

int duration_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (is_set<Duration>(self)) {
        PyObject* fields[3] = {nullptr, nullptr, nullptr};
        return duration_arguments(args, kwargs, fields) ? 0 : -1;
    }
    return duration_set(self, args, kwargs) ? 0 : -1;
}

PyObject* duration_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return new_instance<Duration>(type, args, kwargs, &duration_init, &duration_set);
}

PyObject* duration_months(PyObject* self, void*) {
    return PyLong_FromLong(value_of<Duration>(self).months);
}
PyObject* duration_days(PyObject* self, void*) {
    return PyLong_FromLong(value_of<Duration>(self).days);
}
PyObject* duration_seconds(PyObject* self, void*) {
    return PyLong_FromLongLong(value_of<Duration>(self).seconds);
}

PyObject* duration_str(PyObject* self) {
    return guarded([&] { return str_result(format_duration(value_of<Duration>(self))); });
}

PyObject* duration_repr(PyObject* self) {
    const Duration& d = value_of<Duration>(self);
    return PyUnicode_FromFormat("Duration(months=%d, days=%d, seconds=%lld)", d.months, d.days,
                                static_cast<long long>(d.seconds));
}

PyObject* duration_compare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, duration_type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return bool_result(value_of<Duration>(self) == value_of<Duration>(other), op);
}

Py_hash_t duration_hash(PyObject* self) {
    const Duration& d = value_of<Duration>(self);
    std::size_t h = std::hash<std::int64_t>{}(d.seconds);
    h = h * 1000003u ^ std::hash<std::int32_t>{}(d.days);
    h = h * 1000003u ^ std::hash<std::int32_t>{}(d.months);
    return safe_hash(h);
}

PyObject* duration_reduce(PyObject* self, PyObject*) {
    const Duration& d = value_of<Duration>(self);
    return reduce_with(self,
                       Py_BuildValue("(iiL)", d.months, d.days, static_cast<long long>(d.seconds)));
}

// ---- Complex ----

bool complex_arguments(PyObject* args, PyObject* kwargs, PyObject*& real, PyObject*& imag) {
    static const char* names[] = {"real", "imag", nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Complex", const_cast<char**>(names), &real,
                                       &imag);
}

bool complex_set(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* real = nullptr;
    PyObject* imag = nullptr;
    if (!complex_arguments(args, kwargs, real, imag)) return false;
    const PyObject* done = guarded([&]() -> PyObject* {
        const Decimal re = py_any_to_decimal(real);
        value_of<Complex>(self) = Complex{re, py_any_to_decimal(imag)};
        is_set<Complex>(self) = true;
        return Py_None;
    });
    return done != nullptr;
}

int complex_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (is_set<Complex>(self)) {
        PyObject* real = nullptr;
        PyObject* imag = nullptr;
        return complex_arguments(args, kwargs, real, imag) ? 0 : -1;
    }
    return complex_set(self, args, kwargs) ? 0 : -1;
}

PyObject* complex_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return new_instance<Complex>(type, args, kwargs, &complex_init, &complex_set);
}

PyObject* complex_real(PyObject* self, void*) {
    return guarded([&] { return decimal_to_py(value_of<Complex>(self).re).release().ptr(); });
}
PyObject* complex_imag(PyObject* self, void*) {
    return guarded([&] { return decimal_to_py(value_of<Complex>(self).im).release().ptr(); });
}

PyObject* complex_str(PyObject* self) {
    return guarded([&] {
        const Complex& c = value_of<Complex>(self);
        return str_result(format_complex(c.re, c.im));
    });
}

PyObject* complex_repr(PyObject* self) {
    return guarded([&] {
        const Complex& c = value_of<Complex>(self);
        return str_result("Complex(" + format_complex(c.re, c.im) + ")");
    });
}

PyObject* complex_compare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, complex_type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const Complex& a = value_of<Complex>(self);
    const Complex& b = value_of<Complex>(other);
    return bool_result(a.re == b.re && a.im == b.im, op);
}

PyObject* complex_to_complex(PyObject* self, PyObject*) {
    return guarded([&] {
        const Complex& c = value_of<Complex>(self);
        const double re = c.re.to_double();
        if (!std::isfinite(re)) raise_sumra_error("Real part doesn't fit in a float.");
        const double im = c.im.to_double();
        if (!std::isfinite(im)) raise_sumra_error("Imaginary part doesn't fit in a float.");
        return PyComplex_FromDoubles(re, im);
    });
}

PyObject* complex_reduce(PyObject* self, PyObject*) {
    return guarded([&] {
        pb::object re = owned(complex_real(self, nullptr));
        pb::object im = owned(complex_imag(self, nullptr));
        return reduce_with(self, PyTuple_Pack(2, re.ptr(), im.ptr()));
    });
}

// ---- the type objects ----

#define SUMRA_METHOD(f) reinterpret_cast<void*>(reinterpret_cast<void (*)()>(f))

constexpr const char REDUCE_DOC[] = "__reduce__($self, /)\n--\n\nHelper for pickle.";

PyObject* quantity_reduce(PyObject* self, PyObject*) {
    return guarded([&] {
        pb::object amount = owned(quantity_amount(self, nullptr));
        return reduce_with(self, PyTuple_Pack(1, amount.ptr()));
    });
}

PyMethodDef quantity_methods[] = {
    fast_method("__reduce__", &without_arguments<"__reduce__", &quantity_reduce>, REDUCE_DOC),
    END_OF_METHODS,
};

PyGetSetDef quantity_getset[] = {
    {"amount", &quantity_amount, nullptr, "The exact amount, as a decimal.Decimal.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef duration_methods[] = {
    fast_method("__reduce__", &without_arguments<"__reduce__", &duration_reduce>, REDUCE_DOC),
    END_OF_METHODS,
};

PyGetSetDef duration_getset[] = {
    {"months", &duration_months, nullptr, "The whole months of the span.", nullptr},
    {"days", &duration_days, nullptr, "The days of the span, beyond its months.", nullptr},
    {"seconds", &duration_seconds, nullptr, "The seconds of the span, beyond its days.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef complex_methods[] = {
    fast_method("to_complex", &without_arguments<"to_complex", &complex_to_complex>,
                "to_complex($self)\n--\n\n"
                "Convert to Python's built-in `complex`, a pair of binary floats. The conversion "
                "is lossy; use it for code that wants float-based complex arithmetic."),
    fast_method("__reduce__", &without_arguments<"__reduce__", &complex_reduce>, REDUCE_DOC),
    END_OF_METHODS,
};

PyGetSetDef complex_getset[] = {
    {"real", &complex_real, nullptr, "The real part, as a decimal.Decimal.", nullptr},
    {"imag", &complex_imag, nullptr, "The imaginary part, as a decimal.Decimal.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A class's doc as the type keeps it: "Name(signature)\n--\n\n" + doc, from which Python
// derives __text_signature__ and __doc__.
std::string internal_doc(const char* name, const char* signature, const char* doc) {
    return std::string(name) + signature + "\n--\n\n" + doc;
}

// What makes one of the classes: its name (a literal, since the type keeps pointing at it), the
// size of its instances, its signature and doc, and its slot functions.
struct ClassDef {
    const char* qualified;
    std::size_t size;
    const char* signature;
    const char* doc;
    newfunc create;
    initproc init;
    reprfunc str;
    reprfunc repr;
    richcmpfunc compare;
    hashfunc hash;
    PyMethodDef* methods;
    PyGetSetDef* getset;
};

// Where an instance keeps its weak references (the same place in every class).
static_assert(offsetof(Instance<Quantity>, weak_references) ==
                  offsetof(Instance<Complex>, weak_references) &&
              offsetof(Instance<Duration>, weak_references) ==
                  offsetof(Instance<Complex>, weak_references));
PyMemberDef weak_reference_members[] = {
    {"__weaklistoffset__", T_PYSSIZET,
     static_cast<Py_ssize_t>(offsetof(Instance<Complex>, weak_references)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Makes the type and adds it to the module. Its doc is "Name(signature)\n--\n\n" + doc, so that
// __text_signature__ and __doc__ (None when `doc` is empty) come out as for built-in types.
PyTypeObject* make_type(pb::handle m, const ClassDef& def) {
    const char* name = std::strrchr(def.qualified, '.') + 1;
    const std::string full_doc = internal_doc(name, def.signature, def.doc);
    PyType_Slot slots[] = {
        {Py_tp_new, SUMRA_METHOD(def.create)},
        {Py_tp_init, SUMRA_METHOD(def.init)},
        {Py_tp_str, SUMRA_METHOD(def.str)},
        {Py_tp_repr, SUMRA_METHOD(def.repr)},
        {Py_tp_richcompare, SUMRA_METHOD(def.compare)},
        {Py_tp_hash, SUMRA_METHOD(def.hash)},
        {Py_tp_methods, def.methods},
        {Py_tp_getset, def.getset},
        {Py_tp_members, weak_reference_members},
        {Py_tp_dealloc, SUMRA_METHOD(&instance_dealloc)},
        {Py_tp_doc, const_cast<char*>(full_doc.c_str())},  // copied by the type
        {0, nullptr},
    };
    PyType_Spec type_def = {def.qualified, static_cast<int>(def.size), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    PyObject* type = PyType_FromSpec(&type_def);
    if (type == nullptr) throw pb::error_already_set();
    m.attr(name) = pb::reinterpret_steal<pb::object>(type);
    return reinterpret_cast<PyTypeObject*>(type);
}

template <Unit U>
PyTypeObject* make_quantity_type(pb::handle m, const char* qualified, const char* doc) {
    return make_type(m, {qualified, sizeof(Instance<Quantity>), "(amount)", doc, &quantity_new<U>,
                         &quantity_init<U>, &quantity_str, &quantity_repr, &quantity_compare,
                         &quantity_hash, quantity_methods, quantity_getset});
}

PyObject* refuse_creation(PyTypeObject* type) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}

PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) { return refuse_creation(type); }

// The class's __new__ (bound to the class, as Python binds the __new__ of built-in types): it
// names the class it is asked to create when that is a type.
PyObject* refuse_new_call(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
    PyObject* target = nargs > 0 ? args[0] : cls;
    return refuse_creation(reinterpret_cast<PyTypeObject*>(PyType_Check(target) ? target : cls));
}

PyMethodDef refuse_new_def =
    fast_method("__new__", &refuse_new_call,
                "__new__($type, *args, **kwargs)\n--\n\nInstances are made by the module only.");

}  // namespace

void disallow_instantiation(pb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_new = &refuse_new;
    pb::object wrapper =
        pb::reinterpret_steal<pb::object>(PyCFunction_NewEx(&refuse_new_def, cls.ptr(), nullptr));
    if (!wrapper || PyDict_SetItemString(type->tp_dict, "__new__", wrapper.ptr()) < 0) {
        throw pb::error_already_set();
    }
    PyType_Modified(type);
}

void register_value_classes(pb::handle m) {
    currency_type = make_quantity_type<Unit::Currency>(
        m, "sumrakit._sumrakit.Currency",
        "An exact amount of money (the engine's currency type): a decimal rounded half away "
        "from zero to whole cents.");
    tonnage_type = make_quantity_type<Unit::Tonnage>(
        m, "sumrakit._sumrakit.Tonnage",
        "An exact weight in metric tonnes (the engine's tonnage type): a decimal rounded half "
        "away from zero to whole kilograms.");
    percent_type = make_quantity_type<Unit::Percent>(
        m, "sumrakit._sumrakit.Percent",
        "An exact percentage (the engine's percent type), held as a fraction, so that "
        "Percent(\"0.08\") is 8%: a decimal rounded half away from zero to six places.");
    duration_type = make_type(
        m,
        {"sumrakit._sumrakit.Duration", sizeof(Instance<Duration>), "(months=0, days=0, seconds=0)",
         "A calendar-aware span (the engine's Duration type): a number of months, days, and "
         "seconds kept separate rather than collapsed into one unit, since \"a month\" isn't a "
         "fixed number of seconds.",
         &duration_new, &duration_init, &duration_str, &duration_repr, &duration_compare,
         &duration_hash, duration_methods, duration_getset});
    // Equality is defined and no hash is, so Complex instances are unhashable.
    complex_type = make_type(
        m, {"sumrakit._sumrakit.Complex", sizeof(Instance<Complex>), "(real, imag)",
            "A complex number made of two exact decimals (real and imaginary parts), unlike "
            "Python's built-in `complex`, which is a pair of binary floats.",
            &complex_new, &complex_init, &complex_str, &complex_repr, &complex_compare,
            &PyObject_HashNotImplemented, complex_methods, complex_getset});
}

const Quantity* quantity_of(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type == currency_type || type == tonnage_type || type == percent_type ||
        (currency_type != nullptr &&
         (PyType_IsSubtype(type, currency_type) || PyType_IsSubtype(type, tonnage_type) ||
          PyType_IsSubtype(type, percent_type)))) {
        return &value_of<Quantity>(obj);
    }
    return nullptr;
}

const Duration* duration_of(PyObject* obj) {
    if (duration_type == nullptr || !PyObject_TypeCheck(obj, duration_type)) return nullptr;
    return &value_of<Duration>(obj);
}

const Complex* complex_of(PyObject* obj) {
    if (complex_type == nullptr || !PyObject_TypeCheck(obj, complex_type)) return nullptr;
    return &value_of<Complex>(obj);
}

pb::object quantity_to_py(const Quantity& quantity) {
    return owned(make_instance(quantity_type(quantity.unit), quantity));
}

pb::object duration_to_py(const Duration& duration) {
    return owned(make_instance(duration_type, duration));
}

pb::object complex_to_py(const Complex& complex) {
    return owned(make_instance(complex_type, complex));
}

}  // namespace sumra::py
