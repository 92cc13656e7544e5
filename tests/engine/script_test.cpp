// Whole scripts through the driver: value and type, or message and position.
#include "engine/run/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>

#include "engine/operators/formatting.h"
#include "engine/run/program.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;

// Runs every case against the same outside variables (none by default) and gets back "value :
// type" or "error: message @position". After a failed comparison it streams the source, so the
// report names the failing script.
void expect_all(std::initializer_list<ScriptCase> cases, const VariableMap& variables = {}) {
    for (const ScriptCase& c : cases) EXPECT_EQ(run(c.source, variables), c.expected) << c.source;
}

// Among the expected results, adding 1mo to January 31 lands on February 28 and does not spill
// into March. 2 ^ 3 is typed decimal although both operands are int. 3.7::INT gives 3, not 4. 2 =
// 2.0 is TRUE, so equality compares an int and a decimal by value. The closure add reads k from
// the let before it.
TEST(ScriptTest, ExpressionsOfEveryNodeKind) {
    expect_all({
        {"1 + 2 * 3", "7 : int"},
        {"let p = $12.50; p * 3t", "$37.50 : currency"},
        {"-(2 ^ 3)", "-8 : decimal"},
        {"3!", "6 : int"},
        {"2 = 2.0", "TRUE : boolean"},
        {"1 <> 2", "TRUE : boolean"},
        {"2026-01-31 + 1mo", "2026-02-28 : date"},
        {"\"a\"::TEXT", "a : text"},
        {"3.7::INT", "3 : int"},
        {"if 1 > 2 then \"yes\" else \"no\"", "no : text"},
        {"let x = 5; x + 1", "6 : int"},
        {"let f = |v: int| v * 2; f(21)", "42 : int"},
        {"let k = 10; let add = |v: int| v + k; add(1)", "11 : int"},
        {"type_of(1)", "int : type"},
        {"isblank(blank())", "TRUE : boolean"},
        {"pi()", "3.1415926535897932384626433832 : decimal"},
        {"infinity()", "∞ : decimal"},
    });
}

// A struct literal may list its fields in any order and prints them in declaration order, so y: 2,
// x: 1 shows as x: 1, y: 2. A method from an impl is called with ::name(). Casting an enum variant
// to INT gives its declaration index, Green being 1. A bare struct name evaluates to a value of
// type type.
TEST(ScriptTest, StructsEnumsMethodsAndMatch) {
    expect_all({
        {"struct Point { x: int, y: int }; let p = Point { y: 2, x: 1 }; p",
         "Point { x: 1, y: 2 } : Point{x: int, y: int}"},
        {"struct Point { x: int, y: int }; Point { x: 1, y: 2 }::y", "2 : int"},
        {"struct P { x: int }\nimpl P { fn double(self: Self) -> int = self::x * 2 }\n"
         "P { x: 21 }::double()",
         "42 : int"},
        {"enum Color { Red, Green }; Color::Green", "Color::Green : Color"},
        {"enum Color { Red, Green }; Color::Green::INT", "1 : int"},
        {"enum Color { Red, Green }\nlet c = Color::Red\n"
         "match c { Color::Red => 1, Color::Green => 2 }",
         "1 : int"},
        {"match 3 { 1 => \"one\", 3 => \"three\", _ => \"many\" }", "three : text"},
        {"match 9 { 1 => \"one\", _ => \"many\" }", "many : text"},
        {"struct Point { x: int }; Point", "Point{x: int} : type"},
        {"fn twice(x: int) -> int = x * 2; twice(4)", "8 : int"},
        {"fn twice(x: int) -> int = x * 2; let f = twice; f(5)", "10 : int"},
    });
}

// Each number after @ is a byte offset into the source. The prefix "struct Point { x: decimal, y:
// decimal }; " is 41 bytes, so @41 points at the struct literal. In "a" + 1 the three-byte text
// literal and a space put the + at 4. The int 1 given for a decimal field is refused, not widened.
TEST(ScriptTest, CheckerMessages) {
    expect_all({
        {"x + 1", "error: Unknown variable \"x\". @0"},
        {"round", "error: Unknown variable \"round\". @0"},
        {"[qty]",
         "error: [qty] can only be used inside a row/element expression (filter()/extend()/"
         "sort() on a table, or map()/filter()/reduce()/any()/all()/sort() on an array or "
         "column). @0"},
        {"\"a\" + 1", "error: \"+\" is not defined for a text value and a whole number. @4"},
        {"-\"a\"", "error: Unary \"-\" cannot be applied to a text value. @0"},
        {"today(1)", "error: today() requires exactly 0 arguments. @0"},
        {"|x| x + 1",
         "error: Closure parameter \"x\" needs a type annotation (x: type) — there's no "
         "argument type here to infer it from. @1"},
        {"nope(1)", "error: Unknown function: nope(). @0"},
        {"struct Point { x: decimal, y: decimal }; Point { x: 1, y: 2.0 }",
         "error: Point's \"x\" field must be decimal, got int. @41"},
        {"struct Point { x: decimal, y: decimal }; Point { x: 1.0 }",
         "error: Point{...} is missing field \"y\". @41"},
        {"struct Point { x: int }; Point { x: 1, z: 2 }",
         "error: \"Point\" has no field \"z\". @25"},
        {"Nope { x: 1 }",
         "error: Unknown struct type \"Nope\". Declare it first with 'struct Nope { field: "
         "type, ... }'. @0"},
        {"enum Color { Red, Green }; Color::Blue",
         "error: \"Color\" has no variant \"Blue\". Available: Red, Green. @32"},
        {"enum Color { Red, Green }; match Color::Red { Color::Red => 1 }",
         "error: This match over Color doesn't cover every variant (missing: Green). Add a '_' "
         "arm, or add patterns for the rest. @27"},
        {"enum Color { Red, Green }\n"
         "match Color::Red { Color::Red => 1, Color::Red => 2, _ => 3 }",
         "error: Color::Red is already covered by an earlier arm. @67"},
        {"match 1 { 1 => 2 }",
         "error: This match over int needs a '_ => …' arm — only a match over a "
         "session-declared enum, with every variant covered by a literal 'EnumName::Variant' "
         "pattern, can omit one. @0"},
        {"match 1 { 1 => 2, _ => 2.5 }",
         "error: A match's arms must all have the same type; got int and decimal. @23"},
        {"match 1 { \"a\" => 2, _ => 3 }",
         "error: This match's subject (int) can't be compared to this pattern (text) with '='. "
         "@10"},
        {"2026-01-31::weekday",
         "error: Cast targets must be uppercase: use '::WEEKDAY' instead of '::weekday'. @10"},
        {"true::DATE", "error: Cannot cast a boolean to date. @4"},
        {"let f = |v: int| v; f::return", "error: Cannot cast (int) -> int to return. @21"},
        {"let f = |v: int| v; f(\"a\")", "error: f() argument 1 must be int, got text. @22"},
        {"let f = |v: int| v; f()", "error: f() requires exactly 1 argument. @20"},
    });
}

// Positions name the failing sub-expression, not the outer one. In 1 / 0 = 1 that is the division
// at 2, not the comparison. In the overflow case, "1 + (", 19 digits and a space put the inner +
// at 25. The // in the third case sits in the else branch, which is never evaluated. ∞ takes three
// bytes, so the + after "let big = ∞; big " is at 19, not 17.
TEST(ScriptTest, EvaluationMessagesCarryTheInnermostPosition) {
    expect_all({
        {"1 / 0 = 1", "error: Cannot divide by zero. @2"},
        {"1 + (9223372036854775807 + 1)", "error: The result is too large to represent. @25"},
        {"if 1 = 1 then 1 else 1 // 0", "1 : int"},
        {"let big = ∞; big + 1", "error: Addition overflowed @19"},
    });
}

// A builtin name such as sum can't become a variable. A function body may read only its parameters
// and may not call itself. A clash with an earlier function or variable is reported at the second
// declaration, @25 and @11. A parameter of type table is refused, even inside array{}. A script
// holding only a declaration evaluates to blank.
TEST(ScriptTest, DeclarationRules) {
    expect_all({
        {"let sum = 1",
         "error: \"sum\" is already declared as a function; it can't also be a variable name. "
         "@0"},
        {"fn f(x: int) -> int = x + y",
         "error: Function bodies cannot capture outer variables yet; found: y. @0"},
        {"fn f(x: int) -> int = f(x - 1)", "error: Recursive functions are not supported yet. @0"},
        {"fn f(x: int) -> text = x",
         "error: f() declares return type text, but its body returns int. @0"},
        {"fn f(x: int) -> int = x; fn f(y: int) -> int = y",
         "error: Function \"f\" already exists. @25"},
        {"let x = 1; fn x(y: int) -> int = y",
         "error: \"x\" is already a variable name; it can't also be declared here. @11"},
        {"fn f(t: table) -> int = 1",
         "error: Unknown or unsupported parameter \"t\" type \"table\". @0"},
        {"fn f(t: array{table}) -> int = 1",
         "error: Unknown or unsupported parameter \"t\" type \"table\". @0"},
        {"struct Point { x: int }\nimpl Point { fn norm(p: Self) -> int = 0 }",
         "error: A method's first parameter must be named 'self', not \"p\". @37"},
        {"impl Nope { fn f(self: Self) -> int = 1 }",
         "error: Unknown struct \"Nope\". Declare it with 'struct Nope { ... }' before its impl "
         "block. @0"},
        {"fn f(x: int) -> int = x * 2", "blank : blank"},
        {"fn twice(x: int) -> int = x * 2; twice(\"a\")",
         "error: twice() argument 1 (x) must be int, got text. @33"},
    });
}

TEST(ScriptTest, EvaluatedRecordsUseAndBindings) {
    VariableMap vars;
    vars.emplace("c", Value(5));
    // c comes from outside, while a and b are bound by the script itself. The script ends in a
    // let, so its value is that let's value, 1 + 5 = 6.
    Result<Evaluated> r = run_script_with("let a = 1; let b = a + c", vars, FunctionMap());
    ASSERT_TRUE(r) << r.error().message;
    // used() lists only outside variables the script reads; a is read too, but it is the script's
    // own binding.
    EXPECT_EQ(r->used(), std::vector<std::string>{"c"});
    // assigned names the let that produced the value, here the last statement.
    EXPECT_EQ(r->assigned, "b");
    // bindings holds the script's own lets, a and b, and not the outside c.
    EXPECT_EQ(r->bindings.size(), 2u);
    EXPECT_EQ(format_result(r->value), "6");

    // Binding x twice inside one script succeeds here. Every read of x is of the script's own
    // binding, so nothing counts as used. The script ends in a bare expression, so assigned stays
    // empty.
    Result<Evaluated> self = run_script_with("let x = 1; let x = x + 1; x", {}, FunctionMap());
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->used().empty());
    EXPECT_FALSE(self->assigned);

    Result<Evaluated> decl = run_script_with("fn f(x: int) -> int = x", {}, FunctionMap());
    ASSERT_TRUE(decl);
    // A declared function comes back in the result's functions map, which a caller must keep to
    // call it later, as the deep-chain test does.
    EXPECT_EQ(decl->functions.count("f"), 1u);
    // Declarations stay inside their run.
    EXPECT_EQ(run("f(1)"), "error: Unknown function: f(). @0");
}

TEST(ScriptTest, ClosuresCaptureValuesNotVariables) {
    FunctionMap functions;
    // f is made while k is 1.
    Result<Evaluated> first = run_script_with("let k = 1; let f = |v: int| v + k", {}, functions);
    ASSERT_TRUE(first);
    // A later run receives the first run's bindings, k and f, as outside variables.
    VariableMap later(first->bindings.begin(), first->bindings.end());
    // Rebinding k to 100 does not reach f, which holds the 1 it read when made, so f(1) is 2 and
    // not 101.
    later.insert_or_assign("k", Value(100));
    EXPECT_EQ(run("f(1)", later), "2 : int");
}

// A call of a variable holding a function reads the variable, so a closure or a lazy step that
// makes such a call takes the function with it, as it takes the variables it reads; a name the
// function table holds is called from there and taken nowhere.
TEST(ScriptTest, ClosuresTakeTheFunctionsTheyCallFromVariables) {
    // map and filter over the unbounded range(1, ∞) stay finite only because take draws a fixed
    // count. The filter keeps n where n + 1 is even, so 1 and 3 are the first two kept. In the
    // second case h(1) is g(1) + f(1) = 2 + 2 = 4.
    expect_all({
        {"let f = |x: int| x + 1; let g = |y: int| f(y) * 2; g(3)", "8 : int"},
        {"let f = |x: int| x + 1; let g = |y: int| f(y); let h = |z: int| g(z) + f(z); h(1)",
         "4 : int"},
        {"let f = |x: int| x + 1; take(map(range(1, ∞), f([_])), 3)", "[2, 3, 4] : array{int}"},
        {"let f = |x: int| x + 1; let s = filter(range(1, ∞), f([_]) % 2 = 0); take(s, 2)",
         "[1, 3] : array{int}"},
        // A parameter of the same name is called, not the variable.
        {"let f = |x: int| x + 1; let k = |f: (int) -> int| f(10); k(|z: int| z * 3)", "30 : int"},
    });
    FunctionMap functions;
    // Everything is made in one run: g calls f through a variable, while u calls the builtin abs.
    Result<Evaluated> made = run_script_with(
        "let f = |x: int| x + 1; let g = |y: int| f(y) * 2; let u = |y: int| abs(y)", {},
        functions);
    ASSERT_TRUE(made);
    VariableMap later(made->bindings.begin(), made->bindings.end());
    later.erase("f");  // taken by g when it was made
    // With f gone from the variables, g(3) still gives (3 + 1) * 2 = 8 from the f it carried.
    EXPECT_EQ(run("g(3)", later), "8 : int");
    // abs is found in the function table at the call, so u needs nothing from the variables.
    EXPECT_EQ(run("u(-2)", later), "2 : int");
}

// check returns only the type. 1 / 0 yields decimal with no division-by-zero error, since nothing
// runs, while an unknown name is still reported.
TEST(ScriptTest, CheckOnlyEvaluatesNothing) {
    EXPECT_EQ(check("$2 * 3"), "currency");
    EXPECT_EQ(check("1 / 0"), "decimal");
    EXPECT_EQ(check("let x = 1; x + 0.5"), "decimal");
    EXPECT_EQ(check("x"), "error: Unknown variable \"x\". @0");
}

TEST(ScriptTest, LimitsAndEmptyScripts) {
    EXPECT_EQ(run(""), "error: Enter an expression. @0");
    // 65537 spaces are refused for their length, with no position, before the blank source could
    // be reported as empty.
    EXPECT_EQ(run(std::string(65537, ' ')), "error: The expression is too long.");
    // Declarations with no expression after them evaluate to blank.
    EXPECT_EQ(run("struct A { x: int }; enum B { C }"), "blank : blank");
}

// A module can be imported twice, and module names match exactly, so "Math" is unknown. fv gives
// 100 * 1.05 * 1.05 = 110.25. median of 4, 1, 3, 2 averages the middle pair 2 and 3. mean rejects
// array{int}, so an int array is not widened to array{decimal}.
TEST(ScriptTest, Modules) {
    expect_all({
        {"import \"math\"; clamp(5.0, 0.0, 1.0)", "1 : decimal"},
        {"import \"math\"; import \"math\"; sign(-2.5)", "-1 : int"},
        {"import \"math\"; lerp(1.0, 3.0, 0.5)", "2 : decimal"},
        {"import \"calendar\"; is_weekend(2026-12-12)", "TRUE : boolean"},
        {"import \"calendar\"; next_business_day(2026-12-11)", "2026-12-14 : date"},
        {"import \"calendar\"; previous_business_day(2026-12-14)", "2026-12-11 : date"},
        {"import \"calendar\"; fiscal_quarter(2026-04-01, 4)", "1 : int"},
        {"import \"stats\"; mean(array(1.0, 2.0, 3.0))", "2 : decimal"},
        {"import \"stats\"; median(array(4.0, 1.0, 3.0, 2.0))", "2.5 : decimal"},
        {"import \"stats\"; mean(array(1, 2, 3))",
         "error: mean() argument 1 (values) must be array{decimal}, got array{int}. @16"},
        {"import \"finance\"; fv(0.05, 2, 100.0)", "110.25 : decimal"},
        {"import \"Math\"",
         "error: Unknown module \"Math\". Available: math, stats, finance, calendar. @0"},
    });
    VariableMap vars;
    // An outside variable named clamp collides with a name the math module declares. The message
    // gives the line and column inside the module's own source, and @0 points at the import.
    vars.emplace("clamp", Value(1));
    EXPECT_EQ(run("import \"math\"", vars),
              "error: in module \"math\" (line 5, column 1): \"clamp\" is already a variable "
              "name; it can't also be declared here. @0");
}

TEST(ScriptTest, DeepCallChainsFailCleanly) {
    // Each function calls the one before; the chain is far longer than any real script's.
    FunctionMap functions;
    VariableMap vars;
    // f0 is declared alone. Each later step sees all functions declared so far through the shared
    // table, while vars stays empty throughout.
    Result<Evaluated> base = run_script_with("fn f0(x: int) -> int = x + 1", vars, functions);
    ASSERT_TRUE(base);
    // Copies the returned declaration into the table the next source is compiled against; without
    // it f1 could not call f0.
    for (const auto& [name, spec] : base->functions) functions.set(name, spec);
    // Builds f1 to f400, each adding 1 to the result of the one before it, so fN(0) is N + 1.
    for (int i = 1; i <= 400; ++i) {
        const std::string source =
            "fn f" + std::to_string(i) + "(x: int) -> int = f" + std::to_string(i - 1) + "(x) + 1";
        Result<Evaluated> step = run_script_with(source, vars, functions);
        ASSERT_TRUE(step) << step.error().message;
        for (const auto& [name, spec] : step->functions) functions.set(name, spec);
    }
    // f150(0) makes 151 nested calls, which fit under the limit.
    EXPECT_EQ(run("f150(0)", vars, functions), "151 : int");
    std::string deep;
    // f400(0) would need 401 nested calls, past the limit of 200. It runs on its own thread, which
    // is joined before its result is read.
    std::thread worker([&] { deep = run("f400(0)", vars, functions); });
    worker.join();
    // @25 matches the inner call in the body of a function with a three-digit name: "fn f250(x:
    // int) -> int = " is 25 bytes long.
    EXPECT_EQ(deep,
              "error: Functions and closures call each other too deeply (more than 200 nested "
              "calls). @25");
}

// One compiled program run from several threads at once, with variable types that alternate so
// that the runs keep binding new copies of the tree while others read the current one: every
// run gives the answer a program of its own would, and the parse is never written.
TEST(ScriptTest, OneProgramSharedBetweenThreads) {
    // x = x is true for an int or a decimal x, so the match always takes its first arm, 3 * 2 = 6.
    // The sum over the mapped range supplies the other 9 of the expected 15. Neither part depends
    // on x's type, so the result is int either way, while the type of base does follow x.
    Result<std::shared_ptr<const Program>> compiled = Program::compile(
        "struct P { v: int }\n"
        "impl P { fn twice(self: Self) -> int = self::v * 2 }\n"
        "let base = if(x > 0, x, -x)\n"
        "match x = x { true => P { v: 3 }::twice(), _ => 0 } + sum(map(0..10, [_] % 3))");
    ASSERT_TRUE(compiled) << compiled.error().message;
    const std::shared_ptr<const Program> program = *compiled;
    const VariableMap as_int{{"x", Value(std::int64_t{-4})}};
    // One map gives x as an int and the other as a decimal, so binding the program to each gives x
    // and base different types.
    const VariableMap as_decimal{{"x", Value(*Decimal::parse_exact("2.5"))}};

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The choice alternates by iteration and by thread, so at any moment some threads
                // run with one type and others with the other.
                const VariableMap& variables = (i + t) % 2 == 0 ? as_int : as_decimal;
                Result<Evaluated> r = program->run(variables, true);
                // A failed run, a value other than 15, or a type other than int is counted instead
                // of asserted, through an atomic that all four threads add to.
                if (!r || format_result(r->value) != "15" || r->type.display() != "int") ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The cache against a model of it: the sources used last are found (the same program), up to
// its count and its bytes, whatever order they come and go in.
TEST(ProgramCacheTest, KeepsTheSourcesUsedLastWithinItsCountAndBytes) {
    // The model applies the same limits: 256 entries and 4 << 20 = 4,194,304 bytes of source text.
    constexpr std::size_t ENTRIES = 256;
    constexpr std::size_t BYTES = 4u << 20;
    // The cache must start empty here, since the model starts empty and the first status check
    // compares the two exactly.
    program_cache::enable(true);
    // Each entry pairs a source with the address of the program the cache returned for it, so a
    // later hit can be checked for being the very same program.
    std::list<std::pair<std::string, const Program*>> model;  // used last first
    std::size_t bytes = 0;
    // Mirrors one cache lookup. A known source must return the identical program and moves to the
    // front. A new one first evicts from the back while the model holds 256 entries or its bytes
    // would pass the limit, then goes in front. Bytes count source length only.
    auto use = [&](const std::string& source) {
        Result<std::shared_ptr<const Program>> got = program_cache::get(source);
        ASSERT_TRUE(got) << got.error().message;
        const auto known = std::find_if(model.begin(), model.end(),
                                        [&](const auto& entry) { return entry.first == source; });
        if (known != model.end()) {
            EXPECT_EQ(got->get(), known->second) << source;
            model.splice(model.begin(), model, known);
            return;
        }
        while (!model.empty() && (model.size() >= ENTRIES || bytes + source.size() > BYTES)) {
            bytes -= model.back().first.size();
            model.pop_back();
        }
        model.emplace_front(source, got->get());
        bytes += source.size();
    };
    // Small sources, many of them coming back: slots are freed and taken in every order.
    std::uint64_t state = 12345;
    for (int step = 0; step < 20000; ++step) {
        // A fixed linear congruential step, wrapping modulo 2^64 as unsigned arithmetic, yields
        // the same sequence on every run from seed 12345.
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Takes high bits of the state. Every third step draws from 5000 values and the rest from
        // 400, so most sources recur while the 256-entry bound is still crossed often.
        const std::uint64_t pick = (state >> 33) % (step % 3 == 0 ? 5000 : 400);
        // Appends pick % 4 spaces, so sizes vary while equal picks give identical text; pick 7
        // gives "7", three spaces and " + 1".
        use(std::to_string(pick) + std::string(pick % 4, ' ') + " + 1");
    }
    // After the small sources, the cache's count and bytes must match the model exactly.
    program_cache::Status status = program_cache::status();
    EXPECT_EQ(status.entries, model.size());
    EXPECT_EQ(status.bytes, bytes);
    // Large sources: the bytes bound the cache before the count does.
    const std::string large = "len(\"" + std::string(60'000, 'a') + "\")";
    for (int i = 0; i < 120; ++i) {
        // i % 90 cycles through 90 large sources, more than fit, so old ones are evicted by bytes
        // while 120 distinct small sources interleave.
        use(std::to_string(i % 90) + " + " + large);
        use(std::to_string(i) + " * 2");
    }
    status = program_cache::status();
    EXPECT_EQ(status.entries, model.size());
    EXPECT_EQ(status.bytes, bytes);
    EXPECT_LE(status.bytes, BYTES);
    // Enabling the cache again leaves it with no entries.
    program_cache::enable(true);
    EXPECT_EQ(program_cache::status().entries, 0u);
}

}  // namespace
}  // namespace sumra
