"""The sumrakit command line: an interactive loop, or one script from -c, a file or a pipe.

    python -m sumrakit                 interactive loop (reads standard input as one script
                                       when it is not a terminal)
    python -m sumrakit -c "1 + 2"      run the script and print its rendered result
    python -m sumrakit FILE            run the file as one script

A failing script prints its message (with the source line and a caret under the error) on
standard error and exits with status 1.
"""

from __future__ import annotations

import argparse
import difflib
import os
import re
import shutil
import sys
import unicodedata

import sumrakit
from sumrakit import _help
from sumrakit._scan import (
    CONTINUATION_PROMPT,
    EXIT_WORDS,
    PROMPT,
    QUIT_COMMANDS,
    SessionNames,
    declarations_of,
    is_incomplete,
    script_of,
)

# Headings of the families of built-in functions (in `:help functions` and the reference page);
# a family not listed here is titled after its key.
FAMILY_TITLES = {
    "core": "Constants, blanks and types",
    "numeric": "Numbers",
    "minmax": "Smallest and largest",
    "aggregate": "Totals and averages",
    "logic": "Logic",
    "table": "Row formulas over tables",
    "text": "Text",
    "collection": "Collections",
    "math": "Complex numbers and multiples",
    "datetime": "Dates and times",
    "format": "Formatting",
    "higher_order": "Functions over elements",
    "lazy": "Lazy sequences",
}


def family_title(key: str) -> str:
    return FAMILY_TITLES.get(key) or key.replace("_", " ").capitalize()

__all__ = ["main", "Repl", "is_incomplete", "format_error", "caret_lines", "error_parts"]

HELP = """\
Commands
  :help           this text
  :help NAME      a built-in function, a keyword or operator, or a name of yours
  :help types     the types            :help functions   every built-in, one line each
  :help language  the keywords, operators and statement forms (:help ::, :help comments)
  :vars           the variables bound in this session
  :show [NAME]    the last result (or a variable) whole: long results are cut to the screen
  :set rows N     cut long results to about N rows (:set rows all shows them whole)
  :save FILE      write this session's inputs as a script (python -m sumrakit FILE replays it)
  :load FILE      run a script into this session
  :reset          forget every variable (functions you declared stay)
  :quit           leave (so do exit, quit and Ctrl-D)

An input runs as a script; the result of its last statement is printed with its type, and `_`
holds the last bare result. An input continues onto the next line while a bracket or brace is
open or it ends in an operator (Alt-Enter starts a new line anywhere); an empty line sends it as
it is, Ctrl-C drops it, Ctrl-R searches the history. Tab completes names, `Color::` variants,
the casts and fields that fit a value after `::`, columns after `[`, modules in `import "`,
commands, and file names after :load and :save. The history is kept in
$XDG_STATE_HOME/sumrakit/history (SUMRA_HISTORY=0 turns that off).

Literals
  42   -7   3.14   1e3            whole numbers and exact decimals
  $12.50                          currency (two places)
  3.5t                            tonnage (three places)
  8%                              percent (held as 0.08)
  2i   3 + 4i                     imaginary and complex numbers
  ∞                               the largest decimal
  true   false                    booleans
  "net ${qty::TEXT} t"   "a\\tb"   text, with ${...} interpolation of text and escapes
  'x'   '\\n'   0x41               characters (0x41 is the char 'A')
  2026-01-31                      a date
  2026-01-31 08:30   08:30:15     a datetime and a time of day
  1y 2mo   3w 2d   1h 30min   10s a duration (years/months, weeks/days, time)
  ABCU1234560                     a shipping-container number
  array(1, 2, 3)   1..5   1..=5   arrays and ranges (no [ ] literal: [x] names a column)
  table(...)   [qty]              tables and row formulas over their columns

Statements (separate them with ; or new lines)
  let price = $12.50              bind a name once
  let mut total = 0               a name you may bind again with the same type
  fn net(x: currency) -> currency = x * 0.8
  struct Point { x: int, y: int }   enum Color { Red, Green }
  import "finance"                the embedded modules: math, stats, finance, calendar
  // a note                       a comment: at the start of a line or after ;

Expressions
  price * 3   10 // 3   10 % 3   2 ^ 10   a @ b        arithmetic, matrix product
  = <> < <= > >=   and(a, b)   or(a, b)   not(a)       comparisons and logic
  if qty > 10 then $1 else $2                          conditionals
  x::DECIMAL   p::x                                    casts and field reads
  array(1, 2) |> map(|x| x * 2)                        pipelines and closures
  match c { Color::Red => 1, _ => 0 }                  matching
"""


def error_parts(error: BaseException) -> tuple[str, int | None, str | None]:
    """The message of an engine error, the byte position it points at (or None), and the
    source text that position points into when it is not the text that ran (an earlier input
    that declared the function whose body failed), else None. Any other exception is its
    text alone."""
    message = getattr(error, "message", None)
    if not isinstance(message, str):
        return str(error), None, None
    position = getattr(error, "position", None)
    source = getattr(error, "source", None)
    return (
        message,
        position if isinstance(position, int) else None,
        source if isinstance(source, str) else None,
    )


def _char_width(char: str) -> int:
    if unicodedata.category(char) in ("Mn", "Me", "Cf"):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def _clamped(data: bytes, position: int) -> int:
    """A position in trailing white space (an error at the end of the input) moves to just
    after the last visible character, so the caret is not shown on an empty last line."""
    return max(0, min(position, len(data), len(data.rstrip())))


def caret_lines(source: str, position: int) -> list[str]:
    """The source line holding byte `position` and a line with a caret under that byte.

    The caret line copies tabs from the source line so it lines up however tabs are shown.
    """
    data = source.encode("utf-8")
    position = _clamped(data, position)
    start = data.rfind(b"\n", 0, position) + 1
    end = data.find(b"\n", position)
    if end < 0:
        end = len(data)
    line = data[start:end].decode("utf-8", errors="replace").rstrip("\r")
    before = data[start:position].decode("utf-8", errors="replace")
    indent = "".join("\t" if c == "\t" else " " * _char_width(c) for c in before)
    return [line, indent + "^"]


def line_and_column(source: str, position: int) -> tuple[int, int]:
    """The line and the column (both from 1; the column counts characters) of byte
    `position`, placed as `caret_lines` places its caret."""
    data = source.encode("utf-8")
    position = _clamped(data, position)
    start = data.rfind(b"\n", 0, position) + 1
    column = len(data[start:position].decode("utf-8", errors="replace")) + 1
    return data.count(b"\n", 0, position) + 1, column


def format_error(source: str, error: BaseException, origin: str | None = None) -> str:
    """The error's message, then the offending source line and a caret when it has a position.

    With `origin` (the name of the file that ran) the message is led by "FILE:LINE:COLUMN: ",
    as compilers report, or by "FILE: " when there is no place in that file to name. An error
    inside a function declared in another source (an earlier input of the session) shows the
    line of that source.
    """
    message, position, elsewhere = error_parts(error)
    if position is None:
        return f"{origin}: {message}" if origin else message
    shown = elsewhere if elsewhere is not None else source
    line, caret = caret_lines(shown, position)
    if origin and elsewhere is None:
        row, column = line_and_column(source, position)
        message = f"{origin}:{row}:{column}: {message}"
    elif origin:
        message = f"{origin}: {message}"
    return "\n".join([message, "  " + line, "  " + caret])


def _make_calculator():
    if not hasattr(sumrakit, "Calculator"):
        sys.exit("sumrakit: this build of the module has no Calculator.")
    return sumrakit.Calculator()


def run_script(source: str, origin: str | None = None) -> int:
    """Runs one script in a fresh session; prints the rendered result, or the error on stderr
    (led by the file name `origin` and the place in it, for a script read from a file)."""
    calculator = _make_calculator()
    try:
        rendered = calculator.render(source)
    except Exception as error:  # noqa: BLE001 - every failure ends the run with status 1
        print(format_error(source, error, origin), file=sys.stderr)
        return 1
    print(rendered)
    return 0


# The collection types, for :help types (the scalar types come from the engine).
COLLECTION_TYPES = """\
  array{T}                 an array of T            array(1, 2, 3)
  column{name: T}          a named column of T      column("qty", 1, 2)
  matrix{T}                a matrix of T            matrix(array(1, 2), array(3, 4))
  table{name: T, ...}      a table of columns       table(column("qty", 1, 2))
  lazy{T}                  an endless sequence      range(1, ∞)
  (T, ...) -> R            a function               |x| x * 2
  Name{field: T, ...}      a struct you declared    struct Point { x: int, y: int }
  Name                     an enum you declared     enum Color { Red, Green }"""


# How many lines a variable may take in :vars before it is cut.
VARS_ROWS = 10
# The fewest rows a result is cut to when the budget follows the terminal.
MIN_ROWS = 10


class Repl:
    """The interactive loop over one session."""

    def __init__(self, input_function=input, output=None):
        self.calculator = _make_calculator()
        self.input = input_function
        self.output = output if output is not None else sys.stdout
        # The inputs that ran, in order, for :save; and what the session declared, for help and
        # completion.
        self.inputs: list[str] = []
        self.names = SessionNames(self.calculator)
        # True when the reader returns whole inputs (the terminal editor) rather than lines.
        self.whole_inputs = False
        # The row budget of a printed result: None follows the terminal's height, 0 shows
        # results whole, a number is what :set rows chose.
        self.rows_setting: int | None = None

    def write(self, text: str) -> None:
        print(text, file=self.output, flush=True)

    def budget(self) -> tuple[int | None, int]:
        """The rows (None: no cut) and the columns a printed result may take."""
        size = shutil.get_terminal_size()
        if self.rows_setting is None:
            rows = max(MIN_ROWS, size.lines - 4)
        else:
            rows = self.rows_setting or None
        return rows, max(20, size.columns)

    def read_input(self) -> str | None:
        """One complete input, over as many lines as it needs; None at end of input."""
        lines = [self.input(PROMPT)]
        if self.whole_inputs or lines[0].strip().startswith(":"):
            return lines[0]
        while is_incomplete("\n".join(lines)):
            line = self.input(CONTINUATION_PROMPT)
            if not line.strip():
                break  # an empty line sends the input as it is
            lines.append(line)
        return "\n".join(lines)

    def command(self, text: str) -> bool:
        """Runs a ':' command; False when the loop should end."""
        name, _, argument = text.partition(" ")
        argument = argument.strip()
        if name in QUIT_COMMANDS:
            return False
        if name == ":help":
            self.help(argument)
        elif name == ":vars":
            self.show_variables()
        elif name == ":show":
            self.show(argument)
        elif name == ":set":
            self.set_option(argument)
        elif name == ":reset":
            self.calculator.reset()
            # Declarations survive a reset, so a saved script keeps them.
            kept = (declarations_of(source) for source in self.inputs)
            self.inputs = [source for source in kept if source]
            self.write("Variables cleared.")
        elif name == ":save":
            self.save(argument)
        elif name == ":load":
            self.load(argument)
        else:
            self.write(f"Unknown command {name}. Type :help for the list.")
        return True

    # ---- help ----

    def help(self, topic: str) -> None:
        if not topic:
            self.write(HELP.rstrip("\n"))
        elif topic == "types":
            self.write(self.types_help())
        elif topic == "functions":
            self.write(self.functions_help())
        elif topic in _help.LISTING_TOPICS:
            self.write(_help.listing(topic, self.budget()[1]))
        else:
            self.write(self.name_help(topic))

    @staticmethod
    def types_help() -> str:
        rows = sumrakit.vocabulary()["types"]
        lines = ["Types (name, then the words messages use for it)"]
        lines += [f"  {name:<24} {label}" for name, label in rows]
        lines += ["", "Collections and declared types", COLLECTION_TYPES]
        return "\n".join(lines)

    def functions_help(self) -> str:
        """The built-ins by family, one each: the name and what it does, the words wrapped to
        the terminal's width beside the names."""
        entries = sumrakit.builtin_functions()
        width = max(len(entry["name"]) for entry in entries)
        text_width = max(30, self.budget()[1] - width - 5)
        lines: list[str] = []
        family = None
        for entry in entries:
            if entry["family"] != family:
                family = entry["family"]
                if lines:
                    lines.append("")
                lines.append(family_title(family))
            summary = _help.wrap(entry.get("summary") or "", text_width) or [""]
            lines.append(f"  {entry['name']:<{width}}  {summary[0]}".rstrip())
            lines += [f"  {'':<{width}}  {part}" for part in summary[1:]]
        lines += ["", "Type :help NAME for one of them (its arguments and examples)."]
        return "\n".join(lines)

    def name_help(self, name: str) -> str:
        # A word can be both: `if` is a keyword and a function.
        found = [entry.text() for entry in _help.entries_for(name)]
        try:
            found.append(sumrakit.describe(name))
        except KeyError:
            pass
        if found:
            return "\n\n".join(found)
        if name in self.names.functions:
            return f"{self.names.functions[name]}\nA function of this session (declared or imported)."
        if name in self.names.enums:
            variants = " | ".join(f"{name}::{v}" for v in self.names.enums[name])
            return f"{variants}\nAn enum declared in this session."
        if name in self.names.structs:
            return f"{name}\nA struct declared in this session."
        shown = self.describe(name)
        if shown is not None:
            return shown
        suggestions = difflib.get_close_matches(name, self.known_names(), n=3, cutoff=0.6)
        if suggestions:
            quoted = " or ".join(f'"{s}"' for s in suggestions)
            return f'No help for "{name}". Did you mean {quoted}?'
        return f'No help for "{name}". Type :help for the topics.'

    def known_names(self) -> list[str]:
        names = [entry["name"] for entry in sumrakit.builtin_functions()]
        names += self.calculator.variable_names()
        names += list(self.names.functions) + list(self.names.enums) + list(self.names.structs)
        names += _help.topics() + list(_help.LISTING_TOPICS)
        return names + ["types", "functions"]

    # ---- :save and :load ----

    def save(self, path: str) -> None:
        if not path:
            self.write("Usage: :save FILE")
            return
        try:
            with open(os.path.expanduser(path), "w", encoding="utf-8") as handle:
                handle.write(script_of(self.inputs))
        except OSError as error:
            self.write(f"Cannot write {path}: {error.strerror}.")
            return
        count = len(self.inputs)
        self.write(f"Saved {count} input{'s' if count != 1 else ''} to {path}.")

    def load(self, path: str) -> None:
        if not path:
            self.write("Usage: :load FILE")
            return
        try:
            with open(os.path.expanduser(path), "rb") as handle:
                source = handle.read().decode("utf-8-sig")
        except OSError as error:
            self.write(f"Cannot read {path}: {error.strerror}.")
            return
        except UnicodeDecodeError as error:
            self.write(f"{path} is not UTF-8 text (byte {error.start}).")
            return
        self.evaluate(source, origin=path)

    # ---- :show and :set ----

    def show(self, name: str) -> None:
        """The last result, or the variable `name`, in full."""
        try:
            text = self.calculator.show(name or None)
        except KeyError:
            self.write(f'No variable "{name}". :vars lists them.')
            return
        self.write("No result yet." if text is None else text)

    def set_option(self, argument: str) -> None:
        """`:set rows N`, `:set rows all` (or 0) and `:set rows auto`; `:set` shows the setting."""
        words = argument.split()
        if words in ([], ["rows"]):
            self.write(self.rows_text())
            return
        value = words[1].lower() if len(words) == 2 and words[0] == "rows" else ""
        if value in ("all", "0"):
            self.rows_setting = 0
        elif value == "auto":
            self.rows_setting = None
        elif re.fullmatch(r"[0-9]+", value):
            # Beyond a million rows a cut makes no difference, and the engine takes no more.
            self.rows_setting = min(int(value), 1_000_000)
        else:
            self.write("Usage: :set rows N (a number of rows, all, or auto)")
            return
        self.write(self.rows_text())

    def rows_text(self) -> str:
        if self.rows_setting == 0:
            return "rows all: results are shown whole"
        rows, _ = self.budget()
        following = " (the terminal's height)" if self.rows_setting is None else ""
        return f"rows {rows}{following}: longer results are cut; :show prints the last one whole"

    # ---- variables and evaluation ----

    def show_variables(self) -> None:
        names = self.calculator.variable_names()
        if not names:
            self.write("No variables.")
            return
        for name in names:
            shown = self.describe(name)
            if shown is not None:
                self.write(shown)

    def describe(self, name: str) -> str | None:
        """`name = value  (type)`, or `name =` and a table on the lines below, as the loop
        prints results but cut short; None when the name is not bound. The session and `_`
        are left as they are."""
        try:
            text = self.calculator.show(name, rows=VARS_ROWS, width=self.budget()[1])
        except KeyError:
            return None
        return f"{name} =\n{text}" if "\n" in text else f"{name} = {text}"

    def is_bound(self, name: str) -> bool:
        """Whether the name means something in this session (a variable or a function)."""
        try:
            self.calculator.check(name)
        except Exception:  # noqa: BLE001 - unknown, or not a value on its own
            return False
        return True

    def evaluate(self, source: str, origin: str | None = None) -> None:
        """Runs an input (or, from :load, the file `origin`) and prints its result or error."""
        rows, width = self.budget()
        try:
            rendered = self.calculator.display(source, rows=rows, width=width)
        except KeyboardInterrupt:
            self.write("Interrupted.")
            return
        except Exception as error:  # noqa: BLE001 - the loop reports every failure and goes on
            self.write(format_error(source, error, origin))
            return
        self.inputs.append(source)
        self.write(rendered)

    def run(self) -> int:
        while True:
            try:
                source = self.read_input()
            except EOFError:
                self.write("")
                return 0
            except KeyboardInterrupt:
                self.write("")
                continue
            stripped = source.strip()
            if not stripped:
                continue
            try:
                if stripped.startswith(":"):
                    if not self.command(stripped):
                        return 0
                    continue
                # `exit` or `quit` alone leaves, as people type it, unless the session bound it.
                if stripped in EXIT_WORDS and not self.is_bound(stripped):
                    return 0
                self.evaluate(source)
            except KeyboardInterrupt:
                # Ctrl-C during a command, or between reading an input and evaluating it.
                self.write("Interrupted.")


def _terminal_reader(repl: Repl):
    """The terminal line editor over the session, or None when prompt_toolkit is missing or
    the output is not a terminal (the loop then reads lines with input() and readline)."""
    if not sys.stdout.isatty():
        return None
    try:
        from sumrakit import _editing
    except ImportError:
        return None
    return _editing.make_reader(repl.calculator, repl.names, is_incomplete, PROMPT, CONTINUATION_PROMPT)


def _enable_line_editing() -> None:
    """Loading readline gives input() line editing and an in-memory history for the session
    (nothing is written to disk)."""
    try:
        import readline  # noqa: F401
    except ImportError:  # no line editing on this platform; input() still works
        pass


def _run_bytes(data: bytes, origin: str, name_in_errors: bool = False) -> int:
    """Runs a script read as bytes; a leading byte-order mark is dropped. With
    `name_in_errors` an error names the origin (a file) and the line and column in it."""
    try:
        source = data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        print(f"sumrakit: {origin} is not UTF-8 text (byte {error.start}).", file=sys.stderr)
        return 1
    return run_script(source, origin if name_in_errors else None)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m sumrakit",
        description="Exact business arithmetic in the sumra language.",
    )
    parser.add_argument("-c", dest="script", metavar="SCRIPT", help="run SCRIPT and exit")
    parser.add_argument("file", nargs="?", help="run the script in FILE and exit")
    args = parser.parse_args(argv)

    if args.script is not None and args.file is not None:
        parser.error("give either -c SCRIPT or FILE, not both")
    if args.script is not None:
        return run_script(args.script)
    if args.file is not None:
        try:
            with open(args.file, "rb") as handle:
                data = handle.read()
        except OSError as error:
            print(f"sumrakit: cannot read {args.file}: {error.strerror}", file=sys.stderr)
            return 1
        return _run_bytes(data, args.file, name_in_errors=True)
    if not sys.stdin.isatty():
        return _run_bytes(sys.stdin.buffer.read(), "standard input")

    print("sumrakit: exact business arithmetic. Type :help for help, :quit to leave.")
    repl = Repl()
    reader = _terminal_reader(repl)
    if reader is None:
        _enable_line_editing()
    else:
        repl.input = reader
        repl.whole_inputs = True
    return repl.run()


if __name__ == "__main__":
    sys.exit(main())
