#include "engine/functions/stream.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/functions/batch.h"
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

// What the unboxed run of a stream came to.
enum class IntsOutcome : std::uint8_t { Done, NotInts, GaveUp };

// A range through map steps that keep ints, into a sum, a minimum or maximum, or a count: each
// chunk stays a list of plain ints from the range to the end. NotInts when the first chunk does
// not run this way (nothing is consumed yet, and the boxed stream takes over); GaveUp when a
// later one fails (an overflow, say), for the ordinary evaluation to find the exact error.
IntsOutcome stream_ints(const FunctionSpec& spec, const IntRange& range,
                        const std::vector<const Node*>& formulas, const Environment& env,
                        EvalFn eval, Value& result) {
    static const std::string ELEMENT[] = {"_"};
    std::vector<std::unique_ptr<BatchFormula>> steps;
    for (const Node* formula : formulas) {
        steps.push_back(BatchFormula::compile(*formula, ELEMENT, env, eval));
        if (!steps.back()) return IntsOutcome::NotInts;
    }
    std::vector<std::int64_t> ints;
    std::vector<std::int64_t> produced;
    std::int64_t sum = 0;
    std::optional<Value> extreme;
    // A batch's chunk at a time, as evaluate_rows runs a formula: what one operation makes for
    // every row of the chunk (a long text per row, say) is held at once.
    for (std::size_t from = 0; from < range.count; from += BATCH_ROWS) {
        const std::size_t n = std::min(BATCH_ROWS, range.count - from);
        if (out_of_budget(n)) return IntsOutcome::GaveUp;
        ints.resize(n);
        std::int64_t v = range.start + static_cast<std::int64_t>(from) * range.step;
        for (std::size_t i = 0; i < n; ++i, v += range.step) ints[i] = v;
        for (const auto& step : steps) {
            if (out_of_budget(n * step->cost())) return IntsOutcome::GaveUp;
            if (!step->run_ints(ints, produced)) {
                return from == 0 ? IntsOutcome::NotInts : IntsOutcome::GaveUp;
            }
            ints.swap(produced);
        }
        switch (spec.stream_form) {
            case StreamForm::Sum:
                for (const std::int64_t x : ints) {
                    if (__builtin_add_overflow(sum, x, &sum)) return IntsOutcome::GaveUp;
                }
                break;
            case StreamForm::Extreme: {
                // The chunk's least and greatest, with the pick so far: the function picks.
                const auto [lo, hi] = std::minmax_element(ints.begin(), ints.end());
                std::vector<Value> candidates;
                if (extreme) candidates.push_back(std::move(*extreme));
                candidates.emplace_back(*lo);
                candidates.emplace_back(*hi);
                Result<Value> pick = spec.implementation.eager(candidates);
                if (!pick) return IntsOutcome::GaveUp;
                extreme = std::move(pick).value();
                break;
            }
            default: break;
        }
    }
    switch (spec.stream_form) {
        case StreamForm::Sum: result = Value(sum); return IntsOutcome::Done;
        case StreamForm::Extreme: result = std::move(*extreme); return IntsOutcome::Done;
        case StreamForm::Length:
            result = Value(static_cast<std::int64_t>(range.count));
            return IntsOutcome::Done;
        default: return IntsOutcome::NotInts;
    }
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

    const bool only_maps =
        std::none_of(stages.begin(), stages.end(), [](const Stage& stage) { return stage.filter; });
    if (source.range && source.range->count > 0 && only_maps &&
        spec.stream_form != StreamForm::Kept) {
        Value result;
        const std::uint64_t steps_unboxed = call_budget.steps;
        switch (stream_ints(spec, *source.range, formulas, env, eval, result)) {
            case IntsOutcome::Done: return Result<Value>(std::move(result));
            case IntsOutcome::GaveUp: return give_up(steps_before);
            case IntsOutcome::NotInts:
                if (call_budget.failure != BudgetFailure::None) return give_up(steps_before);
                call_budget.steps = steps_unboxed;  // the boxed stream counts the chunk again
                break;
        }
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
