/*
 * Decides once per process whether console output is coloured and at what depth, and writes the
 * SGR escape sequences that style text. terminal_colours keeps both answers in one function-local
 * static built from read_terminal_environment, so colour_wanted and colour_depth always agree and
 * the environment is read only on first use. paint and paint_bold get their codes from
 * colour_code, which writes either 24-bit components or the code of the nearest standard colour,
 * and style wraps the text between that code and a reset.
 */
#include "cli_style/terminal.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace sumra {

namespace {

// Keeps unset (nullopt) apart from set-to-empty (""), which decide_colour needs for NO_COLOR.
std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

struct TerminalColours {
    bool wanted;
    ColourDepth depth;
};

const TerminalColours& terminal_colours() {
    // The static is initialised on first call and only once, even when threads race; later
    // environment changes are ignored.
    static const TerminalColours COLOURS = [] {
        const TerminalEnvironment env = read_terminal_environment();
        return TerminalColours{decide_colour(env), decide_depth(env)};
    }();
    return COLOURS;
}

struct StandardColour {
    int code;
    Rgb rgb;
};

// Each SGR foreground code is paired with a reference colour; the order decides ties in
// nearest_ansi16.
constexpr std::array<StandardColour, 16> STANDARD_COLOURS = {{
    {30, {0x00, 0x00, 0x00}},
    {31, {0xCD, 0x00, 0x00}},
    {32, {0x00, 0xCD, 0x00}},
    {33, {0xCD, 0xCD, 0x00}},
    {34, {0x00, 0x00, 0xEE}},
    {35, {0xCD, 0x00, 0xCD}},
    {36, {0x00, 0xCD, 0xCD}},
    {37, {0xE5, 0xE5, 0xE5}},
    {90, {0x7F, 0x7F, 0x7F}},
    {91, {0xFF, 0x00, 0x00}},
    {92, {0x00, 0xFF, 0x00}},
    {93, {0xFF, 0xFF, 0x00}},
    {94, {0x5C, 0x5C, 0xFF}},
    {95, {0xFF, 0x00, 0xFF}},
    {96, {0x00, 0xFF, 0xFF}},
    {97, {0xFF, 0xFF, 0xFF}},
}};

// At most 3 × 255², which fits in an int.
int squared_distance(Rgb a, Rgb b) {
    const int dr = int(a.r) - int(b.r);
    const int dg = int(a.g) - int(b.g);
    const int db = int(a.b) - int(b.b);
    return dr * dr + dg * dg + db * db;
}

}  // namespace

TerminalEnvironment read_terminal_environment() {
    TerminalEnvironment env;
    env.clicolor_force = environment_variable("CLICOLOR_FORCE");
    env.no_color = environment_variable("NO_COLOR");
    env.clicolor = environment_variable("CLICOLOR");
    env.colorterm = environment_variable("COLORTERM");
    env.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    return env;
}

bool decide_colour(const TerminalEnvironment& env) {
    // A CLICOLOR_FORCE set to "" counts as set and not "0", so it forces colour.
    if (env.clicolor_force && *env.clicolor_force != "0") return true;
    if (env.no_color) return false;
    const bool clicolor_allows = !env.clicolor || *env.clicolor != "0";
    return clicolor_allows && env.stdout_is_terminal;
}

ColourDepth decide_depth(const TerminalEnvironment& env) {
    if (env.colorterm && (*env.colorterm == "truecolor" || *env.colorterm == "24bit")) {
        return ColourDepth::TrueColour;
    }
    return ColourDepth::Ansi16;
}

bool colour_wanted() { return terminal_colours().wanted; }

ColourDepth colour_depth() { return terminal_colours().depth; }

int nearest_ansi16(Rgb colour) {
    // Starts from the first entry, and the strict < keeps the earlier entry on a tie.
    const StandardColour* best = &STANDARD_COLOURS[0];
    int best_distance = squared_distance(colour, best->rgb);
    for (const StandardColour& candidate : STANDARD_COLOURS) {
        const int distance = squared_distance(colour, candidate.rgb);
        if (distance < best_distance) {
            best = &candidate;
            best_distance = distance;
        }
    }
    return best->code;
}

std::string colour_code(Rgb colour, ColourDepth depth) {
    // For example, a colour nearest the second entry gives "31", while true colour with Rgb{1,2,3}
    // gives "38;2;1;2;3".
    if (depth == ColourDepth::Ansi16) return std::to_string(nearest_ansi16(colour));
    return "38;2;" + std::to_string(colour.r) + ";" + std::to_string(colour.g) + ";" +
           std::to_string(colour.b);
}

std::string style(std::string_view text, std::string_view codes) {
    std::string out;
    out.reserve(text.size() + codes.size() + 8);
    out += "\x1b[";
    out += codes;
    out += 'm';
    out += text;
    // The reset ends every style after its own text, so colours do not spill into the text that
    // follows.
    out += "\x1b[0m";
    return out;
}

std::string paint(std::string_view text, Rgb colour, ColourDepth depth) {
    return style(text, colour_code(colour, depth));
}

std::string paint_bold(std::string_view text, Rgb colour, ColourDepth depth) {
    // Bold is prepended, for example "1;31".
    return style(text, "1;" + colour_code(colour, depth));
}

std::string paint_bold(std::string_view text) { return style(text, "1"); }

}  // namespace sumra
