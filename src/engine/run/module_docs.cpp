/*
 * Documents the functions the embedded modules declare by joining two sources: a fixed table of
 * summaries and examples keyed by module and function name, and the declarations parsed from each
 * embedded module's source. MODULE_FUNCTIONS parses every module once, turns each fn declaration
 * into an entry with its arity and a signature built from the declaration, and attaches the
 * table's text when the table has a matching (module, name) pair. describe_module_function looks a
 * function up by name in that list and formats its help, while documented_module_functions lists
 * the table's own keys so a check can compare both sides.
 */
#include "engine/run/module_docs.h"

#include <algorithm>

#include "engine/run/modules.h"
#include "engine/syntax/ast.h"
#include "engine/syntax/parser.h"
#include "engine/text/quote.h"

namespace sumra {

namespace {

// One sentence and one or two examples per function, with the result the REPL prints for each
// example once the module is imported.
struct ModuleFunctionText {
    // The module and the function name together key an entry; the name alone may repeat across
    // modules.
    std::string_view module;
    std::string_view name;
    std::string_view summary;
    std::vector<FunctionExample> examples;
};

// Built once on first use as a function-local static; its entry order is the order
// documented_module_functions reports.
const std::vector<ModuleFunctionText>& module_function_texts() {
    static const std::vector<ModuleFunctionText> texts = {
        // ---- math ----
        {"math",
         "clamp",
         "The number x held within the bounds: lo when x is below lo, hi when it is above hi, "
         "otherwise x.",
         {{"clamp(12.5, 0.0, 10.0)", "10  (decimal)"},
          {"clamp(4.25, 0.0, 10.0)", "4.25  (decimal)"}}},
        {"math",
         "lerp",
         "The value the fraction t of the way from a to b, a + (b - a) * t.",
         {{"lerp(10.0, 20.0, 0.25)", "12.5  (decimal)"}}},
        {"math",
         "sign",
         "-1, 0 or 1 as x is negative, zero or positive.",
         {{"sign(-4.2)", "-1  (int)"}, {"sign(0.0)", "0  (int)"}}},
        // ---- stats ----
        {"stats",
         "mean",
         "The arithmetic mean of the values.",
         {{"mean(array(1.0, 2.0, 4.5))", "2.5  (decimal)"}}},
        {"stats",
         "median",
         "The middle of the sorted values, or the mean of the two middle ones when their count is "
         "even.",
         {{"median(array(4.5, 1.0, 2.5, 9.0))", "3.5  (decimal)"},
          {"median(array(3.0, 1.0, 2.0))", "2  (decimal)"}}},
        {"stats",
         "variance",
         "The population variance: the mean of the squared distances of the values from their "
         "mean.",
         {{"variance(array(2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0))", "4  (decimal)"}}},
        {"stats",
         "stdev",
         "The population standard deviation, the square root of variance().",
         {{"stdev(array(2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0))", "2  (decimal)"}}},
        {"stats",
         "zscore",
         "How many standard deviations x lies above the mean of the values (below it when "
         "negative).",
         {{"zscore(9.0, array(2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0))", "2  (decimal)"}}},
        // ---- finance ----
        {"finance",
         "npv",
         "The net present value at a per-period rate of cash flows one period apart, the first "
         "one (now) not discounted.",
         {{"round(npv(0.1, array(-100.0, 60.0, 60.0)), 2)", "4.13  (decimal)"}}},
        {"finance",
         "fv",
         "What a lump sum pv grows to after nper periods at a per-period rate.",
         {{"fv(0.1, 2, 100.0)", "121  (decimal)"},
          {"round(fv(0.05, 10, 1000.0), 2)", "1,628.89  (decimal)"}}},
        {"finance",
         "pv",
         "What a lump sum fv paid after nper periods is worth now, at a per-period rate.",
         {{"pv(0.1, 2, 121.0)", "100  (decimal)"}}},
        {"finance",
         "pmt",
         "The fixed payment per period that pays off a loan of principal over nper periods at a "
         "per-period rate.",
         {{"round(pmt(0.05 / 12, 36, 20000.0), 2)", "599.42  (decimal)"},
          {"round(pmt(6%::DECIMAL / 12, 12, 1200.0), 2)", "103.28  (decimal)"}}},
        // ---- calendar ----
        {"calendar",
         "is_weekend",
         "Whether the date is a Saturday or a Sunday.",
         {{"is_weekend(2026-03-14)", "TRUE  (boolean)"}}},
        {"calendar",
         "is_business_day",
         "Whether the date is a Monday to Friday; a public holiday on a weekday counts as a "
         "business day (is_public_holiday() tells them apart).",
         {{"is_business_day(2026-12-25)", "TRUE  (boolean)"}}},
        {"calendar",
         "next_business_day",
         "The first Monday-to-Friday date after the date (never the date itself); public holidays "
         "are not skipped.",
         {{"next_business_day(2026-03-13)", "2026-03-16  (date)"},
          {"next_business_day(2026-12-24)", "2026-12-25  (date)"}}},
        {"calendar",
         "previous_business_day",
         "The last Monday-to-Friday date before the date; public holidays are not skipped.",
         {{"previous_business_day(2026-03-16)", "2026-03-13  (date)"},
          {"previous_business_day(2026-12-28)", "2026-12-25  (date)"}}},
        {"calendar",
         "fiscal_quarter",
         "The quarter (1 to 4) the date falls in, of a fiscal year that starts in the given month "
         "(1 gives the calendar quarters).",
         {{"fiscal_quarter(2026-08-15, 4)", "2  (int)"},
          {"fiscal_quarter(2026-02-01, 1)", "1  (int)"}}},
    };
    return texts;
}

// "name(a: type, ...) -> type", as the declaration states it.
std::string signature_of(const FnDef& fn) {
    std::string out = fn.name + "(";
    for (std::size_t i = 0; i < fn.params.size(); ++i) {
        if (i > 0) out += ", ";
        out += fn.params[i].name + ": " + fn.params[i].type.display();
    }
    return out + ") -> " + fn.return_type.display();
}

// A linear search that needs both the module and the name to match; the first such entry is
// returned, or null when there is none.
const ModuleFunctionText* text_of(std::string_view module, std::string_view name) {
    const auto& texts = module_function_texts();
    const auto found = std::find_if(texts.begin(), texts.end(), [&](const ModuleFunctionText& t) {
        return t.module == module && t.name == name;
    });
    return found == texts.end() ? nullptr : &*found;
}

}  // namespace

const std::vector<ModuleFunction>& MODULE_FUNCTIONS() {
    // The lambda runs once, when MODULE_FUNCTIONS is first called, and its result is kept for
    // every later call.
    static const std::vector<ModuleFunction> functions = [] {
        std::vector<ModuleFunction> out;
        for (const auto& [module, source] : builtin_module_sources()) {
            // The embedded sources parse (importing them is tested); a module that did not would
            // show here as one without functions, which the docs check reports.
            Result<std::vector<Statement>> statements = parse_script(source);
            // A module whose source fails to parse contributes no functions and no error.
            if (!statements) continue;
            for (const Statement& statement : *statements) {
                // Only fn statements become entries; any other statement in a module is skipped.
                if (statement.kind() != StatementKind::Fn) continue;
                const FnDef& fn = statement.as<FnDef>();
                ModuleFunction function;
                function.module = std::string(module);
                function.name = fn.name;
                // The parameter count is the arity, since a module function takes exactly that
                // many arguments.
                function.arity = static_cast<std::uint32_t>(fn.params.size());
                function.doc.signature = signature_of(fn);
                // Without a table entry the summary and examples stay empty.
                if (const ModuleFunctionText* text = text_of(module, fn.name)) {
                    function.doc.summary = std::string(text->summary);
                    function.doc.examples = text->examples;
                }
                out.push_back(std::move(function));
            }
        }
        return out;
    }();
    return functions;
}

std::vector<std::pair<std::string_view, std::string_view>> documented_module_functions() {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    // Lists the table's own entries, whether or not a module declares them.
    for (const ModuleFunctionText& text : module_function_texts()) {
        out.emplace_back(text.module, text.name);
    }
    return out;
}

std::optional<std::string> describe_module_function(std::string_view name) {
    // Matching is by name alone, so when two modules declare the same name, the one earlier in
    // MODULE_FUNCTIONS is described.
    for (const ModuleFunction& function : MODULE_FUNCTIONS()) {
        if (function.name != name) continue;
        // A spec with equal minimum and maximum argument counts, built only so arity_text can
        // describe the arity.
        FunctionSpec shape;
        shape.min_args = function.arity;
        shape.max_args = function.arity;
        const std::string module = quote_text(function.module);
        // An empty summary, as for a function the table does not describe, is replaced by a
        // placeholder.
        std::string body = function.doc.summary.empty() ? std::string("(No description yet.)")
                                                        : function.doc.summary;
        body += "\nFrom the " + module + " module: import " + module + " first.";
        return help_text(function.doc.signature + "  (" + arity_text(shape) + ")", body,
                         function.doc.examples);
    }
    return std::nullopt;
}

}  // namespace sumra
