// Whole scripts through the driver: parse, check and evaluate.
#include <benchmark/benchmark.h>

#include "engine/run/script.h"

namespace {

void run_script(benchmark::State& state, const char* source) {
    // Empty maps, so each script sees only what it defines itself.
    const sumra::VariableMap variables;
    const sumra::FunctionMap functions;
    for (auto _ : state) {
        auto result = sumra::run_script_with(source, variables, functions);
        // A script that fails reports its error message in place of a timing.
        if (!result) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
}

void BM_ScriptOnePlusTwo(benchmark::State& state) { run_script(state, "1 + 2"); }
BENCHMARK(BM_ScriptOnePlusTwo);

void BM_ScriptCurrencyTimesTonnage(benchmark::State& state) {
    // A currency binding multiplied by a tonnage literal: one binding plus a product of two
    // different units.
    run_script(state, "let p = $12.50; p * 3t");
}
BENCHMARK(BM_ScriptCurrencyTimesTonnage);

void BM_ScriptTwentyLines(benchmark::State& state) {
    // About twenty statements: a struct, an enum, an impl method, a function, a match, date and
    // datetime arithmetic and round, ending with the bare name net.
    run_script(state, R"(struct Line { qty: tonnage, price: currency }
enum Band { Small, Large }
impl Line { fn cost(self: Self) -> currency = self::price * self::qty }
fn large(c: currency) -> boolean = c > $1000
let a = Line { qty: 3.5t, price: $12.50 }
let b = Line { qty: 120t, price: $9.99 }
let ca = a::cost()
let cb = b::cost()
let total = ca + cb
let band = if large(total) then Band::Large else Band::Small
let discount = match band {
  Band::Small => 0%,
  Band::Large => 5%,
}
let net = total - total * discount
let due = 2026-12-12 + 30d
let label = if net > $500 then "large" else "small"
let ratio = ca / cb
let shipped = 2026-12-01 08:00 + 2d 4h
let rounded = round(ratio, 4)
net)");
}
BENCHMARK(BM_ScriptTwentyLines);

}  // namespace
