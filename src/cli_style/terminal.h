// The terminal colour facility: whether console output should be coloured, how many colours the
// terminal shows, and the ANSI escape sequences that style a text.
//
// The decision is read from the environment (CLICOLOR_FORCE, NO_COLOR, CLICOLOR, COLORTERM) and
// from whether standard output is a terminal, once per process on first use; changing the
// environment afterwards has no effect. Tests and other callers that need a particular outcome
// build a `TerminalEnvironment` themselves and pass the derived flags explicitly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sumra {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// How a colour is written: as a 24-bit "38;2;R;G;B" code, or as the foreground code (30-37,
// 90-97) of the nearest of the 16 standard terminal colours.
enum class ColourDepth : std::uint8_t { Ansi16, TrueColour };

// The inputs of the decision; an unset variable is nullopt, a variable set to "" is "".
struct TerminalEnvironment {
    std::optional<std::string> clicolor_force;
    std::optional<std::string> no_color;
    std::optional<std::string> clicolor;
    std::optional<std::string> colorterm;
    bool stdout_is_terminal = false;
};

// Reads the four variables and asks whether file descriptor 1 is a terminal.
TerminalEnvironment read_terminal_environment();

// Colour is on when CLICOLOR_FORCE is set to anything but "0"; otherwise off when NO_COLOR is set
// (even to ""); otherwise on exactly when CLICOLOR is unset or not "0" and stdout is a terminal.
bool decide_colour(const TerminalEnvironment& env);

// True colour when COLORTERM is "truecolor" or "24bit"; the 16 standard colours otherwise.
ColourDepth decide_depth(const TerminalEnvironment& env);

// The process-wide answers, computed together from `read_terminal_environment()` on the first
// call of either and fixed from then on (thread-safe one-time initialisation).
bool colour_wanted();
ColourDepth colour_depth();

// The foreground code (30-37 or 90-97) of the standard colour nearest to `colour` by squared RGB
// distance; on a tie the code listed first (30..37, then 90..97) wins.
int nearest_ansi16(Rgb colour);

// The SGR parameter text for a foreground colour: "38;2;R;G;B" or the 16-colour code.
std::string colour_code(Rgb colour, ColourDepth depth);

// ESC "[" codes "m" text ESC "[0m".
std::string style(std::string_view text, std::string_view codes);

// The text in the colour; in bold and the colour; in bold only.
std::string paint(std::string_view text, Rgb colour, ColourDepth depth);
std::string paint_bold(std::string_view text, Rgb colour, ColourDepth depth);
std::string paint_bold(std::string_view text);

}  // namespace sumra
