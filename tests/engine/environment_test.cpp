// The tables an evaluation reads names through: a scope's own entries, and the function table
// with its declarations over the built-ins.
#include "engine/functions/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/run/script.h"

namespace sumra {
namespace {

Value number(std::int64_t n) { return Value(n); }

std::string name_of(int i) {
    std::string name = "v";
    name += std::to_string(i);
    return name;
}

// A scope's own names, past the few it searches in order and into its index: each name is found
// under its latest value, names of the same hash neighbourhood stay apart, a name it does not hold
// is looked up beneath, and what it added comes back whole.
// Names of every length up to several words, equal or differing in any one byte, compared
// where they lie inside longer texts (so no compare reads past a name into its neighbours).
TEST(EnvironmentTest, NamesAreSameExactlyWhenEveryByteIs) {
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string text(n + 2, 'k');
        text.front() = '<';
        text.back() = '>';
        std::string other(n + 2, 'k');
        other.front() = '[';
        other.back() = ']';
        const std::string_view a(text.data() + 1, n);
        EXPECT_TRUE(same_name(a, std::string_view(other.data() + 1, n))) << n;
        EXPECT_FALSE(same_name(a, std::string_view(other.data() + 1, n + 1))) << n;
        for (std::size_t i = 0; i < n; ++i) {
            other[i + 1] = 'x';
            EXPECT_FALSE(same_name(a, std::string_view(other.data() + 1, n))) << n << " " << i;
            other[i + 1] = 'k';
        }
    }
}

TEST(EnvironmentTest, AScopeFindsEveryNameItAdded) {
    const VariableMap beneath{{"base", number(-1)}, {"v3", number(-3)}};
    Variables scope(beneath);
    EXPECT_TRUE(scope.adds_nothing());
    for (int i = 0; i < 100; ++i) scope.set(name_of(i), number(i));
    scope.set("v3", number(333));  // replaced, not added again
    EXPECT_FALSE(scope.adds_nothing());
    for (int i = 0; i < 100; ++i) {
        const Value* found = scope.find(name_of(i));
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->as_int(), i == 3 ? 333 : i);
    }
    EXPECT_EQ(scope.find("base")->as_int(), -1);
    EXPECT_EQ(scope.find("v100"), nullptr);
    EXPECT_EQ(scope.find(""), nullptr);

    const Variables inner(&scope);
    EXPECT_EQ(inner.find("v42")->as_int(), 42);

    const Variables copy = scope;
    scope.set("v0", number(7));
    EXPECT_EQ(copy.find("v0")->as_int(), 0);

    NameMap<Value> own = std::move(scope).take_own();
    EXPECT_EQ(own.size(), 100u);
    EXPECT_EQ(own.at("v3").as_int(), 333);
    EXPECT_EQ(own.at("v0").as_int(), 7);
    EXPECT_EQ(own.count("base"), 0u);
}

// A copy of a function table (a closure's or a user function's snapshot) keeps the declarations
// it was made with, while the table it was copied from goes on declaring, in place once nothing
// shares its declarations.
TEST(EnvironmentTest, CopiesOfAFunctionTableKeepTheirDeclarations) {
    Result<Evaluated> declared = run_script_with(
        "fn one(x: int) -> int = x\nfn two(x: int) -> int = x + x", {}, FunctionMap());
    ASSERT_TRUE(declared) << declared.error().message;
    const SpecPtr one = declared->functions.at("one");
    const SpecPtr two = declared->functions.at("two");

    FunctionMap table;
    table.set("f", one);
    table.set("g", one);  // nothing shares the declarations yet
    const FunctionMap snapshot = table;
    table.set("f", two);
    table.set("h", two);
    EXPECT_EQ(table.get("f"), two);
    EXPECT_EQ(table.get("g"), one);
    EXPECT_EQ(table.get("h"), two);
    EXPECT_EQ(snapshot.get("f"), one);
    EXPECT_EQ(snapshot.get("h"), nullptr);
    EXPECT_EQ(snapshot.own().size(), 2u);
    EXPECT_NE(snapshot.get("len"), nullptr);  // the built-ins stay beneath both
}

}  // namespace
}  // namespace sumra
