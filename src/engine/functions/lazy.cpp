// take, and the steps map and filter leave on a lazy sequence.
#include "engine/functions/lazy.h"

#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/functions/batch.h"
#include "engine/functions/registry.h"
#include "engine/limits.h"

namespace sumra {

namespace {

constexpr const char* LAZY_STEP_NAME = "<lazy transform>";

bool is_true(const Value& v) { return v.is(ValueKind::Boolean) && v.as_bool(); }

// What a step keeps: its expression and the bindings and functions it reads.
struct StepState {
    std::shared_ptr<const Node> expression;
    Environment env;
    EvalFn eval;
};

// The step's implementation: the expression evaluated with `_` bound to the element. `take`
// finds the state through it to run the step over many elements at once.
struct StepCall {
    std::shared_ptr<const StepState> state;

    Result<Value> operator()(std::span<const Value> args) const {
        RowScope element;
        element.set("_", args[0]);
        return state->eval(*state->expression, state->env, &element);
    }
};

const StepState* step_state(const LazyTransform& step) {
    const StepCall* call = step.function.spec->implementation.eager.target<StepCall>();
    return call ? call->state.get() : nullptr;
}

// `expression` is the step's own copy, already bound for the element type.
FunctionValue make_step(NodePtr expression, const Environment& env, EvalFn eval, const Type& from,
                        const Type& to) {
    auto state = std::make_shared<StepState>(StepState{nullptr, Environment{}, eval});
    for (auto& [name, value] : captures_of(*expression, env)) {
        state->env.variables.set(std::move(name), *value);
    }
    state->expression = std::shared_ptr<const Node>(std::move(expression));
    auto made = std::make_shared<MadeFrom>();
    made->body = state->expression;
    made->captured = state->env.variables.own();
    made->position = state->expression->position();
    state->env.functions = env.functions;
    FunctionSpec step = new_eager(
        LAZY_STEP_NAME, 1, 1,
        [](std::span<const Type>, const Node& call) -> Result<Type> {
            return fail(call, "a lazy transform is applied directly, not called by name.");
        },
        StepCall{std::shared_ptr<const StepState>(std::move(state))});
    Type type = Type::function({from}, to);
    step = with_signature(std::move(step), type);
    step.made_from = std::move(made);
    return FunctionValue{std::move(type), std::make_shared<const FunctionSpec>(std::move(step))};
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

// ---- take ----

Result<Type> take_result(std::span<const Type> args, const Node& call) {
    if (args[0].name() != "lazy" || args[0].element() == nullptr) {
        return fail(call, "take()'s first argument must be a lazy sequence.");
    }
    if (args[1] != types::int_()) {
        return fail(call, "take()'s second argument (how many) must be an int.");
    }
    return Type::with_element("array", *args[0].element());
}

Result<Value> take_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Lazy) || !args[1].is(ValueKind::Int)) {
        return ExpressionError("take() requires a lazy sequence and an int.");
    }
    return take_from(args[0].as_lazy(), args[1].as_int(), TAKE_BUDGET);
}

}  // namespace

Result<Type> transformed_element_type(Node& expression, const Type& element, const Environment& env,
                                      EvalFn eval) {
    TypeMap locals;
    for (auto& [name, value] : captures_of(expression, env)) {
        locals.emplace(std::move(name), type_of(*value));
    }
    RowTypes scope;
    scope.set("_", element);
    return eval.walks().check(expression, locals, env.functions, &scope);
}

Result<Value> append_lazy_step(const LazySequence& sequence, LazyTransformKind kind,
                               const Node& expression, const Environment& env, EvalFn eval) {
    NodePtr step = expression.clone();
    TRY_ASSIGN(Type produced, transformed_element_type(*step, sequence.element_type, env, eval));
    LazySequence out = sequence;
    out.transforms.push_back(LazyTransform{
        make_step(std::move(step), env, eval, sequence.element_type, produced), kind});
    if (kind == LazyTransformKind::Map) out.element_type = std::move(produced);
    return make_value(std::move(out));
}

namespace {

// Runs the steps over a chunk of candidates, step by step: each step over every candidate that
// is still in. False when some candidate fails or a step cannot be run this way; the caller then
// takes the chunk one candidate at a time, which finds the exact first error.
bool run_steps_batched(const LazySequence& sequence,
                       const std::vector<std::unique_ptr<BatchFormula>>& steps,
                       std::vector<Value>& candidates) {
    std::vector<Value> produced;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (!steps[s]) return false;
        if (candidates.empty()) return true;
        produced.clear();
        const Value* column = candidates.data();
        if (!steps[s]->run(std::span<const Value* const>(&column, 1), candidates.size(),
                           produced)) {
            return false;
        }
        if (sequence.transforms[s].kind == LazyTransformKind::Map) {
            candidates.swap(produced);
        } else {
            std::size_t kept = 0;
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                if (is_true(produced[k])) candidates[kept++] = std::move(candidates[k]);
            }
            candidates.resize(kept);
        }
    }
    return true;
}

// One candidate through every step: the value it becomes, nothing when a filter drops it, or
// the first step's error.
Result<std::optional<Value>> run_steps(const LazySequence& sequence, Value candidate) {
    for (const LazyTransform& step : sequence.transforms) {
        const Value input[1] = {candidate};
        TRY_ASSIGN(Value produced, step.function.spec->implementation.eager(input));
        if (step.kind == LazyTransformKind::Map) {
            candidate = std::move(produced);
        } else if (!is_true(produced)) {
            return std::optional<Value>();
        }
    }
    return std::optional<Value>(std::move(candidate));
}

}  // namespace

Result<Value> take_from(const LazySequence& sequence, std::int64_t count, std::uint64_t budget) {
    if (count < 0) return ExpressionError("take()'s count can't be negative.");
    std::vector<Value> out;
    if (count == 0) return make_value(Array{std::move(out), sequence.element_type});
    out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count, 1024)));

    // Each step compiled once for the whole call, where it can be run a chunk at a time.
    static const std::string ELEMENT[] = {"_"};
    std::vector<std::unique_ptr<BatchFormula>> steps;
    // The operations a candidate can take through every batched step: the work it counts.
    std::size_t cost = 1;
    for (const LazyTransform& step : sequence.transforms) {
        const StepState* state = step_state(step);
        steps.push_back(
            state ? BatchFormula::compile(*state->expression, ELEMENT, state->env, state->eval)
                  : nullptr);
        if (steps.back()) cost += steps.back()->cost();
    }

    std::int64_t counter = sequence.start;
    std::uint64_t examined = 0;
    bool ended = false;
    std::vector<std::int64_t> sources;
    std::vector<Value> candidates;
    while (static_cast<std::int64_t>(out.size()) < count && !ended) {
        // The next candidates: at most a chunk, at most what the budget has left, and none past
        // the end.
        sources.clear();
        while (sources.size() < BATCH_ROWS) {
            if (sequence.end) {
                if (sequence.step > 0 && counter >= *sequence.end) ended = true;
                if (sequence.step < 0 && counter <= *sequence.end) ended = true;
                if (sequence.step == 0) ended = true;
            }
            if (ended || examined + sources.size() == budget) break;
            sources.push_back(counter);
            if (sequence.step == 0 && !sequence.end) {
                ended = true;  // a constant sequence yields one candidate
                break;
            }
            counter = saturating_add(counter, sequence.step);
        }
        if (sources.empty()) {
            if (ended) break;
            return ExpressionError("take() examined " + std::to_string(budget) +
                                   " elements without finding " + std::to_string(count) +
                                   "; its filters may be too restrictive for a sequence this "
                                   "size.");
        }
        examined += sources.size();
        TRY(work_step(sources.size() * cost));
        TRY(reserve_values(out.size() + sources.size()));

        candidates.assign(sources.begin(), sources.end());
        if (run_steps_batched(sequence, steps, candidates)) {
            for (Value& v : candidates) {
                if (static_cast<std::int64_t>(out.size()) == count) break;
                out.push_back(std::move(v));
            }
            continue;
        }
        for (const std::int64_t source : sources) {
            if (static_cast<std::int64_t>(out.size()) == count) break;
            TRY_ASSIGN(std::optional<Value> survivor, run_steps(sequence, Value(source)));
            if (survivor) out.push_back(std::move(*survivor));
        }
    }
    return make_value(Array{std::move(out), sequence.element_type});
}

void register_lazy(NameMap<SpecPtr>& table) {
    add_spec(table, new_eager("take", 2, 2, take_result, take_impl),
             {"take(sequence: lazy, count: int)",
              "The first elements of a lazy sequence, as an array.",
              {{"take(map(range(1, ∞), |x| x * x), 4)", "[1, 4, 9, 16]  (array{int})"}}});
}

}  // namespace sumra
