// The batch path of row formulas against the row-by-row walk: for every formula and every chunk,
// either the same values, or the batch gives the chunk up (and the walk then reports its error).
#include "engine/functions/batch.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/check/checker.h"
#include "engine/run/evaluator.h"
#include "engine/syntax/parser.h"
#include "harness.h"

namespace sumra {
namespace {

// Result of one walk over a chunk. When any row fails, ok is false and values is empty, so a
// partial list is never compared with the batch output.
struct Outcome {
    bool ok = true;
    std::vector<Value> values;
};

// Row by row, as the functions would without the batch path.
Outcome walk(const Node& formula, const std::vector<Value>& elements, const Environment& env) {
    Outcome out;
    for (const Value& e : elements) {
        // Each row gets a fresh scope in which the element is bound to "_", the name the formulas
        // read as [_].
        RowScope scope;
        scope.set("_", e);
        Result<Value> v = evaluate_node(formula, env, &scope);
        // Stops at the first failing row, and the values of earlier rows are dropped.
        if (!v) return Outcome{false, {}};
        out.values.push_back(std::move(*v));
    }
    return out;
}

// Parses the source and type-checks its last expression, with "_" typed after the first element
// and k as an int. It then compiles that expression for the batch and compares the batch output
// with the walk. elements must not be empty, since elements[0] is read.
void expect_same(const std::string& source, const std::vector<Value>& elements) {
    auto parsed = parse_script(source);
    ASSERT_TRUE(parsed) << source;
    Node& formula = parsed->back().expression();
    Environment env;
    // k is bound to 3 for evaluation and declared int for the checker, so both passes see the same
    // variable.
    env.variables.set("k", Value(std::int64_t{3}));
    RowTypes types;
    types.set("_", type_of(elements[0]));
    TypeMap locals{{"k", types::int_()}};
    ASSERT_TRUE(check_types(formula, locals, env.functions, &types)) << source;

    const std::string names[] = {"_"};
    // A null compile fails the test, so every formula given to expect_same must have a batch form.
    std::unique_ptr<BatchFormula> batch = BatchFormula::compile(formula, names, env, EVALUATOR);
    ASSERT_NE(batch, nullptr) << source;
    const Outcome expected = walk(formula, elements, env);
    std::vector<Value> got;
    // The single column is passed as a span of one pointer to the first element, with
    // elements.size() rows.
    const Value* column = elements.data();
    const bool finished =
        batch->run(std::span<const Value* const>(&column, 1), elements.size(), got);
    // A row that fails in the walk must make the batch give the chunk up, otherwise the walk's
    // error would never be reported.
    if (!expected.ok) {
        EXPECT_FALSE(finished) << source << " finished although a row fails";
        return;
    }
    if (!finished) return;  // giving up is always allowed
    ASSERT_EQ(got.size(), expected.values.size()) << source;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Types are compared as well as values, so a result of another type fails even where
        // values_equal would accept it.
        EXPECT_EQ(type_of(got[i]), type_of(expected.values[i])) << source << " row " << i;
        EXPECT_TRUE(values_equal(got[i], expected.values[i]))
            << source << " row " << i << ": " << format_result(got[i]) << " vs "
            << format_result(expected.values[i]);
    }
}

TEST(BatchTest, IntOperatorsMatchTheWalk) {
    // The fixed seed makes every run draw the same operands.
    std::mt19937_64 random(20261213);
    const std::int64_t edges[] = {
        0,          1,          -1, 2, -7, 7, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1,
        3037000499, -3037000500};
    // Each draw is one of three kinds: a value from edges, a small value in -1000..1000 (random()
    // % 2001 gives 0..2000, minus 1000), or a full 64-bit value.
    auto some_int = [&]() -> std::int64_t {
        switch (random() % 3) {
            case 0: return edges[random() % std::size(edges)];
            case 1: return static_cast<std::int64_t>(random() % 2001) - 1000;
            default: return static_cast<std::int64_t>(random());
        }
    };
    const char* ops[] = {"+", "-", "*", "//", "%", "=", "<>", "<", "<=", ">", ">="};
    for (int round = 0; round < 40; ++round) {
        std::vector<Value> elements;
        for (int i = 0; i < 64; ++i) elements.emplace_back(some_int());
        for (const char* op : ops) {
            // some_int() % 1000 keeps the constant in -999..999. A zero constant makes "//" and
            // "%" fail in the walk, which the batch must then give up on.
            const std::string c = std::to_string(some_int() % 1000);
            expect_same("[_] " + std::string(op) + " " + c, elements);
            expect_same(c + " " + op + " [_]", elements);
            expect_same("[_] " + std::string(op) + " [_]", elements);
            // Compares the operator applied with the variable k against the same operator applied
            // with a literal, inside one formula.
            expect_same("([_] " + std::string(op) + " k) = ([_] " + op + " 5)", elements);
        }
    }
}

TEST(BatchTest, MixedFormulasMatchTheWalk) {
    std::vector<Value> ints, decimals, texts;
    // The ints run from -20 to 19 and so include 0. "10 // [_]" therefore fails on that row, and
    // the batch has to give the chunk up.
    for (int i = -20; i < 20; ++i) {
        ints.emplace_back(std::int64_t{i});
        // Each decimal is the int with ".25" appended, e.g. -20 gives "-20.25" and 0 gives "0.25".
        decimals.emplace_back(*Decimal::parse_rounding(std::to_string(i) + ".25"));
    }
    for (const char* formula : {"[_] * 1.5", "if([_] > 0, [_] * 2, 0 - [_])", "abs([_]) + k",
                                "and([_] > 0, 10 // [_] > 1)", "or([_] = 0, 10 // [_] > 1)",
                                "[_]::DECIMAL / 4", "if([_] = 0, 1, 10 // [_])", "10 // [_]",
                                "-[_] + round([_] / 3, 2)", "today() > 2000-01-01"}) {
        expect_same(formula, ints);
    }
    for (const char* formula : {"[_] * 2", "round([_], 0)", "[_] > 0.5", "[_] // 0.25"}) {
        expect_same(formula, decimals);
    }
}

}  // namespace
}  // namespace sumra
