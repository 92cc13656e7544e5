// The documentation table of the built-ins: every built-in carries a doc of the expected shape,
// and the help text is assembled from it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/functions/registry.h"

namespace sumra {
namespace {

// Lists every built-in without a doc (or with an empty part), so a newly registered function
// that lacks one is named in the failure.
TEST(FunctionDocsTest, EveryBuiltInHasADoc) {
    std::set<std::string> missing;
    std::set<std::string> malformed;
    for (const auto& [name, spec] : FUNCTIONS()) {
        if (!spec->doc) {
            missing.insert(name);
            continue;
        }
        const FunctionDoc& doc = *spec->doc;
        const bool shaped = doc.signature.starts_with(name) && !doc.summary.empty() &&
                            doc.summary.back() == '.' && !doc.examples.empty() &&
                            doc.examples.size() <= 2;
        if (!shaped) malformed.insert(name);
    }
    std::string missing_text;
    for (const std::string& name : missing) missing_text += " " + name;
    std::string malformed_text;
    for (const std::string& name : malformed) malformed_text += " " + name;
    EXPECT_TRUE(missing.empty()) << "Built-ins without a doc (add one beside add_spec):"
                                 << missing_text;
    EXPECT_TRUE(malformed.empty())
        << "Docs whose signature does not start with the name, whose summary is not one "
           "sentence ending in '.', or without one or two examples:"
        << malformed_text;
}

TEST(FunctionDocsTest, FamiliesCoverTheTableOnce) {
    std::set<std::string> seen;
    for (const FunctionFamily& family : FUNCTION_FAMILIES()) {
        for (const std::string& name : family.functions) {
            EXPECT_TRUE(seen.insert(name).second) << name << " is in two families";
        }
    }
    EXPECT_EQ(seen.size(), FUNCTIONS().size());
}

TEST(FunctionDocsTest, HelpTextShowsSignatureArityAndExamples) {
    EXPECT_EQ(describe_builtin("round"),
              "round(x: number, places: int = 0)  (between 1 and 2 arguments)\n"
              "Rounds half away from zero to a number of decimal places (negative places round "
              "to tens, hundreds, …).\n"
              "  sumra> round(2.345, 2)\n"
              "  2.35  (decimal)\n"
              "  sumra> round(1250, -2)\n"
              "  1,300  (int)");
    // Table results are indented line by line; names are exact (no case folding).
    const std::optional<std::string> table_help = describe_builtin("table");
    ASSERT_TRUE(table_help);
    EXPECT_NE(table_help->find("\n  │ bolt │  12 │\n"), std::string::npos);
    EXPECT_FALSE(describe_builtin("ROUND"));
    EXPECT_FALSE(describe_builtin("grupby"));
}

}  // namespace
}  // namespace sumra
