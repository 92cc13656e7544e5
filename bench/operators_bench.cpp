// Operator resolution and application as the evaluator does it on every operator node: resolve
// by the operand types, then call the kernel. Each case has a peer measured in the same run: the
// kernel called directly (what resolution adds), and for the lifted case, which adds 1 to every
// element of a million-element int array, a plain loop building the same array by hand.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/operators/kernels.h"
#include "engine/operators/operators.h"
#include "engine/values/value.h"

namespace {

using namespace sumra;

void resolve_and_apply(benchmark::State& state, const std::string& op, const Value& a,
                       const Value& b) {
    const Type left = type_of(a);
    const Type right = type_of(b);
    for (auto _ : state) {
        std::optional<BinaryResolution> r = resolve_binary(op, left, right);
        Result<Value> v = r->kernel(a, b);
        benchmark::DoNotOptimize(v);
    }
}

// The peer of the resolving cases: the int kernel called without resolution.
void BM_KernelOnly_IntPlusInt(benchmark::State& state) {
    const Value a(2), b(3);
    for (auto _ : state) {
        Result<Value> v = numeric_add(a, b);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_KernelOnly_IntPlusInt);

void BM_ResolveApply_IntPlusInt(benchmark::State& state) {
    resolve_and_apply(state, "+", Value(2), Value(3));
}
BENCHMARK(BM_ResolveApply_IntPlusInt);

void BM_ResolveApply_DecimalPlusDecimal(benchmark::State& state) {
    resolve_and_apply(state, "+", Value(*Decimal::parse_rounding("12.50")),
                      Value(*Decimal::parse_rounding("0.125")));
}
BENCHMARK(BM_ResolveApply_DecimalPlusDecimal);

void BM_ResolveApply_CurrencyTimesTonnage(benchmark::State& state) {
    resolve_and_apply(state, "*",
                      Value(*Quantity::make(*Decimal::parse_rounding("12.50"), Unit::Currency)),
                      Value(*Quantity::make(*Decimal::parse_rounding("3.5"), Unit::Tonnage)));
}
BENCHMARK(BM_ResolveApply_CurrencyTimesTonnage);

// Resolution alone, for a key that misses and is lifted (array{int} + int).
void BM_ResolveOnly_LiftedArray(benchmark::State& state) {
    const Type array = Type::with_element("array", types::int_());
    for (auto _ : state) {
        auto r = resolve_binary("+", array, types::int_());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ResolveOnly_LiftedArray);

constexpr std::int64_t N = 1'000'000;

Value million_ints() {
    std::vector<Value> values;
    values.reserve(N);
    for (std::int64_t i = 0; i < N; ++i) values.emplace_back(i);
    return make_value(*Array::make(std::move(values), types::int_()));
}

void BM_LiftedPlus_IntArray1M(benchmark::State& state) {
    const Value array = million_ints();
    const Value one(1);
    const Type left = type_of(array);
    for (auto _ : state) {
        std::optional<BinaryResolution> r = resolve_binary("+", left, types::int_());
        Result<Value> v = r->kernel(array, one);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_LiftedPlus_IntArray1M)->Unit(benchmark::kMillisecond);

// The peer: the same result built by hand, without resolution, kernels or checks.
void BM_PlainLoop_IntArray1M(benchmark::State& state) {
    const Value array = million_ints();
    for (auto _ : state) {
        const std::vector<Value>& in = array.as_array().values;
        std::vector<Value> out;
        out.reserve(in.size());
        for (const Value& x : in) out.emplace_back(x.as_int() + 1);
        Value v = make_value(Array{std::move(out), types::int_()});
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_PlainLoop_IntArray1M)->Unit(benchmark::kMillisecond);

}  // namespace
