#include "engine/values/value.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/sanitizers.h"
#include "engine/text/unicode.h"
#include "engine/values/scalar_types.h"

namespace sumra {

std::string_view unit_name(Unit unit) {
    switch (unit) {
        case Unit::Currency: return "currency";
        case Unit::Tonnage: return "tonnage";
        case Unit::Percent: return "percent";
    }
    return "currency";
}

static_assert(sizeof(Quantity) == 16, "the unit lives in the decimal's tail padding");
static_assert(sizeof(Value) == VALUE_BYTES, "values stay small: heavy payloads go behind pointers");

Result<Quantity> Quantity::make_rounded(const Decimal& amount, Unit unit) {
    // Exactly the unit's places: 12.5 becomes 12.50 (amounts too large to carry them keep fewer).
    const std::uint32_t places = unit_places(unit);
    const Decimal rounded =
        amount.round_dp(places, RoundingMode::HalfAwayFromZero).rescale_up(places);
    if (rounded.is_infinite()) {
        return ExpressionError(std::string(unit_name(unit)) + " can't be infinite.");
    }
    Quantity q;
    q.amount = rounded;
    q.unit = unit;
    return q;
}

namespace {

template <class T>
std::partial_ordering three_way(const T& a, const T& b) {
    if (a < b) return std::partial_ordering::less;
    if (b < a) return std::partial_ordering::greater;
    return std::partial_ordering::equivalent;
}

bool tables_equal(const Table& a, const Table& b) {
    if (a.columns != b.columns || a.data.size() != b.data.size()) return false;
    for (std::size_t i = 0; i < a.data.size(); ++i) {
        if (!value_lists_equal(a.data[i], b.data[i])) return false;
    }
    return true;
}

bool rows_equal(const std::vector<std::vector<Value>>& a,
                const std::vector<std::vector<Value>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!value_lists_equal(a[i], b[i])) return false;
    }
    return true;
}

template <class Row>
std::partial_ordering rows_order(const std::vector<Row>& a, const std::vector<Row>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto c = value_list_order(a[i], b[i]);
        if (c != 0) return c;
    }
    return three_way(a.size(), b.size());
}

}  // namespace

bool value_lists_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!values_equal(a[i], b[i])) return false;
    }
    return true;
}

std::partial_ordering value_list_order(const std::vector<Value>& a, const std::vector<Value>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto c = value_order(a[i], b[i]);
        if (c != 0) return c;  // less, greater or unordered
    }
    return three_way(a.size(), b.size());
}

namespace {

// Whether values of the type may hold a lazy sequence somewhere inside (a struct's fields are
// not seen in its type's name, so a struct counts as one that may).
bool may_hold_lazy(const Type& type) {
    const std::string& text = type.display();
    if (text.find("lazy") != std::string::npos) return true;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return true;  // a declared struct or enum name
    }
    return false;
}

}  // namespace

bool values_equal(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Int: return a.as_int() == b.as_int();
        case ValueKind::Decimal: return a.as_decimal() == b.as_decimal();
        case ValueKind::Boolean: return a.as_bool() == b.as_bool();
        case ValueKind::Text: return a.as_text() == b.as_text();
        case ValueKind::Date: return a.as_date() == b.as_date();
        case ValueKind::DateTime: return a.as_datetime() == b.as_datetime();
        case ValueKind::Time: return a.as_time() == b.as_time();
        case ValueKind::Duration: return a.as_duration() == b.as_duration();
        case ValueKind::Quantity:
            return a.as_quantity().unit == b.as_quantity().unit &&
                   a.as_quantity().amount == b.as_quantity().amount;
        case ValueKind::Complex:
            return a.as_complex().re == b.as_complex().re && a.as_complex().im == b.as_complex().im;
        case ValueKind::Blank: return true;
        case ValueKind::Char: return a.as_char() == b.as_char();
        // A payload is equal to itself, unless it may hold a lazy sequence (never equal, not
        // even to itself): values that share their parts (an array of itself, nested deep) then
        // compare in the time of what they hold, not of what they spell out.
        case ValueKind::Column: {
            const Column& x = a.as_column();
            const Column& y = b.as_column();
            if (&x == &y && !may_hold_lazy(x.element_type)) return true;
            return x.name == y.name && x.element_type == y.element_type &&
                   value_lists_equal(x.values, y.values);
        }
        case ValueKind::Table: return tables_equal(a.as_table(), b.as_table());
        case ValueKind::Array:
            if (&a.as_array() == &b.as_array() && !may_hold_lazy(a.as_array().element_type)) {
                return true;
            }
            return a.as_array().element_type == b.as_array().element_type &&
                   value_lists_equal(a.as_array().values, b.as_array().values);
        case ValueKind::Matrix:
            if (&a.as_matrix() == &b.as_matrix() && !may_hold_lazy(a.as_matrix().element_type)) {
                return true;
            }
            return a.as_matrix().element_type == b.as_matrix().element_type &&
                   rows_equal(a.as_matrix().rows, b.as_matrix().rows);
        case ValueKind::Container: return a.as_container() == b.as_container();
        case ValueKind::TypeValue: return a.as_type() == b.as_type();
        case ValueKind::Struct: {
            const StructValue& x = a.as_struct();
            const StructValue& y = b.as_struct();
            if (x.names != y.names &&
                (x.name() != y.name() || x.names->fields != y.names->fields)) {
                return false;
            }
            return value_lists_equal(x.values, y.values);
        }
        case ValueKind::Enum: {
            const EnumValue& x = a.as_enum();
            const EnumValue& y = b.as_enum();
            return x.enum_name == y.enum_name && x.variant == y.variant && x.ordinal == y.ordinal;
        }
        case ValueKind::Function: return a.as_function().spec == b.as_function().spec;
        case ValueKind::Lazy: return false;
    }
    return false;
}

std::partial_ordering value_order(const Value& a, const Value& b) {
    // Different variants are ordered by their position, whatever their payloads.
    if (a.kind() != b.kind()) {
        return three_way(static_cast<int>(a.kind()), static_cast<int>(b.kind()));
    }
    switch (a.kind()) {
        case ValueKind::Int: return three_way(a.as_int(), b.as_int());
        case ValueKind::Decimal: return a.as_decimal() <=> b.as_decimal();
        case ValueKind::Boolean: return three_way(a.as_bool(), b.as_bool());
        case ValueKind::Text: return a.as_text() <=> b.as_text();
        case ValueKind::Date: return a.as_date() <=> b.as_date();
        case ValueKind::DateTime: return a.as_datetime() <=> b.as_datetime();
        case ValueKind::Time: return a.as_time() <=> b.as_time();
        case ValueKind::Duration: return a.as_duration() <=> b.as_duration();
        case ValueKind::Quantity: {
            const Quantity& x = a.as_quantity();
            const Quantity& y = b.as_quantity();
            if (auto c = x.amount <=> y.amount; c != 0) return c;
            return three_way(static_cast<int>(x.unit), static_cast<int>(y.unit));
        }
        case ValueKind::Complex: {
            if (auto c = a.as_complex().re <=> b.as_complex().re; c != 0) return c;
            return a.as_complex().im <=> b.as_complex().im;
        }
        case ValueKind::Blank: return std::partial_ordering::equivalent;
        case ValueKind::Char: return three_way(a.as_char(), b.as_char());
        case ValueKind::Column: {
            const Column& x = a.as_column();
            const Column& y = b.as_column();
            if (auto c = x.name <=> y.name; c != 0) return c;
            if (auto c = value_list_order(x.values, y.values); c != 0) return c;
            return x.element_type <=> y.element_type;
        }
        case ValueKind::Table: {
            const Table& x = a.as_table();
            const Table& y = b.as_table();
            const std::size_t n = std::min(x.columns.size(), y.columns.size());
            for (std::size_t i = 0; i < n; ++i) {
                if (auto c = x.columns[i].name <=> y.columns[i].name; c != 0) return c;
                if (auto c = x.columns[i].type <=> y.columns[i].type; c != 0) return c;
            }
            if (auto c = three_way(x.columns.size(), y.columns.size()); c != 0) return c;
            return rows_order(x.data, y.data);
        }
        case ValueKind::Array: {
            if (auto c = value_list_order(a.as_array().values, b.as_array().values); c != 0) {
                return c;
            }
            return a.as_array().element_type <=> b.as_array().element_type;
        }
        case ValueKind::Matrix: {
            if (auto c = a.as_matrix().element_type <=> b.as_matrix().element_type; c != 0) {
                return c;
            }
            return rows_order(a.as_matrix().rows, b.as_matrix().rows);
        }
        case ValueKind::Container: return a.as_container() <=> b.as_container();
        case ValueKind::TypeValue: return a.as_type() <=> b.as_type();
        case ValueKind::Struct: {
            const StructValue& x = a.as_struct();
            const StructValue& y = b.as_struct();
            const bool same_names = x.names == y.names;
            if (!same_names) {
                if (auto c = x.name() <=> y.name(); c != 0) return c;
            }
            const std::size_t n = std::min(x.size(), y.size());
            for (std::size_t i = 0; i < n; ++i) {
                if (!same_names) {
                    if (auto c = x.field_name(i) <=> y.field_name(i); c != 0) return c;
                }
                if (auto c = value_order(x.values[i], y.values[i]); c != 0) return c;
            }
            return three_way(x.size(), y.size());
        }
        case ValueKind::Enum: {
            const EnumValue& x = a.as_enum();
            const EnumValue& y = b.as_enum();
            if (auto c = x.enum_name <=> y.enum_name; c != 0) return c;
            if (auto c = x.variant <=> y.variant; c != 0) return c;
            return three_way(x.ordinal, y.ordinal);
        }
        case ValueKind::Function:
        case ValueKind::Lazy: return std::partial_ordering::unordered;
    }
    return std::partial_ordering::unordered;
}

Type type_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Int: return types::int_();
        case ValueKind::Decimal: return types::decimal();
        case ValueKind::Boolean: return types::boolean();
        case ValueKind::Text: return types::text();
        case ValueKind::Date: return types::date();
        case ValueKind::DateTime: return types::datetime();
        case ValueKind::Time: return types::time();
        case ValueKind::Duration: return types::duration();
        case ValueKind::Quantity:
            switch (v.as_quantity().unit) {
                case Unit::Currency: return types::currency();
                case Unit::Tonnage: return types::tonnage();
                case Unit::Percent: return types::percent();
            }
            return types::currency();
        case ValueKind::Complex: return types::complex();
        case ValueKind::Blank: return types::blank();
        case ValueKind::Char: return types::char_();
        case ValueKind::Column: {
            const Column& c = v.as_column();
            return Type::make("column", TypeParams{TypeParam{c.name, c.element_type}});
        }
        case ValueKind::Table: {
            TypeParams params;
            params.reserve(v.as_table().columns.size());
            for (const TableColumn& c : v.as_table().columns) {
                params.push_back(TypeParam{c.name, c.type});
            }
            return Type::make("table", std::move(params));
        }
        case ValueKind::Array: return Type::with_element("array", v.as_array().element_type);
        case ValueKind::Matrix: return Type::with_element("matrix", v.as_matrix().element_type);
        case ValueKind::Container: return types::container();
        case ValueKind::TypeValue: return types::type();
        case ValueKind::Struct: {
            const StructValue& s = v.as_struct();
            if (const std::optional<TypeParams>& declared = s.names->type.params();
                declared && declared->size() == s.size()) {
                std::size_t same = 0;
                while (same < s.size() && type_of(s.values[same]) == (*declared)[same].type) ++same;
                if (same == s.size()) return s.names->type;
            }
            TypeParams params;
            params.reserve(s.size());
            for (std::size_t i = 0; i < s.size(); ++i) {
                params.push_back(TypeParam{s.field_name(i), type_of(s.values[i])});
            }
            return Type::make(s.name(), std::move(params));
        }
        case ValueKind::Enum: return Type::flat(v.as_enum().enum_name);
        case ValueKind::Function: return v.as_function().type;
        case ValueKind::Lazy: return Type::with_element("lazy", v.as_lazy().element_type);
    }
    return Type();
}

std::string_view type_name_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Column: return "column";
        case ValueKind::Table: return "table";
        case ValueKind::Array: return "array";
        case ValueKind::Matrix: return "matrix";
        case ValueKind::Struct: return v.as_struct().name();
        case ValueKind::Enum: return v.as_enum().enum_name;
        case ValueKind::Function: return v.as_function().type.name();
        case ValueKind::Lazy: return "lazy";
        default: return type_of(v).name();  // a flat type: a shared instance, nothing is built
    }
}

bool has_nonscalar_type(const Value& v, const Type& t) {
    const Type* element = nullptr;
    switch (v.kind()) {
        case ValueKind::Array: element = &v.as_array().element_type; break;
        case ValueKind::Matrix: element = &v.as_matrix().element_type; break;
        case ValueKind::Lazy: element = &v.as_lazy().element_type; break;
        default: return type_of(v) == t;
    }
    const std::optional<TypeParams>& params = t.params();
    return t.name() == type_name_of(v) && params && params->size() == 1 && !(*params)[0].label &&
           (*params)[0].type == *element;
}

// --- Payloads ---------------------------------------------------------------------------------

namespace {

ExpressionError unexpected(const Type& element_type, const Value& v) {
    return ExpressionError("Expected " + element_type.display() + ", got " + type_of(v).display() +
                           ".");
}

Status check_elements(const std::vector<Value>& values, const Type& element_type) {
    if (values.empty()) return {};
    // Values of a type without parameters have equal types exactly when their tags are equal,
    // so one full comparison settles every value with the first one's tag.
    const std::uint8_t tag = scalar_type_tag(values[0]);
    if (tag != NO_SCALAR_TAG) {
        if (type_of(values[0]) != element_type) return unexpected(element_type, values[0]);
        for (const Value& v : values) {
            if (scalar_type_tag(v) != tag) return unexpected(element_type, v);
        }
        return {};
    }
    for (const Value& v : values) {
        if (!has_type(v, element_type)) return unexpected(element_type, v);
    }
    return {};
}

}  // namespace

Result<Array> Array::make(std::vector<Value> values, Type element_type) {
    TRY(check_elements(values, element_type));
    return Array{std::move(values), std::move(element_type)};
}

Result<Column> Column::make(std::string name, std::vector<Value> values, Type element_type) {
    TRY(check_elements(values, element_type));
    return Column{std::move(name), std::move(values), std::move(element_type)};
}

Result<Matrix> Matrix::make(Type element_type, std::vector<std::vector<Value>> rows) {
    for (const auto& row : rows) {
        if (row.size() != rows[0].size()) {
            return ExpressionError("All rows must have the same length.");
        }
    }
    for (const auto& row : rows) TRY(check_elements(row, element_type));
    return Matrix{std::move(element_type), std::move(rows)};
}

Result<Table> Table::make(std::vector<TableColumn> columns, std::vector<std::vector<Value>> data) {
    std::vector<ColumnCells> cells;
    cells.reserve(data.size());
    for (std::vector<Value>& column : data) cells.emplace_back(std::move(column));
    return make_from(std::move(columns), std::move(cells));
}

Result<Table> Table::make_from(std::vector<TableColumn> columns, std::vector<ColumnCells> data) {
    for (const auto& column : data) {
        if (column.size() != data[0].size()) {
            return ExpressionError("All columns must have the same length.");
        }
    }
    if (columns.size() != data.size()) {
        return ExpressionError("Schema and columns must have the same length.");
    }
    return Table{std::move(columns), std::move(data)};
}

StructValue StructValue::make(std::string name, std::vector<std::pair<std::string, Value>> fields) {
    auto names = std::make_shared<StructNames>();
    names->name = std::move(name);
    StructValue out;
    names->fields.reserve(fields.size());
    out.values.reserve(fields.size());
    for (auto& [field, value] : fields) {
        names->fields.push_back(std::move(field));
        out.values.push_back(std::move(value));
    }
    out.names = std::move(names);
    return out;
}

// --- What payloads hold ---------------------------------------------------------------------

namespace {

// Lists of values dropped by arrays, kept for the next list of the same capacity. Freeing a list
// of a few hundred KiB lets the allocator give the top of its heap back to the system, and the
// next list of that size faults every page in again: a call that makes and drops such a list
// repeatedly (a split, a map) spent a quarter of its time there. Only lists of at least MIN_BYTES
// are kept, at most MAX_BYTES in all, and a list is only reused at exactly its capacity, so what a
// value holds, and so what it is charged, is unchanged.
class SpareLists {
public:
    static constexpr std::size_t SLOTS = 8;
    static constexpr std::size_t MIN_BYTES = std::size_t{64} << 10;
    static constexpr std::size_t MAX_BYTES = std::size_t{16} << 20;

    // Whether lists of `capacity` values are kept here at all.
    static bool keeps(std::size_t capacity) { return capacity * sizeof(Value) >= MIN_BYTES; }

    // A kept list of exactly `capacity` (one of `keeps`), or none (no room at all).
    std::vector<Value> take(std::size_t capacity) {
        for (std::vector<Value>& list : lists_) {
            if (list.capacity() == capacity) {
                bytes_ -= capacity * sizeof(Value);
                return std::exchange(list, {});
            }
        }
        return {};
    }

    // Keeps the storage of `list` (of one of `keeps` capacities), making room by freeing the
    // lists kept longest: the lists dropped last are the likeliest to be asked for again (a
    // query run again), and lists of sizes no longer used do not hold the room for good.
    void keep(std::vector<Value>& list) noexcept {
        const std::size_t size = list.capacity() * sizeof(Value);
        if (size > MAX_BYTES) return;
        // Cleared first: the values dropped may be arrays that keep their own lists here.
        list.clear();
        for (;;) {
            std::size_t oldest = SLOTS;
            std::size_t empty = SLOTS;
            for (std::size_t i = 0; i < SLOTS; ++i) {
                if (lists_[i].capacity() == 0) {
                    empty = i;
                } else if (oldest == SLOTS || kept_at_[i] < kept_at_[oldest]) {
                    oldest = i;
                }
            }
            if (empty != SLOTS && bytes_ + size <= MAX_BYTES) {
                lists_[empty].swap(list);
                kept_at_[empty] = ++clock_;
                bytes_ += size;
                return;
            }
            // The lists kept are empty, so freeing one frees its storage alone.
            bytes_ -= lists_[oldest].capacity() * sizeof(Value);
            std::vector<Value>().swap(lists_[oldest]);
        }
    }

private:
    std::vector<Value> lists_[SLOTS];
    std::uint64_t kept_at_[SLOTS] = {};  // when each list was kept, to free the oldest first
    std::uint64_t clock_ = 0;
    std::size_t bytes_ = 0;
};

// Small lists of values dropped by arrays, kept for the next array of the same capacity. A map or
// a split that makes an array for every element makes thousands of small lists and drops them
// together, many more than the allocator keeps at hand, so each would otherwise take its slower
// paths twice. Lists of up to MAX_CAPACITY values are kept, at most MAX_BYTES of them in all,
// and, as above, a list is only reused at exactly its capacity. Under AddressSanitizer they are
// not kept, so that every list is checked as its own allocation.
class SmallLists {
public:
    static constexpr std::size_t MAX_CAPACITY = 8;
    static constexpr std::size_t MAX_BYTES = std::size_t{2} << 20;

    static bool keeps(std::size_t capacity) {
        return !SUMRA_ADDRESS_SANITIZER && capacity != 0 && capacity <= MAX_CAPACITY;
    }

    // A kept list of exactly `capacity` (one of `keeps`), or none (no room at all).
    std::vector<Value> take(std::size_t capacity) {
        std::vector<std::vector<Value>>& kept = kept_[capacity - 1];
        if (kept.empty()) return {};
        std::vector<Value> out = std::move(kept.back());
        kept.pop_back();
        bytes_ -= capacity * sizeof(Value);
        return out;
    }

    void keep(std::vector<Value>& list) noexcept {
        const std::size_t capacity = list.capacity();
        const std::size_t size = capacity * sizeof(Value);
        if (bytes_ + size > MAX_BYTES) return;
        // Cleared first: the values dropped may be arrays that keep their own lists here.
        list.clear();
        if (bytes_ + size > MAX_BYTES) return;
        std::vector<std::vector<Value>>& kept = kept_[capacity - 1];
        if (kept.size() == kept.capacity()) {
            // Room for more is made ahead, where running out of memory only means not keeping.
            try {
                kept.reserve(kept.empty() ? 64 : 2 * kept.size());
            } catch (const std::bad_alloc&) {
                return;
            }
        }
        kept.push_back(std::move(list));
        bytes_ += size;
    }

private:
    std::vector<std::vector<Value>> kept_[MAX_CAPACITY];
    std::size_t bytes_ = 0;
};

// The blocks that hold a shared payload with its reference counts and its charge, kept when
// dropped for the next payload of the same size, for the reason the small lists are kept. Blocks
// of up to MAX_BLOCK bytes, sized up to the next GRAIN so that any block of a size class fits
// every request of it; at most MAX_BYTES in all. Under AddressSanitizer the pool steps aside so
// that every block is checked as its own allocation.
class BlockPool {
public:
    static constexpr std::size_t GRAIN = 16;
    static constexpr std::size_t MAX_BLOCK = 256;
    static constexpr std::size_t MAX_BYTES = std::size_t{2} << 20;

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool() {
        for (Free* head : heads_) {
            while (head != nullptr) ::operator delete(std::exchange(head, head->next));
        }
    }

    // Whether blocks of `bytes` go through the pool.
    static constexpr bool serves(std::size_t bytes) {
        return !SUMRA_ADDRESS_SANITIZER && bytes <= MAX_BLOCK;
    }
    static constexpr std::size_t rounded(std::size_t bytes) {
        return (bytes + GRAIN - 1) / GRAIN * GRAIN;
    }

    // A kept block for `bytes` (served), or a new one of the rounded size.
    void* take(std::size_t bytes) {
        Free*& head = heads_[(bytes - 1) / GRAIN];
        if (head == nullptr) return ::operator new(rounded(bytes));
        bytes_ -= rounded(bytes);
        return std::exchange(head, head->next);
    }

    // Keeps `block`, taken for `bytes` (served), or frees it when there is no room.
    void keep(void* block, std::size_t bytes) noexcept {
        if (bytes_ + rounded(bytes) > MAX_BYTES) {
            ::operator delete(block);
            return;
        }
        Free*& head = heads_[(bytes - 1) / GRAIN];
        head = ::new (block) Free{head};
        bytes_ += rounded(bytes);
    }

private:
    struct Free {
        Free* next;
    };

    Free* heads_[MAX_BLOCK / GRAIN] = {};
    std::size_t bytes_ = 0;
};

// What one thread keeps of what its values dropped. A block or a list dropped on another thread
// than the one that made it is kept there.
struct ThreadSpares {
    SpareLists large;
    SmallLists small;
    BlockPool blocks;

    // Whether lists of `capacity` values are kept at all, large or small.
    static bool keeps_list(std::size_t capacity) {
        return SpareLists::keeps(capacity) || SmallLists::keeps(capacity);
    }
    // A kept list of exactly `capacity` (one of `keeps_list`), or none (no room at all).
    std::vector<Value> take_list(std::size_t capacity) {
        return SpareLists::keeps(capacity) ? large.take(capacity) : small.take(capacity);
    }
    // Keeps the storage of `list` (of a kept capacity) while there is room.
    void keep_list(std::vector<Value>& list) noexcept {
        if (SpareLists::keeps(list.capacity())) {
            large.keep(list);
        } else {
            small.keep(list);
        }
    }
};

// Read on every payload made or dropped, so placed in the static block of thread storage as two
// plain words (the module is loaded at run time, and the general model would call into the
// loader on each access); the spares themselves live on the heap.
thread_local ThreadSpares* thread_spares_held __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool thread_spares_gone __attribute__((tls_model("initial-exec"))) = false;

// Frees the thread's spares when it ends; a value dropped after that frees what it holds.
struct ThreadSparesOwner {
    ~ThreadSparesOwner() {
        thread_spares_gone = true;
        delete std::exchange(thread_spares_held, nullptr);
    }
};

// This thread's spares, made on first use; null once the thread is ending.
ThreadSpares* thread_spares() {
    if (ThreadSpares* spares = thread_spares_held) [[likely]] {
        return spares;
    }
    if (thread_spares_gone) return nullptr;
    thread_local ThreadSparesOwner owner;
    (void)owner;
    thread_spares_held = new ThreadSpares;
    return thread_spares_held;
}

// Allocates the blocks of shared payloads through the thread's pool.
template <class T>
struct PooledAllocator {
    using value_type = T;

    PooledAllocator() = default;
    template <class U>
    PooledAllocator(const PooledAllocator<U>&) noexcept {}  // NOLINT: rebinding converts

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (BlockPool::serves(bytes)) {
            if (ThreadSpares* spares = thread_spares()) {
                return static_cast<T*>(spares->blocks.take(bytes));
            }
            return static_cast<T*>(::operator new(BlockPool::rounded(bytes)));
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        ThreadSpares* spares = BlockPool::serves(bytes) ? thread_spares() : nullptr;
        if (spares != nullptr) {
            spares->blocks.keep(block, bytes);
        } else {
            ::operator delete(block);
        }
    }
    template <class U>
    bool operator==(const PooledAllocator<U>&) const noexcept {
        return true;
    }
};

// A payload in one block with the charge it made: the value holds a pointer to the payload
// that shares the block's ownership, so readers see the payload type alone.
template <class T>
struct Charged {
    explicit Charged(T&& p) : payload(std::move(p)) {}
    Charged(const Charged&) = delete;
    Charged& operator=(const Charged&) = delete;
    ~Charged() {
        if constexpr (std::is_same_v<T, Array>) keep_dropped_list(payload.values);
    }
    T payload;
    BudgetCharge charge;
};

// A shared block's own header (the reference counts and the deleter's table) comes before the
// object it holds.
constexpr std::uint64_t SHARED_BLOCK_HEADER = 16;

template <class T>
std::uint64_t list_bytes(const std::vector<T>& list) {
    return heap_block_bytes(list.capacity() * sizeof(T));
}
std::uint64_t string_bytes(const std::string& s) {
    // Up to 15 bytes live inside the string itself.
    return s.capacity() > 15 ? heap_block_bytes(s.capacity() + 1) : 0;
}
template <class Row>
std::uint64_t rows_bytes(const std::vector<Row>& rows) {
    // Counted as a list of lists of values however the lists are held, so a table is charged
    // what it always was; columns it shares with another table are charged to each.
    std::uint64_t bytes = heap_block_bytes(rows.capacity() * sizeof(std::vector<Value>));
    for (const auto& row : rows) bytes += list_bytes<Value>(row);
    return bytes;
}

std::uint64_t held_bytes(const Complex&) { return 0; }
std::uint64_t held_bytes(const Array& a) { return list_bytes(a.values); }
std::uint64_t held_bytes(const Column& c) { return string_bytes(c.name) + list_bytes(c.values); }
std::uint64_t held_bytes(const Matrix& m) { return rows_bytes(m.rows); }
std::uint64_t held_bytes(const Table& t) {
    std::uint64_t bytes = list_bytes(t.columns) + rows_bytes(t.data);
    for (const TableColumn& column : t.columns) bytes += string_bytes(column.name);
    return bytes;
}
std::uint64_t held_bytes(const StructValue& s) { return list_bytes(s.values); }
std::uint64_t held_bytes(const EnumValue& e) {
    return string_bytes(e.enum_name) + string_bytes(e.variant);
}
std::uint64_t held_bytes(const FunctionValue&) { return 0; }
std::uint64_t held_bytes(const LazySequence& l) { return list_bytes(l.transforms); }

template <class T>
Value charged_value(T payload) {
    auto block =
        std::allocate_shared<Charged<T>>(PooledAllocator<Charged<T>>(), std::move(payload));
    if (call_budget.active) {
        block->charge.charge(heap_block_bytes(SHARED_BLOCK_HEADER + sizeof(Charged<T>)) +
                             held_bytes(block->payload));
    }
    const T* held = &block->payload;
    return Value(std::shared_ptr<const T>(std::move(block), held));
}

}  // namespace

Value Value::complex(const Decimal& re, const Decimal& im) {
    return charged_value(Complex{re, im});
}

void keep_dropped_list(std::vector<Value>& list) noexcept {
    if (ThreadSpares::keeps_list(list.capacity())) {
        if (ThreadSpares* spares = thread_spares()) spares->keep_list(list);
    }
}

std::vector<Value> values_with_room(std::size_t capacity) {
    if (ThreadSpares::keeps_list(capacity)) {
        if (ThreadSpares* spares = thread_spares()) {
            std::vector<Value> kept = spares->take_list(capacity);
            if (kept.capacity() == capacity) return kept;
        }
    }
    std::vector<Value> out;
    out.reserve(capacity);
    return out;
}

Value make_value(Array a) { return charged_value(std::move(a)); }
Value make_value(Column c) { return charged_value(std::move(c)); }
Value make_value(Matrix m) { return charged_value(std::move(m)); }
Value make_value(Table t) { return charged_value(std::move(t)); }
Value make_value(StructValue s) { return charged_value(std::move(s)); }
Value make_value(EnumValue e) { return charged_value(std::move(e)); }
Value make_value(FunctionValue f) { return charged_value(std::move(f)); }
Value make_value(LazySequence l) { return charged_value(std::move(l)); }

std::string to_snake_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool at_separator = true;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [code, length] = unicode::decode_utf8(text, i);
        i += length;
        if (unicode::is_alphanumeric(code)) {
            out += unicode::to_lower(code);
            at_separator = false;
        } else {
            if (!at_separator) out += '_';
            at_separator = true;
        }
    }
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

}  // namespace sumra
