// Decimal arithmetic on the hot paths: typical business values (small coefficients, few places)
// and the slower cases (coefficients beyond 64 bits, rounding, long quotients).
#include <benchmark/benchmark.h>

#include <string_view>

#include "engine/values/decimal.h"

namespace sumra {
namespace {

// Operands come from text through the exact parser; the result is dereferenced at once, so each
// literal below is expected to parse.
Decimal dec(std::string_view text) { return *Decimal::parse_exact(text); }

template <class Op>
void run_binary(benchmark::State& state, std::string_view a_text, std::string_view b_text, Op op) {
    // Both operands are parsed once, outside the timed loop, so only the operation itself is
    // measured.
    const Decimal a = dec(a_text), b = dec(b_text);
    for (auto _ : state) {
        auto r = op(a, b);
        // Keeps each result observed so the call is not dropped from the loop.
        benchmark::DoNotOptimize(r);
    }
}

const auto add = [](const Decimal& a, const Decimal& b) { return a.add(b); };
const auto mul = [](const Decimal& a, const Decimal& b) { return a.mul(b); };
const auto div = [](const Decimal& a, const Decimal& b) { return a.div(b); };

void BM_DecimalAdd(benchmark::State& s) { run_binary(s, "1234.56", "78.90", add); }
// One place against three: the sum, 1234.625, needs the three places of 0.125.
void BM_DecimalAddMixedScales(benchmark::State& s) { run_binary(s, "1234.5", "0.125", add); }
void BM_DecimalAddWide(benchmark::State& s) {
    // The first operand has 29 digits, beyond what 64 bits hold, and the second has many decimal
    // places, so the sum spans both extremes.
    run_binary(s, "79228162514264337593543950.335", "0.0000000000000000000000000001", add);
}
// 1234.56 times 1.08 is 1333.3248, four places from two plus two.
void BM_DecimalMul(benchmark::State& s) { run_binary(s, "1234.56", "1.08", mul); }
void BM_DecimalMulWide(benchmark::State& s) {
    run_binary(s, "1.2345678901234567890123456789", "9.876543210987654321098765432", mul);
}
// 1234.56 divided by 4 is exactly 308.64; 1 divided by 3 below never ends.
void BM_DecimalDiv(benchmark::State& s) { run_binary(s, "1234.56", "4", div); }
void BM_DecimalDivRepeating(benchmark::State& s) { run_binary(s, "1", "3", div); }
void BM_DecimalDivWide(benchmark::State& s) {
    run_binary(s, "12345678901234567890.123456789", "98765432109876543210.987", div);
}

// 1234.5 and 1234.50 are the same number written at different scales.
void BM_DecimalCompare(benchmark::State& state) {
    const Decimal a = dec("1234.5"), b = dec("1234.50");
    for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}

void BM_DecimalParseRounding(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse_rounding("12345.6789"));
}

void BM_DecimalToString(benchmark::State& state) {
    const Decimal a = dec("-12345.6789");
    for (auto _ : state) benchmark::DoNotOptimize(a.to_string());
}

// 2 raised to 0.5 is the square root of 2, an irrational result, unlike a whole exponent.
void BM_DecimalPowFractional(benchmark::State& s) {
    run_binary(s, "2", "0.5", [](const Decimal& a, const Decimal& b) { return a.pow(b); });
}

BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_DecimalAddMixedScales);
BENCHMARK(BM_DecimalAddWide);
BENCHMARK(BM_DecimalMul);
BENCHMARK(BM_DecimalMulWide);
BENCHMARK(BM_DecimalDiv);
BENCHMARK(BM_DecimalDivRepeating);
BENCHMARK(BM_DecimalDivWide);
BENCHMARK(BM_DecimalCompare);
BENCHMARK(BM_DecimalParseRounding);
BENCHMARK(BM_DecimalToString);
BENCHMARK(BM_DecimalPowFractional);

}  // namespace
}  // namespace sumra
