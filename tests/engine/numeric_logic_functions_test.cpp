// abs, round, re, im, conj, ceil, min, max, sum, avg, coalesce, if, and, or, not: their result-type
// rules and implementations, called through the built-in function table.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/operators/formatting.h"
#include "engine/run/evaluator.h"
#include "engine/syntax/ast.h"
#include "engine/values/value.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// Message expected from the eager implementations whenever a result leaves its type's range: abs
// of I64_MIN, round or ceil past I64_MAX, and int or duration sums that overflow.
constexpr const char* TOO_LARGE = "The result is too large to represent.";

// "type canonical-text", or "error: message".
std::string shown(const Result<Value>& r) {
    // The Result is tested through its bool conversion. A success shows the type's display text, a
    // space and the formatted value, so a failing case's log tells the kind as well as the value.
    return r ? type_of(*r).display() + " " + format_result(*r) : "error: " + r.error().message;
}

// ---- Result types ----

TEST(NumericLogicFunctionsTest, ResultTypes) {
    using namespace types;
    // One row holds a function name, the static argument types handed to its result_type rule, and
    // either an expected result type or an expected refusal message, never both.
    struct Case {
        const char* name;
        std::vector<Type> args;
        const char* type;   // the result's display text, or null for a refusal
        const char* error;  // the refusal's message
    };
    // Some results differ from the argument types: abs of complex gives decimal (the modulus),
    // round gives int with one argument but decimal with places unless the input is int, avg of
    // ints gives decimal, and min/max of int and decimal widen to decimal.
    const Case cases[] = {
        {"abs", {int_()}, "int", nullptr},
        {"abs", {tonnage()}, "tonnage", nullptr},
        {"abs", {duration()}, "duration", nullptr},
        {"abs", {complex()}, "decimal", nullptr},
        {"abs",
         {text()},
         nullptr,
         "abs() accepts numbers, duration, currency, tonnage, percent, or complex."},
        {"round", {decimal()}, "int", nullptr},
        {"round", {decimal(), int_()}, "decimal", nullptr},
        {"round", {int_(), int_()}, "int", nullptr},
        {"round", {currency()}, nullptr, "round() accepts a number."},
        {"round",
         {decimal(), decimal()},
         nullptr,
         "The second argument to round() must be a whole number."},
        {"re", {complex()}, "decimal", nullptr},
        {"im", {complex()}, "decimal", nullptr},
        {"conj", {complex()}, "complex", nullptr},
        {"re", {int_()}, nullptr, "re() requires a complex number."},
        {"conj", {decimal()}, nullptr, "conj() requires a complex number."},
        {"ceil", {int_(), int_()}, "int", nullptr},
        {"ceil", {currency(), currency()}, "currency", nullptr},
        {"ceil", {duration(), duration()}, "duration", nullptr},
        {"ceil",
         {int_(), decimal()},
         nullptr,
         "ceil() requires x and multiple to be the same kind of value."},
        {"ceil", {date(), date()}, nullptr, "ceil() accepts numbers, quantities, or durations."},
        {"min", {int_(), int_(), int_()}, "int", nullptr},
        {"max", {int_(), decimal()}, "decimal", nullptr},
        {"min", {text(), text()}, "text", nullptr},
        {"max", {date(), date()}, "date", nullptr},
        {"min", {int_()}, "int", nullptr},
        {"min", {array_of(currency())}, "currency", nullptr},
        {"max", {column_type("qty", tonnage())}, "tonnage", nullptr},
        {"min",
         {array_of(text())},
         nullptr,
         "min() over a column requires a number, date, datetime, time, currency, tonnage, or "
         "percent column."},
        {"max",
         {column_type("ok", boolean())},
         nullptr,
         "max() over a column requires a number, date, datetime, time, currency, tonnage, or "
         "percent column."},
        {"min",
         {duration(), duration()},
         nullptr,
         "min() does not compare calendar durations: they have no single ordering (is 1mo more "
         "than 30d?)."},
        {"max",
         {int_(), duration()},
         nullptr,
         "max() does not compare calendar durations: they have no single ordering (is 1mo more "
         "than 30d?)."},
        {"min", {currency(), tonnage()}, nullptr, "min() arguments must all have the same type."},
        {"max", {boolean(), boolean()}, nullptr, "max() arguments must all have the same type."},
        {"min",
         {array_of(int_()), array_of(int_())},
         nullptr,
         "min() arguments must all have the same type."},
        {"sum", {int_(), int_()}, "int", nullptr},
        {"sum", {int_(), decimal()}, "decimal", nullptr},
        {"sum", {duration(), duration()}, "duration", nullptr},
        {"sum", {complex(), complex()}, "complex", nullptr},
        {"sum", {array_of(int_())}, "int", nullptr},
        {"sum", {column_type("rate", percent())}, "percent", nullptr},
        {"sum",
         {array_of(date())},
         nullptr,
         "sum() over a column requires a numeric, quantity, duration, or complex column."},
        {"sum",
         {currency(), tonnage()},
         nullptr,
         "sum() arguments must all be numbers, or all the same quantity, duration, or complex "
         "type."},
        {"sum",
         {text(), text()},
         nullptr,
         "sum() arguments must all be numbers, or all the same quantity, duration, or complex "
         "type."},
        {"avg", {int_(), int_()}, "decimal", nullptr},
        {"avg", {array_of(int_())}, "decimal", nullptr},
        {"avg", {column_type("z", complex())}, "complex", nullptr},
        {"avg", {currency(), currency()}, "currency", nullptr},
        {"avg",
         {array_of(duration())},
         nullptr,
         "avg() over a column requires a numeric, quantity, or complex column."},
        {"avg",
         {duration(), duration()},
         nullptr,
         "avg() arguments must all be numbers, or all the same quantity type."},
        {"coalesce", {blank(), int_()}, "int", nullptr},
        {"coalesce", {text(), text()}, "text", nullptr},
        {"coalesce",
         {text(), int_()},
         nullptr,
         "coalesce()'s first argument must be blank or the same type as the default."},
        {"if", {boolean(), int_(), int_()}, "int", nullptr},
        {"if",
         {int_(), int_(), int_()},
         nullptr,
         "The first argument to if() must be a boolean condition, such as a comparison."},
        {"if",
         {boolean(), int_(), decimal()},
         nullptr,
         "Both branches of if() must have the same type."},
        {"if",
         {boolean(), array_of(int_()), array_of(decimal())},
         nullptr,
         "Both branches of if() must have the same type."},
        {"and", {boolean(), boolean(), boolean()}, "boolean", nullptr},
        {"and", {boolean(), int_()}, nullptr, "and()'s arguments must all be boolean."},
        {"or", {text(), boolean()}, nullptr, "or()'s arguments must all be boolean."},
        {"not", {boolean()}, "boolean", nullptr},
        {"not", {int_()}, nullptr, "not() requires a boolean."},
    };
    // One Call node at position 17 is the call site for every case. Refusals take their position
    // from it, which the failing branch checks.
    const NodePtr call = make_node(Call{"f", {}}, 17);
    for (const Case& c : cases) {
        // The label lists the argument types with trailing commas, e.g. "round(decimal,int,)",
        // only to tell which case failed.
        std::string label = std::string(c.name) + "(";
        for (const Type& t : c.args) label += t.display() + ",";
        label += ")";
        // Only the type rule runs here; no values are computed.
        const Result<Type> r = builtin(c.name).result_type(c.args, *call);
        if (c.type) {
            // gtest evaluates the streamed message only when the assertion fails, so r.error() is
            // read only when r holds an error.
            ASSERT_TRUE(r) << label << ": " << r.error().message;
            EXPECT_EQ(r->display(), c.type) << label;
        } else {
            // Likewise r->display() is reached only when r wrongly holds a type, so the
            // dereference is valid.
            ASSERT_FALSE(r) << label << " gave " << r->display();
            EXPECT_EQ(r.error().message, c.error) << label;
            EXPECT_EQ(r.error().position, 17u) << label;
        }
    }
}

// ---- Eager implementations ----

struct ValueCase {
    // Name of the built-in looked up with builtin().
    const char* name;
    // Arguments already evaluated; the eager implementation takes them as they are.
    std::vector<Value> args;
    // When this is set, the case expects success and error is ignored.
    std::optional<Value> out;  // absent for a failure
    // Defaults to null so successful rows can leave it out.
    const char* error = nullptr;
};

// Calls each eager implementation directly with ready values, skipping parsing and type rules, so
// any refusal seen here comes from the runtime checks.
void expect_values(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        std::string label = std::string(c.name) + "(";
        for (const Value& v : c.args) label += format_result(v) + ", ";
        label += ")";
        const FunctionSpec& f = builtin(c.name);
        // ASSERT stops before eager is called on a function registered with another kind.
        ASSERT_EQ(f.implementation.kind, Impl::Kind::Eager) << label;
        const Result<Value> r = f.implementation.eager(c.args);
        if (c.out) {
            ASSERT_TRUE(r) << label << ": " << r.error().message;
            // Value equality keeps ints and decimals apart, so the kind is checked too.
            EXPECT_EQ(*r, *c.out) << label << " gave " << shown(r);
        } else {
            ASSERT_FALSE(r) << label << " gave " << shown(r);
            EXPECT_EQ(r.error().message, c.error) << label;
            // The implementation sees only values and no node, so its errors are expected to carry
            // no position.
            EXPECT_FALSE(r.error().position) << label;
        }
    }
}

// Signs drop for ints, decimals and quantities. A duration must have no part of the opposite sign.
// Complex gives the decimal modulus, e.g. (3, 4) → sqrt(9 + 16) = 5 and (-5, 12) → 13.
TEST(NumericLogicFunctionsTest, Abs) {
    // dur(0, -1, 7200) has one negative part and one positive part, so there is no single sign to
    // flip.
    const char* mixed = "abs() cannot normalize a mixed positive and negative duration.";
    expect_values({
        {"abs", {i(-3)}, i(3)},
        {"abs", {i(I64_MIN)}, std::nullopt, TOO_LARGE},
        {"abs", {num("-2.50")}, num("2.50")},
        {"abs", {money("-5")}, money("5.00")},
        {"abs", {tons("3.5")}, tons("3.5")},
        {"abs", {dur(0, -2, 0)}, dur(0, 2, 0)},
        {"abs", {dur(-1, 0, -3600)}, dur(1, 0, 3600)},
        {"abs", {dur(0, 1, 0)}, dur(0, 1, 0)},
        {"abs", {dur(0, -1, 7200)}, std::nullopt, mixed},
        {"abs", {dur(std::numeric_limits<std::int32_t>::min(), 0, 0)}, std::nullopt, TOO_LARGE},
        {"abs", {cplx("3", "4")}, num("5")},
        {"abs", {cplx("-5", "12")}, num("13")},
        {"abs", {cplx("0", "-2.5")}, num("2.5")},
        // Squares that would leave the range, or vanish below the 28th place, still give the
        // modulus: sqrt(2) * 1e20 and sqrt(2) * 1e-20.
        {"abs",
         {cplx("100000000000000000000", "100000000000000000000")},
         num("141421356237309504880.16887242")},
        {"abs",
         {cplx("0.00000000000000000001", "0.00000000000000000001")},
         num("0.0000000000000000000141421356")},
        {"abs", {str("x")}, std::nullopt, "abs() requires a numeric value."},
    });
}

// With one argument, round goes half away from zero to an int: 2.5 → 3, -2.5 → -3. With places it
// keeps the input's kind. Negative places round to tens or hundreds: 1250 → 1300, -1250 → -1300.
// I64_MAX to -1 places would be 9223372036854775810, past the int range.
TEST(NumericLogicFunctionsTest, Round) {
    const Value infinity(Decimal::infinity());
    // Places are limited to 28 in both directions. That is why I64_MAX at -28 places still works
    // and gives 0.
    const char* places = "The number of decimal places can't exceed 28.";
    // I64_MAX has 19 digits, so rounding it to 10^28 gives 0 rather than an overflow.
    expect_values({
        {"round", {num("2.5")}, i(3)},
        {"round", {num("-2.5")}, i(-3)},
        {"round", {num("2.4999")}, i(2)},
        {"round", {i(7)}, i(7)},
        {"round", {num("2.345"), i(2)}, num("2.35")},
        {"round", {num("-2.345"), i(2)}, num("-2.35")},
        {"round", {num("1.5"), i(28)}, num("1.5")},
        {"round", {i(5), i(2)}, i(5)},
        {"round", {i(1234), i(-2)}, i(1200)},
        {"round", {i(1250), i(-2)}, i(1300)},
        {"round", {i(-1250), i(-2)}, i(-1300)},
        {"round", {num("1249.99"), i(-2)}, num("1200")},
        {"round", {num("-1250.5"), i(-2)}, num("-1300")},
        {"round", {i(I64_MAX), i(-28)}, i(0)},
        // Just below a half: a rounded quotient x / 10 would read 0.5 and go up.
        {"round", {num("4.9999999999999999999999999999"), i(-1)}, num("0")},
        {"round", {i(I64_MAX), i(-1)}, std::nullopt, TOO_LARGE},
        {"round", {num("9223372036854775807.5")}, std::nullopt, TOO_LARGE},
        {"round", {num("1.5"), i(29)}, std::nullopt, places},
        {"round", {num("1.5"), i(-29)}, std::nullopt, places},
        {"round", {infinity}, std::nullopt, "Cannot round an infinite value."},
        {"round",
         {Value(-Decimal::infinity()), i(2)},
         std::nullopt,
         "Cannot round an infinite value."},
        {"round", {str("1"), i(2)}, std::nullopt, "round() requires a number."},
        {"round", {num("1.5"), num("1")}, std::nullopt, "Digits must be an integer."},
    });
    // Two places on 2.345 keeps exactly two; rounding to tens leaves no fraction digits.
    EXPECT_EQ(call("round", {num("2.345"), i(2)})->as_decimal().scale(), 2u);
    // Rounding 1250.5 to hundreds gives 1300 at scale 0, with no trailing fraction digits left
    // over from the input.
    EXPECT_EQ(call("round", {num("1250.5"), i(-2)})->as_decimal().scale(), 0u);
}

// Gives the smallest multiple not below x: 7 by 5 → 10, -7 by 5 → -5, -1.21 by 0.25 → -1.00. For
// durations, 3000 in the third part by 900 → 3600. In dur(0, -1, -3000) only the third part moves,
// since -3000 / 900 rounds up to -3, giving -2700. I64_MAX by 2 has no representable next
// multiple.
TEST(NumericLogicFunctionsTest, Ceil) {
    // Zero and negative multiples share this message. dur(0, 1, -86400) is refused as well, so one
    // unit of the second part counts as 86400 of the third.
    const char* positive = "ceil()'s multiple must be positive.";
    expect_values({
        {"ceil", {i(7), i(5)}, i(10)},
        {"ceil", {i(10), i(5)}, i(10)},
        {"ceil", {i(-7), i(5)}, i(-5)},
        {"ceil", {i(0), i(5)}, i(0)},
        {"ceil", {num("1.21"), num("0.25")}, num("1.25")},
        {"ceil", {num("-1.21"), num("0.25")}, num("-1.00")},
        // A quotient rounded at its 28th place would hide the part above 1 and give 3.
        {"ceil", {num("3.0000000000000000000000000001"), num("3")}, num("6")},
        {"ceil", {money("12.01"), money("0.05")}, money("12.05")},
        {"ceil", {dur(0, 0, 3000), dur(0, 0, 900)}, dur(0, 0, 3600)},
        {"ceil", {dur(0, 1, 3600), dur(0, 1, 0)}, dur(0, 2, 0)},
        {"ceil", {dur(0, -1, -3000), dur(0, 0, 900)}, dur(0, -1, -2700)},
        {"ceil", {i(I64_MAX), i(2)}, std::nullopt, TOO_LARGE},
        {"ceil", {i(7), i(0)}, std::nullopt, positive},
        {"ceil", {num("7"), num("-0.5")}, std::nullopt, positive},
        {"ceil", {money("1"), money("0")}, std::nullopt, positive},
        {"ceil", {dur(0, 1, 0), dur(0, 1, -86400)}, std::nullopt, positive},
        {"ceil",
         {dur(1, 0, 0), dur(0, 1, 0)},
         std::nullopt,
         "ceil() can't use a duration that includes calendar months or years against a "
         "multiple, since they have no fixed length."},
    });
}

// re and im return the decimal parts and conj flips the imaginary sign. All three refuse ints and
// decimals at run time as well as at type time.
TEST(NumericLogicFunctionsTest, ComplexParts) {
    expect_values({
        {"re", {cplx("3", "4")}, num("3")},
        {"im", {cplx("3", "4")}, num("4")},
        {"conj", {cplx("3", "4")}, cplx("3", "-4")},
        {"conj", {cplx("1", "-2.5")}, cplx("1", "2.5")},
        {"re", {i(3)}, std::nullopt, "re() requires a complex number."},
        {"im", {num("3")}, std::nullopt, "im() requires a complex number."},
        {"conj", {i(3)}, std::nullopt, "conj() requires a complex number."},
    });
}

TEST(NumericLogicFunctionsTest, MinMax) {
    // A single column argument is searched as a collection, as int_array is below; Date{18000} is
    // the earliest of the three.
    const Value dates =
        column("due", {Value(Date{19000}), Value(Date{18000}), Value(Date{19500})}, types::date());
    // An empty array and an empty column both give this message.
    const char* empty = "Cannot find min/max of empty sequence.";
    expect_values({
        {"min", {i(3), i(1), i(2)}, i(1)},
        {"max", {i(3), i(1), i(2)}, i(3)},
        {"max", {i(1), num("2.5")}, num("2.5")},
        // An int pick among decimal candidates is returned as a decimal.
        {"min", {i(1), num("2.5")}, num("1")},
        {"min", {str("b"), str("a"), str("ab")}, str("a")},
        {"max", {money("1.50"), money("-3")}, money("1.50")},
        {"min", {dates}, Value(Date{18000})},
        {"max", {dates}, Value(Date{19500})},
        {"max", {int_array({4, -9})}, i(4)},
        {"min", {i(5)}, i(5)},
        {"min", {int_array({})}, std::nullopt, empty},
        {"max", {column("x", {}, types::decimal())}, std::nullopt, empty},
    });
}

// 1.50, 1.5 and 1.500 compare equal, so the scale of the result shows which one was picked: min
// returns the first (scale 2) and max the last (scale 3).
TEST(NumericLogicFunctionsTest, MinKeepsTheFirstEqualPickAndMaxTheLast) {
    EXPECT_EQ(call("min", {num("1.50"), num("1.5"), num("1.500")})->as_decimal().scale(), 2u);
    EXPECT_EQ(call("max", {num("1.50"), num("1.5"), num("1.500")})->as_decimal().scale(), 3u);
    // 2 and 2.0 are equal: max keeps the later int and turns it into a decimal at scale 0.
    const Result<Value> two = call("max", {num("2.0"), i(2)});
    ASSERT_TRUE(two && two->is(ValueKind::Decimal));
    EXPECT_EQ(two->as_decimal().scale(), 0u);
}

// Ints stay int with overflow checked, and any decimal makes the whole sum decimal. Duration parts
// add separately: (0,1,0) + (0,0,7200) + (2,0,-1) = (2,1,7199), with no carrying between parts.
// Infinity plus a number reports the decimal addition's own message.
TEST(NumericLogicFunctionsTest, Sum) {
    // Three exact cents summed give exactly 0.30, kept at currency scale.
    const Value cents =
        column("price", {money("0.10"), money("0.10"), money("0.10")}, types::currency());
    expect_values({
        {"sum", {i(1), i(2), i(3)}, i(6)},
        {"sum", {i(1), num("2.5")}, num("3.5")},
        {"sum", {int_array({4, 5})}, i(9)},
        {"sum", {i(5)}, i(5)},
        {"sum", {money("1.10"), money("2.20")}, money("3.30")},
        {"sum", {cents}, money("0.30")},
        {"sum", {dur(0, 1, 0), dur(0, 0, 7200), dur(2, 0, -1)}, dur(2, 1, 7199)},
        {"sum", {cplx("1", "2"), cplx("0.5", "-3")}, cplx("1.5", "-1")},
        {"sum", {i(I64_MAX), i(1)}, std::nullopt, TOO_LARGE},
        {"sum", {i(I64_MIN), i(-1)}, std::nullopt, TOO_LARGE},
        // With a decimal anywhere the whole sum is decimal, so the ints never overflow.
        {"sum", {i(I64_MAX), i(1), num("0.5")}, num("9223372036854775808.5")},
        {"sum",
         {dur(std::numeric_limits<std::int32_t>::max(), 0, 0), dur(1, 0, 0)},
         std::nullopt,
         TOO_LARGE},
        {"sum", {Value(Decimal::infinity()), num("1")}, std::nullopt, "Addition overflowed"},
        {"sum",
         {column("price", {}, types::currency())},
         std::nullopt,
         "sum() requires at least one value."},
        {"sum", {str("a"), str("b")}, std::nullopt, "sum() requires numeric or summable values."},
    });
}

// Results go through decimal division: 1, 2, 2 → 5/3 rounded at the 28th place. Currency is
// rounded to the cent, so (0.01 + 0.02) / 2 = 0.015 → 0.02. Tonnage is rounded to three places:
// 4/3 → 1.333.
TEST(NumericLogicFunctionsTest, Avg) {
    expect_values({
        {"avg", {i(1), i(2)}, num("1.5")},
        {"avg", {i(2), i(4)}, num("3")},
        {"avg", {int_array({1, 2, 2})}, num("1.6666666666666666666666666667")},
        {"avg", {money("1"), money("2")}, money("1.50")},
        // 0.015 rounds half away from zero to the cent.
        {"avg", {money("0.01"), money("0.02")}, money("0.02")},
        {"avg", {tons("1"), tons("1"), tons("2")}, tons("1.333")},
        {"avg", {cplx("1", "2"), cplx("2", "3")}, cplx("1.5", "2.5")},
        {"avg", {int_array({})}, std::nullopt, "avg() requires at least one value."},
    });
    // Even a whole mean of ints, (2 + 4) / 2 = 3, comes back as a decimal, never an int.
    const Result<Value> whole = call("avg", {i(2), i(4)});
    EXPECT_TRUE(whole->is(ValueKind::Decimal));
}

// coalesce replaces only blank, so an empty text is kept as the value; not accepts booleans only.
TEST(NumericLogicFunctionsTest, CoalesceAndNot) {
    expect_values({
        {"coalesce", {Value(Blank{}), i(5)}, i(5)},
        {"coalesce", {i(3), i(5)}, i(3)},
        {"coalesce", {str(""), str("x")}, str("")},
        {"not", {Value(true)}, Value(false)},
        {"not", {Value(false)}, Value(true)},
        {"not", {i(1)}, std::nullopt, "not() requires a boolean."},
    });
}

// ---- Lazy implementations ----

// A stand-in evaluator: literals give their value, the variable `boom` fails. It records every
// node it is asked for and the row scope it was handed.
int evaluated = 0;
// Last row scope handed to fake_eval; run_lazy clears it before each run.
const RowScope* seen_row = nullptr;

// Counts every call and records the row scope. A literal yields its value. Any other node fails
// with "boom" at that node's position, so the cases can tell whose error came back.
Result<Value> fake_eval(const Node& node, const Environment&, const RowScope* row) {
    ++evaluated;
    seen_row = row;
    if (node.is<Literal>()) return node.as<Literal>().value;
    return ExpressionError("boom", node.position());
}

// The real walks with the evaluation replaced by the counting one above.
const Walks FAKE_WALKS = [] {
    // A copy of EVALUATOR with only evaluate replaced, so the lazy functions keep every other
    // walk. The lambda runs once, when this object is initialized.
    Walks walks = EVALUATOR;
    walks.evaluate = &fake_eval;
    return walks;
}();

// Literal nodes sit at position 0 and the failing variable at 99, so an error's position shows it
// came from boom.
NodePtr lit(Value v) { return make_node(Literal{std::move(v)}, 0); }
NodePtr boom() { return make_node(Variable{"boom"}, 99); }

// The function's result together with how many nodes it asked to have evaluated.
struct LazyRun {
    Result<Value> result;
    int evaluated;
};

// Resets both counters, then runs the lazy implementation with an empty environment, which
// fake_eval never reads. The kind check uses EXPECT because gtest's ASSERT only works in functions
// returning void.
LazyRun run_lazy(const char* name, NodeList args, const RowScope* row = nullptr) {
    const FunctionSpec& f = builtin(name);
    EXPECT_EQ(f.implementation.kind, Impl::Kind::Lazy) << name;
    evaluated = 0;
    seen_row = nullptr;
    const Environment env{};
    Result<Value> r = f.implementation.lazy(args, env, FAKE_WALKS, row);
    return {std::move(r), evaluated};
}

// Moves each node into the list in argument order with a fold over the comma operator.
template <class... Nodes>
NodeList nodes(Nodes... n) {
    NodeList list;
    (list.push_back(std::move(n)), ...);
    return list;
}

// if evaluates its condition and then only the chosen branch: 2 nodes, or 1 when the condition
// fails. and stops at the first false, or at the first true. A failing operand ends evaluation
// there, and its error passes through unchanged, position 99 included.
TEST(NumericLogicFunctionsTest, LazyFunctionsEvaluateOnlyWhatTheyNeed) {
    struct Case {
        const char* label;
        const char* name;
        NodeList args;
        std::optional<Value> out;  // absent: the failure of `boom`
        int evaluated;
    };
    // Not const, because the loop moves each case's args out.
    Case cases[] = {
        {"if true", "if", nodes(lit(true), lit(1), boom()), i(1), 2},
        {"if false", "if", nodes(lit(false), boom(), lit(7)), i(7), 2},
        {"if failing condition", "if", nodes(boom(), lit(1), lit(2)), std::nullopt, 1},
        {"if failing branch", "if", nodes(lit(true), boom(), lit(2)), std::nullopt, 2},
        {"and stops at false", "and", nodes(lit(false), boom()), Value(false), 1},
        {"and stops mid-way", "and", nodes(lit(true), lit(false), boom()), Value(false), 2},
        {"and all true", "and", nodes(lit(true), lit(true), lit(true)), Value(true), 3},
        {"and failing operand", "and", nodes(lit(true), boom(), lit(false)), std::nullopt, 2},
        {"or stops at true", "or", nodes(lit(true), boom()), Value(true), 1},
        {"or stops mid-way", "or", nodes(lit(false), lit(true), boom()), Value(true), 2},
        {"or all false", "or", nodes(lit(false), lit(false)), Value(false), 2},
        {"or failing operand", "or", nodes(lit(false), boom()), std::nullopt, 2},
    };
    // Each case's nodes are moved into run_lazy; the table is used only once.
    for (Case& c : cases) {
        const LazyRun run = run_lazy(c.name, std::move(c.args));
        EXPECT_EQ(run.evaluated, c.evaluated) << c.label;
        if (c.out) {
            ASSERT_TRUE(run.result) << c.label << ": " << run.result.error().message;
            EXPECT_EQ(*run.result, *c.out) << c.label;
        } else {
            ASSERT_FALSE(run.result) << c.label;
            EXPECT_EQ(run.result.error().message, "boom") << c.label;
            EXPECT_EQ(run.result.error().position, 99u) << c.label;
        }
    }
}

// and, or and if must hand the row scope they were given to their evaluations. seen_row holds the
// pointer from the last one, and only its identity is checked, not the qty entry.
TEST(NumericLogicFunctionsTest, LazyFunctionsPassTheRowScopeOn) {
    RowScope row;
    row.set("qty", i(3));
    for (const char* name : {"and", "or"}) {
        ASSERT_TRUE(run_lazy(name, nodes(lit(true), lit(false)), &row).result);
        EXPECT_EQ(seen_row, &row) << name;
    }
    ASSERT_TRUE(run_lazy("if", nodes(lit(false), lit(1), lit(2)), &row).result);
    EXPECT_EQ(seen_row, &row);
}

// An absent max means any number of arguments. None of these functions sets row_scope_from, shape
// or signature.
TEST(NumericLogicFunctionsTest, Arities) {
    struct Case {
        const char* name;
        std::uint32_t min;
        std::optional<std::uint32_t> max;
    };
    const Case cases[] = {
        {"abs", 1, 1},      {"round", 1, 2}, {"re", 1, 1},   {"im", 1, 1},   {"conj", 1, 1},
        {"ceil", 2, 2},     {"min", 1, {}},  {"max", 1, {}}, {"sum", 1, {}}, {"avg", 1, {}},
        {"coalesce", 2, 2}, {"if", 3, 3},    {"and", 2, {}}, {"or", 2, {}},  {"not", 1, 1},
    };
    for (const Case& c : cases) {
        const FunctionSpec& f = builtin(c.name);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.min_args, c.min) << c.name;
        EXPECT_EQ(f.max_args, c.max) << c.name;
        EXPECT_FALSE(f.row_scope_from || f.shape || f.signature) << c.name;
    }
}

}  // namespace
}  // namespace sumra

namespace sumra::test {
namespace {

// `sum` of a range passed straight to it is worked out without building the range; it must give
// exactly what summing the built range gives, failures included.
TEST(NumericLogicFunctionsTest, SumOfARangeEqualsTheSumOfItsElements) {
    // Each range is built once as a held value and summed as an array, then compared with sum
    // applied to the range text directly. In range(-3, I64_MAX, 3074457345618258602) the fourth
    // element is 9223372036854775803, and only adding it takes the running total past I64_MAX.
    const char* ranges[] = {
        "0..10",
        "0..=10",
        "range(5)",
        "range(10, 0, -3)",
        "range(-5, 6, 2)",
        "range(-9223372036854775807, -9223372036854775800)",
        "range(9223372036854775800, 9223372036854775807)",                        // overflows
        "range(-9223372036854775807, 9223372036854775807, 4611686018427387903)",  // dips, overflows
        "range(-3, 9223372036854775807, 3074457345618258602)",
        "range(0)",  // empty
        "'a'..'d'",  // not ints
    };
    for (const char* range : ranges) {
        // run_script_with builds the range itself; its value is then bound as xs, so the second
        // sum works on the materialized elements.
        Result<Evaluated> built = run_script_with(range, {}, FunctionMap());
        ASSERT_TRUE(built.ok()) << range;
        const std::string direct = run(std::string("sum(") + range + ")");
        // Both sides are compared as output text, so failures such as an overflow or non-int
        // elements must match word for word.
        EXPECT_EQ(direct, run("sum(xs)", {{"xs", built->value}})) << range;
    }
    // With 0..n excluding n, the sum is n(n-1)/2 = 10^7 · (10^7 - 1) / 2. One more element reaches
    // the element limit, which applies to the direct sum even though nothing is built.
    EXPECT_EQ(run("sum(0..10000000)"), "49,999,995,000,000 : int");
    EXPECT_EQ(run("sum(0..10000001)"),
              "error: range() would produce 10000001 elements; the limit is 10000000. @5");
    // Error positions point into the source text: @5 is the .. after "sum(0", and @4 is where the
    // range call starts.
    EXPECT_EQ(run("sum(range(0, 10, 0))"), "error: range()'s step cannot be 0. @4");
}

}  // namespace
}  // namespace sumra::test
