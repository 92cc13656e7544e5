/*
 * Builds the process-wide operator tables from constant rows and answers operator lookups for the
 * type checker and evaluator. initialize_registry expands each row into map keys through
 * register_binary and register_unary. Registry::build_index then interns every operator and
 * type-name text, computes each key's result type once, and lays the resolutions into dense slot
 * arrays. resolve_binary and resolve_unary first try that index with the operand types' display
 * texts. Only when it misses do they fall back to element-wise lifting over columns, arrays and
 * matrices, which re-enters resolution on the element types.
 */
#include "engine/operators/operators.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/operators/kernels.h"
#include "engine/operators/lifting.h"
#include "engine/operators/time_kernels.h"
#include "engine/values/value.h"

namespace sumra {

// --- Result categories and keys --------------------------------------------------------------

ResultCategory ResultCategory::fixed(std::string_view type_name) {
    ResultCategory c;
    // Only fixed_ is set; computed_ stays null, which makes is_fixed() true and makes result_for
    // return fixed_.
    c.fixed_ = Type::flat(type_name);
    return c;
}

ResultCategory ResultCategory::computed(Computed fn) {
    ResultCategory c;
    // fixed_ is left default-constructed; result_for never reads it while computed_ is set.
    c.computed_ = fn;
    return c;
}

Type ResultCategory::result_for(std::string_view left, std::string_view right) const {
    if (!computed_) return fixed_;
    // The computed name is turned back into a Type: "int" and "decimal" use the shared
    // constructors, and any other name becomes a flat type. With numeric_result, ("int",
    // "decimal") gives "decimal".
    const std::string_view name = computed_(left, right);
    if (name == "int") return types::int_();
    if (name == "decimal") return types::decimal();
    return Type::flat(name);
}

std::string_view numeric_result(std::string_view left, std::string_view right) {
    // Any non-int side yields "decimal"; ("int", "int") is the only pair that gives "int".
    return left == "int" && right == "int" ? "int" : "decimal";
}

namespace {

// Each step folds one text into seed, and seed and part enter asymmetrically, so the order in
// which op, left and right are folded matters to the hash.
std::size_t mix(std::size_t seed, std::string_view part) {
    // The usual hash-combining step.
    return seed ^ (std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                   (seed >> 2));
}

}  // namespace

std::size_t RuleKeyHash::operator()(const BinaryKeyView& k) const {
    // Folds op, left and right in that order. A BinaryKey hashes through its view, so key and view
    // hash alike, which the transparent map lookup relies on.
    return mix(mix(mix(0, k.op), k.left), k.right);
}

std::size_t RuleKeyHash::operator()(const UnaryKeyView& k) const {
    return mix(mix(0, k.op), k.operand);
}

// --- Registration ----------------------------------------------------------------------------

std::vector<std::string_view> spread(std::string_view side) {
    // Only the exact text "number" spreads; "int" or "decimal" on a side stay single.
    if (side == "number") return {"int", "decimal"};
    return {side};
}

void register_binary(BinaryRuleMap& rules, std::string_view op, std::string_view left,
                     std::string_view right, const ResultCategory& result, BinaryKernel kernel,
                     bool commutative) {
    // A row with "number" on both sides runs the inner insertion four times: (int,int),
    // (int,decimal), (decimal,int), (decimal,decimal).
    for (std::string_view l : spread(left)) {
        for (std::string_view r : spread(right)) {
            // insert_or_assign lets a later registration of the same key replace an earlier one,
            // so row order decides which rule a key keeps.
            rules.insert_or_assign(BinaryKey{std::string(op), std::string(l), std::string(r)},
                                   BinaryRule{result, kernel});
            if (commutative) {
                // When l equals r the mirrored key is the same key, so this second insertion
                // replaces the first with the exchanged kernel.
                rules.insert_or_assign(BinaryKey{std::string(op), std::string(r), std::string(l)},
                                       BinaryRule{result, kernel.exchanged()});
            }
        }
    }
}

void register_unary(UnaryRuleMap& rules, std::string_view op, std::string_view operand,
                    std::string_view result, UnaryKernel kernel) {
    // The result is stored as a flat Type built from the given name; initialize_registry passes
    // the operand name, so a unary rule keeps its operand's type.
    rules.insert_or_assign(UnaryKey{std::string(op), std::string(operand)},
                           UnaryRule{Type::flat(result), std::move(kernel)});
}

// --- The rule tables -------------------------------------------------------------------------

namespace {

// The binary rules, in registration order: operator, left, right, result, kernel, and whether the
// mirrored key is added. "number" stands for int and decimal on that side.
constexpr BinaryRow BINARY_ROWS[] = {
    // Numbers.
    {"+", "number", "number", Category::Numeric, numeric_add},
    {"-", "number", "number", Category::Numeric, numeric_subtract},
    {"*", "number", "number", Category::Numeric, numeric_multiply},
    {"/", "number", "number", "decimal", numeric_divide},
    {"//", "number", "number", Category::Numeric, numeric_floordiv},
    {"%", "number", "number", Category::Numeric, numeric_modulo},
    {"**", "number", "number", "decimal", numeric_power},
    // Durations, dates and times.
    {"+", "duration", "duration", "duration", duration_add},
    {"-", "duration", "duration", "duration", duration_subtract},
    {"*", "duration", "int", "duration", duration_scale, BothOrders},
    {"/", "duration", "int", "duration", duration_divide},
    {"/", "duration", "duration", "decimal", duration_divide_by_duration},
    {"+", "date", "duration", "date", date_add_duration, BothOrders},
    {"-", "date", "duration", "date", date_subtract_duration},
    {"+", "datetime", "duration", "datetime", datetime_add_duration, BothOrders},
    {"-", "datetime", "duration", "datetime", datetime_subtract_duration},
    {"+", "time", "duration", "time", time_add_duration, BothOrders},
    {"-", "time", "duration", "time", time_subtract_duration},
    {"-", "date", "date", "duration", date_subtract_date},
    {"-", "datetime", "datetime", "duration", datetime_subtract_datetime},
    {"-", "time", "time", "duration", time_subtract_time},
    {"+", "date", "time", "datetime", date_add_time},
    // Quantities: currency and tonnage alike, then the mixed rules and percentages.
    {"+", "currency", "currency", "currency", quantity_add},
    {"-", "currency", "currency", "currency", quantity_subtract},
    {"*", "currency", "number", "currency", quantity_scale, BothOrders},
    {"/", "currency", "number", "currency", quantity_divide},
    {"/", "currency", "currency", "decimal", quantity_ratio},
    {"+", "tonnage", "tonnage", "tonnage", quantity_add},
    {"-", "tonnage", "tonnage", "tonnage", quantity_subtract},
    {"*", "tonnage", "number", "tonnage", quantity_scale, BothOrders},
    {"/", "tonnage", "number", "tonnage", quantity_divide},
    {"/", "tonnage", "tonnage", "decimal", quantity_ratio},
    {"*", "currency", "tonnage", "currency", currency_times_tonnage, BothOrders},
    {"+", "percent", "percent", "percent", quantity_add},
    {"-", "percent", "percent", "percent", quantity_subtract},
    {"*", "percent", "percent", "percent", percent_times_percent},
    {"*", "currency", "percent", "currency", percent_apply_quantity, BothOrders},
    {"*", "tonnage", "percent", "tonnage", percent_apply_quantity, BothOrders},
    {"*", "number", "percent", "decimal", percent_apply_number, BothOrders},
    {"/", "percent", "number", "percent", quantity_divide},
    {"/", "percent", "percent", "decimal", quantity_ratio},
    // Complex numbers.
    {"+", "complex", "complex", "complex", complex_add},
    {"+", "complex", "number", "complex", complex_add, BothOrders},
    {"-", "complex", "complex", "complex", complex_subtract},
    {"-", "complex", "number", "complex", complex_subtract},
    {"-", "number", "complex", "complex", complex_subtract},
    {"*", "complex", "complex", "complex", complex_multiply},
    {"*", "complex", "number", "complex", complex_multiply, BothOrders},
    {"/", "complex", "complex", "complex", complex_divide},
    {"/", "complex", "number", "complex", complex_divide},
    {"/", "number", "complex", "complex", complex_divide},
};

// The comparisons, registered after the rows above: every type compared with itself, with all six
// operators or with "=" and "<>" alone; the result is boolean.
constexpr ComparisonRow COMPARISON_ROWS[] = {
    // All six operators.
    {"number", Ordered},
    {"date", Ordered},
    {"datetime", Ordered},
    {"time", Ordered},
    {"currency", Ordered},
    {"tonnage", Ordered},
    {"percent", Ordered},
    {"text", Ordered},
    {"char", Ordered},
    // "=" and "<>" only.
    {"duration", EqualityOnly},
    {"boolean", EqualityOnly},
    {"complex", EqualityOnly},
    {"blank", EqualityOnly},
    {"type", EqualityOnly},
};

// The unary rules: operator, operand, kernel; the result type is the operand's.
constexpr UnaryRow UNARY_ROWS[] = {
    // Numbers.
    {"-", "int", int_negate},
    {"+", "int", unary_identity},
    {"-", "decimal", decimal_negate},
    {"+", "decimal", unary_identity},
    {"!", "int", factorial},
    // Durations, complex numbers and quantities.
    {"-", "duration", duration_negate},
    {"+", "duration", unary_identity},
    {"-", "complex", complex_negate},
    {"+", "complex", unary_identity},
    {"-", "currency", quantity_negate},
    {"+", "currency", unary_identity},
    {"-", "tonnage", quantity_negate},
    {"+", "tonnage", unary_identity},
    {"-", "percent", quantity_negate},
    {"+", "percent", unary_identity},
};

}  // namespace

// Views over the constant tables, for reading the rules without building any map.
std::span<const BinaryRow> binary_rows() { return BINARY_ROWS; }
std::span<const ComparisonRow> comparison_rows() { return COMPARISON_ROWS; }
std::span<const UnaryRow> unary_rows() { return UNARY_ROWS; }

std::span<const std::string_view> comparison_operators(Compared compared) {
    static constexpr std::string_view ALL[] = {"=", "<>", "<", "<=", ">", ">="};
    // Relies on "=" and "<>" being the first two entries of ALL: EqualityOnly takes first(2),
    // Ordered takes all six.
    return std::span<const std::string_view>(ALL).first(compared == Ordered ? 6 : 2);
}

void initialize_registry(BinaryRuleMap& b, UnaryRuleMap& u) {
    for (const BinaryRow& row : BINARY_ROWS) {
        // An empty result name is how RowResult records Category::Numeric. Such rows get
        // numeric_result, so int + int is int but int + decimal is decimal.
        const ResultCategory result = row.result.name.empty()
                                          ? ResultCategory::computed(&numeric_result)
                                          : ResultCategory::fixed(row.result.name);
        register_binary(b, row.op, row.left, row.right, result, row.kernel,
                        row.orders == BothOrders);
    }
    const ResultCategory boolean = ResultCategory::fixed("boolean");
    for (const ComparisonRow& row : COMPARISON_ROWS) {
        for (std::string_view op : comparison_operators(row.compared)) {
            // Both sides name the same type, so no mirrored key is requested. A "number" row still
            // expands to four keys per operator, including int compared with decimal.
            register_binary(b, op, row.type, row.type, boolean, make_comparator(op));
        }
    }
    for (const UnaryRow& row : UNARY_ROWS) {
        // The operand name is passed again as the result name.
        register_unary(u, row.op, row.operand, row.operand, row.kernel);
    }
}

namespace {

// Small numbers for the operator and type-name texts that occur in keys. After the texts are
// all known, `seal` picks a hash seed under which every text has its own slot of a 64-entry
// table, so a lookup is a hash of a few bytes, one table read and one comparison.
class Interned {
public:
    // Linear scan: ids are positions in texts_ in first-seen order, and a repeated text gets its
    // existing id back.
    int intern(std::string_view text) {
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (texts_[i] == text) return static_cast<int>(i);
        }
        texts_.emplace_back(text);
        return static_cast<int>(texts_.size()) - 1;
    }

    void seal() {
        // Tries up to 100000 consecutive seeds and keeps the first under which no two texts share
        // a slot, leaving seed_ and slots_ set for it.
        for (std::uint32_t seed = 2166136261u; seed < 2166136261u + 100000; ++seed) {
            seed_ = seed;
            slots_.fill(-1);
            bool distinct = true;
            for (std::size_t i = 0; i < texts_.size() && distinct; ++i) {
                // A slot that already holds a non-negative id is a collision; the inner loop stops
                // and the next seed is tried.
                std::int8_t& slot = slots_[slot_of(texts_[i])];
                distinct = slot < 0;
                slot = static_cast<std::int8_t>(i);
            }
            if (distinct) return;
        }
        // Not expected for the few distinct names in keys; a scan still answers correctly.
        sealed_ = false;
    }

    int find(std::string_view text) const {
        // An empty text is never found, whether or not one was interned.
        if (text.empty()) return -1;
        if (!sealed_) {
            for (std::size_t i = 0; i < texts_.size(); ++i) {
                if (texts_[i] == text) return static_cast<int>(i);
            }
            return -1;
        }
        // A slot only names the one text that could match; the length and byte comparison below
        // rejects any other text hashing to the same slot.
        const int id = slots_[slot_of(text)];
        if (id < 0) return -1;
        const std::string& t = texts_[id];
        if (t.size() != text.size()) return -1;
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] != text[k]) return -1;
        }
        return id;
    }

    std::size_t size() const { return texts_.size(); }

private:
    std::size_t slot_of(std::string_view text) const {
        std::uint32_t h = seed_;
        for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        // Folding the high half into the low bits lets the upper bytes of the hash affect the
        // slot; the mask keeps it in 0..63 because SLOTS is a power of two.
        return (h ^ (h >> 16)) & (SLOTS - 1);
    }

    // With more than 64 distinct texts no seed can separate them all, and find falls back to the
    // scan.
    static constexpr std::size_t SLOTS = 64;
    std::vector<std::string> texts_;
    std::array<std::int8_t, SLOTS> slots_{};
    std::uint32_t seed_ = 0;
    // Stays true unless seal runs out of seeds.
    bool sealed_ = true;
};

// The rule maps, and a dense index over them built right after they are filled: the operator and
// the type names are interned to small numbers, and each key's slot holds its ready resolution
// (the result type already named). A lookup is then three short hashes, three comparisons and one
// array access, with no string hashing library call and no probing. The index holds exactly the
// map's keys.
struct Registry {
    BinaryRuleMap binary;
    UnaryRuleMap unary;

    Interned binary_ops, unary_ops, type_names;
    // binary_slots has ops × n × n entries indexed by binary_slot; unary_slots has ops × n entries
    // indexed by op × n + operand. A stored 0 means no rule; k means the resolution at position k
    // − 1.
    std::vector<std::uint16_t> binary_slots, unary_slots;  // 0: no rule, else 1 + position
    std::vector<BinaryResolution> binary_resolutions;
    std::vector<UnaryResolution> unary_resolutions;

    void build_index() {
        // Every text is interned before any table is sealed, because sealing fixes one seed for
        // the whole set and later texts would not be placed.
        for (const auto& [key, rule] : binary) {
            binary_ops.intern(key.op);
            type_names.intern(key.left);
            type_names.intern(key.right);
        }
        for (const auto& [key, rule] : unary) {
            unary_ops.intern(key.op);
            type_names.intern(key.operand);
        }
        binary_ops.seal();
        unary_ops.seal();
        type_names.seal();
        const std::size_t n = type_names.size();
        // Every op and type combination gets a slot, sized from the counts of distinct texts;
        // slots without a key stay 0.
        binary_slots.assign(binary_ops.size() * n * n, 0);
        unary_slots.assign(unary_ops.size() * n, 0);
        for (const auto& [key, rule] : binary) {
            // The result type is resolved once per key here. For example, the numeric key ("+",
            // "int", "decimal") stores decimal, so lookups never call result_for.
            binary_resolutions.push_back(
                BinaryResolution{rule.result.result_for(key.left, key.right), rule.kernel});
            // Storing the size after push_back records the 1-based position, keeping 0 free to
            // mean no rule.
            binary_slots[binary_slot(binary_ops.find(key.op), type_names.find(key.left),
                                     type_names.find(key.right))] =
                static_cast<std::uint16_t>(binary_resolutions.size());
        }
        for (const auto& [key, rule] : unary) {
            unary_resolutions.push_back(UnaryResolution{rule.result, rule.kernel});
            unary_slots[unary_ops.find(key.op) * n + type_names.find(key.operand)] =
                static_cast<std::uint16_t>(unary_resolutions.size());
        }
    }

    std::size_t binary_slot(int op, int left, int right) const {
        const std::size_t n = type_names.size();
        // Row-major layout: with n = 10 type names, op 2, left 3 and right 4 land at (2·10 + 3)·10
        // + 4 = 234.
        return (std::size_t(op) * n + std::size_t(left)) * n + std::size_t(right);
    }

    const BinaryResolution* find_binary(std::string_view op, std::string_view left,
                                        std::string_view right) const {
        // A text absent from every key cannot be part of a rule, so the lookup stops early without
        // touching the table.
        const int o = binary_ops.find(op);
        if (o < 0) return nullptr;
        const int l = type_names.find(left);
        if (l < 0) return nullptr;
        const int r = type_names.find(right);
        if (r < 0) return nullptr;
        const std::uint16_t slot = binary_slots[binary_slot(o, l, r)];
        // The pointer refers into binary_resolutions, which nothing changes after build_index.
        return slot ? &binary_resolutions[slot - 1] : nullptr;
    }

    const UnaryResolution* find_unary(std::string_view op, std::string_view operand) const {
        const int o = unary_ops.find(op);
        if (o < 0) return nullptr;
        const int t = type_names.find(operand);
        if (t < 0) return nullptr;
        // Same layout as unary_slots was filled with: op × n + operand, and 0 for no rule.
        const std::uint16_t slot = unary_slots[std::size_t(o) * type_names.size() + t];
        return slot ? &unary_resolutions[slot - 1] : nullptr;
    }
};

// Filled exactly once, on first use, even when several threads arrive together; read-only after.
const Registry& registry() {
    // The static's initializer runs once. The lambda fills the maps before building the index, an
    // order build_index depends on because it reads the maps.
    static const Registry instance = [] {
        Registry r;
        initialize_registry(r.binary, r.unary);
        r.build_index();
        return r;
    }();
    return instance;
}

bool is_arithmetic(std::string_view op) {
    // Comparisons, "!" and anything else fall outside this set and are never lifted; "@" is
    // dispatched before this test is reached.
    return op == "+" || op == "-" || op == "*" || op == "/" || op == "%" || op == "//" ||
           op == "**";
}

Type column_type(const std::string& name, Type element) {
    // A column type has one labelled parameter: the column's name paired with its element type.
    return Type::make("column", TypeParams{TypeParam{name, std::move(element)}});
}

// Lifting over arrays and matrices: the element pair and the collection kind.
std::optional<BinaryResolution> lift_collections(std::string_view op, const Type& left,
                                                 const Type& right) {
    const std::optional<CollectionInfo> l = get_collection_info(left);
    const std::optional<CollectionInfo> r = get_collection_info(right);
    // Neither side is an array or matrix, so there is nothing to lift.
    if (!l && !r) return std::nullopt;
    // An array is never combined with a matrix; when both sides are collections they must be of
    // the same kind.
    if (l && r && l->kind != r->kind) return std::nullopt;
    const std::string_view kind = l ? l->kind : r->kind;
    // Recurses on the element types, while a non-collection side is passed whole. For array of int
    // + decimal, the element rule int + decimal gives decimal, and the result is an array of
    // decimal.
    std::optional<BinaryResolution> element =
        resolve_binary(op, l ? *l->element : left, r ? *r->element : right);
    if (!element) return std::nullopt;
    // The result type is built from element->type before that type is moved into the wrapper
    // below.
    Type result = Type::with_element(kind, element->type);
    BinaryKernel kernel = kind == "array"
                              ? lift_array(std::move(element->kernel), std::move(element->type))
                              : lift_matrix(std::move(element->kernel), std::move(element->type));
    return BinaryResolution{std::move(result), std::move(kernel)};
}

// Lifting with a column on at least one side; the result column is named after the left column
// when there is one.
std::optional<BinaryResolution> lift_columns(std::string_view op, const Type& left,
                                             const Type& right, const std::optional<ColumnInfo>& l,
                                             const std::optional<ColumnInfo>& r) {
    // A column facing an array or matrix on the other side is refused; a column facing a plain
    // value or another column goes on.
    if ((l && get_collection_info(right)) || (r && get_collection_info(left))) {
        return std::nullopt;
    }
    std::optional<BinaryResolution> element =
        resolve_binary(op, l ? *l->element : left, r ? *r->element : right);
    if (!element) return std::nullopt;
    // With two columns the left name wins; the right name is used only when the left side is not a
    // column.
    const std::string& name = l ? *l->name : *r->name;
    // column_type takes a copy of element->type, which must happen before the type is moved into
    // lift_column.
    Type result = column_type(name, element->type);
    BinaryKernel kernel = lift_column(std::move(element->kernel), std::move(element->type), name);
    return BinaryResolution{std::move(result), std::move(kernel)};
}

}  // namespace

std::optional<BinaryResolution> resolve_matmul(const Type& left, const Type& right) {
    const auto is_matrix = [](const Type& t) {
        // Any type named "matrix" with at least one parameter counts here; element() is then read
        // from it.
        return t.name() == "matrix" && t.params() && !t.params()->empty();
    };
    // Sums need a zero, which only numbers have.
    const auto is_number = [](const Type& t) {
        return !t.params() && (t.name() == "int" || t.name() == "decimal");
    };
    if (!is_matrix(left) || !is_matrix(right)) return std::nullopt;
    const Type& left_element = *left.element();
    const Type& right_element = *right.element();
    // Both element types must be plain int or decimal; any other element type gives no product.
    if (!is_number(left_element) || !is_number(right_element)) return std::nullopt;
    // The entry type comes from the table's own "*" rule, int for int·int and decimal otherwise,
    // and matrix_product is given that type.
    std::optional<BinaryResolution> product = resolve_binary("*", left_element, right_element);
    if (!product) return std::nullopt;
    return BinaryResolution{Type::with_element("matrix", product->type),
                            matrix_product(product->type)};
}

// Either accessor triggers the one-time fill on its first call.
const BinaryRuleMap& BINARY_RULES() { return registry().binary; }
const UnaryRuleMap& UNARY_RULES() { return registry().unary; }

// --- Resolution ------------------------------------------------------------------------------

std::optional<BinaryResolution> resolve_binary(std::string_view op, const Type& left,
                                               const Type& right) {
    // The matrix product is resolved only here, never through the table or through lifting.
    if (op == "@") return resolve_matmul(left, right);
    // Every key names types without parameters, so a parameterised type can only be lifted.
    if (!left.params() && !right.params()) {
        // Keys are matched against the operand types' display texts.
        const BinaryResolution* hit = registry().find_binary(op, left.display(), right.display());
        if (hit) return *hit;
    }
    // A table miss for a non-arithmetic operator, such as a comparison between two different
    // types, ends here.
    if (!is_arithmetic(op)) return std::nullopt;
    const std::optional<ColumnInfo> l = get_column_info(left);
    const std::optional<ColumnInfo> r = get_column_info(right);
    // Columns are checked before collections. A column of arrays plus an int therefore lifts over
    // the column first, then over the arrays through the recursive call.
    if (l || r) return lift_columns(op, left, right, l, r);
    return lift_collections(op, left, right);
}

std::optional<UnaryResolution> resolve_unary(std::string_view op, const Type& operand) {
    if (!operand.params()) {
        // As in resolve_binary, only types without parameters are looked up in the table.
        const UnaryResolution* hit = registry().find_unary(op, operand.display());
        if (hit) return *hit;
    }
    // "!" and any other operator are not lifted, so a table miss for them means no rule.
    if (op != "+" && op != "-") return std::nullopt;
    if (const std::optional<ColumnInfo> column = get_column_info(operand)) {
        // The element may itself be a collection, so negating a column of arrays passes through
        // both wrappers.
        std::optional<UnaryResolution> element = resolve_unary(op, *column->element);
        if (!element) return std::nullopt;
        // The column keeps its name; only the element type may change.
        Type result = column_type(*column->name, element->type);
        UnaryKernel kernel =
            lift_unary_column(std::move(element->kernel), std::move(element->type));
        return UnaryResolution{std::move(result), std::move(kernel)};
    }
    if (const std::optional<CollectionInfo> collection = get_collection_info(operand)) {
        std::optional<UnaryResolution> element = resolve_unary(op, *collection->element);
        if (!element) return std::nullopt;
        // The result has the same kind as the operand, with the element type that the element rule
        // gives.
        Type result = Type::with_element(collection->kind, element->type);
        UnaryKernel kernel =
            lift_unary_collection(std::move(element->kernel), std::move(element->type));
        return UnaryResolution{std::move(result), std::move(kernel)};
    }
    // A parameterised type that is neither a column nor an array or matrix has no unary rule.
    return std::nullopt;
}

}  // namespace sumra
