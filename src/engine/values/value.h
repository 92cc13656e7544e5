// The run-time value: a closed tagged union. Scalars are held inline; everything heavy (text,
// collections, structs, complex numbers, functions, lazy sequences) sits behind a shared pointer
// to an immutable payload, so copying a value is cheap and indistinguishable from a deep copy.
// The payload types are defined here too, after Value.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/limits.h"
#include "engine/values/container.h"
#include "engine/values/decimal.h"
#include "engine/values/kind.h"
#include "engine/values/scalar_types.h"
#include "engine/values/text.h"
#include "engine/values/type.h"

namespace sumra {

// "currency", "tonnage" or "percent".
std::string_view unit_name(Unit unit);
// Decimal places an amount of this unit keeps: 2, 3 or 6.
constexpr std::uint32_t unit_places(Unit unit) {
    switch (unit) {
        case Unit::Currency: return 2;
        case Unit::Tonnage: return 3;
        case Unit::Percent: return 6;
    }
    return 2;
}

// An amount with a unit. A percent amount is the fraction: 8% is held as 0.08. The amount is
// always rounded to the unit's places and is never the infinity sentinel.
struct Quantity {
    [[no_unique_address]] Decimal amount;
    Unit unit = Unit::Currency;

    // Rounds half away from zero to the unit's places; refuses the infinity sentinel with
    // "{unit} can't be infinite.".
    static Result<Quantity> make(const Decimal& amount, Unit unit) {
        // Most amounts are exact to the unit's places already, and so not the sentinel, which
        // has none.
        if (amount.scale() == unit_places(unit)) return Quantity{amount, unit};
        return make_rounded(amount, unit);
    }

private:
    static Result<Quantity> make_rounded(const Decimal& amount, Unit unit);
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

// For each alternative of `Variant`, whether it is trivially destructible.
template <class Variant, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> trivially_destructible_alternatives(
    std::index_sequence<I...>) {
    return {std::is_trivially_destructible_v<std::variant_alternative_t<I, Variant>>...};
}

// Whether every alternative of `Variant` is copied and moved without throwing.
template <class Variant, std::size_t... I>
constexpr bool nothrow_copied_alternatives(std::index_sequence<I...>) {
    return ((std::is_nothrow_copy_constructible_v<std::variant_alternative_t<I, Variant>> &&
             std::is_nothrow_move_constructible_v<std::variant_alternative_t<I, Variant>>)&&...);
}

class Value {
public:
    // One alternative per ValueKind (kind.h), in the same order: kind() is the index.
    using Storage =
        std::variant<std::int64_t, Decimal, bool, Text, Date, DateTime, TimeOfDay, Duration,
                     Quantity, std::shared_ptr<const Complex>, Blank, Char,
                     std::shared_ptr<const Column>, std::shared_ptr<const Table>,
                     std::shared_ptr<const Array>, std::shared_ptr<const Matrix>, ContainerNumber,
                     Type, std::shared_ptr<const StructValue>, std::shared_ptr<const EnumValue>,
                     std::shared_ptr<const FunctionValue>, std::shared_ptr<const LazySequence>>;

    Value() : data_(Blank{}) {}
    // Copies, moves and drops of the kinds values mostly hold (numbers, texts, amounts) are made
    // on the payload itself instead of through the variant's tables of functions, an indirect
    // call per value that a table's or an array's values pay one by one; a payload with nothing
    // to free is not visited when dropped.
    Value(const Value& other) noexcept { copy_from(other.data_); }
    Value(Value&& other) noexcept { move_from(std::move(other.data_)); }
    // `other` may live inside what this value holds (`v = v.as_array().values[0]`): unless what
    // is held can hold no values (a number, a text, an amount), `other` is taken before it is
    // dropped.
    Value& operator=(const Value& other) noexcept {
        if (this == &other) return *this;
        if (holds_no_values()) {
            drop();
            copy_from(other.data_);
            return *this;
        }
        Value taken(other);
        drop();
        move_from(std::move(taken.data_));
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this == &other) return *this;
        if (holds_no_values()) {
            drop();
            move_from(std::move(other.data_));
            return *this;
        }
        Value taken(std::move(other));
        drop();
        move_from(std::move(taken.data_));
        return *this;
    }
    ~Value() { drop(); }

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
    explicit Value(Text v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Complex> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Column> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Table> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Array> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const Matrix> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const StructValue> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const EnumValue> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const FunctionValue> v) : data_(std::move(v)) {}
    Value(std::shared_ptr<const LazySequence> v) : data_(std::move(v)) {}

    static Value text(std::string_view s) { return Value(Storage(Text(s))); }
    // A text made where the value lives, from the arguments of one of Text's constructors.
    template <class... Args>
    explicit Value(std::in_place_type_t<Text> tag, Args&&... args)
        : data_(tag, std::forward<Args>(args)...) {}
    static Value complex(const Decimal& re, const Decimal& im);

    ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
    bool is(ValueKind k) const { return kind() == k; }
    bool is_number() const { return data_.index() <= 1; }

    // Typed access; the caller has checked the kind.
    std::int64_t as_int() const { return *std::get_if<std::int64_t>(&data_); }
    const Decimal& as_decimal() const { return *std::get_if<Decimal>(&data_); }
    bool as_bool() const { return *std::get_if<bool>(&data_); }
    std::string_view as_text() const { return std::get_if<Text>(&data_)->view(); }
    const Text& text_payload() const { return *std::get_if<Text>(&data_); }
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

    template <ValueKind K>
    static constexpr std::size_t kind_index = static_cast<std::size_t>(K);
    // Whether the payload of each kind has nothing to free, so that a value of it may simply end.
    static constexpr auto NOTHING_TO_FREE = trivially_destructible_alternatives<Storage>(
        std::make_index_sequence<std::variant_size_v<Storage>>());

    bool holds_no_values() const {
        const std::size_t kind = data_.index();
        return NOTHING_TO_FREE[kind] || kind == kind_index<ValueKind::Text>;
    }
    void drop() noexcept {
        const std::size_t kind = data_.index();
        if (NOTHING_TO_FREE[kind]) return;
        // A text, the one payload values mostly hold that has something to free, is dropped
        // where it lies.
        if (kind == kind_index<ValueKind::Text>) {
            std::get_if<Text>(&data_)->~Text();
            return;
        }
        data_.~Storage();
    }
    // Constructs the storage (which holds no value yet) as a copy of `from`.
    void copy_from(const Storage& from) noexcept {
        switch (from.index()) {
            case kind_index<ValueKind::Int>: return make<ValueKind::Int>(from);
            case kind_index<ValueKind::Decimal>: return make<ValueKind::Decimal>(from);
            case kind_index<ValueKind::Boolean>: return make<ValueKind::Boolean>(from);
            case kind_index<ValueKind::Text>: return make<ValueKind::Text>(from);
            case kind_index<ValueKind::Quantity>: return make<ValueKind::Quantity>(from);
            case kind_index<ValueKind::Blank>: return make<ValueKind::Blank>(from);
            default: ::new (&data_) Storage(from);
        }
    }
    // Constructs the storage (which holds no value yet) from `from`, which is left as a valid
    // value of its kind.
    void move_from(Storage&& from) noexcept {
        switch (from.index()) {
            case kind_index<ValueKind::Int>: return make<ValueKind::Int>(from);
            case kind_index<ValueKind::Decimal>: return make<ValueKind::Decimal>(from);
            case kind_index<ValueKind::Boolean>: return make<ValueKind::Boolean>(from);
            case kind_index<ValueKind::Text>: return make<ValueKind::Text>(std::move(from));
            case kind_index<ValueKind::Quantity>: return make<ValueKind::Quantity>(from);
            case kind_index<ValueKind::Blank>: return make<ValueKind::Blank>(from);
            default: ::new (&data_) Storage(std::move(from));
        }
    }
    template <ValueKind K, class From>
    void make(From&& from) noexcept {
        constexpr std::size_t I = kind_index<K>;
        if constexpr (std::is_rvalue_reference_v<From&&>) {
            ::new (&data_) Storage(std::in_place_index<I>, std::move(*std::get_if<I>(&from)));
        } else {
            ::new (&data_) Storage(std::in_place_index<I>, *std::get_if<I>(&from));
        }
    }

    // Held in a union so that a value controls when its storage ends (see drop).
    union {
        Storage data_;
    };
};
// The copy or move of any payload cannot fail (the variant's own copy does not say so, though
// its alternatives all do), so assignments may drop what they hold first.
static_assert(nothrow_copied_alternatives<Value::Storage>(
                  std::make_index_sequence<std::variant_size_v<Value::Storage>>()),
              "a value's copy and assignment construct in place of what they drop");

// An empty list with room for exactly `capacity` values. A large one reuses the storage of a
// list recently dropped on this thread (an array's, a table column's) when one of that capacity
// is at hand.
std::vector<Value> values_with_room(std::size_t capacity);
// Drops the values of `list` and keeps its storage for values_with_room, when it is of a size
// worth keeping; `list` is then left empty, and otherwise as it was.
void keep_dropped_list(std::vector<Value>& list) noexcept;

// A copy of `values` with room for `more` values after them.
inline std::vector<Value> copy_values(const std::vector<Value>& values, std::size_t more = 0) {
    std::vector<Value> out;
    out.reserve(values.size() + more);
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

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
// A small number that stands for the type of a value whose type has no parameters (numbers,
// texts, dates, each unit of quantity, …): two such values have equal types exactly when their
// tags are equal. Values whose types carry parameters or a declared name (collections,
// structs, enums, functions, lazy sequences) get NO_SCALAR_TAG.
inline constexpr std::uint8_t NO_SCALAR_TAG = 0xFF;
inline std::uint8_t scalar_type_tag(const Value& v) {
    const ValueKind kind = v.kind();
    switch (kind) {
        case ValueKind::Quantity:
            return static_cast<std::uint8_t>(32 + static_cast<int>(v.as_quantity().unit));
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::Struct:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy: return NO_SCALAR_TAG;
        default: return static_cast<std::uint8_t>(kind);
    }
}
// The tag every value of a scalar type has (the same number scalar_type_tag gives its values),
// NO_SCALAR_TAG for any other type. Every scalar type is one shared instance, which knows its
// place in the table of scalar types.
inline std::uint8_t scalar_type_tag(const Type& type) {
    const int index = type.scalar_index();
    if (index < 0) return NO_SCALAR_TAG;
    const ScalarType& scalar = SCALAR_TYPES[index];
    if (scalar.kind == ValueKind::Quantity) {
        return static_cast<std::uint8_t>(32 + static_cast<int>(scalar.unit));
    }
    return static_cast<std::uint8_t>(scalar.kind);
}
// Whether type_of(v) == t, found without building the value's type: by tag for a scalar type,
// by the element type a collection carries for the others with one.
bool has_nonscalar_type(const Value& v, const Type& t);  // has_type for a type with no tag
inline bool has_type(const Value& v, const Type& t) {
    const std::uint8_t tag = scalar_type_tag(t);
    if (tag != NO_SCALAR_TAG) return scalar_type_tag(v) == tag;
    return has_nonscalar_type(v, t);
}

// The name of type_of(v) without its parameters ("int", "array", "table", "Point", "Color"),
// found without building the type.
std::string_view type_name_of(const Value& v);

// The payloads of the heavy variants: the four homogeneous collections, structs, enums, function
// values and lazy sequences. They hold values and values hold them, so they live beside Value.
// Each collection carries its element type, so the type of an empty one is still known; the
// constructors check the invariants once.
struct FunctionSpec;  // the implementation of a callable name, shared by reference count

struct Array {
    std::vector<Value> values;
    Type element_type;

    // Fails with "Expected {element type}, got {value type}." at the first mismatching value.
    static Result<Array> make(std::vector<Value> values, Type element_type);
};

struct Column {
    std::string name;
    std::vector<Value> values;
    Type element_type;

    static Result<Column> make(std::string name, std::vector<Value> values, Type element_type);
};

struct Matrix {
    Type element_type;
    std::vector<std::vector<Value>> rows;

    // Row lengths are checked first ("All rows must have the same length."), then element types.
    static Result<Matrix> make(Type element_type, std::vector<std::vector<Value>> rows);
    std::size_t column_count() const { return rows.empty() ? 0 : rows[0].size(); }
};

struct TableColumn {
    std::string name;
    Type type;
    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

// The cells of one table column, never changed once made and held by reference count: a table
// made from another one (extend, select, rename, lookup, setcell) shares every column it leaves
// as it was instead of copying its cells. Reads as the list of its cells.
// The storage of cells no table holds any more is kept for the next list of its size, as an
// array's is: a query that makes and drops a table of the same shape on every call would
// otherwise fault its columns' pages in afresh each time.
class ColumnCells {
public:
    ColumnCells() : cells_(std::make_shared<Cells>()) {}
    ColumnCells(std::vector<Value> cells)  // NOLINT: a column is made from its cells
        : cells_(std::make_shared<Cells>(std::move(cells))) {}

    const std::vector<Value>& values() const { return cells_->values; }
    operator const std::vector<Value>&() const { return cells_->values; }  // NOLINT: its cells
    const Value& operator[](std::size_t row) const { return cells_->values[row]; }
    std::size_t size() const { return cells_->values.size(); }
    bool empty() const { return cells_->values.empty(); }
    std::vector<Value>::const_iterator begin() const { return cells_->values.begin(); }
    std::vector<Value>::const_iterator end() const { return cells_->values.end(); }

    // The cells as a list of the caller's own: moved out when no other table holds them,
    // copied otherwise. The column is left empty.
    std::vector<Value> take() && {
        std::vector<Value> out =
            cells_.use_count() == 1 ? std::move(cells_->values) : cells_->values;
        cells_ = std::make_shared<Cells>();
        return out;
    }

private:
    struct Cells {
        Cells() = default;
        explicit Cells(std::vector<Value> v) : values(std::move(v)) {}
        Cells(const Cells&) = delete;
        Cells& operator=(const Cells&) = delete;
        ~Cells() { keep_dropped_list(values); }
        std::vector<Value> values;
    };
    std::shared_ptr<Cells> cells_;
};

// Column-major: data[c][r] is the cell of column c in row r.
struct Table {
    std::vector<TableColumn> columns;
    std::vector<ColumnCells> data;

    // Fails with "All columns must have the same length." or
    // "Schema and columns must have the same length.".
    static Result<Table> make(std::vector<TableColumn> columns,
                              std::vector<std::vector<Value>> data);
    // The same over columns that may be shared with other tables.
    static Result<Table> make_from(std::vector<TableColumn> columns, std::vector<ColumnCells> data);
    std::size_t row_count() const { return data.empty() ? 0 : data[0].size(); }
};

// The name of a struct type and its field names in declaration order: made once per
// declaration and shared by every value of the type, so an instance holds only its values.
struct StructNames {
    std::string name;
    std::vector<std::string> fields;
    // The type of a value whose fields hold the declared types, made once and shared by every
    // such value (and so by the collections of them); empty without a declaration.
    Type type;
};

struct StructValue {
    std::shared_ptr<const StructNames> names;
    std::vector<Value> values;  // one per field, in declaration order

    // A struct value with names of its own (for values made without a declaration at hand).
    static StructValue make(std::string name, std::vector<std::pair<std::string, Value>> fields);

    const std::string& name() const { return names->name; }
    std::size_t size() const { return values.size(); }
    const std::string& field_name(std::size_t i) const { return names->fields[i]; }
};

struct EnumValue {
    std::string enum_name;
    std::string variant;
    std::uint32_t ordinal = 0;  // position of the variant in the declaration
};

struct FunctionValue {
    Type type;  // a "function" type
    std::shared_ptr<const FunctionSpec> spec;
};

enum class LazyTransformKind : std::uint8_t { Map = 0, Filter = 1 };

struct LazyTransform {
    FunctionValue function;
    LazyTransformKind kind = LazyTransformKind::Map;
};

// An arithmetic progression of ints, possibly endless, with transforms applied on demand.
struct LazySequence {
    std::int64_t start = 0;
    std::int64_t step = 1;  // never 0
    std::optional<std::int64_t> end;
    Type element_type;  // after all transforms; "int" without any
    std::vector<LazyTransform> transforms;
};

// Lower snake case for names of new columns: letters and digits lower-cased (full Unicode case
// mapping), every run of other characters one "_", leading runs dropped, one trailing "_"
// removed. "Unit Price ($)" -> "unit_price".
std::string to_snake_case(std::string_view text);

// Builders for values with heavy payloads. While a call runs, each payload counts against its
// memory budget by what it really takes (its lists' capacity, its own texts, the block that
// holds it), and gives that back when freed before the call ends.
Value make_value(Array a);
Value make_value(Column c);
Value make_value(Matrix m);
Value make_value(Table t);
Value make_value(StructValue s);
Value make_value(EnumValue e);
Value make_value(FunctionValue f);
Value make_value(LazySequence l);

}  // namespace sumra
