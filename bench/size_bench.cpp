// Reports the size of a value, so growth of the variant shows up in benchmark output.
#include <benchmark/benchmark.h>

#include "engine/values/value.h"

namespace {

void BM_ValueCopy(benchmark::State& state) {
    state.counters["sizeof_Value"] = sizeof(sumra::Value);
    const sumra::Value v = sumra::Value::text("shared payload");
    for (auto _ : state) {
        sumra::Value copy = v;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ValueCopy);

}  // namespace
