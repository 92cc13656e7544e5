// The budgets of one call (memory held at once, bytes of text, steps of work), the interrupt
// check, and the nesting bound of values, proven on a small stack.
#include "engine/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/operators/formatting.h"
#include "engine/run/session.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

CallLimits limits(std::uint64_t bytes, std::uint64_t text_bytes, std::uint64_t steps) {
    return CallLimits{bytes, text_bytes, steps};
}

// Room for 5000 values in one list.
constexpr std::uint64_t BYTES = 5000 * VALUE_BYTES;

const std::string TOO_MANY_BYTES =
    "error: The calculation would hold more than 120000 bytes; set_limits(max_bytes=...) raises "
    "the limit.";
const std::string TOO_MUCH_TEXT =
    "error: The calculation would hold more than 1000 bytes of text; "
    "set_limits(max_text_bytes=...) raises the limit.";
const std::string TOO_MANY_STEPS =
    "error: The calculation took more than 10000 steps of work; set_limits(max_steps=...) raises "
    "the limit.";

struct BudgetCase {
    CallLimits limits;
    const char* source;
    std::string expected;
};

TEST(Limits, BudgetsCountWhatTheCallHolds) {
    const CallLimits bytes = limits(BYTES, NO_LIMIT, NO_LIMIT);
    const CallLimits text = limits(NO_LIMIT, 1000, NO_LIMIT);
    const CallLimits steps = limits(NO_LIMIT, NO_LIMIT, 10000);
    const std::vector<BudgetCase> cases = {
        // One collection past the budget is refused before it is built.
        {bytes, "len(range(0, 6000))", TOO_MANY_BYTES},
        // Intermediate results count while they are held: each array fits, together they don't.
        {bytes, "let a = range(0, 2000); let b = a + 1; let c = b * 2; len(c)", TOO_MANY_BYTES},
        {bytes, "let m = map(range(0, 3000), [_] + 1); len(m)", TOO_MANY_BYTES},
        // A pipeline given straight to len/sum/min/max streams: its arrays are never held.
        {bytes, "len(map(range(0, 3000), [_] + 1))", "3,000 : int"},
        {bytes, "len(take(map(range(0, ∞), [_] * 2), 6000))", TOO_MANY_BYTES},
        // What is dropped gives its memory back: only what is held at once counts.
        {bytes, "len(range(0, 4000)) + len(range(0, 4000))", "8,000 : int"},
        {bytes, "sum(map(range(1, 101), sum(map(range(1, 1001), [_] * 2))))", "100,100,000 : int"},
        {bytes, "reduce(range(0, 100), 0, [acc] + len(range(0, 4000)))", "400,000 : int"},
        // Real sizes: a one-element array holds a block and a list besides its value, a complex
        // number a block, a long text its bytes.
        {bytes, "let m = map(range(0, 500), array([_])); len(m)", "500 : int"},
        {bytes, "let m = map(range(0, 1000), array([_])); len(m)", TOO_MANY_BYTES},
        {bytes, "let m = map(range(0, 1500), [_] * 2i); len(m)", TOO_MANY_BYTES},
        {bytes, "let m = map(range(0, 100), pad_left(\"x\", 2000 + [_])); len(m)", TOO_MANY_BYTES},
        {bytes, "len(pad_left(\"x\", 150000))", TOO_MANY_BYTES},
        // Texts are also counted by their bytes alone, the short ones held inside a value
        // excepted.
        {text, "len(pad_left(\"x\", 1001))", TOO_MUCH_TEXT},
        {text, "len(concat(pad_left(\"x\", 600), pad_left(\"y\", 600)))", TOO_MUCH_TEXT},
        {text, "len(pad_left(\"x\", 900))", "900 : int"},
        {text, "len(pad_left(\"x\", 600)) + len(pad_left(\"y\", 600))", "1,200 : int"},
        // Steps: elements visited by loops and the nodes of formulas and user code (a formula
        // run a chunk of rows at a time counts its operations for every row).
        {steps, "reduce(range(0, 3000), 0, [acc] + [_] + 1)", TOO_MANY_STEPS},
        {steps, "len(filter(range(0, 2000), [_] >= 0)) + len(filter(range(0, 1200), [_] >= 0))",
         TOO_MANY_STEPS},
        {steps, "len(filter(range(0, 2000), [_] >= 0))", "2,000 : int"},
        // A formula of many operations costs as many steps a row.
        {steps, "len(filter(range(0, 2000), [_] + 1 + 1 + 1 + 1 >= 0))", TOO_MANY_STEPS},
        // A short range costs its elements, not a whole polling interval.
        {steps, "len(map(range(0, 40), len(range(0, [_]))))", "40 : int"},
        // A part of a formula that reads no element is computed once ahead of the elements, but
        // never one the formula may skip: a branch not taken costs nothing.
        {bytes, "reduce(array(1, 2), 0, if([_] > 5, [acc] + len(range(0, 6000)), [acc]))",
         "0 : int"},
        {bytes, "reduce(array(1, 2), 0, [acc] + match [_] { 7 => len(range(0, 6000)), _ => 1 })",
         "2 : int"},
        {bytes, "sum(map(array(1, 2), if([_] > 5, len(range(0, 6000)), 0)))", "0 : int"},
        // Sorting counts its passes over the elements, the sort of a table its rebuilds too.
        {steps, "len(range(0, 6000))", "6,000 : int"},
        {steps, "len(sort(range(0, 6000)))", TOO_MANY_STEPS},
        {steps,
         "struct R { x: int }\nrowcount(filter(table(R, map(range(0, 1000), R { x: [_] })), [x] >= "
         "0))",
         "1,000 : int"},
        {steps,
         "struct R { x: int }\nrowcount(sort(table(R, map(range(0, 1000), R { x: [_] })), [x]))",
         TOO_MANY_STEPS},
    };
    for (const BudgetCase& c : cases) {
        const WithLimits scope(c.limits);
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
}

TEST(Limits, NoLimitsOutsideACall) {
    const WithLimits scope(limits(10, 10, 10));
    std::vector<Value> values(100, Value(1));
    const Value array = make_value(Array{std::move(values), types::int_()});
    EXPECT_EQ(array.as_array().values.size(), 100u);
    EXPECT_EQ(Value::text(std::string(100, 'x')).as_text().size(), 100u);
    EXPECT_FALSE(out_of_budget(1000));
    EXPECT_EQ(call_budget.failure, BudgetFailure::None);
}

Value int_list(std::size_t n) {
    return make_value(Array{std::vector<Value>(n, Value(1)), types::int_()});
}

// Memory goes back to the call that charged it when it is freed during that call; what outlives
// its call gives nothing back to a later one.
TEST(Limits, FreedPayloadsGiveTheirBytesBackToTheirOwnCall) {
    const WithLimits scope(limits(NO_LIMIT, NO_LIMIT, NO_LIMIT));
    Value kept;
    {
        const CallScope call;
        {
            const Value array = int_list(100);
            const Value text = Value::text(std::string(100, 'x'));
            const Value pair = Value::complex(dec("1"), dec("2"));
            EXPECT_GT(call_budget.bytes, 100 * VALUE_BYTES + 100);
            EXPECT_EQ(call_budget.text_bytes, 100u);
            const Value copy = array;  // a copy shares the payload and costs nothing
            kept = copy;
        }
        EXPECT_GT(call_budget.bytes, 100 * VALUE_BYTES);
        EXPECT_LT(call_budget.bytes, 100 * VALUE_BYTES + 200);
        EXPECT_EQ(call_budget.text_bytes, 0u);
        kept = int_list(10);
        EXPECT_LT(call_budget.bytes, 10 * VALUE_BYTES + 200);
    }
    const CallScope next;
    EXPECT_EQ(call_budget.bytes, 0u);
    kept = Value();
    EXPECT_EQ(call_budget.bytes, 0u);
}

// A failure recorded in a call wins over whatever result the call goes on to produce, even when
// the error that reported it was dropped on the way, and does not leak into the next call.
TEST(Limits, AFailureIsStickyWithinTheCallOnly) {
    const WithLimits scope(limits(BYTES, NO_LIMIT, NO_LIMIT));
    {
        const CallScope call;
        charge_bytes(BYTES + 1);  // recorded; no error returned to anyone
        EXPECT_TRUE(out_of_budget());
        const Result<int> settled = CallScope::settle(Result<int>(1));
        ASSERT_FALSE(settled.ok());
        EXPECT_EQ("error: " + settled.error().message, TOO_MANY_BYTES);
    }
    EXPECT_EQ(run("len(range(0, 4000))"), "4,000 : int");
    // Scopes opened inside a call join it: the budget is the outer call's, with what it holds.
    const CallScope outer;
    EXPECT_EQ(run("len(range(0, 4000))", {}, FunctionMap()), "4,000 : int");
    const Value held = int_list(2000);
    EXPECT_EQ(run("len(range(0, 4000))", {}, FunctionMap()), TOO_MANY_BYTES);
}

// The default memory budget is taken from the machine when a call opens, and the message says so.
TEST(Limits, TheDefaultMemoryBudgetComesFromTheMachine) {
    const WithLimits scope(limits(MACHINE_BYTES, NO_LIMIT, NO_LIMIT));
    const std::uint64_t budget = machine_bytes_budget();
    EXPECT_GT(budget, 0u);
    EXPECT_LE(budget, MAX_DEFAULT_BYTES);
    EXPECT_EQ(call_limits().max_bytes, budget);
    EXPECT_EQ(configured_call_limits().max_bytes, MACHINE_BYTES);
    const CallScope call;
    EXPECT_EQ(call_budget.limits.max_bytes, budget);
    charge_bytes(budget + 1);
    EXPECT_EQ(budget_error().message,
              "The calculation would hold more than " + std::to_string(budget) +
                  " bytes (the default budget for this machine); set_limits(max_bytes=...) "
                  "raises the limit.");
}

// Every value of a struct shares the names of its declaration; reading, printing and comparing
// them works as with names of their own.
TEST(Limits, StructValuesShareTheirNames) {
    Calculator calc;
    const std::string name = "L" + std::string(3000, 'o');
    const std::string field = std::string(3000, 'f');
    ASSERT_TRUE(calc.eval("struct " + name + " { " + field + ": int, b: text }").ok());
    ASSERT_TRUE(
        calc.eval("let xs = map(range(0, 3), " + name + " { b: \"t\", " + field + ": [_] })").ok());
    const std::vector<Value>& xs = calc.get("xs")->as_array().values;
    ASSERT_EQ(xs.size(), 3u);
    EXPECT_EQ(xs[0].as_struct().names.get(), xs[2].as_struct().names.get());
    EXPECT_EQ(format_result(xs[1]), name + " { " + field + ": 1, b: t }");
    EXPECT_EQ(result_text(calc.eval("sum(map(xs, [_]::" + field + "))")), "3 : int");
    const Value own = make_value(
        StructValue::make(name, {{field, Value(std::int64_t{2})}, {"b", Value::text("t")}}));
    EXPECT_TRUE(values_equal(own, xs[2]));
    EXPECT_FALSE(values_equal(own, xs[1]));
    EXPECT_EQ(value_order(xs[1], own), std::partial_ordering::less);
    EXPECT_EQ(type_of(own), type_of(xs[0]));
    // The values' type is the declaration's, shared rather than made anew for each value.
    EXPECT_EQ(&type_of(xs[0]).display(), &type_of(xs[1]).display());
}

int polls = 0;
int stop_after = 0;
bool interrupt_after_some_polls() { return ++polls > stop_after; }

TEST(Limits, AnInterruptStopsTheCallAndLeavesTheSessionAsItWas) {
    Calculator calc;
    ASSERT_TRUE(calc.eval("let kept = 1").ok());
    polls = 0;
    stop_after = 3;
    {
        const CallScope call(&interrupt_after_some_polls);
        // Endless without the interrupt: a lazy sequence whose filter never passes.
        const auto result = calc.eval("let lost = 2; take(filter(range(0, ∞), [_] < 0), 1)");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "The calculation was interrupted.");
    }
    EXPECT_EQ(polls, stop_after + 1);
    EXPECT_EQ(calc.get("lost"), nullptr);
    EXPECT_EQ(result_text(calc.eval("kept + 1")), "2 : int");
    // Each user-function call counts: a fold over a short array that calls a function many
    // times per element is interrupted too.
    polls = 0;
    const CallScope call(&interrupt_after_some_polls);
    EXPECT_EQ(run("fn f(x: int) -> int = x + 1\n"
                  "reduce(range(0, 1000), 0, f(f(f(f(f(f(f(f([acc])))))))))"),
              "error: The calculation was interrupted.");
}

// Values nest one level per step of a session up to the bound and no further; the deepest one
// is typed, printed, compared, checked and destroyed on a 1 MiB stack.
TEST(Limits, DeepestValuesWalkOnSmallStack) {
    std::string failure;
    std::string deepest_type;
    on_small_stack([&] {
        Calculator calc;
        if (!calc.eval("let a0 = array(1)").ok()) failure = "a0 ";
        std::uint32_t level = 0;
        while (level <= 2 * MAX_TYPE_DEPTH) {  // bounded, should the nesting limit fail
            std::string step = "let a";
            step += std::to_string(level + 1);
            step += " = array(a";
            step += std::to_string(level);
            step += ")";
            auto r = calc.eval(step);
            if (!r.ok()) {
                failure += error_text(r.error());
                break;
            }
            ++level;
        }
        const std::string last = "a" + std::to_string(level);
        const Value deepest = *calc.get(last);
        deepest_type = type_of(deepest).display();
        if (format_result(deepest) != repeat("[", level + 1) + "1" + repeat("]", level + 1)) {
            failure += " text";
        }
        if (!values_equal(deepest, *calc.get(last))) failure += " equal";
        if (auto r = calc.check("reverse(" + last + ")"); !r.ok()) failure += r.error().message;
        calc.reset();
    });
    EXPECT_EQ(failure, "error: The value would be nested too deeply (more than 200 levels). @11");
    EXPECT_EQ(deepest_type, repeat("array{", 199) + "int" + repeat("}", 199));
}

}  // namespace
}  // namespace sumra
