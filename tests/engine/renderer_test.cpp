/*
 * Tests the terminal renderer end to end: deciding whether to colour and at what depth from the
 * environment, the process-wide caching of that decision, mapping palette colours to 16-colour
 * codes, building escape sequences, measuring and padding by display width, choosing a value
 * colour from a type name, and rendering scalars and boxed tables. Most tests are table-driven
 * loops over cases. Expected coloured output is assembled from the escape constants below, so it
 * must match the renderer byte for byte.
 */
#include "cli_style/renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_style/terminal.h"
#include "engine/values/container.h"
#include "engine/values/decimal.h"
#include "engine/values/type.h"
#include "engine/values/value.h"
#include "harness.h"

namespace sumra {
namespace {

using namespace sumra::test;
using std::nullopt;

// Joins with a newline between lines and none at the end, so rendered tables are expected to carry
// no trailing newline; an empty vector gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// 24-bit escapes written out by hand from the palette's hex values.
const std::string RESET = "\x1b[0m";
// Each constant is an SGR foreground escape 38;2;r;g;b with the decimal form of the commented hex,
// e.g. 0x41=65, 0x48=72, 0x68=104 for the grid; the bold ones prefix "1;".
const std::string GRID = "\x1b[38;2;65;72;104m";             // 414868
const std::string ANNOTATION = "\x1b[38;2;86;95;137m";       // 565F89
const std::string HEADER = "\x1b[1;38;2;122;162;247m";       // 7AA2F7, bold
const std::string BOLD_NUMBER = "\x1b[1;38;2;125;207;255m";  // 7DCFFF, bold
const std::string NUMBER = "\x1b[38;2;125;207;255m";         // 7DCFFF
const std::string TRUE_COLOUR = "\x1b[38;2;158;206;106m";    // 9ECE6A
const std::string FALSE_COLOUR = "\x1b[38;2;247;118;142m";   // F7768E

// The cases pin the precedence: CLICOLOR_FORCE with any value but "0" forces colour; otherwise
// NO_COLOR, even empty, turns it off; otherwise CLICOLOR="0" turns it off; otherwise colour
// follows whether stdout is a terminal.
TEST(RendererColourDecision, EnvironmentAndTerminal) {
    struct Case {
        std::optional<std::string> force, no_color, clicolor;
        bool tty;
        bool expected;
    };
    const Case cases[] = {
        {nullopt, nullopt, nullopt, true, true},
        {nullopt, nullopt, nullopt, false, false},
        {"1", nullopt, nullopt, false, true},  // forced even when not a terminal
        {"1", "1", "0", false, true},          // force beats NO_COLOR and CLICOLOR=0
        {"", nullopt, nullopt, false, true},   // any value but "0" forces
        {"0", nullopt, nullopt, true, true},   // "0" does not force; the terminal decides
        {"0", nullopt, nullopt, false, false},
        {nullopt, "", nullopt, true, false},  // NO_COLOR set to empty still counts
        {nullopt, "1", "1", true, false},
        {nullopt, nullopt, "0", true, false},
        {nullopt, nullopt, "1", true, true},
        {nullopt, nullopt, "", true, true},
        {nullopt, nullopt, "1", false, false},
    };
    // A fresh TerminalEnvironment per case keeps fields from one case out of the next.
    for (const Case& c : cases) {
        TerminalEnvironment env;
        env.clicolor_force = c.force;
        env.no_color = c.no_color;
        env.clicolor = c.clicolor;
        env.stdout_is_terminal = c.tty;
        // Unset fields print as "<unset>", so a failing case can be told apart from one set to an
        // empty string.
        EXPECT_EQ(decide_colour(env), c.expected)
            << "force=" << c.force.value_or("<unset>")
            << " no_color=" << c.no_color.value_or("<unset>")
            << " clicolor=" << c.clicolor.value_or("<unset>") << " tty=" << c.tty;
    }
}

// Only the exact lowercase "truecolor" or "24bit" select 24-bit colour; the match is
// case-sensitive, and empty or unset COLORTERM falls back to 16 colours.
TEST(RendererColourDecision, DepthFromColorterm) {
    const std::pair<std::optional<std::string>, ColourDepth> cases[] = {
        {"truecolor", ColourDepth::TrueColour},
        {"24bit", ColourDepth::TrueColour},
        {"TrueColor", ColourDepth::Ansi16},
        {"yes", ColourDepth::Ansi16},
        {"", ColourDepth::Ansi16},
        {nullopt, ColourDepth::Ansi16},
    };
    for (const auto& [colorterm, depth] : cases) {
        TerminalEnvironment env;
        env.colorterm = colorterm;
        EXPECT_EQ(decide_depth(env), depth) << colorterm.value_or("<unset>");
    }
}

// The environment is set to values that would reverse a fresh decision, then both answers are
// expected unchanged, which shows they are computed once per process.
TEST(RendererColourDecision, ProcessDecisionIsFixedAfterFirstUse) {
    const bool first = colour_wanted();
    const ColourDepth depth = colour_depth();
    // E.g. if colour was first on, CLICOLOR_FORCE=0 with an empty NO_COLOR would now turn it off;
    // if it was off, CLICOLOR_FORCE=1 would force it on.
    setenv("CLICOLOR_FORCE", first ? "0" : "1", 1);
    setenv("NO_COLOR", "", 1);
    setenv("COLORTERM", depth == ColourDepth::TrueColour ? "no" : "truecolor", 1);
    EXPECT_EQ(colour_wanted(), first);
    EXPECT_EQ(colour_depth(), depth);
    // The variables are removed afterwards so tests later in the same process see the environment
    // as before.
    unsetenv("CLICOLOR_FORCE");
    unsetenv("NO_COLOR");
    unsetenv("COLORTERM");
}

// nearest_ansi16 returns an SGR foreground code, 30–37 for the normal colours and 90–97 for the
// bright ones, as the black, white and pure-red cases show.
TEST(RendererStyling, NearestStandardColourForThePalette) {
    // Nearest by squared RGB distance, checked by hand against the 16-colour table.
    const std::pair<Rgb, int> cases[] = {
        {palette::TIME_LIKE, 33},       {palette::TEXT_LIKE, 90},
        {palette::FALSE_VALUE, 90},     {palette::NUMBER, 37},
        {palette::TONNAGE, 33},         {palette::PERCENT, 37},
        {palette::TYPE_ANNOTATION, 90}, {palette::GRID, 90},
        {palette::HEADER, 94},          {Rgb{0, 0, 0}, 30},
        {Rgb{255, 255, 255}, 97},       {Rgb{0xCD, 0, 0}, 31},
    };
    for (const auto& [rgb, code] : cases) {
        // The int casts make the components print as numbers.
        EXPECT_EQ(nearest_ansi16(rgb), code)
            << int(rgb.r) << "," << int(rgb.g) << "," << int(rgb.b);
    }
}

TEST(RendererStyling, EscapeSequences) {
    // 24-bit depth writes the RGB triple directly; bold adds "1;" before it, and every painted
    // span ends with a reset.
    EXPECT_EQ(paint("x", palette::PERCENT, ColourDepth::TrueColour),
              "\x1b[38;2;187;154;247mx\x1b[0m");
    EXPECT_EQ(paint_bold("x", palette::PERCENT, ColourDepth::TrueColour),
              "\x1b[1;38;2;187;154;247mx\x1b[0m");
    // At 16 colours the code comes from nearest_ansi16, here 33 for TONNAGE and 94 for HEADER,
    // matching the table above.
    EXPECT_EQ(paint("x", palette::TONNAGE, ColourDepth::Ansi16), "\x1b[33mx\x1b[0m");
    EXPECT_EQ(paint_bold("x", palette::HEADER, ColourDepth::Ansi16), "\x1b[1;94mx\x1b[0m");
    // With no colour given, only the bold attribute is emitted.
    EXPECT_EQ(paint_bold("x"), "\x1b[1mx\x1b[0m");
}

// Widths are terminal columns, not bytes or code points: wide and fullwidth characters count two,
// ambiguous ones one, combining and zero-width marks none, and U+FE0F widens only a character that
// has an emoji presentation.
TEST(RendererDisplayWidth, Characters) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"bolt", 4},
        {"数量", 4},            // East Asian wide
        {"\uFF21", 2},          // fullwidth A
        {"\uFF71", 1},          // halfwidth katakana
        {"\u00B1\u03A9", 2},    // ambiguous width counts narrow
        {"e\u0301", 1},         // combining acute accent
        {"a\u200Bb", 2},        // zero width space
        {"\u1100\u1161", 2},    // conjoining jamo: leading consonant wide, vowel zero
        {"\U0001F600", 2},      // emoji presentation by default
        {"\u2764", 1},          // heavy heart: text presentation by default
        {"\u2764\uFE0F", 2},    // ... and with U+FE0F an emoji presentation sequence
        {"1\uFE0F\u20E3", 2},   // keycap one
        {"a\uFE0F", 1},         // U+FE0F after a non-emoji adds nothing
        {"\t\x1b\x7f", 3},      // controls up to U+00A0 count one each
        {"\xC2\x85\u00A0", 2},  // U+0085, U+00A0
        {"a\r\nb", 3},          // CR before LF counts 0
        {"a\rb", 3},            // a lone CR counts 1
        {"\xFF!", 2},           // an invalid byte counts as one replacement character
    };
    for (const auto& [text, width] : cases) EXPECT_EQ(display_width(text), width) << text;
}

TEST(RendererDisplayWidth, Pad) {
    // The third argument right-aligns by padding on the left; the target is measured in display
    // columns, so the 4-column "数量" gets one space to reach 5.
    EXPECT_EQ(pad("ab", 5, false), "ab   ");
    EXPECT_EQ(pad("ab", 5, true), "   ab");
    EXPECT_EQ(pad("数量", 5, true), " 数量");
    EXPECT_EQ(pad("toolong", 3, true), "toolong");  // never cut
    EXPECT_EQ(pad("", 2, false), "  ");
}

// Booleans are coloured by their text: only text that trims to exactly "TRUE" gets TEXT_LIKE,
// anything else, including lowercase "true", gets FALSE_VALUE. Arrays, blank and named record
// types get no colour.
TEST(RendererValueColour, ByTypeName) {
    const std::pair<std::pair<const char*, const char*>, std::optional<Rgb>> cases[] = {
        {{"date", "2026-01-31"}, palette::TIME_LIKE},
        {{"duration", "3d"}, palette::TIME_LIKE},
        {{"char", "x"}, palette::TEXT_LIKE},
        {{"currency", "$1.00"}, palette::NUMBER},
        {{"boolean", "TRUE"}, palette::TEXT_LIKE},
        {{"boolean", " TRUE  "}, palette::TEXT_LIKE},  // padded table cells
        {{"boolean", "FALSE"}, palette::FALSE_VALUE},
        {{"boolean", "true"}, palette::FALSE_VALUE},
        {{"tonnage", "3.500 t"}, palette::TONNAGE},
        {{"percent", "8%"}, palette::PERCENT},
        {{"container", "ABCU1234560"}, palette::NUMBER},
        {{"number", "1"}, palette::NUMBER},
        {{"array", "[1, 2]"}, nullopt},
        {{"array{int}", "[1, 2]"}, nullopt},
        {{"blank", "blank"}, nullopt},
        {{"Point", "Point { x: 1 }"}, nullopt},
    };
    for (const auto& [input, colour] : cases) {
        EXPECT_EQ(value_color(input.first, input.second), colour) << input.first;
    }
    // container counts as numeric, which matches its right-aligned cells in the colour table test,
    // while array and date do not.
    EXPECT_TRUE(is_numeric("container"));
    EXPECT_FALSE(is_numeric("array"));
    EXPECT_FALSE(is_numeric("date"));
}

TEST(RendererScalar, WithoutColour) {
    const Value ints = make_value(*Array::make({Value(1), Value(2)}, types::int_()));
    // The scalar format is the value, two spaces, then the type in parentheses; ints get thousands
    // separators, currency a dollar sign and two decimals, booleans upper case, and element types
    // appear in braces.
    const std::pair<std::pair<Value, Type>, const char*> cases[] = {
        {{Value(1234), types::int_()}, "1,234  (int)"},
        {{Value::text("hi"), types::text()}, "hi  (text)"},
        {{Value(true), types::boolean()}, "TRUE  (boolean)"},
        {{money("12.5"), types::currency()}, "$12.50  (currency)"},
        {{ints, Type::with_element("array", types::int_())}, "[1, 2]  (array{int})"},
    };
    // With colour off the depth argument has no effect on the output.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(render_scalar(input.first, input.second, false, ColourDepth::TrueColour),
                  expected);
    }
}

TEST(RendererScalar, WithColour) {
    // The value is bold in its type's colour and the annotation uses the annotation colour; at 16
    // colours these become 1;37 and 90.
    EXPECT_EQ(render_scalar(money("5"), types::currency(), true, ColourDepth::TrueColour),
              BOLD_NUMBER + "$5.00" + RESET + "  " + ANNOTATION + "(currency)" + RESET);
    EXPECT_EQ(render_scalar(money("5"), types::currency(), true, ColourDepth::Ansi16),
              "\x1b[1;37m$5.00\x1b[0m  \x1b[90m(currency)\x1b[0m");
    EXPECT_EQ(render_scalar(Value(false), types::boolean(), true, ColourDepth::TrueColour),
              "\x1b[1;38;2;247;118;142mFALSE" + RESET + "  " + ANNOTATION + "(boolean)" + RESET);
    // Values without a colour are bold only.
    const Value ints = make_value(*Array::make({Value(1)}, types::int_()));
    // A type without a colour still makes the value bold, with no colour code.
    EXPECT_EQ(render_scalar(ints, Type::with_element("array", types::int_()), true,
                            ColourDepth::TrueColour),
              "\x1b[1m[1]" + RESET + "  " + ANNOTATION + "(array{int})" + RESET);
    EXPECT_EQ(render_scalar(Value(Blank{}), types::blank(), true, ColourDepth::TrueColour),
              "\x1b[1mblank" + RESET + "  " + ANNOTATION + "(blank)" + RESET);
}

// table() takes column specs and then one value list per column, not per row. Each column is as
// wide as its widest header or cell plus a space on each side; text cells are left-aligned and
// numeric ones right-aligned.
TEST(RendererTable, WithoutColour) {
    const Table items = table({{"item", types::text()}, {"qty", types::int_()}},
                              {{Value::text("bolt"), Value::text("nut")}, {Value(12), Value(7)}});
    // "item" and "bolt" are 4 wide, giving 6 dashes; "qty" is 3, giving 5.
    EXPECT_EQ(render_table(items, false),
              join_lines({"╭──────┬─────╮", "│ item │ qty │", "├──────┼─────┤", "│ bolt │  12 │",
                          "│ nut  │   7 │", "╰──────┴─────╯"}));

    // The widest cell widens its column on every line; a numeric header is right-aligned too.
    const Table wide = table({{"n", types::int_()}, {"name", types::text()}},
                             {{Value(1234567)}, {Value::text("x")}});
    // "1,234,567" is 9 wide, so the column has 11 dashes and the header "n" is right-aligned to
    // it.
    EXPECT_EQ(render_table(wide, false),
              join_lines({"╭───────────┬──────╮", "│         n │ name │", "├───────────┼──────┤",
                          "│ 1,234,567 │ x    │", "╰───────────┴──────╯"}));

    // Wide characters count two columns.
    const Table cjk = table({{"数量", types::int_()}}, {{Value(5)}});
    // The header's 4 display columns give 6 dashes, not the byte length.
    EXPECT_EQ(render_table(cjk, false),
              join_lines({"╭" + repeat("─", 6) + "╮", "│ 数量 │", "├" + repeat("─", 6) + "┤",
                          "│    5 │", "╰" + repeat("─", 6) + "╯"}));
}

TEST(RendererTable, NoRowsAndNoColumns) {
    // Two empty columns give zero rows: only the header and borders are drawn, with no separator
    // line.
    const Table empty_rows = table({{"a", types::text()}, {"bb", types::decimal()}}, {{}, {}});
    EXPECT_EQ(render_table(empty_rows, false),
              join_lines({"╭───┬────╮", "│ a │ bb │", "╰───┴────╯"}));
    const Table no_columns = table({}, {});
    // A table without columns renders as a fixed message, with or without colour.
    EXPECT_EQ(render_table(no_columns, false), "(empty table)");
    EXPECT_EQ(render_table(no_columns, true, ColourDepth::TrueColour), "(empty table)");
}

TEST(RendererTable, WithColour) {
    // The container value renders as "ABCU1234560", the cell text used below.
    const Value box = Value(*ContainerNumber::make("ABC", "U", "123456", 0));
    const Table flags = table({{"ok", types::boolean()}, {"container number", types::container()}},
                              {{Value(true), Value(false)}, {box, box}});
    // Each grid piece is painted and reset on its own, so the padding spaces between pieces stay
    // uncoloured.
    const std::string bar = GRID + "│" + RESET;
    const auto line = [&](const std::string& a, const std::string& b) {
        return bar + " " + a + " " + bar + " " + b + " " + bar;
    };
    // The header "container number" is 16 columns and the value 11, so five spaces go before it.
    const std::string cell = "     ABCU1234560";  // right-aligned to the 16-column header
    // The boolean column is 5 wide because of "FALSE", so "ok" and "TRUE" are padded to 5; padding
    // sits inside the coloured span, and each cell is coloured by its own value.
    EXPECT_EQ(render_table(flags, true, ColourDepth::TrueColour),
              join_lines({
                  GRID + "╭" + repeat("─", 7) + "┬" + repeat("─", 18) + "╮" + RESET,
                  line(HEADER + "ok   " + RESET, HEADER + "container number" + RESET),
                  GRID + "├" + repeat("─", 7) + "┼" + repeat("─", 18) + "┤" + RESET,
                  line(TRUE_COLOUR + "TRUE " + RESET, NUMBER + cell + RESET),
                  line(FALSE_COLOUR + "FALSE" + RESET, NUMBER + cell + RESET),
                  GRID + "╰" + repeat("─", 7) + "┴" + repeat("─", 18) + "╯" + RESET,
              }));

    // Cells of a type without a colour stay plain; the grid is still painted (16 colours here).
    const Table plain = table({{"s", Type::with_element("array", types::int_())}},
                              {{make_value(*Array::make({Value(1)}, types::int_()))}});
    // At 16 colours the grid uses 90 and the bold header 1;94; the header "s" is padded to the
    // 3-wide "[1]", and the array cell has no escapes at all.
    EXPECT_EQ(render_table(plain, true, ColourDepth::Ansi16),
              join_lines({"\x1b[90m╭─────╮\x1b[0m",
                          "\x1b[90m│\x1b[0m \x1b[1;94ms  \x1b[0m \x1b[90m│\x1b[0m",
                          "\x1b[90m├─────┤\x1b[0m", "\x1b[90m│\x1b[0m [1] \x1b[90m│\x1b[0m",
                          "\x1b[90m╰─────╯\x1b[0m"}));
}

}  // namespace
}  // namespace sumra
