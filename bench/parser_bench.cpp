// Parsing speed on a 64 KiB script (the largest source the engine accepts) of simple statements:
// bindings with arithmetic, calls, pipelines, closures, an interpolated string and an if. The
// figure includes tokenizing; BM_TokenizeScript64K in lexer_bench.cpp gives that part alone.
// A second case checks that the if-look-ahead stays linear on many bare `if` names.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/syntax/parser.h"

namespace {

std::string simple_script() {
    std::string script;
    for (int i = 0; script.size() < sumra::MAX_SOURCE_BYTES; ++i) {
        const std::string n = std::to_string(i);
        script += "let qty_" + n + " = 3.5t + " + n + ".25t\n";
        script += "let cost_" + n + " = $12.50 * qty_" + n + " - 8% * $100\n";
        script += "let label_" + n + " = \"Lane " + n + ": ${cost_" + n + "}\"\n";
        script += "let due_" + n + " = 2026-01-31 + 1mo 2d\n";
        script += "if cost_" + n + " >= $1000 then \"large\" else \"small\"\n";
        script += "array(1, 2, 3) |> map(|x| x * 2) |> sum\n";
    }
    script.resize(sumra::MAX_SOURCE_BYTES);
    script.resize(script.rfind('\n') + 1);  // whole lines only
    return script;
}

void run(benchmark::State& state, const std::string& source) {
    std::size_t statements = 0;
    for (auto _ : state) {
        auto result = sumra::parse_script(source);
        if (!result.ok()) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        statements = result->size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
    state.counters["statements"] = static_cast<double>(statements);
}

void BM_ParseScript64K(benchmark::State& state) {
    static const std::string source = simple_script();
    run(state, source);
}
BENCHMARK(BM_ParseScript64K)->Unit(benchmark::kMicrosecond);

// Only bindings of small arithmetic expressions: the parser's core loop without literal
// conversions or sub-parses.
void BM_ParseArithmeticLets64K(benchmark::State& state) {
    static const std::string source = [] {
        std::string s;
        for (int i = 0; s.size() < sumra::MAX_SOURCE_BYTES - 64; ++i) {
            const std::string n = std::to_string(i);
            s += "let a" + n + " = b" + n + " + 2 * (c" + n + " - d) / 4\n";
        }
        return s;
    }();
    run(state, source);
}
BENCHMARK(BM_ParseArithmeticLets64K)->Unit(benchmark::kMicrosecond);

// One struct literal with thousands of fields: duplicate-field checks stay linear.
void BM_ParseWideStructLiteral(benchmark::State& state) {
    static const std::string source = [] {
        std::string s = "P {";
        for (int i = 0; s.size() < sumra::MAX_SOURCE_BYTES - 32; ++i) {
            s += " f" + std::to_string(i) + ": " + std::to_string(i) + ",";
        }
        return s + " }";
    }();
    run(state, source);
}
BENCHMARK(BM_ParseWideStructLiteral)->Unit(benchmark::kMicrosecond);

// Every line is the name `if` with no `then` anywhere: each look-ahead would scan to the end.
void BM_ParseBareIfLines(benchmark::State& state) {
    static const std::string source = [] {
        std::string s;
        while (s.size() + 3 <= sumra::MAX_SOURCE_BYTES) s += "if\n";
        return s;
    }();
    run(state, source);
}
BENCHMARK(BM_ParseBareIfLines)->Unit(benchmark::kMicrosecond);

}  // namespace
