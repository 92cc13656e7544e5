/*
 * Turns a parsed body and its parts into a function-table entry. The parts are shared by the
 * result-type rule and by the implementation. The rule compares argument types one by one against
 * the parameters. Each call runs under a depth guard in a fresh Environment built from the
 * captured values, the function table and the bound parameters.
 */
#include "engine/run/callable.h"

#include "engine/limits.h"

namespace sumra {

SpecPtr make_callable(CallableParts parts, EvalFn evaluate) {
    auto state = std::make_shared<const CallableParts>(std::move(parts));
    // The minimum and maximum arity are both the parameter count, so the parameters have no
    // defaults or variadic tail.
    const auto count = static_cast<std::uint32_t>(state->param_types.size());
    FunctionSpec callable = new_eager(
        state->name, count, count,
        [state](std::span<const Type> args, const Node& call) -> Result<Type> {
            for (std::size_t i = 0; i < args.size() && i < state->param_types.size(); ++i) {
                // The type must match exactly; no conversion is tried. The first mismatch ends the
                // check.
                if (args[i] == state->param_types[i]) continue;
                const std::string n = std::to_string(i + 1);
                const std::string what = state->closure ? "closure argument " + n
                                                        : state->name + "() argument " + n + " (" +
                                                              state->param_names[i] + ")";
                return fail(call, what + " must be " + state->param_types[i].display() + ", got " +
                                      args[i].display() + ".");
            }
            return state->result;
        },
        [state, evaluate](std::span<const Value> args) -> Result<Value> {
            // Every call walks a whole body of its own, so the nesting of calls is bounded.
            DepthGuard guard(true);
            if (auto error = guard.exceeded()) return std::move(*error);
            // A fresh scope per call keeps one call's parameters from leaking into another.
            Environment scope{state->captured, state->functions};
            for (std::size_t i = 0; i < state->param_names.size() && i < args.size(); ++i) {
                scope.variables.set(state->param_names[i], args[i]);
            }
            Result<Value> out = evaluate(*state->body, scope, state->row ? &*state->row : nullptr);
            // Only an error that has a position but no source text is given this body's source, so
            // an error already tied to other text keeps it.
            if (!out && out.error().position && !out.error().source) {
                out.error().source = state->source;
            }
            return out;
        });
    callable =
        with_signature(std::move(callable), Type::function(state->param_types, state->result));
    callable.parameter_names = state->param_names;
    callable.made_from = state->made_from;
    return std::make_shared<const FunctionSpec>(std::move(callable));
}

}  // namespace sumra
