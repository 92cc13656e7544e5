#include "engine/functions/registry.h"

#include <ctime>

#include "engine/calendar.h"
#include "engine/quote.h"
#include "engine/unicode.h"

namespace sumra {

// ---- FunctionMap ----

namespace {

const std::shared_ptr<const NameMap<SpecPtr>>& no_declarations() {
    static const auto empty = std::make_shared<const NameMap<SpecPtr>>();
    return empty;
}

}  // namespace

FunctionMap::FunctionMap() : base_(&FUNCTIONS()), own_(no_declarations()) {}

const FunctionSpec* FunctionMap::find(std::string_view name) const {
    if (!own_->empty()) {
        if (auto it = own_->find(name); it != own_->end()) return it->second.get();
    }
    if (auto it = base_->find(name); it != base_->end()) return it->second.get();
    return nullptr;
}

SpecPtr FunctionMap::get(std::string_view name) const {
    if (!own_->empty()) {
        if (auto it = own_->find(name); it != own_->end()) return it->second;
    }
    if (auto it = base_->find(name); it != base_->end()) return it->second;
    return nullptr;
}

void FunctionMap::set(const std::string& name, SpecPtr entry) {
    // Copy on write: other copies of this map keep the declarations they were made with.
    auto copy = std::make_shared<NameMap<SpecPtr>>(*own_);
    (*copy)[name] = std::move(entry);
    own_ = std::move(copy);
}

const NameMap<SpecPtr>& FunctionMap::own() const { return *own_; }

// ---- Building specs ----

namespace {

FunctionSpec new_spec(std::string name, std::uint32_t min_args,
                      std::optional<std::uint32_t> max_args, ResultTypeFn result_type,
                      Impl implementation) {
    FunctionSpec spec;
    spec.name = std::move(name);
    spec.min_args = min_args;
    spec.max_args = max_args;
    spec.implementation = std::move(implementation);
    spec.result_type = std::move(result_type);
    return spec;
}

}  // namespace

FunctionSpec new_eager(std::string name, std::uint32_t min_args,
                       std::optional<std::uint32_t> max_args, ResultTypeFn result_type,
                       EagerFn implementation) {
    return new_spec(std::move(name), min_args, max_args, std::move(result_type),
                    Impl::make_eager(std::move(implementation)));
}

FunctionSpec new_lazy(std::string name, std::uint32_t min_args,
                      std::optional<std::uint32_t> max_args, ResultTypeFn result_type,
                      LazyFn implementation) {
    return new_spec(std::move(name), min_args, max_args, std::move(result_type),
                    Impl::make_lazy(std::move(implementation)));
}

FunctionSpec new_struct(std::string name, std::vector<std::pair<std::string, Type>> fields) {
    const std::string message = quote_text(name) + " is a struct type; build one with '" + name +
                                " { field: value, ... }', not a call.";
    FunctionSpec spec = new_eager(
        name, 0, 0,
        [message](std::span<const Type>, const Node& call) -> Result<Type> {
            return fail(call, message);
        },
        [](std::span<const Value>) -> Result<Value> {
            return ExpressionError("A struct type marker can't be called.");
        });
    spec.shape = StructShape{std::move(fields)};
    return spec;
}

FunctionSpec new_enum(std::string name, std::vector<std::string> variants) {
    const std::string message =
        quote_text(name) + " is an enum type; use '" + name + "::VARIANT', not a call.";
    FunctionSpec spec = new_eager(
        name, 0, 0,
        [message](std::span<const Type>, const Node& call) -> Result<Type> {
            return fail(call, message);
        },
        [](std::span<const Value>) -> Result<Value> {
            return ExpressionError("An enum type marker can't be called.");
        });
    spec.shape = EnumShape{std::move(variants)};
    return spec;
}

FunctionSpec with_signature(FunctionSpec spec, Type signature) {
    spec.signature = std::move(signature);
    return spec;
}

// ---- Result-type building blocks ----

ResultTypeFn fixed_category(std::string_view type_name) {
    Type type = Type::flat(type_name);
    return [type](std::span<const Type>, const Node&) -> Result<Type> { return type; };
}

ExpressionError fail(const Node& call, std::string message) {
    return ExpressionError(std::move(message), call.position());
}

const std::string& as_str(const Type& type) { return type.display(); }

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool fields_match(const Type& type, const std::vector<std::pair<std::string, Type>>& params) {
    const auto& own = type.params();
    if (!own || own->size() != params.size()) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TypeParam& p = (*own)[i];
        const std::string_view label = p.label ? std::string_view(*p.label) : std::string_view();
        if (!equal_ignoring_ascii_case(label, params[i].first) || p.type != params[i].second) {
            return false;
        }
    }
    return true;
}

// ---- Value operations ----

std::partial_ordering compare_values(const Value& a, const Value& b) {
    const ValueKind ka = a.kind();
    const ValueKind kb = b.kind();
    if (a.is_number() && b.is_number()) {
        if (ka == ValueKind::Int && kb == ValueKind::Int) return a.as_int() <=> b.as_int();
        const Decimal x = ka == ValueKind::Int ? Decimal(a.as_int()) : a.as_decimal();
        const Decimal y = kb == ValueKind::Int ? Decimal(b.as_int()) : b.as_decimal();
        return x <=> y;
    }
    if (ka != kb) return std::partial_ordering::unordered;
    switch (ka) {
        case ValueKind::Text: return a.as_text() <=> b.as_text();
        case ValueKind::Date: return a.as_date() <=> b.as_date();
        case ValueKind::DateTime: return a.as_datetime() <=> b.as_datetime();
        case ValueKind::Time: return a.as_time() <=> b.as_time();
        case ValueKind::Quantity: return a.as_quantity().amount <=> b.as_quantity().amount;
        default: return std::partial_ordering::unordered;
    }
}

std::vector<RowScope> row_dicts(const Table& table) {
    std::vector<RowScope> rows;
    if (table.columns.empty()) return rows;
    std::vector<std::string> names;
    names.reserve(table.columns.size());
    for (const TableColumn& c : table.columns) names.push_back(unicode::to_lower(c.name));
    const std::size_t count = table.data[0].size();
    rows.resize(count);
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            rows[r].set(names[c], table.data[c][r]);
        }
    }
    return rows;
}

std::string arity_text(const FunctionSpec& spec) {
    const std::string plural = spec.min_args == 1 ? "" : "s";
    if (spec.max_args && *spec.max_args == spec.min_args) {
        return "exactly " + std::to_string(spec.min_args) + " argument" + plural;
    }
    if (spec.max_args) {
        return "between " + std::to_string(spec.min_args) + " and " +
               std::to_string(*spec.max_args) + " arguments";
    }
    return "at least " + std::to_string(spec.min_args) + " argument" + plural;
}

void add_spec(NameMap<SpecPtr>& table, FunctionSpec built) {
    std::string name = built.name;
    table[std::move(name)] = std::make_shared<const FunctionSpec>(std::move(built));
}

// ---- Core built-ins ----

namespace {

// The host's local calendar date and time of day.
std::tm local_now(std::uint32_t& nanos) {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    nanos = static_cast<std::uint32_t>(ts.tv_nsec);
    return tm;
}

Result<Date> local_date(const std::tm& tm) {
    auto d = date_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (!d) return ExpressionError("The local date can't be represented.");
    return *d;
}

Result<Value> today_impl(std::span<const Value>) {
    std::uint32_t nanos = 0;
    const std::tm tm = local_now(nanos);
    TRY_ASSIGN(const Date d, local_date(tm));
    return Value(d);
}

Result<Value> now_impl(std::span<const Value>) {
    std::uint32_t nanos = 0;
    const std::tm tm = local_now(nanos);
    TRY_ASSIGN(const Date d, local_date(tm));
    // A leap second (tm_sec 60) is held as the fraction beyond a whole second.
    const std::uint32_t sec = tm.tm_sec > 59 ? 59 : static_cast<std::uint32_t>(tm.tm_sec);
    const std::uint32_t extra = tm.tm_sec > 59 ? 1'000'000'000u : 0u;
    const TimeOfDay t{static_cast<std::uint32_t>(tm.tm_hour) * 3600u +
                          static_cast<std::uint32_t>(tm.tm_min) * 60u + sec,
                      nanos + extra};
    return Value(DateTime{d, t});
}

const Decimal& pi_constant() {
    static const Decimal pi = *Decimal::parse_rounding("3.1415926535897932384626433832");
    return pi;
}

const Decimal& e_constant() {
    static const Decimal e = *Decimal::parse_rounding("2.7182818284590452353602874713");
    return e;
}

Result<Value> type_of_impl(std::span<const Value> args) {
    const Value& v = args[0];
    if (v.is(ValueKind::Column)) {
        // The column type without the column's name.
        return Value(Type::with_element("column", v.as_column().element_type));
    }
    return Value(type_of(v));
}

}  // namespace

void register_core(NameMap<SpecPtr>& table) {
    add_spec(table, new_eager("today", 0, 0, fixed_category("date"), today_impl));
    add_spec(table, new_eager("now", 0, 0, fixed_category("datetime"), now_impl));
    add_spec(table, new_eager("pi", 0, 0, fixed_category("decimal"),
                              [](std::span<const Value>) -> Result<Value> {
                                  return Value(pi_constant());
                              }));
    add_spec(table, new_eager("e", 0, 0, fixed_category("decimal"),
                              [](std::span<const Value>) -> Result<Value> {
                                  return Value(e_constant());
                              }));
    add_spec(table, new_eager("infinity", 0, 0, fixed_category("decimal"),
                              [](std::span<const Value>) -> Result<Value> {
                                  return Value(Decimal::infinity());
                              }));
    add_spec(table,
             new_eager("blank", 0, 0, fixed_category("blank"),
                       [](std::span<const Value>) -> Result<Value> { return Value(Blank{}); }));
    add_spec(table, new_eager("isblank", 1, 1, fixed_category("boolean"),
                              [](std::span<const Value> args) -> Result<Value> {
                                  return Value(args[0].is(ValueKind::Blank));
                              }));
    add_spec(table, new_eager("type_of", 1, 1, fixed_category("type"), type_of_impl));
    add_spec(table, new_enum("DuplicateKeys", {"Error", "Collect"}));
    add_spec(table, new_enum("JoinKind", {"Inner", "Left", "Right", "Outer"}));
}

const NameMap<SpecPtr>& FUNCTIONS() {
    static const NameMap<SpecPtr> table = [] {
        NameMap<SpecPtr> t;
        register_core(t);
        register_numeric(t);
        register_minmax(t);
        register_aggregate(t);
        register_logic(t);
        register_text(t);
        register_collection(t);
        register_math(t);
        register_format(t);
        return t;
    }();
    return table;
}

}  // namespace sumra
