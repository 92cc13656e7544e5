// libFuzzer target over the text entry points: the lexer, the parser, whole scripts (checked and
// run) and the decimal text conversions. Every input must end in a value or an error: no crash,
// no hang, no unbounded allocation or recursion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/limits.h"
#include "engine/run/script.h"
#include "engine/syntax/lexer.h"
#include "engine/syntax/parser.h"
#include "engine/syntax/sexpr.h"
#include "engine/values/decimal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // 10 MB held at once, 64 MiB of text and well under the time limit of work per input.
    sumra::set_call_limits(sumra::CallLimits{10'000'000, std::uint64_t{64} << 20, 2'000'000});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto tokens = sumra::tokenize(text);
    if (tokens.ok() && tokens->empty()) __builtin_trap();  // the End token is always there

    // Parse, then run every walk over the tree: copy, rendering, free variables, destruction.
    auto statements = sumra::parse_script(text);
    if (statements.ok()) {
        for (const sumra::Statement& s : *statements) {
            const sumra::Statement copy = s.clone();
            if (sumra::to_sexpr(copy, true) != sumra::to_sexpr(s, true)) __builtin_trap();
            if (s.kind() == sumra::StatementKind::Expression) {
                if (s.expression().height() > sumra::MAX_TREE_HEIGHT) __builtin_trap();
                (void)sumra::variables_in(copy.expression());
            }
        }
    } else if (statements.error().position && *statements.error().position > size) {
        __builtin_trap();  // an error points into the source or at its end
    }

    // Whole scripts: always checked, and evaluated within budgets sized for the fuzzer's memory
    // cap and time limit, however large the numbers in them.
    if (statements.ok()) {
        const sumra::VariableMap variables;
        const sumra::FunctionMap functions;
        (void)sumra::check_script_with(text, variables, functions);
        auto result = sumra::run_script_with(text, variables, functions);
        if (!result.ok() && result.error().position && *result.error().position > size) {
            __builtin_trap();
        }
    }

    auto rounded = sumra::Decimal::parse_rounding(text);
    auto scientific = sumra::Decimal::parse_scientific(text);
    auto exact = sumra::Decimal::parse_exact(text);
    // An exact parse that succeeds must agree with the rounding one.
    if (exact.ok() && (!rounded || *rounded != *exact)) __builtin_trap();
    if (rounded) {
        // Round trip through the text output and exercise the arithmetic on what was parsed.
        auto back = sumra::Decimal::parse_exact(rounded->to_string());
        if (!back.ok() || *back != *rounded) __builtin_trap();
        const sumra::Decimal other = scientific ? *scientific : sumra::Decimal(7);
        (void)rounded->add(other);
        (void)rounded->sub(other);
        (void)rounded->mul(other);
        if (!other.is_zero()) {
            (void)rounded->div(other);
            (void)rounded->rem(other);
        }
        (void)rounded->sqrt();
        (void)rounded->round_dp(2, sumra::RoundingMode::HalfAwayFromZero);
    }
    return 0;
}
