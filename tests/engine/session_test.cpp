// The session: bindings and declarations that survive between evaluations, the let / let mut
// rule, `_`, and a session left untouched by every failure.
#include "engine/run/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/operators/formatting.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// "value : type", or "error: message @position".
std::string eval(Calculator& calc, std::string_view source) {
    return result_text(calc.eval(source));
}

std::string underscore(const Calculator& calc) {
    const Value* v = calc.get("_");
    return v ? format_result(*v) : "unbound";
}

const std::string IMMUTABLE_X =
    "error: \"x\" is immutable (declared with plain 'let') and can't be reassigned. Declare it "
    "'let mut x = …' the first time to allow that.";

struct Step {
    const char* source;
    std::string expected;
};

void run_steps(const std::vector<Step>& steps) {
    Calculator calc;
    for (const Step& step : steps) EXPECT_EQ(eval(calc, step.source), step.expected) << step.source;
}

TEST(SessionTest, LetAndLetMutAcrossCalls) {
    run_steps({{"let x = 1", "1 : int"}, {"let x = 2", IMMUTABLE_X + " @0"}, {"x", "1 : int"}});
    // A later plain `let` keeps the name re-bindable.
    run_steps({{"let mut x = 1", "1 : int"},
               {"let x = 2", "2 : int"},
               {"let x = 3", "3 : int"},
               {"x", "3 : int"}});
    // The rule holds for `let mut` too once the name is immutable.
    run_steps({{"let x = 1", "1 : int"}, {"let mut x = 2", IMMUTABLE_X + " @0"}});
    // Inside one script, before anything is evaluated: no binding of the first `let` survives.
    run_steps({{"let x = 1; let x = 2", IMMUTABLE_X + " @11"},
               {"x", "error: Unknown variable \"x\". @0"}});
    // The rule is applied to the whole script first: a later re-binding is reported before an
    // earlier statement could fail while running.
    run_steps({{"let x = 1", "1 : int"}, {"1 // 0; let x = 2", IMMUTABLE_X + " @8"}});
}

TEST(SessionTest, TypeChangeOfMutableNeedsACast) {
    run_steps({{"let mut x = 1", "1 : int"},
               {"let x = 2.5",
                "error: \"x\" is int; changing it to decimal needs an explicit cast, e.g. "
                "'let x = x::DECIMAL'. @0"},
               {"let x = x::DECIMAL", "1 : decimal"},
               {"let x = 2.5", "2.5 : decimal"}});
    run_steps({{"let mut t = 1", "1 : int"},
               {"1; let t = array(1, 2)",
                "error: \"t\" is int; changing it to array{int} needs an explicit cast, e.g. "
                "'let t = t::ARRAY'. @3"}});
}

TEST(SessionTest, DirectlySetVariableMayBeReboundOnce) {
    Calculator calc;
    calc.set("x", Value(std::int64_t{5}));
    EXPECT_EQ(eval(calc, "x + 1"), "6 : int");
    EXPECT_EQ(eval(calc, "let x = \"now text\""), "now text : text");
    EXPECT_EQ(eval(calc, "let x = 7"), IMMUTABLE_X + " @0");
}

TEST(SessionTest, UnderscoreHoldsTheLastBareResult) {
    Calculator calc;
    EXPECT_EQ(underscore(calc), "unbound");
    EXPECT_EQ(eval(calc, "2 + 3"), "5 : int");
    EXPECT_EQ(underscore(calc), "5");
    EXPECT_EQ(eval(calc, "_ * 2"), "10 : int");
    EXPECT_EQ(underscore(calc), "10");
    EXPECT_EQ(eval(calc, "let y = _"), "10 : int");
    EXPECT_EQ(underscore(calc), "unbound");
    EXPECT_EQ(eval(calc, "1 + 1"), "2 : int");
    EXPECT_EQ(eval(calc, "blank()"), "blank : blank");
    EXPECT_EQ(underscore(calc), "unbound");
    EXPECT_EQ(eval(calc, "1 + 1"), "2 : int");
    EXPECT_EQ(eval(calc, "fn twice(v: int) -> int = v * 2"), "blank : blank");
    EXPECT_EQ(underscore(calc), "unbound");
}

TEST(SessionTest, DeclarationsSurviveLaterCallsAndReset) {
    Calculator calc;
    EXPECT_EQ(eval(calc, "fn twice(v: int) -> int = v * 2; struct P { a: int }"), "blank : blank");
    EXPECT_EQ(eval(calc, "import \"math\"; let k = twice(4)"), "8 : int");
    calc.reset();
    EXPECT_TRUE(calc.variables().empty());
    EXPECT_TRUE(calc.mutability().empty());
    EXPECT_EQ(eval(calc, "twice(5)"), "10 : int");
    EXPECT_EQ(eval(calc, "let k = 1"), "1 : int");  // the flag of `k` went with the reset
    EXPECT_EQ(eval(calc, "P { a: 1 }::a"), "1 : int");
}

TEST(SessionTest, FailureLeavesSessionUnchanged) {
    Calculator calc;
    ASSERT_EQ(eval(calc, "let mut m = 1; let k = $2"), "$2.00 : currency");
    ASSERT_EQ(eval(calc, "m + 1"), "2 : int");
    const VariableMap before_vars = calc.variables();
    const NameMap<bool> before_flags = calc.mutability();
    const std::size_t before_fns = calc.functions().own().size();

    for (const char* source : {
             "let n = 1; fn g(v: int) -> int = v; let m = 2; 1 // 0",  // runtime failure
             "let q = 1; let k = 2",                                   // immutable
             "let m = 2; let z = 1 +",                                 // syntax
             "fn h(v: int) -> int = v; let m = \"text\"",              // type change
             "let m = 79228162514264337593543950335 + 1",              // overflow
         }) {
        EXPECT_EQ(eval(calc, source).rfind("error: ", 0), 0u) << source;
        EXPECT_EQ(calc.variables().size(), before_vars.size()) << source;
        for (const auto& [name, value] : before_vars) {
            const Value* now = calc.get(name);
            ASSERT_NE(now, nullptr) << source << " " << name;
            EXPECT_EQ(format_result(*now), format_result(value)) << source << " " << name;
        }
        EXPECT_EQ(calc.mutability(), before_flags) << source;
        EXPECT_EQ(calc.functions().own().size(), before_fns) << source;
    }
    EXPECT_EQ(underscore(calc), "2");
}

TEST(SessionTest, CheckReadsOnly) {
    Calculator calc;
    ASSERT_EQ(eval(calc, "let price = $12.50"), "$12.50 : currency");
    Result<Type> t = calc.check("let n = price * 2; n");
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->display(), "currency");
    EXPECT_EQ(calc.get("n"), nullptr);
    EXPECT_EQ(calc.mutability().count("n"), 0u);
    Result<Type> refused = calc.check("let price = $1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().position, 0u);
}

// A line entered again runs from what its first run bound while nothing it depends on changed;
// it must give what a first run gives, and fail as one would.
TEST(SessionTest, ARepeatedLineRunsAsItsFirstRunDid) {
    Calculator calc;
    calc.set("n", Value(std::int64_t{40}));
    calc.set("d", Value(std::int64_t{2}));
    const char* halve = "let mut n = n // d";
    EXPECT_EQ(eval(calc, halve), "20 : int");
    EXPECT_EQ(eval(calc, halve), "10 : int");
    EXPECT_EQ(eval(calc, "n * d"), "20 : int");
    EXPECT_EQ(eval(calc, "n * d"), "20 : int");
    EXPECT_EQ(underscore(calc), "20");
    EXPECT_EQ(eval(calc, halve), "5 : int");
    EXPECT_EQ(underscore(calc), "unbound");  // a `let` drops `_`, repeated or not
    Result<Type> checked = calc.check(halve);
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->display(), "int");
    EXPECT_EQ(format_result(*calc.get("n")), "5");

    // A value of the same type: the line fails on it as a first run would, changing nothing.
    calc.set("d", Value(std::int64_t{0}));
    EXPECT_EQ(eval(calc, halve).rfind("error: ", 0), 0u);
    EXPECT_EQ(format_result(*calc.get("n")), "5");
    EXPECT_EQ(underscore(calc), "unbound");

    // A value of another type: the line is checked again against it.
    calc.set("d", money("1.5"));
    EXPECT_EQ(eval(calc, "n * d"), "$7.50 : currency");
    calc.set("d", Value(std::int64_t{3}));
    EXPECT_EQ(eval(calc, "n * d"), "15 : int");

    // Seen again after more lines than the session remembers, and in a copy of the session
    // that outlives the original.
    for (int i = 0; i < 100; ++i) eval(calc, "n + " + std::to_string(i));
    EXPECT_EQ(eval(calc, "n * d"), "15 : int");
    auto original = std::make_unique<Calculator>(calc);
    eval(*original, "n * d");
    Calculator copy = *original;
    original.reset();
    EXPECT_EQ(eval(copy, "n * d"), "15 : int");
    EXPECT_EQ(eval(copy, halve), "1 : int");
    Calculator moved = std::move(copy);
    EXPECT_EQ(eval(moved, halve), "0 : int");
    EXPECT_EQ(eval(moved, "n * d"), "0 : int");

    // Variables dropped and bound again, by a reset or as `_`, are read where they are now.
    moved.reset();
    moved.set("n", Value(std::int64_t{9}));
    moved.set("d", Value(std::int64_t{3}));
    EXPECT_EQ(eval(moved, halve), "3 : int");
    EXPECT_EQ(eval(moved, halve), "1 : int");
    const char* twice = "let mut t = _ * 2";
    for (const char* start : {"4", "7"}) {
        eval(moved, start);
        EXPECT_EQ(eval(moved, twice), std::to_string(std::stoi(start) * 2) + " : int");
        eval(moved, start);
        EXPECT_EQ(eval(moved, twice), std::to_string(std::stoi(start) * 2) + " : int");
    }
    // A variable whose type is not scalar is replaced in place too.
    EXPECT_EQ(eval(moved, "let mut a = array(1, 2)"), "[1, 2] : array{int}");
    const char* grow = "let mut a = map(a, [_] + n)";
    EXPECT_EQ(eval(moved, grow), "[2, 3] : array{int}");
    EXPECT_EQ(eval(moved, grow), "[3, 4] : array{int}");
    EXPECT_EQ(format_result(*moved.get("a")), "[3, 4]");

    // A line that calls a variable holding a function finds it, however often it is repeated
    // (the name of a call is not among a line's free variables).
    eval(moved, "let f = |v: int| v * 2");
    eval(moved, "let mut t = f(1)");
    for (const char* doubled : {"4", "8", "16", "32"}) {
        EXPECT_EQ(eval(moved, "let mut t = f(t)"), std::string(doubled) + " : int");
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(eval(moved, "f(t) + n"), "65 : int");
    // So does a closure made by such a line, which takes the function with it.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(eval(moved, "let mut g = |v: int| f(v) + t"),
                  "<closure (int) -> int> : (int) -> int");
        EXPECT_EQ(eval(moved, "g(1)"), "34 : int");
    }
}

}  // namespace
}  // namespace sumra
