// Tokenizing speed on a 64 KiB script (the largest source the engine accepts) of the statements
// users write: bindings, currency and tonnage arithmetic, strings, dates, durations and comments.
// Two degenerate inputs check that the comment look-back and long lexemes stay linear.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/syntax/lexer.h"

namespace {

constexpr std::size_t SCRIPT_BYTES = 64 * 1024;

std::string realistic_script() {
    std::string script;
    for (int i = 0; script.size() < SCRIPT_BYTES; ++i) {
        const std::string n = std::to_string(i);
        script += "// Lane " + n + ": freight and handling\n";
        script += "let qty_" + n + " = 3.5t + " + n + ".25t;\n";
        script += "let rate_" + n + " = $12.50;  // per tonne\n";
        script += "let mut cost_" + n + " = rate_" + n + " * qty_" + n + " + $3.25 - 8% * $100;\n";
        script += "let label_" + n + " = \"Lane " + n + ": ${cost_" + n + "}\";\n";
        script += "let due_" + n + " = 2026-01-31 + 1mo 2d;\n";
        script += "if cost_" + n + " >= $1000 then \"large\" else \"small\";\n";
        script += "[1, 2, 3] |> map(|x| x * 2) |> sum;\n";
    }
    script.resize(SCRIPT_BYTES);
    // Cut back to a line end so the script stays lexable.
    script.resize(script.rfind('\n') + 1);
    return script;
}

void run(benchmark::State& state, const std::string& source) {
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto result = sumra::tokenize(source);
        if (!result.ok()) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        tokens = result->size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_TokenizeScript64K(benchmark::State& state) {
    static const std::string source = realistic_script();
    run(state, source);
}
BENCHMARK(BM_TokenizeScript64K)->Unit(benchmark::kMicrosecond);

// Every `//` looks back over the blanks before it to decide between comment and division.
void BM_TokenizeBlanksBeforeSlashes(benchmark::State& state) {
    static const std::string source = "x" + std::string(SCRIPT_BYTES - 5, ' ') + "// y";
    run(state, source);
}
BENCHMARK(BM_TokenizeBlanksBeforeSlashes)->Unit(benchmark::kMicrosecond);

// Long digit runs are scanned by several literal shapes before the number wins.
void BM_TokenizeLongNumbers(benchmark::State& state) {
    static const std::string source = [] {
        std::string s;
        while (s.size() < SCRIPT_BYTES)
            s += std::string(4000, '7') + " 1h " + std::string(4000, '1') + "x ";
        return s;
    }();
    run(state, source);
}
BENCHMARK(BM_TokenizeLongNumbers)->Unit(benchmark::kMicrosecond);

}  // namespace
