#include "engine/functions/row_formula.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "engine/functions/plans.h"
#include "engine/functions/registry.h"
#include "engine/limits.h"
#include "engine/text/unicode.h"

namespace sumra {

const std::vector<Value>* elements_of(const Value& value) {
    if (value.is(ValueKind::Array)) return &value.as_array().values;
    if (value.is(ValueKind::Column)) return &value.as_column().values;
    return nullptr;
}

bool is_sequence_type(const Type& type) {
    return (type.name() == "array" || type.name() == "column") && type.element() != nullptr;
}

std::size_t row_count(const Table& table) { return table.data.empty() ? 0 : table.data[0].size(); }

Type first_value_type(const std::vector<Value>& values) {
    return values.empty() ? types::blank() : type_of(values[0]);
}

RowColumns element_rows(const std::vector<Value>& elements) {
    return RowColumns{{"_"}, {elements.data()}, elements.size()};
}

RowColumns table_rows(const Table& table) {
    RowColumns rows;
    rows.rows = row_count(table);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        rows.names.push_back(unicode::to_lower(table.columns[c].name));
        rows.columns.push_back(table.data[c].values().data());
    }
    return rows;
}

RowBinder::RowBinder(const RowColumns& rows) : rows_(rows) {
    slots_.reserve(rows.names.size());
    for (const std::string& name : rows.names) {
        std::size_t slot = 0;
        while (slot < scope_.size() && scope_.entries()[slot].first != name) ++slot;
        if (slot == scope_.size()) scope_.set(name, Value(Blank{}));
        slots_.push_back(slot);
    }
}

void RowBinder::bind(std::size_t row) {
    for (std::size_t c = 0; c < slots_.size(); ++c)
        scope_.value_at(slots_[c]) = rows_.columns[c][row];
}

namespace {

// ---- Hoisting ----

// Calls `f` with each child slot of the node; the closure body is not a child here (a closure is
// never hoisted and never looked into).
template <class N, class F>
void each_child(N& node, F&& f) {
    if (node.kind() == NodeKind::Lambda) return;
    for_each_child_slot(node, f);
}

// Whether the node itself (children aside) reads nothing of a row scope and has the same value
// on every evaluation. A call must name a function of the table (a function value may live in
// the row scope), must not read the clock, and must not be rewritten into a row expression.
bool own_invariant(const Node& node, const Environment& env) {
    switch (node.kind()) {
        case NodeKind::ColumnRef:
        case NodeKind::Lambda: return false;
        case NodeKind::Call: {
            const Call& call = node.as<Call>();
            if (call.plan && call.plan->rewritten) return false;
            const FunctionSpec* spec = env.functions.find(call.name);
            return spec != nullptr && !spec->reads_clock;
        }
        default: return true;
    }
}

// Whether the node evaluates every one of its children whenever it is evaluated itself. A lazy
// call (`if`, the functions over elements, ...) evaluates its later arguments only when, and as
// often as, it decides to, and a match evaluates its arms only until one matches: what lies
// there is never computed ahead, since a costly or failing part the walk would not reach must
// not cost time or use up a budget.
bool evaluates_every_child(const Node& node, const Environment& env) {
    if (node.is<Match>()) return false;
    if (!node.is<Call>()) return true;
    const FunctionSpec* function = env.functions.find(node.as<Call>().name);
    return function == nullptr || function->implementation.kind != Impl::Kind::Lazy;
}

// Whether the subtree is invariant; the largest invariant subtrees below a part that is not
// (literals and variables aside, which cost nothing to evaluate) are added to `out`, unless
// `reached` is false: the part may go unevaluated, and then nothing inside it is computed ahead.
bool collect_invariants(const Node& node, const Environment& env, std::vector<const Node*>& out,
                        bool reached = true) {
    bool invariant = own_invariant(node, env);
    const bool every_child = evaluates_every_child(node, env);
    std::vector<const Node*> invariant_children;
    bool first = true;
    each_child(node, [&](const NodePtr& child) {
        // The first child of a lazy call or a match (the condition, the sequence, the subject)
        // is always evaluated.
        const bool child_reached = reached && (every_child || first);
        first = false;
        if (collect_invariants(*child, env, out, child_reached)) {
            if (child_reached) invariant_children.push_back(child.get());
        } else {
            invariant = false;
        }
    });
    if (invariant) return true;
    for (const Node* child : invariant_children) {
        if (!child->is<Literal>() && !child->is<Variable>()) out.push_back(child);
    }
    return false;
}

// Replaces, in `copy` (a clone of `original`), the parts whose values were found.
void replace_found(const Node& original, NodePtr& copy,
                   const std::unordered_map<const Node*, Value>& found) {
    if (auto it = found.find(&original); it != found.end()) {
        copy = make_node(Literal{it->second}, original.position());
        return;
    }
    std::vector<const NodePtr*> from;
    each_child(original, [&](const NodePtr& child) { from.push_back(&child); });
    std::size_t i = 0;
    each_child(*copy, [&](NodePtr& child) { replace_found(**from[i++], child, found); });
}

}  // namespace

NodePtr hoist_invariants(const Node& formula, const Environment& env, EvalFn eval) {
    std::vector<const Node*> parts;
    if (collect_invariants(formula, env, parts) && !formula.is<Literal>() &&
        !formula.is<Variable>()) {
        parts.push_back(&formula);
    }
    std::unordered_map<const Node*, Value> found;
    for (const Node* part : parts) {
        Result<Value> v = eval(*part, env, nullptr);
        if (v) found.emplace(part, std::move(*v));
    }
    if (found.empty()) return nullptr;
    NodePtr copy = formula.clone();
    replace_found(formula, copy, found);
    return copy;
}

const Node& formula_for(const Node& formula, std::size_t count, const Environment& env, EvalFn eval,
                        NodePtr& hoisted) {
    hoisted = count >= 2 ? hoist_invariants(formula, env, eval) : nullptr;
    return hoisted ? *hoisted : formula;
}

namespace {

// Runs the formula over the rows chunk by chunk and hands each chunk's values to `take`.
template <class Take>
Status for_each_chunk(const Node& formula_in, const RowColumns& rows, const Environment& env,
                      EvalFn eval, Take&& take) {
    NodePtr hoisted;
    const Node& formula = formula_for(formula_in, rows.rows, env, eval, hoisted);
    const std::unique_ptr<BatchFormula> batch =
        rows.rows >= 2 ? BatchFormula::compile(formula, rows.names, env, eval) : nullptr;
    std::optional<RowBinder> binder;
    std::vector<const Value*> chunk(rows.columns.size());
    std::vector<Value> values;
    for (std::size_t start = 0; start < rows.rows; start += BATCH_ROWS) {
        const std::size_t count = std::min(BATCH_ROWS, rows.rows - start);
        // A row counts once, and a batched row once per operation of the formula, as the walk
        // below counts every node it evaluates.
        TRY(work_step(count * (batch ? batch->cost() : 1)));
        values.clear();
        bool done = false;
        if (batch) {
            for (std::size_t c = 0; c < chunk.size(); ++c) chunk[c] = rows.columns[c] + start;
            done = batch->run(chunk, count, values);
        }
        if (!done) {
            if (!binder) binder.emplace(rows);
            for (std::size_t r = start; r < start + count; ++r) {
                binder->bind(r);
                TRY_ASSIGN(Value v, eval(formula, env, binder->get()));
                values.push_back(std::move(v));
            }
        }
        take(values);
    }
    return {};
}

}  // namespace

Result<std::vector<Value>> evaluate_rows(const Node& formula, const RowColumns& rows,
                                         const Environment& env, EvalFn eval) {
    TRY(reserve_values(rows.rows));
    std::vector<Value> out = values_with_room(rows.rows);
    TRY(for_each_chunk(formula, rows, env, eval, [&](std::vector<Value>& values) {
        out.insert(out.end(), std::make_move_iterator(values.begin()),
                   std::make_move_iterator(values.end()));
    }));
    return out;
}

Result<std::vector<char>> evaluate_conditions(const Node& condition, const RowColumns& rows,
                                              const Environment& env, EvalFn eval) {
    std::vector<char> out;
    out.reserve(rows.rows);
    TRY(for_each_chunk(condition, rows, env, eval, [&](const std::vector<Value>& values) {
        for (const Value& v : values) out.push_back(v.is(ValueKind::Boolean) && v.as_bool());
    }));
    return out;
}

Status kept_rows(const Node& condition, const RowColumns& rows, const Environment& env, EvalFn eval,
                 std::vector<std::uint32_t>& out) {
    std::uint32_t row = 0;
    return for_each_chunk(condition, rows, env, eval, [&](const std::vector<Value>& values) {
        for (const Value& v : values) {
            if (v.is(ValueKind::Boolean) && v.as_bool()) out.push_back(row);
            ++row;
        }
    });
}

namespace {

// The thread's spare list of row numbers, and the most of it kept between uses.
thread_local std::vector<std::uint32_t> spare_row_numbers;
constexpr std::size_t MAX_SPARE_ROW_NUMBERS = std::size_t{1} << 20;

}  // namespace

RowNumbers::RowNumbers() : list_(std::exchange(spare_row_numbers, {})) { list_.clear(); }

RowNumbers::~RowNumbers() {
    if (list_.capacity() <= MAX_SPARE_ROW_NUMBERS &&
        list_.capacity() > spare_row_numbers.capacity()) {
        spare_row_numbers = std::move(list_);
    }
}

ElementScope::ElementScope(bool with_accumulator) {
    scope_.set("_", Value(Blank{}));
    if (with_accumulator) scope_.set("acc", Value(Blank{}));
}

}  // namespace sumra
