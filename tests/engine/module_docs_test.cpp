// The documentation of the embedded modules' functions: every declared function has a doc, every
// doc names a declared function, and the help text takes its signature from the declaration.
#include "engine/run/module_docs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "engine/run/modules.h"

namespace sumra {
namespace {

using ModuleAndName = std::pair<std::string, std::string>;

std::string listed(const std::set<ModuleAndName>& names) {
    std::string out;
    for (const auto& [module, name] : names) out += " " + module + "." + name;
    return out;
}

TEST(ModuleDocsTest, EveryModuleFunctionHasADocAndEveryDocAFunction) {
    std::set<ModuleAndName> declared;
    std::set<std::string> modules_with_functions;
    std::set<ModuleAndName> undocumented;
    for (const ModuleFunction& function : MODULE_FUNCTIONS()) {
        declared.emplace(function.module, function.name);
        modules_with_functions.insert(function.module);
        const FunctionDoc& doc = function.doc;
        const bool shaped = !doc.summary.empty() && doc.summary.back() == '.' &&
                            !doc.examples.empty() && doc.examples.size() <= 2;
        if (!shaped) undocumented.emplace(function.module, function.name);
    }
    // Every module parsed and declares functions, so none is missing from the list silently.
    for (const auto& [module, source] : builtin_module_sources()) {
        EXPECT_TRUE(modules_with_functions.contains(std::string(module))) << module;
    }
    std::set<ModuleAndName> stray;
    for (const auto& [module, name] : documented_module_functions()) {
        if (!declared.contains({std::string(module), std::string(name)})) {
            stray.emplace(module, name);
        }
    }
    EXPECT_TRUE(undocumented.empty())
        << "Module functions without a one-sentence summary ending in '.' and one or two "
           "examples (add them in src/engine/module_docs.cpp):"
        << listed(undocumented);
    EXPECT_TRUE(stray.empty()) << "Docs that name no function of their module:" << listed(stray);
}

TEST(ModuleDocsTest, HelpTextTakesTheSignatureFromTheDeclaration) {
    EXPECT_EQ(describe_module_function("next_business_day"),
              "next_business_day(d: date) -> date  (exactly 1 argument)\n"
              "The first Monday-to-Friday date after the date (never the date itself); public "
              "holidays are not skipped.\n"
              "From the \"calendar\" module: import \"calendar\" first.\n"
              "  sumra> next_business_day(2026-03-13)\n"
              "  2026-03-16  (date)\n"
              "  sumra> next_business_day(2026-12-24)\n"
              "  2026-12-25  (date)");
    const std::optional<std::string> zscore = describe_module_function("zscore");
    ASSERT_TRUE(zscore);
    EXPECT_TRUE(zscore->starts_with(
        "zscore(x: decimal, values: array{decimal}) -> decimal  (exactly 2 arguments)\n"));
    // Only the modules' own names, exactly as declared; built-ins are described elsewhere.
    EXPECT_FALSE(describe_module_function("PMT"));
    EXPECT_FALSE(describe_module_function("round"));
}

}  // namespace
}  // namespace sumra
