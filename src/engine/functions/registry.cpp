/*
 * Builds and holds the function table. Constructors make FunctionSpec entries (eager, lazy, struct
 * and enum markers), and modifiers adjust them by value so the calls chain. add_spec stores each
 * entry as a shared const object under its name, and built_ins gathers every family's
 * registrations once into one static table, with a name filter and a sorted name list per family.
 * Type-check helpers (fail, as_str, fields_match, fixed_category), node readers (arg_node,
 * text_literal) and compare_values serve the family files. describe_builtin and help_text turn an
 * entry's doc into help text, with its arity added for ordinary functions.
 */
#include "engine/functions/registry.h"

#include <algorithm>

#include "engine/text/ascii.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"

namespace sumra {

// ---- Building entries ----

namespace {

// Shared by new_eager and new_lazy; the only difference between them is the kind of implementation
// wrapped in Impl.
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

// A struct declaration becomes a zero-argument entry whose result-type function always fails, so a
// call is rejected at check time with the literal syntax to use instead; the implementation fails
// too if a call ever reaches it.
FunctionSpec new_struct(std::string name, std::vector<std::pair<std::string, Type>> fields) {
    FunctionSpec spec = new_eager(
        name, 0, 0,
        [name](std::span<const Type>, const Node& call) -> Result<Type> {
            return fail(call, quote_text(name) + " is a struct type; build one with '" + name +
                                  " { field: value, ... }', not a call.");
        },
        [](std::span<const Value>) -> Result<Value> {
            return ExpressionError("A struct type marker can't be called.");
        });
    // The field names and the struct's type are built once and shared through the shape; the
    // type's parameters are labelled by field in declaration order, so fields (a: int, b: text)
    // give params a: int and b: text.
    auto names = std::make_shared<StructNames>();
    names->name = name;
    TypeParams params;
    params.reserve(fields.size());
    names->fields.reserve(fields.size());
    for (const auto& [field, type] : fields) {
        names->fields.push_back(field);
        params.push_back(TypeParam{field, type});
    }
    names->type = Type::make(name, std::move(params));
    spec.shape = StructShape{std::move(fields), std::move(names)};
    return spec;
}

FunctionSpec new_enum(std::string name, std::vector<std::string> variants) {
    FunctionSpec spec = new_eager(
        name, 0, 0,
        [name](std::span<const Type>, const Node& call) -> Result<Type> {
            return fail(call, quote_text(name) + " is an enum type; use '" + name +
                                  "::VARIANT', not a call.");
        },
        [](std::span<const Value>) -> Result<Value> {
            return ExpressionError("An enum type marker can't be called.");
        });
    // An enum keeps only its variant names, in the order given; like a struct, its marker fails
    // when written as a call.
    spec.shape = EnumShape{std::move(variants)};
    return spec;
}

// These modifiers take the spec by value and return the changed copy, so they wrap a constructor
// directly, as in with_batch_form(new_lazy(...), form).
FunctionSpec with_row_scope(FunctionSpec spec, std::uint32_t from) {
    spec.row_scope_from = from;
    return spec;
}

FunctionSpec with_batch_form(FunctionSpec spec, BatchForm form) {
    spec.batch_form = form;
    return spec;
}

FunctionSpec reading_clock(FunctionSpec spec) {
    spec.reads_clock = true;
    return spec;
}

FunctionSpec with_schema_argument(FunctionSpec spec, std::uint32_t index) {
    spec.schema_argument = index;
    return spec;
}

FunctionSpec with_signature(FunctionSpec spec, Type signature) {
    spec.signature = std::move(signature);
    return spec;
}

// ---- Result-type building blocks ----

ResultTypeFn fixed_category(std::string_view type_name) {
    // The type is built once and captured by value; the returned function ignores both the
    // argument types and the call.
    Type type = Type::flat(type_name);
    return [type](std::span<const Type>, const Node&) -> Result<Type> { return type; };
}

ExpressionError fail(const Node& call, std::string message) {
    // The error carries the call node's position, so the message points at the call.
    return ExpressionError(std::move(message), call.position());
}

// Type rules compare types through this display string, e.g. as_str(t) == "boolean".
const std::string& as_str(const Type& type) { return type.display(); }

namespace {}  // namespace

bool fields_match(const Type& type, const std::vector<std::pair<std::string, Type>>& params) {
    const auto& own = type.params();
    // A type without params, or with a different number of them, never matches; the rest is
    // compared position by position, so field order matters.
    if (!own || own->size() != params.size()) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TypeParam& p = (*own)[i];
        // An unlabelled param compares as an empty label; labels match ignoring ASCII case, while
        // types must be equal.
        const std::string_view label = p.label ? std::string_view(*p.label) : std::string_view();
        if (!ascii_equal_ignoring_case(label, params[i].first) || p.type != params[i].second) {
            return false;
        }
    }
    return true;
}

// ---- Reading the call node ----

const Node* arg_node(const Node& call, std::size_t i) {
    // Returns null when the node is not a call or the index is past its arguments, so callers can
    // probe optional arguments without a bounds check.
    if (!call.is<Call>()) return nullptr;
    const NodeList& args = call.as<Call>().args;
    return i < args.size() ? args[i].get() : nullptr;
}

std::optional<std::string_view> text_literal(const Node* node) {
    // Only a literal text value counts; an expression that would evaluate to text gives nothing
    // here.
    if (!node || !node->is<Literal>()) return std::nullopt;
    const Value& v = node->as<Literal>().value;
    if (!v.is(ValueKind::Text)) return std::nullopt;
    return v.as_text();
}

// ---- Value operations ----

std::partial_ordering compare_values(const Value& a, const Value& b) {
    const ValueKind ka = a.kind();
    const ValueKind kb = b.kind();
    // Ints and decimals compare with each other: two ints directly, otherwise any int is widened
    // to a decimal, so 2 against 2.5 compares 2 <=> 2.5 and gives less.
    if (a.is_number() && b.is_number()) {
        if (ka == ValueKind::Int && kb == ValueKind::Int) return a.as_int() <=> b.as_int();
        const Decimal x = ka == ValueKind::Int ? Decimal(a.as_int()) : a.as_decimal();
        const Decimal y = kb == ValueKind::Int ? Decimal(b.as_int()) : b.as_decimal();
        return x <=> y;
    }
    // Values of different non-numeric kinds, and kinds with no case below such as booleans, come
    // out unordered, so neither < 0 nor > 0 holds for them.
    if (ka != kb) return std::partial_ordering::unordered;
    switch (ka) {
        case ValueKind::Text: return a.as_text() <=> b.as_text();
        case ValueKind::Date: return a.as_date() <=> b.as_date();
        case ValueKind::DateTime: return a.as_datetime() <=> b.as_datetime();
        case ValueKind::Time: return a.as_time() <=> b.as_time();
        // Quantities compare by amount alone; the unit plays no part here.
        case ValueKind::Quantity: return a.as_quantity().amount <=> b.as_quantity().amount;
        default: return std::partial_ordering::unordered;
    }
}

std::vector<RowScope> row_dicts(const Table& table) {
    std::vector<RowScope> rows;
    // A table with no columns gives no rows; otherwise the row count is read from the first
    // column's data.
    if (table.columns.empty()) return rows;
    std::vector<std::string> names;
    names.reserve(table.columns.size());
    // Each column name is lowercased once, and these lowered names are the keys set in every row.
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
    // Examples: min 1 and max 1 give "exactly 1 argument"; min 2 with no max gives "at least 2
    // arguments"; min 1 and max 2 give "between 1 and 2 arguments", which is always plural.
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
    // The name is copied first, because moving the spec into its shared entry would take the name
    // with it.
    std::string name = built.name;
    table[std::move(name)] = std::make_shared<const FunctionSpec>(std::move(built));
}

void add_spec(NameMap<SpecPtr>& table, FunctionSpec built, FunctionDoc doc) {
    // The doc is attached as a shared const object before the entry is stored.
    built.doc = std::make_shared<const FunctionDoc>(std::move(doc));
    add_spec(table, std::move(built));
}

// ---- The built-in table ----

namespace {

struct BuiltIns {
    NameMap<SpecPtr> table;
    // Filled from the table's keys only after every family has registered.
    NameFilter names;  // of the table
    std::vector<FunctionFamily> families;
};

const BuiltIns& built_ins() {
    // A function-local static, built on the first call and shared by every later one; C++ runs
    // this initialiser once even when several threads reach it together.
    static const BuiltIns built = [] {
        BuiltIns b;
        // Each family's names are the ones its register call added.
        const auto family = [&b](std::string name, void (*register_family)(NameMap<SpecPtr>&)) {
            // A fresh map per family keeps its entries apart from those of earlier families until
            // they are moved into the combined table.
            NameMap<SpecPtr> added;
            register_family(added);
            FunctionFamily group{std::move(name), {}};
            for (auto& [fn, entry] : added) {
                group.functions.push_back(fn);
                b.table[fn] = std::move(entry);
            }
            // The family's name list is sorted, whatever the map's iteration order.
            std::sort(group.functions.begin(), group.functions.end());
            b.families.push_back(std::move(group));
        };
        // Families register in this order, and the families list holds them in the same order.
        family("core", register_core);
        family("numeric", register_numeric);
        family("minmax", register_minmax);
        family("aggregate", register_aggregate);
        family("logic", register_logic);
        family("table", register_table);
        family("table_verbs", register_table_verbs);
        family("text", register_text);
        family("collection", register_collection);
        family("math", register_math);
        family("datetime", register_datetime);
        family("format", register_format);
        family("higher_order", register_higher_order);
        family("lazy", register_lazy);
        for (const auto& [name, entry] : b.table) b.names.add(name);
        return b;
    }();
    return built;
}

}  // namespace

const NameMap<SpecPtr>& FUNCTIONS() { return built_ins().table; }

// The default map points at the static built-in table and its filter, which last until the program
// ends.
FunctionMap::FunctionMap() : FunctionMap(&built_ins().table, &built_ins().names) {}

const std::vector<FunctionFamily>& FUNCTION_FAMILIES() { return built_ins().families; }

std::string help_text(std::string heading, std::string_view body,
                      const std::vector<FunctionExample>& examples) {
    // Layout: heading, newline, body, then each example as "\n  sumra> " plus its input, with its
    // result split at newlines and each piece indented two spaces, so a result "a\nb" adds "\n
    // a\n  b".
    std::string out = std::move(heading);
    out += "\n";
    out += body;
    for (const FunctionExample& example : examples) {
        out += "\n  sumra> " + example.input;
        std::string_view rest = example.result;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            out += "\n  ";
            out += rest.substr(0, end);
            // When no newline is left, rest is emptied to end the loop; an empty result adds no
            // lines.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    return out;
}

std::optional<std::string> describe_builtin(std::string_view name) {
    const NameMap<SpecPtr>& table = FUNCTIONS();
    const auto found = table.find(name);
    // An unknown name gives nothing; a known name without docs gives its name followed by a
    // placeholder.
    if (found == table.end()) return std::nullopt;
    const FunctionSpec& function = *found->second;
    if (!function.doc) return function.name + "  (no description yet)";
    const FunctionDoc& doc = *function.doc;
    std::string heading = doc.signature;
    // Struct and enum markers carry a shape and get no arity; other entries get one, e.g.
    // "not(condition: boolean)  (exactly 1 argument)".
    if (!function.shape) heading += "  (" + arity_text(function) + ")";
    return help_text(std::move(heading), doc.summary, doc.examples);
}

}  // namespace sumra
