#include "engine/functions/stream.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/functions/plans.h"
#include "engine/functions/row_formula.h"
#include "engine/limits.h"

namespace sumra {

namespace {

// Elements per chunk: large enough that a step's per-chunk setup (hoisting, batch compilation)
// is small beside its work, small enough that a chunk's lists stay within a few hundred KiB.
constexpr std::size_t CHUNK = 8192;

struct Stage {
    bool filter = false;
    const Node* formula = nullptr;
};

// The built-in entry of `name`, when the table still binds the name to it.
bool is_builtin(const Environment& env, const std::string& name) {
    const auto& builtins = FUNCTIONS();
    const auto it = builtins.find(name);
    return it != builtins.end() && env.functions.find(name) == it->second.get();
}

// Where the elements come from: a range of ints generated a chunk at a time, or the elements of
// an array or column.
struct Source {
    std::optional<IntRange> range;
    Value held;
    const std::vector<Value>* elements = nullptr;

    std::size_t size() const { return range ? range->count : elements->size(); }

    void chunk(std::size_t from, std::size_t count, std::vector<Value>& out) const {
        out.clear();
        if (range) {
            std::int64_t v = range->start + static_cast<std::int64_t>(from) * range->step;
            for (std::size_t i = 0; i < count; ++i, v += range->step) out.emplace_back(v);
        } else {
            out.assign(elements->begin() + static_cast<std::ptrdiff_t>(from),
                       elements->begin() + static_cast<std::ptrdiff_t>(from + count));
        }
    }
};

// Gives up: nothing, for the ordinary evaluation (the steps counted here given back), or the
// budget's error when the budget has run out, which the ordinary evaluation would meet too.
std::optional<Result<Value>> give_up(std::uint64_t steps_before) {
    if (call_budget.failure != BudgetFailure::None) return Result<Value>(budget_error());
    call_budget.steps = steps_before;
    return std::nullopt;
}

// Whether a running sum of this kind folds chunk by chunk to exactly the sum of all elements:
// ints (checked adds in order), quantities (their amounts added in order) and durations.
// Decimals take a sum of one scale over all elements at once, so they are kept and summed at
// the end.
bool sum_folds(ValueKind kind) {
    return kind == ValueKind::Int || kind == ValueKind::Quantity || kind == ValueKind::Duration;
}

}  // namespace

std::optional<Result<Value>> evaluate_streamed(const FunctionSpec& spec, const Node& argument,
                                               const Environment& env, const RowScope* row,
                                               EvalFn eval) {
    // The chain, outermost step first.
    std::vector<Stage> stages;
    const Node* node = &argument;
    while (node->kind() == NodeKind::Call) {
        const Call& call = node->as<Call>();
        if (call.args.size() != 2 || (call.name != "map" && call.name != "filter")) break;
        if (!is_builtin(env, call.name) || !call.plan) break;
        if (call.plan->rewritten) {
            node = call.plan->rewritten.get();
            continue;
        }
        stages.push_back(Stage{call.name == "filter", call.args[1].get()});
        node = call.args[0].get();
    }
    if (stages.empty()) return std::nullopt;
    std::reverse(stages.begin(), stages.end());

    const std::uint64_t steps_before = call_budget.steps;
    Source source;
    bool ranged = false;
    if (node->kind() == NodeKind::Call) {
        const Call& inner = node->as<Call>();
        const FunctionSpec* range = env.functions.find(inner.name);
        if (range != nullptr && range->int_range != nullptr && is_builtin(env, inner.name) &&
            inner.plan && !inner.plan->rewritten) {
            std::vector<Value> args;
            for (const NodePtr& a : inner.args) {
                Result<Value> v = eval(*a, env, row);
                if (!v) return give_up(steps_before);
                args.push_back(std::move(v).value());
            }
            Result<std::optional<IntRange>> bounds = range->int_range(args);
            if (!bounds || !*bounds) return give_up(steps_before);
            source.range = **bounds;
            ranged = true;
        }
    }
    if (!ranged) {
        Result<Value> v = eval(*node, env, row);
        if (!v) return give_up(steps_before);
        source.held = std::move(v).value();
        source.elements = elements_of(source.held);
        if (source.elements == nullptr) return give_up(steps_before);
    }

    // Each step's formula with what reads nothing of the element computed once.
    std::vector<NodePtr> hoisted(stages.size());
    std::vector<const Node*> formulas;
    for (std::size_t s = 0; s < stages.size(); ++s) {
        formulas.push_back(&formula_for(*stages[s].formula, CHUNK, env, eval, hoisted[s]));
    }

    // The type every value of each map step must have, set by its first value.
    std::vector<std::optional<Type>> map_types(stages.size());
    std::vector<std::uint8_t> map_tags(stages.size(), NO_SCALAR_TAG);

    std::vector<Value> elements;
    std::vector<Value> folded;  // the running value, then the next chunk
    std::vector<Value> kept;    // every element, for a sum that is not folded
    std::optional<Value> running;
    bool folding = true;
    std::uint64_t count = 0;
    const std::size_t total = source.size();
    for (std::size_t from = 0; from < total; from += CHUNK) {
        const std::size_t n = std::min(CHUNK, total - from);
        if (out_of_budget(n)) return give_up(steps_before);
        source.chunk(from, n, elements);
        for (std::size_t s = 0; s < stages.size() && !elements.empty(); ++s) {
            const RowColumns rows = element_rows(elements);
            if (stages[s].filter) {
                Result<std::vector<char>> keep = evaluate_conditions(*formulas[s], rows, env, eval);
                if (!keep) return give_up(steps_before);
                std::size_t at = 0;
                for (std::size_t i = 0; i < elements.size(); ++i) {
                    if ((*keep)[i]) elements[at++] = std::move(elements[i]);
                }
                elements.resize(at);
                continue;
            }
            Result<std::vector<Value>> values = evaluate_rows(*formulas[s], rows, env, eval);
            if (!values) return give_up(steps_before);
            if (!map_types[s] && !values->empty()) {
                map_types[s] = type_of(values->front());
                map_tags[s] = scalar_type_tag(values->front());
            }
            for (const Value& v : *values) {
                const bool same = map_tags[s] != NO_SCALAR_TAG ? scalar_type_tag(v) == map_tags[s]
                                                               : type_of(v) == *map_types[s];
                if (!same) return give_up(steps_before);
            }
            elements = std::move(values).value();
        }
        if (elements.empty()) continue;
        count += elements.size();
        if (spec.stream_form == StreamForm::Length) continue;
        if (!running && folding &&
            (spec.stream_form == StreamForm::Kept ||
             (spec.stream_form == StreamForm::Sum && !sum_folds(elements.front().kind())))) {
            folding = false;
        }
        if (!folding) {
            kept.insert(kept.end(), std::make_move_iterator(elements.begin()),
                        std::make_move_iterator(elements.end()));
            continue;
        }
        folded.clear();
        if (running) folded.push_back(std::move(*running));
        folded.insert(folded.end(), std::make_move_iterator(elements.begin()),
                      std::make_move_iterator(elements.end()));
        Result<Value> next = spec.implementation.eager(folded);
        if (!next) return give_up(steps_before);
        // A quantity sum whose amount no longer carries its unit's places would round where the
        // sum of all elements does not.
        if (next->is(ValueKind::Quantity) &&
            next->as_quantity().amount.scale() != unit_places(next->as_quantity().unit)) {
            return give_up(steps_before);
        }
        running = std::move(next).value();
    }
    if (count == 0) return give_up(steps_before);
    if (spec.stream_form == StreamForm::Length) {
        return Result<Value>(Value(static_cast<std::int64_t>(count)));
    }
    if (!folding) {
        Result<Value> sum = spec.implementation.eager(kept);
        if (!sum) return give_up(steps_before);
        return sum;
    }
    return Result<Value>(std::move(*running));
}

}  // namespace sumra
