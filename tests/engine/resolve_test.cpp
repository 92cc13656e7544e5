// The resolution step: both walks make each decision in one place, so a tree evaluated without
// having been checked fails with exactly the message the checker gives for it, and a decision
// the checker left on a node is only run where it fits the value at hand.
#include "engine/check/resolve.h"

#include <gtest/gtest.h>

#include "engine/check/checker.h"
#include "engine/run/evaluator.h"
#include "engine/syntax/parser.h"
#include "harness.h"

namespace sumra {
namespace {

using test::error_text;

// The declarations of `prelude` registered, then `expression` parsed.
struct Fixture {
    Environment env;
    std::vector<Statement> statements;
};

Fixture prepare(std::string_view prelude, std::string_view expression) {
    Fixture f;
    if (!prelude.empty()) {
        Result<Evaluated> declared = run_script_with(prelude, {}, FunctionMap());
        EXPECT_TRUE(declared) << declared.error().message;
        for (const auto& [name, spec] : declared->functions) f.env.functions.set(name, spec);
        for (const auto& [name, value] : declared->bindings) f.env.variables.set(name, value);
    }
    Result<std::vector<Statement>> parsed = parse_script(expression);
    EXPECT_TRUE(parsed) << parsed.error().message;
    f.statements = std::move(*parsed);
    return f;
}

struct Case {
    const char* prelude;
    const char* expression;
    const char* message;  // the checker's message, which the unchecked evaluation must give too
};

TEST(ResolveTest, UncheckedEvaluationFailsWithTheCheckersMessage) {
    const Case cases[] = {
        {"", "-\"a\"", "Unary \"-\" cannot be applied to a text value."},
        {"", "\"a\" + 1", "\"+\" is not defined for a text value and a whole number."},
        {"", "[Qty]",
         "[Qty] can only be used inside a row/element expression (filter()/extend()/sort() on a "
         "table, or map()/filter()/reduce()/any()/all()/sort() on an array or column)."},
        {"", "5::size()", "a whole number has no method \"size\"."},
        {"", "Nope { x: 1 }",
         "Unknown struct type \"Nope\". Declare it first with 'struct Nope { field: type, ... }'."},
        {"enum Color { Red, Green }", "Color::Blue",
         "\"Color\" has no variant \"Blue\". Available: Red, Green."},
        {"enum Color { Red, Green }", "Color::Red::int",
         "Cast targets must be uppercase: use '::INT' instead of '::int'."},
        {"", "true::DATE", "Cannot cast a boolean to date."},
        {"", "match 1 { \"a\" => 1, _ => 2 }",
         "This match's subject (int) can't be compared to this pattern (text) with '='."},
        {"struct P { x: int, y: int }", "P { x: 1 }", "P{...} is missing field \"y\"."},
    };
    for (const Case& c : cases) {
        Fixture f = prepare(c.prelude, c.expression);
        Node& node = f.statements.back().expression();
        Result<Type> checked = check_types(node, {}, f.env.functions);
        ASSERT_FALSE(checked) << c.expression;
        EXPECT_EQ(checked.error().message, c.message) << c.expression;
        // A fresh parse, so no decision of the checker is left on the tree.
        Fixture unchecked = prepare(c.prelude, c.expression);
        Result<Value> evaluated =
            evaluate_node(unchecked.statements.back().expression(), unchecked.env);
        ASSERT_FALSE(evaluated) << c.expression;
        EXPECT_EQ(evaluated.error().message, c.message) << c.expression;
    }
}

TEST(ResolveTest, UnknownColumnIsNamedAsWrittenInBothWalks) {
    Fixture f = prepare("", "[Qty]");
    Node& node = f.statements.back().expression();
    RowTypes types;
    types.set("price", types::int_());
    RowScope row;
    row.set("price", Value(std::int64_t{1}));
    const char* message = "Unknown column \"Qty\" in this row scope.";
    Result<Type> checked = check_types(node, {}, f.env.functions, &types);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, message);
    Result<Value> evaluated = evaluate_node(node, f.env, &row);
    ASSERT_FALSE(evaluated);
    EXPECT_EQ(evaluated.error().message, message);
    // Found ignoring case.
    row.set("qty", Value(std::int64_t{7}));
    Result<Value> found = evaluate_node(node, f.env, &row);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->as_int(), 7);
}

// A decision left on a node by a check in one context is not run on a value it does not fit:
// the evaluator resolves again from the value's type.
TEST(ResolveTest, PlansThatDoNotFitTheValueAreResolvedAgain) {
    Fixture f = prepare("struct P { a: int, b: int }\nstruct Q { b: text }", "v::b");
    Node& node = f.statements.back().expression();
    TypeMap as_p{{"v", Type::make("P", TypeParams{{"a", types::int_()}, {"b", types::int_()}})}};
    ASSERT_TRUE(check_types(node, as_p, f.env.functions));

    Environment env = f.env;
    env.variables.set("v", make_value(StructValue::make("Q", {{"b", Value::text("q")}})));
    Result<Value> r = evaluate_node(node, env);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(format_result(*r), "q");

    env.variables.set("v", Value(std::int64_t{3}));
    Result<Value> cast = evaluate_node(node, env);
    ASSERT_FALSE(cast);
    EXPECT_EQ(cast.error().message, "Cannot cast a whole number to b.");
}

}  // namespace
}  // namespace sumra
