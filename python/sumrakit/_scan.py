"""What the interactive loop needs to know about an input, read from the engine's tokens
(`sumrakit.tokens`): whether it is plainly incomplete, where its statements split, and which of
them declare something. What the session holds comes from the session itself."""

from __future__ import annotations

from typing import NamedTuple

import sumrakit

PROMPT = "sumra> "
CONTINUATION_PROMPT = "  ...> "

# The commands that end the interactive loop (and are never kept in its history).
QUIT_COMMANDS = (":quit", ":q", ":exit")
# Bare words that end the loop too, unless the session has bound them to something.
EXIT_WORDS = ("exit", "quit")

# The loop's commands, as Tab offers them at the start of an input.
COMMANDS = (":help", ":vars", ":show", ":set", ":save", ":load", ":reset", ":quit")

# The engine's last token for an input that ends inside a string or an open bracket.
_UNFINISHED = ("unterminated_string", "unclosed_bracket")
# Operators that complete what stands before them: the factorial, and `..`, after which the
# engine reports the missing end rather than waiting for it.
_COMPLETING_OPERATORS = ("!", "..")
# Words that begin a statement which declares something the session keeps across :reset.
_DECLARING = ("fn", "struct", "enum", "impl", "import")


class Token(NamedTuple):
    kind: str  # as `sumrakit.tokens` names it
    text: str
    start: int
    end: int


def tokens(source: str, comments: bool = False) -> list[Token]:
    """The tokens the engine reads in the source, in order; comments only when asked for."""
    return [
        Token(kind, source[start:end], start, end)
        for kind, start, end in sumrakit.tokens(source)
        if comments or kind != "comment"
    ]


def _needs_more(kind: str, text: str) -> bool:
    """Whether an input ending in this token cannot be complete: an operand, a type or a branch
    must follow an operator or a keyword (other than `true` and `false`)."""
    if kind == "operator":
        return text not in _COMPLETING_OPERATORS
    return kind == "keyword" and text not in ("true", "false")


def is_incomplete(source: str) -> bool:
    """True while a string or a bracket is open, or the input ends in an operator or a keyword
    that needs something after it."""
    found = tokens(source)
    if not found:
        return False
    last = found[-1]
    return last.kind in _UNFINISHED or _needs_more(last.kind, last.text)


def _goes_on(kind: str, text: str) -> bool:
    """Whether a line beginning with this token continues the statement of the line before, as
    the engine reads it: an operator (but `|`, which opens a closure), `then` or `else`."""
    return (kind == "operator" and text != "|") or (kind == "keyword" and text in ("then", "else"))


def _statements(source: str) -> list[tuple[int, str, str]]:
    """(start, kind, text of the first token) of each statement of the source, in order. A
    statement begins the source, follows a `;` outside brackets, or follows a line break
    outside brackets when the line before is complete and the new line does not go on with an
    operator or a word such as `else` (the engine reads "price *" newline "3", and "1" newline
    "-3", as one statement)."""
    out: list[tuple[int, str, str]] = []
    expecting = True  # a statement may begin at the next token
    depth = 0  # of brackets open before the token
    last: Token | None = None  # the token before
    for kind, text, start, _ in tokens(source):
        line_break = (
            last is not None
            and depth == 0
            and "\n" in source[last.end:start]
            and not _needs_more(last.kind, last.text)
        )
        if kind == "punctuation" and text in ")]}":
            depth = max(0, depth - 1)
        if text != ";" and (expecting or (line_break and not _goes_on(kind, text))):
            out.append((start, kind, text))
        expecting = text == ";" and depth == 0
        if kind == "punctuation" and text in "([{":
            depth += 1
        last = Token(kind, text, start, start + len(text))
    return out


def split_last_statement(source: str) -> tuple[str, str]:
    """The source before its last statement (its separator included) and that last statement.
    A trailing `;` or comment belongs to the last statement rather than starting another."""
    body = source.rstrip()
    statements = _statements(body)
    cut = statements[-1][0] if statements else 0
    return body[:cut], body[cut:]


def is_bare(statement: str) -> bool:
    """Whether a statement gives a bare result (an expression), not a binding or declaration."""
    found = tokens(statement)
    if not found:
        return False
    first = found[0]
    return not (first.kind == "keyword" and first.text in ("let",) + _DECLARING)


def declarations_of(source: str) -> str:
    """The statements of the source that declare something the session keeps across :reset (a
    function, struct, enum, impl or import), in order, one after another; "" when none does."""
    statements = _statements(source)
    kept = []
    for n, (start, kind, text) in enumerate(statements):
        if kind == "keyword" and text in _DECLARING:
            end = statements[n + 1][0] if n + 1 < len(statements) else len(source)
            kept.append(source[start:end].rstrip())
    return "\n".join(kept)


def _ends_statement(source: str) -> bool:
    """Whether the source, comments and white space aside, already ends in `;`."""
    found = tokens(source)
    return bool(found) and found[-1].text == ";"


def _last_result_uses(source: str) -> list[int]:
    """Where the source reads `_`, the session's last bare result (not the row placeholder
    `[_]`, a closure parameter or the match wildcard)."""
    found = tokens(source)
    uses = []
    for n, (kind, text, start, _) in enumerate(found):
        if kind != "name" or text != "_":
            continue
        before = found[n - 1].text if n else ""
        after = found[n + 1].text if n + 1 < len(found) else ""
        if before not in ("[", "|", "::") and after not in ("=>", "]", "|", "="):
            uses.append(start)
    return uses


def script_of(inputs: list[str]) -> str:
    """One script that replays the inputs in order. Inputs are separated by `;` on a line of
    its own (a newline alone would let "-3" continue the line before). A script has no `_`, so
    a bare result that a later input reads as `_` is bound to a name of its own (`_1`, `_2`,
    ...) and those reads use that name."""
    parts = [source.rstrip() for source in inputs]
    last_bare: int | None = None
    names: dict[int, str] = {}
    for n, source in enumerate(inputs):
        uses = _last_result_uses(source)
        if uses and last_bare is not None:
            name = names.setdefault(last_bare, f"_{len(names) + 1}")
            text = parts[n]
            for start in reversed(uses):
                text = text[:start] + name + text[start + 1:]
            parts[n] = text
        head, last = split_last_statement(source)
        if is_bare(last):
            last_bare = n
    for n, name in names.items():
        head, last = split_last_statement(parts[n])
        parts[n] = head + f"let {name} = " + last
    script = ""
    for n, part in enumerate(parts):
        script += part + "\n"
        if n + 1 < len(parts) and not _ends_statement(part):
            script += ";\n"
    return script


class SessionNames:
    """What the session has declared, as the engine lists it (`Calculator.declarations()`):
    functions with their signatures, structs, and enums with their variants, those of the
    modules it imported included."""

    def __init__(self, calculator) -> None:
        self.calculator = calculator

    @property
    def functions(self) -> dict[str, str]:
        return {f["name"]: f["signature"] for f in self.calculator.declarations()["functions"]}

    @property
    def structs(self) -> set[str]:
        return {s["name"] for s in self.calculator.declarations()["structs"]}

    @property
    def enums(self) -> dict[str, list[str]]:
        return {e["name"]: e["variants"] for e in self.calculator.declarations()["enums"]}
