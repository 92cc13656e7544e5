// The run-time value: a closed tagged union. Scalars are held inline; everything heavy (text,
// collections, structs, complex numbers, functions, lazy sequences) sits behind a shared pointer
// to an immutable payload, so copying a value is cheap and indistinguishable from a deep copy.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/values/container.h"
#include "engine/values/decimal.h"
#include "engine/values/type.h"

namespace sumra {

// The unit of a quantity, in its ordering position.
enum class Unit : std::uint8_t { Currency, Tonnage, Percent };

// "currency", "tonnage" or "percent".
std::string_view unit_name(Unit unit);
// Decimal places an amount of this unit keeps: 2, 3 or 6.
std::uint32_t unit_places(Unit unit);

// An amount with a unit. A percent amount is the fraction: 8% is held as 0.08. The amount is
// always rounded to the unit's places and is never the infinity sentinel.
struct Quantity {
    [[no_unique_address]] Decimal amount;
    Unit unit = Unit::Currency;

    // Rounds half away from zero to the unit's places; refuses the infinity sentinel with
    // "{unit} can't be infinite.".
    static Result<Quantity> make(const Decimal& amount, Unit unit);
};

// Months, days and seconds, never normalised into one another: a month is not a number of days.
struct Duration {
    std::int32_t months = 0;
    std::int32_t days = 0;
    std::int64_t seconds = 0;

    friend bool operator==(const Duration&, const Duration&) = default;
    friend auto operator<=>(const Duration&, const Duration&) = default;
};

// A day of the proleptic Gregorian calendar, counted from 1970-01-01.
struct Date {
    std::int32_t days = 0;

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

// A time of day: whole seconds since midnight (0 to 86399) and a nanosecond fraction (which may
// reach a whole second or more for a leap second).
struct TimeOfDay {
    std::uint32_t seconds = 0;
    std::uint32_t nanos = 0;

    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
    friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
};

// A date and a time of day, no time zone.
struct DateTime {
    Date date;
    TimeOfDay time;

    friend bool operator==(const DateTime&, const DateTime&) = default;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

struct Blank {
    friend bool operator==(const Blank&, const Blank&) = default;
};

// One Unicode scalar value.
struct Char {
    char32_t code = 0;
    friend bool operator==(const Char&, const Char&) = default;
};

struct Complex {
    Decimal re;
    Decimal im;
};

struct Array;
struct Column;
struct Matrix;
struct Table;
struct StructValue;
struct EnumValue;
struct FunctionValue;
struct LazySequence;

// The variants, in the order that orders values of different variants. Int and Decimal together
// are the single "Number" variant; every Int sorts before every Decimal.
enum class ValueKind : std::uint8_t {
    Int,
    Decimal,
    Boolean,
    Text,
    Date,
    DateTime,
    Time,
    Duration,
    Quantity,
    Complex,
    Blank,
    Char,
    Column,
    Table,
    Array,
    Matrix,
    Container,
    TypeValue,
    Struct,
    Enum,
    Function,
    Lazy,
};

class Value {
public:
    using Storage =
        std::variant<std::int64_t, Decimal, bool, std::shared_ptr<const std::string>, Date,
                     DateTime, TimeOfDay, Duration, Quantity, std::shared_ptr<const Complex>, Blank,
                     Char, std::shared_ptr<const Column>, std::shared_ptr<const Table>,
                     std::shared_ptr<const Array>, std::shared_ptr<const Matrix>, ContainerNumber,
                     Type, std::shared_ptr<const StructValue>, std::shared_ptr<const EnumValue>,
                     std::shared_ptr<const FunctionValue>, std::shared_ptr<const LazySequence>>;

    Value() : data_(Blank{}) {}
    Value(std::int64_t v) : data_(v) {}
    Value(int v) : data_(std::int64_t(v)) {}
    Value(const Decimal& v) : data_(v) {}
    Value(bool v) : data_(v) {}
    Value(Date v) : data_(v) {}
    Value(DateTime v) : data_(v) {}
    Value(TimeOfDay v) : data_(v) {}
    Value(Duration v) : data_(v) {}
    Value(const Quantity& v) : data_(v) {}
    Value(Blank v) : data_(v) {}
    Value(Char v) : data_(v) {}
    Value(const ContainerNumber& v) : data_(v) {}
    Value(Type v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Complex> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Column> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Table> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Array> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Matrix> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const StructValue> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const EnumValue> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const FunctionValue> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const LazySequence> v) : data_(std::move(v)) {}

    static Value text(std::string s) {
        return Value(Storage(std::make_shared<const std::string>(std::move(s))));
    }
    static Value complex(const Decimal& re, const Decimal& im) {
        return Value(std::make_shared<const Complex>(Complex{re, im}));
    }

    ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
    bool is(ValueKind k) const { return kind() == k; }
    bool is_number() const { return data_.index() <= 1; }

    // Typed access; the caller has checked the kind.
    std::int64_t as_int() const { return *std::get_if<std::int64_t>(&data_); }
    const Decimal& as_decimal() const { return *std::get_if<Decimal>(&data_); }
    bool as_bool() const { return *std::get_if<bool>(&data_); }
    const std::string& as_text() const {
        return **std::get_if<std::shared_ptr<const std::string>>(&data_);
    }
    Date as_date() const { return *std::get_if<Date>(&data_); }
    DateTime as_datetime() const { return *std::get_if<DateTime>(&data_); }
    TimeOfDay as_time() const { return *std::get_if<TimeOfDay>(&data_); }
    const Duration& as_duration() const { return *std::get_if<Duration>(&data_); }
    const Quantity& as_quantity() const { return *std::get_if<Quantity>(&data_); }
    const Complex& as_complex() const {
        return **std::get_if<std::shared_ptr<const Complex>>(&data_);
    }
    char32_t as_char() const { return std::get_if<Char>(&data_)->code; }
    const ContainerNumber& as_container() const { return *std::get_if<ContainerNumber>(&data_); }
    const Type& as_type() const { return *std::get_if<Type>(&data_); }
    const Column& as_column() const { return **std::get_if<std::shared_ptr<const Column>>(&data_); }
    const Table& as_table() const { return **std::get_if<std::shared_ptr<const Table>>(&data_); }
    const Array& as_array() const { return **std::get_if<std::shared_ptr<const Array>>(&data_); }
    const Matrix& as_matrix() const { return **std::get_if<std::shared_ptr<const Matrix>>(&data_); }
    const StructValue& as_struct() const {
        return **std::get_if<std::shared_ptr<const StructValue>>(&data_);
    }
    const EnumValue& as_enum() const {
        return **std::get_if<std::shared_ptr<const EnumValue>>(&data_);
    }
    const FunctionValue& as_function() const {
        return **std::get_if<std::shared_ptr<const FunctionValue>>(&data_);
    }
    const std::shared_ptr<const FunctionValue>& function_ptr() const {
        return *std::get_if<std::shared_ptr<const FunctionValue>>(&data_);
    }
    const LazySequence& as_lazy() const {
        return **std::get_if<std::shared_ptr<const LazySequence>>(&data_);
    }

    const Storage& storage() const { return data_; }

private:
    explicit Value(Storage s) : data_(std::move(s)) {}
    Storage data_;
};

// Value equality: same variant and equal payloads. An Int never equals a Decimal; 1.5 equals
// 1.50; a lazy sequence equals nothing, not even itself; function values are equal only when
// they share one implementation.
bool values_equal(const Value& a, const Value& b);
inline bool operator==(const Value& a, const Value& b) { return values_equal(a, b); }

// The partial order of values: different variants by their position in ValueKind, then within
// a variant by payload. Function and lazy values are unordered, even against themselves.
std::partial_ordering value_order(const Value& a, const Value& b);

// Lexicographic comparison of two value lists under value_order: a prefix sorts first, and an
// unordered element pair makes the whole comparison unordered.
std::partial_ordering value_list_order(const std::vector<Value>& a, const std::vector<Value>& b);
bool value_lists_equal(const std::vector<Value>& a, const std::vector<Value>& b);

// The run-time type of a value. Collections report their stored element type.
Type type_of(const Value& v);
// The name of type_of(v) without its parameters ("int", "array", "table", "Point", "Color"),
// found without building the type.
std::string_view type_name_of(const Value& v);

}  // namespace sumra
