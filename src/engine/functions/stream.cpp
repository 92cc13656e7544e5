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

// A streamed call's value.
std::optional<Result<Value>> streamed_value(Value value) {
    return std::optional<Result<Value>>(std::in_place, std::move(value));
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

// A chain of `map` and `filter` calls over a source, read a chunk at a time.
class Chain {
public:
    // Reads the chain `argument` is, without evaluating anything: false when it is none.
    bool parse(const Node& argument, const Environment& env) {
        const Node* node = &argument;
        while (node->kind() == NodeKind::Call) {
            const Call& call = node->as<Call>();
            if (call.args.size() != 2 || (call.name != "map" && call.name != "filter")) break;
            if (!is_builtin(env, call.name) || !call.plan) break;
            if (call.plan->rewritten) {
                node = call.plan->rewritten.get();
                continue;
            }
            stages_.push_back(Stage{call.name == "filter", call.args[1].get()});
            node = call.args[0].get();
        }
        std::reverse(stages_.begin(), stages_.end());
        source_node_ = node;
        return !stages_.empty();
    }

    // Evaluates the source (a range's bounds only) and prepares the steps; false when the source
    // fails or is not a sequence.
    bool open(const Environment& env, const RowScope* row, EvalFn eval) {
        env_ = &env;
        eval_.emplace(eval);
        const Node& node = *source_node_;
        bool ranged = false;
        if (node.kind() == NodeKind::Call) {
            const Call& inner = node.as<Call>();
            const FunctionSpec* range = env.functions.find(inner.name);
            if (range != nullptr && range->int_range != nullptr && is_builtin(env, inner.name) &&
                inner.plan && !inner.plan->rewritten) {
                std::vector<Value> args;
                for (const NodePtr& a : inner.args) {
                    Result<Value> v = eval(*a, env, row);
                    if (!v) return false;
                    args.push_back(std::move(v).value());
                }
                Result<std::optional<IntRange>> bounds = range->int_range(args);
                if (!bounds || !*bounds) return false;
                source_.range = **bounds;
                ranged = true;
            }
        }
        if (!ranged) {
            Result<Value> v = eval(node, env, row);
            if (!v) return false;
            source_.held = std::move(v).value();
            source_.elements = elements_of(source_.held);
            if (source_.elements == nullptr) return false;
        }
        // Each step's formula with what reads nothing of the element computed once.
        hoisted_.resize(stages_.size());
        for (std::size_t s = 0; s < stages_.size(); ++s) {
            formulas_.push_back(&formula_for(*stages_[s].formula, CHUNK, env, eval, hoisted_[s]));
        }
        map_types_.resize(stages_.size());
        map_tags_.assign(stages_.size(), NO_SCALAR_TAG);
        return true;
    }

    // The elements of the next chunk after every step (perhaps none): false at the end, and
    // when a step fails or a map's values change type (failed() then tells).
    bool next(std::vector<Value>& elements) {
        const std::size_t total = source_.size();
        if (from_ >= total) return false;
        const std::size_t n = std::min(CHUNK, total - from_);
        if (out_of_budget(n)) return fail();
        source_.chunk(from_, n, elements);
        from_ += n;
        for (std::size_t s = 0; s < stages_.size() && !elements.empty(); ++s) {
            const RowColumns rows = element_rows(elements);
            if (stages_[s].filter) {
                Result<std::vector<char>> keep =
                    evaluate_conditions(*formulas_[s], rows, *env_, *eval_);
                if (!keep) return fail();
                std::size_t at = 0;
                for (std::size_t i = 0; i < elements.size(); ++i) {
                    if ((*keep)[i]) elements[at++] = std::move(elements[i]);
                }
                elements.resize(at);
                continue;
            }
            Result<std::vector<Value>> values = evaluate_rows(*formulas_[s], rows, *env_, *eval_);
            if (!values) return fail();
            if (!map_types_[s] && !values->empty()) {
                map_types_[s] = type_of(values->front());
                map_tags_[s] = scalar_type_tag(values->front());
            }
            for (const Value& v : *values) {
                const bool same = map_tags_[s] != NO_SCALAR_TAG ? scalar_type_tag(v) == map_tags_[s]
                                                                : type_of(v) == *map_types_[s];
                if (!same) return fail();
            }
            elements = std::move(values).value();
        }
        return true;
    }

    bool failed() const { return failed_; }
    const std::optional<IntRange>& range() const { return source_.range; }
    bool only_maps() const {
        return std::none_of(stages_.begin(), stages_.end(),
                            [](const Stage& stage) { return stage.filter; });
    }
    const std::vector<const Node*>& formulas() const { return formulas_; }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    std::vector<Stage> stages_;
    const Node* source_node_ = nullptr;
    Source source_;
    std::vector<NodePtr> hoisted_;
    std::vector<const Node*> formulas_;
    // The type every value of each map step must have, set by its first value.
    std::vector<std::optional<Type>> map_types_;
    std::vector<std::uint8_t> map_tags_;
    const Environment* env_ = nullptr;
    std::optional<EvalFn> eval_;
    std::size_t from_ = 0;
    bool failed_ = false;
};

}  // namespace

std::optional<Result<Value>> evaluate_streamed(const FunctionSpec& spec, const Node& argument,
                                               const Environment& env, const RowScope* row,
                                               EvalFn eval) {
    Chain chain;
    if (!chain.parse(argument, env)) return std::nullopt;
    const std::uint64_t steps_before = call_budget.steps;
    if (!chain.open(env, row, eval)) return give_up(steps_before);

    if (chain.range() && chain.range()->count > 0 && chain.only_maps() &&
        spec.stream_form != StreamForm::Kept) {
        Value result;
        const std::uint64_t steps_unboxed = call_budget.steps;
        switch (stream_ints(spec, *chain.range(), chain.formulas(), env, eval, result)) {
            case IntsOutcome::Done: return streamed_value(std::move(result));
            case IntsOutcome::GaveUp: return give_up(steps_before);
            case IntsOutcome::NotInts:
                if (call_budget.failure != BudgetFailure::None) return give_up(steps_before);
                call_budget.steps = steps_unboxed;  // the boxed stream counts the chunk again
                break;
        }
    }

    std::vector<Value> elements;
    std::vector<Value> folded;  // the running value, then the next chunk
    std::vector<Value> kept;    // every element, for a sum that is not folded
    std::optional<Value> running;
    bool folding = true;
    std::uint64_t count = 0;
    while (chain.next(elements)) {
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
    if (chain.failed() || count == 0) return give_up(steps_before);
    if (spec.stream_form == StreamForm::Length) {
        return streamed_value(Value(static_cast<std::int64_t>(count)));
    }
    if (!folding) {
        Result<Value> sum = spec.implementation.eager(kept);
        if (!sum) return give_up(steps_before);
        return sum;
    }
    return streamed_value(std::move(*running));
}

std::optional<Result<Value>> visit_streamed(const Node& argument, const Node& predicate,
                                            bool decides, const Environment& env,
                                            const RowScope* row, EvalFn eval) {
    Chain chain;
    if (!chain.parse(argument, env)) return std::nullopt;
    const std::uint64_t steps_before = call_budget.steps;
    if (!chain.open(env, row, eval)) return give_up(steps_before);
    NodePtr hoisted;
    const Node& test = formula_for(predicate, CHUNK, env, eval, hoisted);
    ElementScope scope;
    bool decided = false;
    std::vector<Value> elements;
    while (chain.next(elements)) {
        // Once decided, the rest of the chain still runs: building it would have met any failure
        // in it before the predicate was asked anything.
        for (std::size_t i = 0; i < elements.size() && !decided; ++i) {
            scope.bind(elements[i]);
            Result<Value> v = eval(test, env, scope.get());
            if (!v) return give_up(steps_before);
            decided = v->is(ValueKind::Boolean) && v->as_bool() == decides;
        }
    }
    if (chain.failed()) return give_up(steps_before);
    return streamed_value(Value(decided ? decides : !decides));
}

std::optional<Result<Value>> reduce_streamed(const NodeList& args, const Environment& env,
                                             const RowScope* row, EvalFn eval) {
    Chain chain;
    if (!chain.parse(*args[0], env)) return std::nullopt;
    const std::uint64_t steps_before = call_budget.steps;
    if (!chain.open(env, row, eval)) return give_up(steps_before);
    Result<Value> start = eval(*args[1], env, row);
    if (!start) return give_up(steps_before);
    Value acc = std::move(start).value();
    NodePtr hoisted;
    const Node& step = formula_for(*args[2], CHUNK, env, eval, hoisted);
    ElementScope scope(true);
    std::vector<Value> elements;
    while (chain.next(elements)) {
        for (const Value& element : elements) {
            scope.bind(element);
            scope.bind_accumulator(std::move(acc));
            Result<Value> next = eval(step, env, scope.get());
            if (!next) return give_up(steps_before);
            acc = std::move(next).value();
        }
    }
    if (chain.failed()) return give_up(steps_before);
    return streamed_value(std::move(acc));
}

}  // namespace sumra
