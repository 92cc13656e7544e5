/*
 * Rewrites calls so that their row expressions use column references, and works out the names
 * those expressions can see. A closure at a function's row-scope argument is replaced by its own
 * body, with each parameter turned into the `[_]` or `[acc]` placeholder. A struct named as a
 * schema argument is replaced by a text literal listing its fields. Both rewrites copy the call
 * and give back null when nothing applies, so callers can fall back to the call as written.
 * row_scope_types then gives the names and types those rewritten expressions see.
 */
#include "engine/check/row_scope.h"

#include <algorithm>

#include "engine/text/quote.h"
#include "engine/text/unicode.h"
#include "engine/values/scalar_types.h"

namespace sumra {

namespace {

// Linear search in which the first matching pair wins; the result points into `mapping` itself, so
// it is valid only while that vector lives, and it is null for a name that is not mapped.
const std::string* mapped(const std::vector<std::pair<std::string, std::string>>& mapping,
                          std::string_view name) {
    for (const auto& [from, to] : mapping) {
        if (from == name) return &to;
    }
    return nullptr;
}

// A copy of the call with argument `index` replaced.
NodePtr with_argument(const Node& call, std::size_t index, NodePtr replacement) {
    // Callers check `index < args.size()` before calling. The copy keeps the original call's
    // position, so errors about the rewritten call still point at the source text.
    Call copy = call.as<Call>().clone();
    copy.args[index] = std::move(replacement);
    return make_node(std::move(copy), call.position());
}

}  // namespace

namespace {

// Replaces, in the tree held by `slot`, every variable the mapping names by its placeholder.
void substitute_in(NodePtr& slot, const std::vector<std::pair<std::string, std::string>>& mapping) {
    // Works in place on a tree that substitute_row_scope_names has already cloned; swapping a node
    // goes through the slot reference, which is why the recursion passes slots and not nodes.
    Node& node = *slot;
    if (node.is<Variable>()) {
        if (const std::string* placeholder = mapped(mapping, node.as<Variable>().name)) {
            slot = make_node(ColumnRef{*placeholder}, node.position());
        }
        return;
    }
    // With mapping {v -> _}, the nested closure `|v| v + 1` keeps its own `v`, while `|w| v + w`
    // becomes `|w| [_] + w`.
    if (node.is<Lambda>()) {
        Lambda& l = node.as<Lambda>();
        // The closure's own parameters hide the outer names they share.
        std::vector<std::pair<std::string, std::string>> inner;
        for (const auto& entry : mapping) {
            const bool shadowed =
                std::any_of(l.params.begin(), l.params.end(),
                            [&](const LambdaParam& p) { return p.name == entry.first; });
            if (!shadowed) inner.push_back(entry);
        }
        // When every mapped name is shadowed, the closure body is left as it is and its checked
        // type is kept.
        if (!inner.empty()) {
            substitute_in(l.body, inner);
            l.checked_type.reset();  // the body changed: the next check binds it again
        }
        return;
    }
    for_each_child_slot(node, [&](NodePtr& child) { substitute_in(child, mapping); });
}

}  // namespace

NodePtr substitute_row_scope_names(
    const Node& node, const std::vector<std::pair<std::string, std::string>>& mapping) {
    // The input node is never changed; an empty mapping still returns a full copy, so callers
    // always own the result.
    NodePtr copy = node.clone();
    if (!mapping.empty()) substitute_in(copy, mapping);
    return copy;
}

Result<NodePtr> resolve_lambda_row_scope_arg(const Node& call, const FunctionSpec& spec) {
    if (!spec.row_scope_from) return NodePtr();
    const std::size_t index = *spec.row_scope_from;
    const Call& c = call.as<Call>();
    // An argument that is already a row expression, or a call with too few arguments, is left
    // alone and gives null.
    if (index >= c.args.size() || c.args[index]->kind() != NodeKind::Lambda) return NodePtr();
    const Lambda& lambda = c.args[index]->as<Lambda>();

    // A closure at index 2 or later counts as accumulating, for example `reduce(xs, 0, |a, v| …)`.
    // It may take 1 or 2 parameters; any other closure takes exactly 1, so `map(xs, |a, b| …)`
    // fails with "not 2".
    const bool accumulates = index >= 2;
    const std::size_t count = lambda.params.size();
    if (count == 0 || count > (accumulates ? 2u : 1u)) {
        return ExpressionError(spec.name + "()'s closure takes " +
                                   (accumulates ? "1 or 2 parameters" : "exactly 1 parameter") +
                                   ", not " + std::to_string(count) + ".",
                               c.args[index]->position());
    }
    // Annotations are rejected because the row scope supplies the types; the first annotated
    // parameter is the one reported.
    for (const LambdaParam& p : lambda.params) {
        if (p.type) {
            return ExpressionError(spec.name + "()'s closure parameter " + quote_text(p.name) +
                                       " takes its type from context here; remove the ': " +
                                       p.type->display() + "' annotation.",
                                   p.position);
        }
    }
    // Parameters map to placeholders by position: `|a, v|` gives a -> acc and v -> _. A
    // one-parameter accumulating closure `|x|` maps x to `acc`, not to `_`.
    static const std::vector<std::string> ELEMENT = {"_"};
    static const std::vector<std::string> ACCUMULATING = {"acc", "_"};
    const std::vector<std::string>& placeholders = accumulates ? ACCUMULATING : ELEMENT;
    std::vector<std::pair<std::string, std::string>> mapping;
    for (std::size_t i = 0; i < count; ++i) {
        mapping.emplace_back(lambda.params[i].name, placeholders[i]);
    }
    // Only the closure's body replaces the argument, so the closure node itself leaves the call.
    return with_argument(call, index, substitute_row_scope_names(*lambda.body, mapping));
}

Result<NodePtr> resolve_struct_schema_arg(const Node& call, std::size_t index,
                                          const FunctionMap& functions) {
    const Call& c = call.as<Call>();
    // Only a bare name that the function table holds as a struct is rewritten; any other argument
    // gives null and the call is checked unchanged.
    if (index >= c.args.size() || c.args[index]->kind() != NodeKind::Variable) return NodePtr();
    const std::string& name = c.args[index]->as<Variable>().name;
    const FunctionSpec* spec = functions.find(name);
    const StructShape* shape = spec ? spec->struct_shape() : nullptr;
    if (shape == nullptr) return NodePtr();

    std::string schema;
    for (const auto& [field, type] : shape->fields) {
        // Each field must be an unparameterised type whose name a table column can hold; the first
        // field that fails ends the rewrite with an error at the call's position.
        if (type.params() || !is_table_column_type_name(type.name())) {
            return ExpressionError(name + "'s field " + quote_text(field) + " is " +
                                       type.display() +
                                       ", which a table column can't hold. Every field used as "
                                       "a table schema must be one of: " +
                                       table_column_type_list() + ".",
                                   call.position());
        }
        // Fields appear in declared order, for example `x:int, y:decimal`.
        if (!schema.empty()) schema += ", ";
        schema += field + ":" + type.name();
    }
    return with_argument(
        call, index, make_node(Literal{Value::text(std::move(schema))}, c.args[index]->position()));
}

// Unlabelled parameters are skipped; a type without parameters gives an empty list.
std::vector<std::pair<std::string, Type>> table_fields(const Type& table_type) {
    std::vector<std::pair<std::string, Type>> out;
    if (!table_type.params()) return out;
    for (const TypeParam& p : *table_type.params()) {
        if (p.label) out.emplace_back(*p.label, p.type);
    }
    return out;
}

Result<RowTypes> row_scope_types(std::string_view function, const Type& first,
                                 const std::optional<Type>& accumulator, std::uint32_t position) {
    RowTypes scope;
    // A parameterised table type wins for any function; its column names are stored lower-cased to
    // match the lower-cased lookup of `[name]` in the checker.
    if (first.name() == "table" && first.params()) {
        for (auto& [name, type] : table_fields(first)) scope.set(unicode::to_lower(name), type);
        return scope;
    }
    static constexpr std::string_view ELEMENT_FUNCTIONS[] = {"filter", "reduce", "sort",
                                                             "map",    "any",    "all"};
    const bool element_function =
        std::find(std::begin(ELEMENT_FUNCTIONS), std::end(ELEMENT_FUNCTIONS), function) !=
        std::end(ELEMENT_FUNCTIONS);
    const bool sequence =
        first.name() == "array" || first.name() == "column" || first.name() == "lazy";
    // Only the six element functions on an array, column or lazy sequence with a known element
    // type get `_`, and they get `acc` only when an accumulator type is passed. Anything else,
    // such as extend() on an array, falls through to the error.
    if (element_function && sequence && first.element() != nullptr) {
        scope.set("_", *first.element());
        if (accumulator) scope.set("acc", *accumulator);
        return scope;
    }
    return ExpressionError(std::string(function) + "()'s first argument must be a table.",
                           position);
}

}  // namespace sumra
