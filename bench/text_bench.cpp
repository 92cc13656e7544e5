// The text family and format() called directly, without parsing or checking: the per-element
// cost that a map over an array would pay.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/functions/format.h"
#include "engine/functions/registry.h"

namespace {

using sumra::Value;

// 10,000 lower-case words of 3 to 9 letters joined by blanks, one in ten with an accent.
std::string word_line() {
    std::mt19937 rnd(5);
    std::string line;
    for (int k = 0; k < 10000; ++k) {
        if (k > 0) line += ' ';
        const int letters = 3 + static_cast<int>(rnd() % 7);
        for (int j = 0; j < letters; ++j) line += static_cast<char>('a' + rnd() % 26);
        if (k % 10 == 0) line += "é";
    }
    return line;
}

void call_builtin(benchmark::State& state, const char* name, std::vector<Value> args) {
    const sumra::FunctionSpec& spec = *sumra::FUNCTIONS().find(name)->second;
    for (auto _ : state) {
        auto result = spec.implementation.eager(args);
        if (!result) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
}

void BM_TextUpperTenThousandWords(benchmark::State& state) {
    call_builtin(state, "upper", {Value::text(word_line())});
}
BENCHMARK(BM_TextUpperTenThousandWords);

void BM_TextSplitTenThousandWords(benchmark::State& state) {
    call_builtin(state, "split", {Value::text(word_line()), Value::text(" ")});
}
BENCHMARK(BM_TextSplitTenThousandWords);

void BM_TextReplaceTenThousandWords(benchmark::State& state) {
    call_builtin(state, "replace",
                 {Value::text(word_line()), Value::text("a"), Value::text("<A>")});
}
BENCHMARK(BM_TextReplaceTenThousandWords);

// 100,000 decimals under one mask parsed once, as format over a collection would run.
void BM_FormatMaskHundredThousandDecimals(benchmark::State& state) {
    std::mt19937_64 rnd(7);
    std::vector<sumra::Decimal> numbers;
    for (int k = 0; k < 100000; ++k) {
        numbers.push_back(*sumra::Decimal::from_parts(rnd() % 10'000'000'000ULL, 3, k % 2 == 0));
    }
    const sumra::NumberFormat mask = *sumra::parse_number_format("#,##0.00");
    for (auto _ : state) {
        for (const sumra::Decimal& x : numbers) {
            auto text = sumra::format_number(x, mask);
            benchmark::DoNotOptimize(text);
        }
    }
}
BENCHMARK(BM_FormatMaskHundredThousandDecimals);

}  // namespace
