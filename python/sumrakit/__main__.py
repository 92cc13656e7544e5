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
import sys
import unicodedata

import sumrakit
from sumrakit._scan import QUIT_COMMANDS, SessionNames, declarations_of, is_incomplete, script_of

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

__all__ = ["main", "Repl", "is_incomplete", "format_error", "caret_lines", "split_error"]

PROMPT = "sumra> "
CONTINUATION_PROMPT = "  ...> "

HELP = """\
Commands
  :help           this text            :help NAME    a built-in function, or a name of yours
  :help types     the types            :help functions   every built-in, by family
  :vars           the variables bound in this session
  :save FILE      write this session's inputs as a script (python -m sumrakit FILE replays it)
  :load FILE      run a script into this session
  :reset          forget every variable (functions you declared stay)
  :quit           leave (Ctrl-D works too)

An input runs as a script; the result of its last statement is printed with its type, and `_`
holds the last bare result. An input continues onto the next line while a bracket or brace is
open or it ends in an operator (Alt-Enter starts a new line anywhere); an empty line sends it as
it is, Ctrl-C drops it. Tab completes names, `Color::` variants, casts after `::`, columns after
`[`, and modules in `import "`. The history is kept in $XDG_STATE_HOME/sumrakit/history
(SUMRA_HISTORY=0 turns that off).

Literals
  42   -7   3.14   1e3            whole numbers and exact decimals
  $12.50                          currency (two places)
  3.5t                            tonnage (three places)
  8%                              percent (held as 0.08)
  2i   3 + 4i                     imaginary and complex numbers
  ∞                               the largest decimal
  true   false                    booleans
  "net ${qty * 2} t"   "a\\tb"     text, with ${...} interpolation and escapes
  'x'   '\\n'   0x41              characters (0x41 is the char 'A')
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

Expressions
  price * 3   10 // 3   10 % 3   2 ^ 10   a @ b        arithmetic, matrix product
  = <> < <= > >=   and(a, b)   or(a, b)   not(a)       comparisons and logic
  if qty > 10 then $1 else $2                          conditionals
  x::DECIMAL   p::x                                    casts and field reads
  array(1, 2) |> map(|x| x * 2)                        pipelines and closures
  match c { Color::Red => 1, _ => 0 }                  matching
"""

_POSITION_SUFFIX = re.compile(r"\A(?P<message>.*) \(at position (?P<position>\d+)\)\Z", re.DOTALL)


def split_error(error_text: str) -> tuple[str, int | None]:
    """The message and the byte position of an engine error text ending in " (at position N)"."""
    match = _POSITION_SUFFIX.match(error_text)
    if match is None:
        return error_text, None
    return match.group("message"), int(match.group("position"))


def _char_width(char: str) -> int:
    if unicodedata.category(char) in ("Mn", "Me", "Cf"):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def caret_lines(source: str, position: int) -> list[str]:
    """The source line holding byte `position` and a line with a caret under that byte.

    The caret line copies tabs from the source line so it lines up however tabs are shown. A
    position in trailing white space (an error at the end of the input) is shown just after the
    last visible character, not on an empty last line.
    """
    data = source.encode("utf-8")
    position = max(0, min(position, len(data), len(data.rstrip())))
    start = data.rfind(b"\n", 0, position) + 1
    end = data.find(b"\n", position)
    if end < 0:
        end = len(data)
    line = data[start:end].decode("utf-8", errors="replace").rstrip("\r")
    before = data[start:position].decode("utf-8", errors="replace")
    indent = "".join("\t" if c == "\t" else " " * _char_width(c) for c in before)
    return [line, indent + "^"]


def format_error(source: str, error: BaseException) -> str:
    """The error's message, then the offending source line and a caret when it has a position."""
    message, position = split_error(str(error))
    if position is None:
        return message
    line, caret = caret_lines(source, position)
    return "\n".join([message, "  " + line, "  " + caret])


def _make_calculator():
    if not hasattr(sumrakit, "Calculator"):
        sys.exit("sumrakit: this build of the module has no Calculator.")
    return sumrakit.Calculator()


def run_script(source: str) -> int:
    """Runs one script in a fresh session; prints the rendered result, or the error on stderr."""
    calculator = _make_calculator()
    try:
        rendered = calculator.render(source)
    except Exception as error:  # noqa: BLE001 - every failure ends the run with status 1
        print(format_error(source, error), file=sys.stderr)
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


class Repl:
    """The interactive loop over one session."""

    def __init__(self, input_function=input, output=None):
        self.calculator = _make_calculator()
        self.input = input_function
        self.output = output if output is not None else sys.stdout
        # The inputs that ran, in order, for :save; and what they declared, for completion.
        self.inputs: list[str] = []
        self.names = SessionNames(sumrakit.vocabulary()["module_sources"])
        # True when the reader returns whole inputs (the terminal editor) rather than lines.
        self.whole_inputs = False

    def write(self, text: str) -> None:
        print(text, file=self.output, flush=True)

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
        else:
            self.write(self.name_help(topic))

    @staticmethod
    def types_help() -> str:
        rows = sumrakit.vocabulary()["types"]
        lines = ["Types (name, then the words messages use for it)"]
        lines += [f"  {name:<24} {label}" for name, label in rows]
        lines += ["", "Collections and declared types", COLLECTION_TYPES]
        return "\n".join(lines)

    @staticmethod
    def functions_help() -> str:
        lines: list[str] = []
        family = None
        for entry in sumrakit.builtin_functions():
            if entry["family"] != family:
                family = entry["family"]
                if lines:
                    lines.append("")
                lines.append(family_title(family))
            lines.append(f"  {entry['signature'] or entry['name']}")
        lines.append("Type :help NAME for one of them.")
        return "\n".join(lines)

    def name_help(self, name: str) -> str:
        try:
            return sumrakit.describe(name)
        except KeyError:
            pass
        if name in self.names.functions:
            return f"{self.names.functions[name]}\nA function of this session (declared or imported)."
        if name in self.names.enums:
            variants = " | ".join(f"{name}::{v}" for v in self.names.enums[name])
            return f"{variants}\nAn enum declared in this session."
        if name in self.names.structs:
            return f"{name}\nA struct declared in this session."
        variables = self.calculator.variables
        if name in variables:
            return f"{name} = {self.describe(name, variables[name])}"
        suggestions = difflib.get_close_matches(name, self.known_names(), n=3, cutoff=0.6)
        if suggestions:
            quoted = " or ".join(f'"{s}"' for s in suggestions)
            return f'No help for "{name}". Did you mean {quoted}?'
        return f'No help for "{name}". Type :help for the topics.'

    def known_names(self) -> list[str]:
        names = [entry["name"] for entry in sumrakit.builtin_functions()]
        names += list(self.calculator.variables)
        names += list(self.names.functions) + list(self.names.enums) + list(self.names.structs)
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
        self.evaluate(source)

    # ---- variables and evaluation ----

    def show_variables(self) -> None:
        variables = self.calculator.variables
        if not variables:
            self.write("No variables.")
            return
        for name in sorted(variables):
            self.write(f"{name} = {self.describe(name, variables[name])}")

    def describe(self, name: str, value) -> str:
        """The variable as the loop prints results, without touching the session or `_`."""
        render = getattr(sumrakit, "render", None)
        if render is not None:
            try:
                text = render(name, {name: value})
                return ("\n" + text) if "\n" in text else text
            except Exception:  # noqa: BLE001 - values that do not convert back, e.g. tables
                pass
        try:
            type_name = self.calculator.check(name)
        except Exception:  # noqa: BLE001
            return repr(value)
        return f"{value!r}  ({type_name})"

    def evaluate(self, source: str) -> None:
        try:
            rendered = self.calculator.render(source)
        except KeyboardInterrupt:
            self.write("Interrupted.")
            return
        except Exception as error:  # noqa: BLE001 - the loop reports every failure and goes on
            self.write(format_error(source, error))
            return
        self.inputs.append(source)
        self.names.learn(source)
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
            if not source.strip():
                continue
            try:
                if source.strip().startswith(":"):
                    if not self.command(source.strip()):
                        return 0
                    continue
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


def _run_bytes(data: bytes, origin: str) -> int:
    """Runs a script read as bytes; a leading byte-order mark is dropped."""
    try:
        source = data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        print(f"sumrakit: {origin} is not UTF-8 text (byte {error.start}).", file=sys.stderr)
        return 1
    return run_script(source)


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
        return _run_bytes(data, args.file)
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
