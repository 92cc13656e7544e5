/*
 * Resolves what operators, casts, function calls, method calls and struct literals mean, builds
 * the plan objects the checker leaves on nodes, and supplies the messages for names and rules that
 * fail to resolve. At run time, apply_unary, apply_binary and cast_value reuse a node's plan only
 * after checking that it fits the actual values; otherwise they resolve again from the values'
 * runtime types. Operator plans between two scalar types are kept in one process-wide table shared
 * by all threads, so each such pair is resolved once. The fits functions re-check a plan against
 * the function table, so a redeclared name is not served a stale plan.
 */
#include "engine/check/resolve.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/check/row_scope.h"
#include "engine/operators/operators.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"
#include "engine/values/value.h"

namespace sumra {

namespace {

// Compares the text with its uppercased form, so text with no letters at all (digits, underscores)
// also counts as uppercase.
bool is_all_upper(std::string_view text) { return unicode::to_upper(text) == text; }

std::string label_of(const Type& t) { return std::string(label(t.display())); }

}  // namespace

// Needs type parameters and an ASCII capital first letter: "Point" with fields is a struct type,
// "table" with columns is not. The empty check comes first so name[0] is never read on an empty
// name.
bool is_struct_type(const Type& t) {
    const std::string& name = t.name();
    return t.params() && !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

namespace {

// Suggests the uppercased spelling: a target written "int" gets the hint '::INT' instead of
// '::int'.
ExpressionError uppercase_target(const Cast& cast, std::uint32_t position) {
    return ExpressionError(
        "Cast targets must be uppercase: use '::" + unicode::to_upper(cast.target_text) +
            "' instead of '::" + cast.target_text + "'.",
        position);
}

// The index, name and rule are left at their defaults by the kinds that do not use them; only Rule
// plans carry a rule.
std::shared_ptr<const CastPlan> cast_plan(CastPlan::Kind kind, Type result, std::uint32_t index = 0,
                                          std::string name = {}, const CastRule* rule = nullptr) {
    return std::make_shared<const CastPlan>(
        CastPlan{kind, index, std::move(name), rule, std::move(result)});
}

}  // namespace

// ---- Names ----

ExpressionError unknown_variable(std::string_view name) {
    return ExpressionError("Unknown variable " + quote_text(name) + ".");
}

// A spec with a shape is taken as a type name before its signature is looked at, so an entry with
// both resolves as a type; a missing entry or one with neither is an unknown variable.
Result<NamedEntry> resolve_named_entry(std::string_view name, const FunctionMap& functions) {
    if (const FunctionSpec* spec = functions.find(name)) {
        if (spec->shape) return NamedEntry{NamedEntry::Kind::TypeName, spec};
        if (spec->signature) return NamedEntry{NamedEntry::Kind::FunctionValue, spec};
    }
    return unknown_variable(name);
}

// A struct becomes a type whose labelled parameters are its fields in declaration order; any other
// spec becomes a flat type of its name.
Type type_named_by(const FunctionSpec& spec) {
    if (const StructShape* shape = spec.struct_shape()) {
        TypeParams params;
        for (const auto& [field, type] : shape->fields) params.push_back(TypeParam{field, type});
        return Type::make(spec.name, std::move(params));
    }
    return Type::flat(spec.name);
}

// When the spec has no shape its signature is dereferenced, so it expects a spec that
// resolve_named_entry accepted as a function value.
Value named_entry_value(const SpecPtr& spec) {
    if (spec->shape) return Value(type_named_by(*spec));
    return make_value(FunctionValue{*spec->signature, spec});
}

// ---- Row references ----

ExpressionError column_outside_row_scope(std::string_view name) {
    std::string message = "[";
    message.append(name).append(
        "] can only be used inside a row/element expression (filter()/extend()/sort() on a "
        "table, or map()/filter()/reduce()/any()/all()/sort() on an array or column).");
    return ExpressionError(std::move(message));
}

ExpressionError unknown_column(std::string_view name) {
    return ExpressionError("Unknown column " + quote_text(name) + " in this row scope.");
}

// ---- Operators ----

ExpressionError no_unary_rule(std::string_view op, const Type& operand) {
    return ExpressionError("Unary " + quote_text(op) + " cannot be applied to " +
                           label_of(operand) + ".");
}

ExpressionError no_binary_rule(std::string_view op, const Type& left, const Type& right) {
    return ExpressionError(quote_text(op) + " is not defined for " + label_of(left) + " and " +
                           label_of(right) + ".");
}

// Returns null when resolve_unary finds no rule. The operand's tag is kept in the plan so
// apply_unary can reuse it only for values with that same tag.
std::shared_ptr<const OperatorPlan> plan_unary(std::string_view op, const Type& operand) {
    auto r = resolve_unary(op, operand);
    if (!r) return nullptr;
    auto plan = std::make_shared<OperatorPlan>();
    plan->left = scalar_type_tag(operand);
    plan->unary = std::move(r->kernel);
    plan->result = std::move(r->type);
    return plan;
}

// True only for equal types whose name is declared as an enum in this function table.
bool same_enum(const Type& left, const Type& right, const FunctionMap& functions) {
    if (left != right) return false;
    const FunctionSpec* spec = functions.find(left.name());
    return spec != nullptr && spec->enum_shape() != nullptr;
}

namespace {

// The plans of operators between two scalar types, made once per process and shared: such a
// plan depends on the operator and the two types alone (no enum is scalar, so `same_enum` is
// false for them). Keyed by the operator's text and the two types' scalar tags; any other pair
// has no key and is neither found nor kept. A fixed table read without a lock, since entries
// are only ever added (under the lock) and never changed or removed.
class ScalarPlans {
public:
    // `left` and `right` are the operands' scalar tags.
    std::shared_ptr<const OperatorPlan> find(std::string_view op, std::uint8_t left,
                                             std::uint8_t right) const {
        // A zero key means the pair cannot be kept, so there is nothing to look up.
        const std::uint64_t key = key_of(op, left, right);
        if (key == 0) return nullptr;
        // Linear probing from key % SLOTS, visiting each slot at most once.
        for (std::size_t i = key % SLOTS, n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
            const std::uint64_t found = slots_[i].key.load(std::memory_order_acquire);
            // Entries are never removed, so an empty slot ends the probe chain. The acquire load
            // pairs with the release store in keep, so a visible key means its plan pointer is
            // visible too.
            if (found == 0) return nullptr;
            // A kept plan is never freed, so it is handed out without a count to add to and
            // later take from (atomic operations, on every operator checked).
            if (found == key)
                return std::shared_ptr<const OperatorPlan>(std::shared_ptr<const OperatorPlan>(),
                                                           slots_[i].plan->get());
        }
        return nullptr;
    }

    void keep(std::string_view op, std::uint8_t left, std::uint8_t right,
              const std::shared_ptr<const OperatorPlan>& plan) {
        const std::uint64_t key = key_of(op, left, right);
        if (key == 0) return;
        const std::lock_guard lock(mutex_);
        // kept_ only grows and stops at half of 4096, i.e. 2048 entries, so empty slots always
        // remain: find's probe meets one, and the loop below always finds one to fill.
        if (kept_ * 2 >= SLOTS) return;  // full enough: later plans are made each time
        for (std::size_t i = key % SLOTS;; i = (i + 1) % SLOTS) {
            // A relaxed load is enough here because every writer holds the mutex.
            const std::uint64_t found = slots_[i].key.load(std::memory_order_relaxed);
            // Another thread may have kept the same pair between its find and this keep; the first
            // plan kept stays.
            if (found == key) return;
            if (found != 0) continue;
            // The plan pointer is written before the key's release store, so readers never see a
            // key without its plan.
            slots_[i].plan = new std::shared_ptr<const OperatorPlan>(plan);  // kept for good
            slots_[i].key.store(key, std::memory_order_release);
            ++kept_;
            return;
        }
    }

private:
    static constexpr std::size_t SLOTS = 4096;

    // The operator's bytes (at most five) and the two tags, or 0 when the pair is not scalar.
    static std::uint64_t key_of(std::string_view op, std::uint8_t l, std::uint8_t r) {
        // Five operator bytes plus two tag bytes use 56 of the 64 bits. For "+" with tags 3 and 4
        // the key is ('+' << 16) | (3 << 8) | 4.
        if (l == NO_SCALAR_TAG || r == NO_SCALAR_TAG || op.empty() || op.size() > 5) return 0;
        std::uint64_t key = 0;
        for (const char c : op) key = key << 8 | static_cast<unsigned char>(c);
        return (key << 8 | l) << 8 | r;
    }

    // Key 0 marks an empty slot; the plan pointer is set once, before its key is published, and
    // never changed.
    struct Slot {
        std::atomic<std::uint64_t> key{0};
        const std::shared_ptr<const OperatorPlan>* plan = nullptr;
    };
    std::array<Slot, SLOTS> slots_{};
    std::mutex mutex_;
    std::size_t kept_ = 0;
};

ScalarPlans& scalar_plans() {
    // Leaked on purpose, since find hands out non-owning aliases of the kept plans that must stay
    // valid through static destruction.
    static ScalarPlans* plans = new ScalarPlans;  // never destroyed: plans outlive exit
    return *plans;
}

// "<>" is resolved as a negated "=": two values of one enum compare by variant, otherwise the "="
// rule's kernel is wrapped as Equality. When "=" has no rule the operator is resolved as written,
// and that plan keeps the kind it was constructed with.
std::shared_ptr<const OperatorPlan> make_binary_plan(std::string_view op, const Type& left,
                                                     const Type& right, bool same_enum) {
    auto plan = std::make_shared<OperatorPlan>();
    plan->left = scalar_type_tag(left);
    plan->right = scalar_type_tag(right);
    if (op == "=" || op == "<>") {
        plan->negate = op == "<>";
        if (same_enum) {
            plan->kind = OperatorPlan::Kind::EnumVariants;
            plan->result = types::boolean();
            return plan;
        }
        if (auto rule = resolve_binary("=", left, right)) {
            plan->kind = OperatorPlan::Kind::Equality;
            plan->binary = std::move(rule->kernel);
            plan->result = std::move(rule->type);
            return plan;
        }
    }
    auto r = resolve_binary(op, left, right);
    if (!r) return nullptr;
    plan->binary = std::move(r->kernel);
    plan->result = std::move(r->type);
    return plan;
}

// plan_binary given the operands' scalar tags.
std::shared_ptr<const OperatorPlan> plan_binary_tagged(std::string_view op, const Type& left,
                                                       const Type& right, std::uint8_t left_tag,
                                                       std::uint8_t right_tag, bool same_enum) {
    ScalarPlans& known = scalar_plans();
    // Only pairs whose two tags are both scalar have a key, so any other pair always falls through
    // to make_binary_plan.
    if (std::shared_ptr<const OperatorPlan> plan = known.find(op, left_tag, right_tag)) {
        return plan;
    }
    std::shared_ptr<const OperatorPlan> plan = make_binary_plan(op, left, right, same_enum);
    // Null plans are never kept, so a pair with no rule is resolved again each time and reports
    // its error each time.
    if (plan) known.keep(op, left_tag, right_tag, plan);
    return plan;
}

}  // namespace

std::shared_ptr<const OperatorPlan> plan_binary(std::string_view op, const Type& left,
                                                const Type& right, bool same_enum) {
    return plan_binary_tagged(op, left, right, scalar_type_tag(left), scalar_type_tag(right),
                              same_enum);
}

std::shared_ptr<const OperatorPlan> plan_binary_in(std::string_view op, const Type& left,
                                                   const Type& right,
                                                   const FunctionMap& functions) {
    const std::uint8_t left_tag = scalar_type_tag(left);
    const std::uint8_t right_tag = scalar_type_tag(right);
    // Scalar types are never an enum: the function table is only asked about other pairs.
    const bool scalars = left_tag != NO_SCALAR_TAG && right_tag != NO_SCALAR_TAG;
    return plan_binary_tagged(op, left, right, left_tag, right_tag,
                              !scalars && same_enum(left, right, functions));
}

namespace {

// Whether a plan made for the operands' static types holds for these values: both have the tags
// it was made for (only values of scalar types have tags), or, for the enum rule, both are enum
// values (the check proved they are of one enum).
bool fits(const OperatorPlan& plan, std::uint8_t left, std::uint8_t right, const Value& a,
          const Value& b) {
    // Enum plans check only the value kinds; tagged plans need both runtime tags scalar and equal
    // to the ones the plan was made for.
    if (plan.kind == OperatorPlan::Kind::EnumVariants) {
        return a.is(ValueKind::Enum) && b.is(ValueKind::Enum);
    }
    return left != NO_SCALAR_TAG && right != NO_SCALAR_TAG && plan.left == left &&
           plan.right == right;
}

// Kernel returns the kernel's result as is. Equality counts only a Boolean true as equal, then
// negates that for "<>".
Result<Value> run_binary(const OperatorPlan& plan, const Value& left, const Value& right) {
    switch (plan.kind) {
        case OperatorPlan::Kind::Kernel: return (*plan.binary)(left, right);
        case OperatorPlan::Kind::EnumVariants: {
            const bool same = values_equal(left, right);
            return Value(plan.negate ? !same : same);
        }
        case OperatorPlan::Kind::Equality: {
            TRY_ASSIGN(const Value v, (*plan.binary)(left, right));
            const bool same = v.is(ValueKind::Boolean) && v.as_bool();
            return Value(plan.negate ? !same : same);
        }
    }
    // Reached only for a kind outside the three cases above.
    return ExpressionError("Unknown operator plan.");
}

}  // namespace

// Fast path when the node's plan was made for this value's scalar tag; any other value is planned
// again from its runtime type, and an error is returned if no rule applies.
Result<Value> apply_unary(const Unary& u, const Value& operand) {
    const std::uint8_t tag = scalar_type_tag(operand);
    if (const OperatorPlan* plan = u.plan.get();
        plan != nullptr && tag != NO_SCALAR_TAG && plan->left == tag) {
        return (*plan->unary)(operand);
    }
    const Type type = type_of(operand);
    const std::shared_ptr<const OperatorPlan> plan = plan_unary(u.op, type);
    if (!plan) return no_unary_rule(u.op, type);
    return (*plan->unary)(operand);
}

// Same reuse-or-replan pattern as apply_unary. When replanning, two enum values are passed as the
// enum case, so they compare by variant.
Result<Value> apply_binary(const Binary& b, const Value& left, const Value& right) {
    if (const OperatorPlan* plan = b.plan.get()) {
        if (fits(*plan, scalar_type_tag(left), scalar_type_tag(right), left, right)) {
            return run_binary(*plan, left, right);
        }
    }
    const Type left_type = type_of(left);
    const Type right_type = type_of(right);
    const bool enums = left.is(ValueKind::Enum) && right.is(ValueKind::Enum);
    const std::shared_ptr<const OperatorPlan> plan =
        plan_binary(b.op, left_type, right_type, enums);
    if (!plan) return no_binary_rule(b.op, left_type, right_type);
    return run_binary(*plan, left, right);
}

// Yields an empty optional when "=" has no plan for these values or when the plan is a plain
// kernel. Otherwise the result is the Boolean that run_binary produces for Equality or
// EnumVariants plans.
Result<std::optional<bool>> equals(const Value& a, const Value& b) {
    const bool enums = a.is(ValueKind::Enum) && b.is(ValueKind::Enum);
    const std::shared_ptr<const OperatorPlan> plan =
        plan_binary("=", type_of(a), type_of(b), enums);
    if (!plan || plan->kind == OperatorPlan::Kind::Kernel) return std::optional<bool>();
    TRY_ASSIGN(const Value v, run_binary(*plan, a, b));
    return std::optional<bool>(v.as_bool());
}

// ---- Match ----

ExpressionError incomparable_pattern(const Type& subject, const Type& pattern,
                                     std::uint32_t position) {
    return ExpressionError("This match's subject (" + subject.display() +
                               ") can't be compared to this pattern (" + pattern.display() +
                               ") with '='.",
                           position);
}

// ---- Calls ----

Result<std::shared_ptr<CallPlan>> plan_function_call(const Node& node, SpecPtr function,
                                                     const FunctionMap& functions) {
    const Call& call = node.as<Call>();
    auto plan = std::make_shared<CallPlan>();
    plan->kind = CallPlan::Kind::Function;
    if (function->schema_argument) {
        const std::size_t index = *function->schema_argument;
        if (index < call.args.size() && call.args[index]->kind() == NodeKind::Variable) {
            plan->schema = functions.get(call.args[index]->as<Variable>().name);
        }
        TRY_ASSIGN(NodePtr rewritten, resolve_struct_schema_arg(node, index, functions));
        if (rewritten) plan->rewritten = std::move(rewritten);
    }
    if (!plan->rewritten) {
        TRY_ASSIGN(NodePtr rewritten, resolve_lambda_row_scope_arg(node, *function));
        if (rewritten) plan->rewritten = std::move(rewritten);
    }
    plan->function = std::move(function);
    return plan;
}

// Reuse needs the very same callee spec object and, when a schema was recorded, that the table
// still maps the schema's name to that same object; both tests compare pointers, not contents.
bool plan_fits(const CallPlan& plan, const FunctionSpec* function, const FunctionMap& functions) {
    if (plan.kind != CallPlan::Kind::Function || plan.function.get() != function) return false;
    if (!plan.schema) return true;
    return functions.find(plan.schema->name) == plan.schema.get();
}

ExpressionError unknown_function(std::string_view name) {
    return ExpressionError("Unknown function: " + std::string(name) + "().");
}

// An empty max_args means no upper bound; with min 1 and max 2, a call with 3 arguments fails at
// the call's position.
Status check_arity(const FunctionSpec& callee, std::size_t count, const Node& node) {
    if (count < callee.min_args || (callee.max_args && count > *callee.max_args)) {
        return ExpressionError(callee.name + "() requires " + arity_text(callee) + ".",
                               node.position());
    }
    return {};
}

// ---- `value::target` ----

std::optional<Result<std::shared_ptr<const CastPlan>>> resolve_variant(
    const Node& node, const FunctionMap& functions) {
    // Returns nothing unless the cast's value is a bare variable naming a declared enum, so the
    // caller can treat it as an ordinary cast. Otherwise it returns a Variant plan or an error.
    const Cast& cast = node.as<Cast>();
    if (cast.value->kind() != NodeKind::Variable) return std::nullopt;
    const std::string& name = cast.value->as<Variable>().name;
    const FunctionSpec* spec = functions.find(name);
    const EnumShape* shape = spec ? spec->enum_shape() : nullptr;
    if (shape == nullptr) return std::nullopt;
    // The variant is matched against target_text exactly, and its declaration position becomes the
    // index: variants [RED, GREEN] with GREEN give index 1.
    for (std::size_t i = 0; i < shape->variants.size(); ++i) {
        if (shape->variants[i] == cast.target_text) {
            return cast_plan(CastPlan::Kind::Variant, Type::flat(name),
                             static_cast<std::uint32_t>(i), name);
        }
    }
    // The error lists every declared variant, comma-separated, in declaration order.
    std::string available;
    for (const std::string& v : shape->variants) {
        if (!available.empty()) available += ", ";
        available += v;
    }
    return ExpressionError(quote_text(name) + " has no variant " + quote_text(cast.target_text) +
                               ". Available: " + available + ".",
                           node.position());
}

Result<std::shared_ptr<const CastPlan>> resolve_cast_of(const Type& value, const Node& node,
                                                        const FunctionMap& functions) {
    const Cast& cast = node.as<Cast>();
    // Case chooses the path: a target that is not all capitals can name a field or column, while
    // conversions need capitals.
    const bool upper = is_all_upper(cast.target_text);

    // Fields and columns are read with a target that is not all capitals.
    if (!upper && value.params()) {
        const TypeParams& params = *value.params();
        const bool table = value.name() == "table";
        // The first parameter whose label equals the target wins. A table yields a one-column type
        // labelled with that column's name; a struct yields the field's own type.
        if (table || is_struct_type(value)) {
            for (std::size_t i = 0; i < params.size(); ++i) {
                const TypeParam& p = params[i];
                if (!p.label || *p.label != cast.target) continue;
                const auto index = static_cast<std::uint32_t>(i);
                if (table) {
                    return cast_plan(CastPlan::Kind::TableColumn,
                                     Type::make("column", TypeParams{TypeParam{*p.label, p.type}}),
                                     index, *p.label);
                }
                return cast_plan(CastPlan::Kind::StructField, p.type, index, *p.label);
            }
        }
    }

    // Needs a column type with exactly one parameter; the result is an array of that parameter's
    // type.
    if (value.name() == "column" && value.params() && value.params()->size() == 1 &&
        cast.target == "array") {
        return cast_plan(CastPlan::Kind::ColumnToArray,
                         Type::with_element("array", (*value.params())[0].type));
    }

    // An enum value casts only to "int", giving its ordinal, and a lowercase target gets the
    // uppercase hint rather than the generic error.
    const FunctionSpec* spec = functions.find(value.name());
    if (spec != nullptr && spec->enum_shape() != nullptr) {
        if (!upper) return uppercase_target(cast, node.position());
        if (cast.target == "int") return cast_plan(CastPlan::Kind::EnumToInt, types::int_());
        return ExpressionError("Cannot cast " + label_of(value) + " to " + cast.target + ".",
                               node.position());
    }

    // When a cast rule exists for a lowercase target, the uppercase hint is returned instead of
    // "Cannot cast". The value's type name is stored so cast_plan_fits can match it against the
    // runtime type name.
    if (const CastRule* rule = resolve_cast(value, cast.target)) {
        if (!upper) return uppercase_target(cast, node.position());
        return cast_plan(CastPlan::Kind::Rule, rule->result, 0, value.name(), rule);
    }
    return ExpressionError("Cannot cast " + label_of(value) + " to " + cast.target + ".",
                           node.position());
}

// Checks that a plan still matches the runtime value. Fields and columns must have the same name
// at the stored index, not just an index in range; Variant plans take no value and always fit.
bool cast_plan_fits(const CastPlan& plan, const Value& value) {
    switch (plan.kind) {
        case CastPlan::Kind::Variant: return true;
        case CastPlan::Kind::StructField: {
            if (!value.is(ValueKind::Struct)) return false;
            const StructValue& s = value.as_struct();
            return plan.index < s.size() && s.field_name(plan.index) == plan.name;
        }
        case CastPlan::Kind::TableColumn: {
            if (!value.is(ValueKind::Table)) return false;
            const auto& columns = value.as_table().columns;
            return plan.index < columns.size() && columns[plan.index].name == plan.name;
        }
        case CastPlan::Kind::ColumnToArray: return value.is(ValueKind::Column);
        case CastPlan::Kind::EnumToInt: return value.is(ValueKind::Enum);
        case CastPlan::Kind::Rule: return type_name_of(value) == plan.name;
    }
    return false;
}

// Re-checks against the current table that the name is still an enum with the same variant text at
// the stored index.
bool variant_plan_fits(const CastPlan& plan, const Cast& cast, const FunctionMap& functions) {
    if (cast.value->kind() != NodeKind::Variable) return false;
    const FunctionSpec* spec = functions.find(cast.value->as<Variable>().name);
    const EnumShape* shape = spec ? spec->enum_shape() : nullptr;
    return shape != nullptr && plan.index < shape->variants.size() &&
           shape->variants[plan.index] == cast.target_text;
}

// Expects a value that cast_plan_fits accepted, since each case reads the value as that kind
// without checking. A Variant plan falls through to the error, because variants are not cast from
// a value.
Result<Value> apply_cast(const CastPlan& plan, const Value& value) {
    switch (plan.kind) {
        case CastPlan::Kind::Variant: break;
        case CastPlan::Kind::StructField: return value.as_struct().values[plan.index];
        case CastPlan::Kind::TableColumn: {
            const Table& table = value.as_table();
            const TableColumn& column = table.columns[plan.index];
            // The column carries the table column's name, its data at the same index and its
            // declared type.
            return make_value(Column{column.name, table.data[plan.index], column.type});
        }
        case CastPlan::Kind::ColumnToArray: {
            const Column& column = value.as_column();
            return make_value(Array{column.values, column.element_type});
        }
        case CastPlan::Kind::EnumToInt:
            return Value(static_cast<std::int64_t>(value.as_enum().ordinal));
        case CastPlan::Kind::Rule: return plan.rule->convert(value);
    }
    return ExpressionError("An enum variant needs no value to cast.");
}

Result<Value> cast_value(const Node& node, const Value& value, const FunctionMap& functions) {
    const Cast& cast = node.as<Cast>();
    const CastPlan* plan = cast.plan.get();
    // Variant plans are never applied to a value here. Since resolve_cast_of never yields a
    // Variant plan, the fallback below never reaches apply_cast's variant error.
    if (plan != nullptr && plan->kind != CastPlan::Kind::Variant && cast_plan_fits(*plan, value)) {
        return apply_cast(*plan, value);
    }
    TRY_ASSIGN(const std::shared_ptr<const CastPlan> resolved,
               resolve_cast_of(type_of(value), node, functions));
    return apply_cast(*resolved, value);
}

// ---- Method calls ----

std::shared_ptr<const MethodPlan> resolve_method(std::string_view receiver_name,
                                                 const MethodCall& call,
                                                 const FunctionMap& functions) {
    // The key is the receiver name, "::" and the method name, e.g. "Point::norm". Null when the
    // table has no such entry.
    std::string key;
    key.reserve(receiver_name.size() + 2 + call.method.size());
    key.append(receiver_name).append("::").append(call.method);
    SpecPtr method = functions.get(key);
    if (!method) return nullptr;
    return std::make_shared<const MethodPlan>(
        MethodPlan{std::string(receiver_name), std::move(method)});
}

ExpressionError no_method(const Type& receiver, const MethodCall& call) {
    return ExpressionError(label_of(receiver) + " has no method " + quote_text(call.method) + ".");
}

// ---- Struct literals ----

Result<std::shared_ptr<const StructPlan>> resolve_struct_literal(const Node& node,
                                                                 const FunctionMap& functions) {
    // Only unknown names and non-struct names fail here; undeclared and missing fields are
    // recorded in the plan for the caller to report with undeclared_field and missing_field.
    const StructLiteral& literal = node.as<StructLiteral>();
    SpecPtr marker = functions.get(literal.name);
    if (!marker) {
        return ExpressionError("Unknown struct type " + quote_text(literal.name) +
                                   ". Declare it first with 'struct " + literal.name +
                                   " { field: type, ... }'.",
                               node.position());
    }
    const StructShape* shape = marker->struct_shape();
    if (shape == nullptr) {
        return ExpressionError(quote_text(literal.name) + " is not a struct type.",
                               node.position());
    }
    auto plan = std::make_shared<StructPlan>();
    // source[f] is the index of the literal field that gives declared field f, or NOT_GIVEN. For
    // fields (x, y) and the literal {y: 1, z: 2}, source is [NOT_GIVEN, 0] and undeclared is 1.
    plan->source.assign(shape->fields.size(), StructPlan::NOT_GIVEN);
    for (std::size_t i = 0; i < literal.fields.size(); ++i) {
        bool declared = false;
        for (std::size_t f = 0; f < shape->fields.size(); ++f) {
            // When the literal names a field twice, the later occurrence overwrites source[f] and
            // wins.
            if (shape->fields[f].first == literal.fields[i].name) {
                plan->source[f] = static_cast<std::uint32_t>(i);
                declared = true;
            }
        }
        // Only the first undeclared field is recorded.
        if (!declared && !plan->undeclared) plan->undeclared = static_cast<std::uint32_t>(i);
    }
    plan->marker = std::move(marker);
    return std::shared_ptr<const StructPlan>(std::move(plan));
}

ExpressionError undeclared_field(const StructLiteral& literal, std::size_t index,
                                 std::uint32_t position) {
    return ExpressionError(
        quote_text(literal.name) + " has no field " + quote_text(literal.fields[index].name) + ".",
        position);
}

ExpressionError missing_field(const StructLiteral& literal, std::string_view field,
                              std::uint32_t position) {
    return ExpressionError(literal.name + "{...} is missing field " + quote_text(field) + ".",
                           position);
}

}  // namespace sumra
