"""Help for the sumra language itself: one entry per keyword, operator and statement form,
each with an example. The REPL shows an entry for `:help WORD` (`:help let`, `:help ::`,
`:help //`, `:help comments`), and the guide carries the same entries in its section "The
language at a glance", written from here:

    PYTHONPATH=python /usr/bin/python3 -m sumrakit._help docs/guide.md

rewrites that section in place (the test suite checks that it is up to date, and runs every
example through a fresh session).
"""

from __future__ import annotations

import sys
import textwrap
from typing import NamedTuple

from sumrakit._scan import PROMPT

EXAMPLE_INDENT = "  "
# Lines of explanation are wrapped to this width (a terminal's, and the guide's code blocks).
WIDTH = 78


_NO_BREAK = "\x00"


def wrap(prose: str, width: int) -> list[str]:
    """The prose in lines of at most `width` columns, never breaking inside a `code span`."""
    parts = prose.split("`")
    # Odd parts are inside backticks: their blanks must not become line breaks.
    kept = "`".join(p.replace(" ", _NO_BREAK) if n % 2 else p for n, p in enumerate(parts))
    lines = textwrap.wrap(kept, width, break_on_hyphens=False, break_long_words=False)
    return [line.replace(_NO_BREAK, " ") for line in lines]


class Entry(NamedTuple):
    topics: tuple[str, ...]  # the words `:help` finds this entry by; the first one heads it
    form: str  # how it is written
    summary: str  # one sentence: what it is
    details: str  # more, or ""
    examples: tuple[tuple[str, str], ...]  # (input, what the REPL prints), run in one session

    def text(self) -> str:
        """The entry as `:help` prints it: the form, what it does, then its example."""
        prose = self.summary + (" " + self.details if self.details else "")
        lines = [self.form, *wrap(prose, WIDTH)]
        for source, shown in self.examples:
            lines.append(EXAMPLE_INDENT + PROMPT + source)
            lines += [EXAMPLE_INDENT + line for line in shown.split("\n")]
        return "\n".join(lines)


STATEMENTS = (
    Entry(
        ("let",),
        "let NAME = VALUE",
        "Binds a name to a value for the rest of the session or script.",
        "A name bound with a plain `let` cannot be bound again (use `let mut` for one that "
        "changes); the REPL prints the value bound.",
        (("let rate = 19%", "19%  (percent)"),),
    ),
    Entry(
        ("let mut", "mut"),
        "let mut NAME = VALUE",
        "Binds a name that a later `let NAME = ...` may bind again, keeping its type.",
        "A new value of another type needs a cast first: `let n = n::TEXT`.",
        (("let mut total = $10; let total = total + $5; total", "$15.00  (currency)"),),
    ),
    Entry(
        ("fn", ":"),
        "fn NAME(PARAMETER: TYPE, ...) -> TYPE = BODY",
        "Declares a function: every parameter and the result have a type, and the body is one "
        "expression.",
        "A function cannot call itself. `:help types` lists the type names.",
        (("fn net(x: currency) -> currency = x * 0.8; net($10)", "$8.00  (currency)"),),
    ),
    Entry(
        ("struct",),
        "struct Name { FIELD: TYPE, ... }",
        "Declares a record type with named fields; the name starts with a capital letter.",
        "`Name { FIELD: VALUE, ... }` makes one, and `value::FIELD` reads a field.",
        (("struct Point { x: int, y: int }; let p = Point { x: 3, y: 4 }; p::y", "4  (int)"),),
    ),
    Entry(
        ("enum",),
        "enum Name { Variant, ... }",
        "Declares a type with a fixed set of named cases, written `Name::Variant`.",
        "Names and variants start with a capital letter; `match` picks a result by case.",
        (("enum Status { Open, Paid }; Status::Paid", "Status::Paid  (Status)"),),
    ),
    Entry(
        ("impl", "self", "Self"),
        "impl Name { fn METHOD(self: Self, ...) -> TYPE = BODY }",
        "Gives a struct methods, called as `value::METHOD(...)`.",
        "The first parameter of each method is `self: Self`, the value the method is called on.",
        (
            (
                "struct Box { w: int, h: int }; "
                "impl Box { fn area(self: Self) -> int = self::w * self::h }; "
                "Box { w: 3, h: 4 }::area()",
                "12  (int)",
            ),
        ),
    ),
    Entry(
        ("import", "modules"),
        'import "MODULE"',
        "Brings in the functions of a module that comes with sumra: math, stats, finance or "
        "calendar.",
        "",
        (('import "stats"; median(array(4.5, 1.0, 2.5))', "2.5  (decimal)"),),
    ),
    Entry(
        (";", "statements"),
        "STATEMENT; STATEMENT",
        "Statements are separated by `;` or by a line break; the result of the last one is "
        "the result of the input.",
        "A line that ends in an operator or inside an open bracket goes on to the next line.",
        (("let x = 5; x * 2", "10  (int)"),),
    ),
    Entry(
        ("comments", "comment", "//", "#"),
        "// A NOTE",
        "A comment runs from `//` to the end of the line, and may begin only where a statement "
        "may: at the start of a line (blanks before it are fine) or after a `;`.",
        "Anywhere else `//` is floor division, so `let x = 5 // note` divides 5 by a variable "
        "named note: end the statement with `;` before a note on the same line. `#` does not "
        "start a comment.",
        (("let vat = 19%; // the standard rate", "19%  (percent)"),),
    ),
)

EXPRESSIONS = (
    Entry(
        ("if", "then", "else"),
        "if CONDITION then VALUE else VALUE",
        "The first value when the condition holds, otherwise the second; only that one is "
        "evaluated.",
        "The `else` part is required; `if(CONDITION, VALUE, VALUE)` is the same as a call.",
        (('if 2 > 1 then "yes" else "no"', "yes  (text)"),),
    ),
    Entry(
        ("match", "=>"),
        "match VALUE { PATTERN => RESULT, ..., _ => DEFAULT }",
        "The result of the first arm whose pattern equals the value.",
        "Patterns are values (numbers, text, `Name::Variant`); the catch-all `_` comes last and "
        "may be left out only when the arms name every case of an enum.",
        (('match 2 { 1 => "one", 2 => "two", _ => "many" }', "two  (text)"),),
    ),
    Entry(
        ("true", "false", "boolean"),
        "true   false",
        "The two truth values, printed TRUE and FALSE.",
        "Comparisons give them; `and()`, `or()` and `not()` combine them.",
        (("not(true)", "FALSE  (boolean)"),),
    ),
    Entry(
        ("|", "||", "closure", "closures", "lambda"),
        "|PARAMETER, ...| BODY",
        "A function without a name, for `map`, `filter`, `reduce` and the like.",
        "Give a parameter a type (`|x: int|`) where nothing else tells it; `let` can name a "
        "closure, which is then called like a function.",
        (("array(1, 2, 3) |> map(|x| x * 10)", "[10, 20, 30]  (array{int})"),),
    ),
    Entry(
        ("_",),
        "_",
        "The last bare result of the session (a `let` clears it).",
        "`_` is also the catch-all arm of `match`, and `[_]` the element in a row formula.",
        (("2 + 3", "5  (int)"), ("_ * 10", "50  (int)")),
    ),
    Entry(
        ("[column]", "[", "[]", "[_]", "[acc]", "row formulas"),
        "[COLUMN]   [_]   [acc]",
        "In a row formula (the formula argument of extend, filter, sort, map, reduce, any and "
        "all), `[COLUMN]` is the current row's cell of that column, `[_]` the current element "
        "and `[acc]` the running result of reduce.",
        "Column names ignore letter case. There is no `[...]` array literal: write "
        "`array(1, 2, 3)`.",
        (("reduce(array(1, 2, 3), 0, [acc] + [_])", "6  (int)"),),
    ),
    Entry(
        ("${}", "${", "interpolation", '"', "text"),
        '"TEXT ${EXPRESSION} TEXT"',
        "Text in double quotes; `${...}` puts the value of an expression into it.",
        "The value must be text (convert others with `::TEXT`); the escapes are \\n, \\t, \\\", "
        "\\\\ and \\$.",
        (('let qty = 4; "net ${(qty * 2)::TEXT} t"', "net 8 t  (text)"),),
    ),
)

OPERATORS = (
    Entry(
        ("+",),
        "A + B",
        "Adds numbers, amounts, tonnages, percentages and durations, and moves a date or time "
        "by a duration.",
        "Like every arithmetic operator it works element by element on arrays and columns. "
        "Text is joined with `concat()` or `${...}`, not `+`.",
        (("2026-01-31 + 1mo", "2026-02-28  (date)"),),
    ),
    Entry(
        ("-",),
        "A - B   -A",
        "Subtracts, or negates a single value; two dates give the duration between them.",
        "",
        (("2026-03-15 - 2026-01-01", "73d  (duration)"),),
    ),
    Entry(
        ("*",),
        "A * B",
        "Multiplies; an amount times a number or a tonnage is an amount.",
        "",
        (("3.5t * $42.10", "$147.35  (currency)"),),
    ),
    Entry(
        ("/",),
        "A / B",
        "Divides exactly: two numbers give a decimal, an amount divided by a number stays an "
        "amount.",
        "",
        (("7 / 2", "3.5  (decimal)"),),
    ),
    Entry(
        ("//", "floor division"),
        "A // B",
        "Divides and rounds down to a whole number (floor division).",
        "At the start of a line or after `;`, `//` begins a comment instead (`:help comments`).",
        (("7 // 2", "3  (int)"),),
    ),
    Entry(
        ("%", "modulo"),
        "A % B",
        "The remainder of a division (modulo).",
        "Written right after a number, `%` makes a percentage instead: `8%` is 0.08, so put a "
        "blank before the modulo operator.",
        (("17 % 5", "2  (int)"),),
    ),
    Entry(
        ("^", "**", "power"),
        "A ^ B",
        "A to the power B, as a decimal.",
        "It groups from the right (`2^3^2` is 2^9) and binds tighter than a leading minus "
        "(`-2^2` is -4).",
        (("2 ^ 10", "1,024  (decimal)"),),
    ),
    Entry(
        ("@", "matrix product"),
        "A @ B",
        "The matrix product.",
        "",
        (("matrix(array(1, 2)) @ matrix(array(3), array(4))", "[11]\nint  (matrix{int})"),),
    ),
    Entry(
        ("!", "factorial"),
        "N!",
        "The factorial of a whole number.",
        "There is no `!` before a value: `not()` negates a boolean, and `<>` means not equal.",
        (("5!", "120  (int)"),),
    ),
    Entry(
        ("=", "==", "<>", "!=", "<", "<=", ">", ">=", "comparison", "comparisons"),
        "A = B   A <> B   A < B   A <= B   A > B   A >= B",
        "Compare two values of the same type: equal (also written `==`), not equal, less, at "
        "most, greater, at least.",
        "Comparisons do not chain: write `and(a < b, b < c)`, not `a < b < c`.",
        (("$5 <= $7", "TRUE  (boolean)"),),
    ),
    Entry(
        ("..", "..=", "ranges"),
        "A..B   A..=B",
        "The whole numbers from A up to B, without B (`..`) or with it (`..=`).",
        "`1..∞` is an endless lazy sequence.",
        (("1..=5", "[1, 2, 3, 4, 5]  (array{int})"),),
    ),
    Entry(
        ("|>", "pipe", "pipeline"),
        "VALUE |> FUNCTION(ARGUMENTS)",
        "Calls the function with the value on the left as its first argument.",
        "A bare name works too (`x |> sum`), and pipes chain from left to right.",
        (("1..10 |> sum", "45  (int)"),),
    ),
    Entry(
        ("::", "cast", "casts"),
        "VALUE::TARGET   VALUE::FIELD   Name::Variant   VALUE::METHOD(...)",
        "Converts a value (a cast: `::TEXT`, `::DECIMAL`, `::DAYNAME`, ..., written in capitals), "
        "reads a struct's field or a table's column, names an enum's case, or calls a method.",
        "Tab after `::` offers what fits the value.",
        (("2026-03-15::DAYNAME", "Sunday  (text)"),),
    ),
    Entry(
        ("->", "function types"),
        "(TYPE, ...) -> TYPE",
        "Names the result type of a `fn`, and writes the type of a function passed as a value.",
        "",
        (
            (
                "fn twice(f: (int) -> int, x: int) -> int = f(f(x)); twice(|x: int| x + 3, 1)",
                "7  (int)",
            ),
        ),
    ),
)

GROUPS = (
    ("Statements", STATEMENTS),
    ("Expressions", EXPRESSIONS),
    ("Operators", OPERATORS),
)

ENTRIES = STATEMENTS + EXPRESSIONS + OPERATORS

# Topics that list the entries rather than show one.
LISTING_TOPICS = ("language", "syntax", "keywords", "operators")


def entries_for(topic: str) -> list[Entry]:
    """The entries `:help TOPIC` shows, in the order of the guide ([] when none)."""
    key = topic.strip()
    found = [entry for entry in ENTRIES if key in entry.topics]
    if not found and key.lower() != key:
        found = [entry for entry in ENTRIES if key.lower() in entry.topics]
    return found


def topics() -> list[str]:
    """Every word `:help` finds a language entry by."""
    return [topic for entry in ENTRIES for topic in entry.topics]


def listing(topic: str = "language", width: int = 100) -> str:
    """Each entry by group: how it is written and what it is, wrapped to `width` columns."""
    groups = [g for g in GROUPS if g[0] == "Operators"] if topic == "operators" else GROUPS
    form_width = 34
    lines = ["The language (:help WORD shows one of these, e.g. :help let, :help ::, :help //)"]
    for title, entries in groups:
        lines += ["", title]
        for entry in entries:
            summary = wrap(entry.summary, max(30, width - form_width - 5))
            if len(entry.form) > form_width:
                lines.append(f"  {entry.form}")
            else:
                lines.append(f"  {entry.form:<{form_width}}  {summary.pop(0)}")
            lines += [f"  {'':<{form_width}}  {part}" for part in summary]
    return "\n".join(lines)


# ---- The guide's section -----------------------------------------------------------------------

GUIDE_BEGIN = (
    "<!-- language-help: written by `python -m sumrakit._help docs/guide.md`; do not edit -->"
)
GUIDE_END = "<!-- end language-help -->"

GUIDE_INTRO = """\
## The language at a glance

Every keyword, operator and statement form, as the REPL shows it for `:help WORD` (`:help let`,
`:help ::`, `:help //`, `:help comments`; `:help language` lists them). Unlike the tour above,
each example here runs on its own, in a fresh session."""


def guide_section() -> str:
    """The guide's section, markers included."""
    parts = [GUIDE_BEGIN, GUIDE_INTRO]
    for title, entries in GROUPS:
        body = "\n\n".join(entry.text() for entry in entries)
        parts.append(f"### {title}\n\n```text\n{body}\n```")
    parts.append(GUIDE_END)
    return "\n\n".join(parts)


def section_span(page: str) -> tuple[int, int] | None:
    """The start and end offsets of the section in the page, or None when it has none."""
    start = page.find(GUIDE_BEGIN)
    end = page.find(GUIDE_END)
    if start < 0 or end < start:
        return None
    return start, end + len(GUIDE_END)


def write_guide(path: str) -> bool:
    """Rewrites the section of the guide at `path` (only it); True when the file changed."""
    with open(path, encoding="utf-8") as handle:
        page = handle.read()
    span = section_span(page)
    if span is None:
        raise SystemExit(f"{path} has no language-help section (its markers are missing).")
    updated = page[: span[0]] + guide_section() + page[span[1]:]
    if updated == page:
        return False
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(updated)
    return True


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: python -m sumrakit._help docs/guide.md")
    print("updated" if write_guide(sys.argv[1]) else "up to date")
