"""A rough scan of sumra source for the interactive loop: whether an input is plainly
incomplete, where its statements split, and what it declares. The engine does the real
parsing; these only need brackets, strings, characters, comments and words."""

from __future__ import annotations

import re

# Tokens of the rough scan that decides whether an input is plainly incomplete. It only needs to
# see brackets, strings, characters, comments and the last token; the engine does the real
# parsing.
_SCAN = re.compile(
    r"""
      (?P<space>\s+)
    | (?P<string>"(?:[^"\\]|\\.)*")
    | (?P<open_string>"(?:[^"\\]|\\.)*\\?\Z)
    | (?P<char>'(?:[^'\\]|\\.)')
    | (?P<number>\d+(?:\.\d+)?%?)
    | (?P<word>[A-Za-z_]\w*)
    | (?P<op>\|>|\.\.=|\.\.|::|//|=>|<=|>=|<>|==|->|.)
    """,
    re.VERBOSE | re.DOTALL,
)

# An input ending in one of these cannot be complete: an operand, a type or a branch must follow.
_TRAILING_OPERATORS = frozenset(
    "+ - * / // % ^ @ = == < > <= >= <> -> => |> ..= :: : , ! |".split()
)
_TRAILING_KEYWORDS = frozenset(["if", "then", "else", "let", "mut", "match", "fn"])
_CLOSERS = {")": "(", "]": "[", "}": "{"}


def _comment_allowed(source: str, position: int) -> bool:
    """Whether `//` at `position` starts a line comment: only where a statement may begin."""
    i = position - 1
    while i >= 0 and source[i] in " \t":
        i -= 1
    return i < 0 or source[i] in "\n;"


PROMPT = "sumra> "
CONTINUATION_PROMPT = "  ...> "

# The commands that end the interactive loop (and are never kept in its history).
QUIT_COMMANDS = (":quit", ":q", ":exit")
# Bare words that end the loop too, unless the session has bound them to something.
EXIT_WORDS = ("exit", "quit")

# The loop's commands, as Tab offers them at the start of an input.
COMMANDS = (":help", ":vars", ":show", ":set", ":save", ":load", ":reset", ":quit")


def variable_names(calculator) -> list[str]:
    """The names the session has bound, sorted, without converting their values to Python (a
    table of many rows would cost a copy each time): they are read off the session's repr,
    "Calculator(variables=[_, price, qty])"."""
    text = repr(calculator)
    prefix, suffix = "Calculator(variables=[", "])"
    if text.startswith(prefix) and text.endswith(suffix):
        inner = text[len(prefix): -len(suffix)]
        return [name for name in inner.split(", ") if name]
    return sorted(calculator.variables)


# Words that begin a statement which binds or declares rather than giving a bare result.
_DECLARING = frozenset(["let", "fn", "struct", "enum", "impl", "import"])


def _tokens(source: str):
    """(kind, text, start) of each token outside comments, in order."""
    position = 0
    while position < len(source):
        if source.startswith("//", position) and _comment_allowed(source, position):
            end = source.find("\n", position)
            position = len(source) if end < 0 else end
            continue
        match = _SCAN.match(source, position)
        yield match.lastgroup, match.group(), position
        position = match.end()


def _top_level(source: str):
    """(kind, text, start, bracket depth) of each token outside comments, in order."""
    depth = 0
    for kind, text, start in _tokens(source):
        if text in _CLOSERS:
            depth = max(0, depth - 1)
        yield kind, text, start, depth
        if text in ("(", "[", "{"):
            depth += 1


def is_incomplete(source: str) -> bool:
    """True while brackets or braces are open, a string is unclosed, or the input ends in an
    operator or a keyword that needs something after it."""
    stack: list[str] = []
    last = None
    for kind, text, _ in _tokens(source):
        if kind == "space":
            continue
        if kind == "open_string":
            return True
        if text in ("(", "[", "{"):
            stack.append(text)
        elif text in _CLOSERS:
            if not stack or stack.pop() != _CLOSERS[text]:
                return False  # mismatched: complete, and the engine reports it
        last = (kind, text)
    if stack:
        return True
    if last is None:
        return False
    kind, text = last
    return (kind == "op" and text in _TRAILING_OPERATORS) or (
        kind == "word" and text in _TRAILING_KEYWORDS
    )


# Words that go on with the statement of the line before when they begin a line.
_CONTINUING_WORDS = frozenset(["then", "else", "and", "or"])


def _needs_more(kind: str, text: str) -> bool:
    """Whether a statement ending in this token cannot be complete."""
    return (kind == "op" and text in _TRAILING_OPERATORS) or (
        kind == "word" and text in _TRAILING_KEYWORDS
    )


def _statements(source: str) -> list[tuple[int, str, str]]:
    """(start, kind, text of the first token) of each statement of the source, in order. A
    statement begins the source, follows a `;` outside brackets, or follows a line break
    outside brackets when the line before is complete and the new line does not go on with an
    operator or a word such as `else` (the engine reads "price *" newline "3", and "1" newline
    "-3", as one statement)."""
    out: list[tuple[int, str, str]] = []
    expecting = True  # a statement may begin at the next token
    line_break = False  # a line break outside brackets after a complete statement
    last: tuple[str, str] | None = None
    for kind, text, start, depth in _top_level(source):
        if kind == "space":
            if depth == 0 and "\n" in text and last is not None and not _needs_more(*last):
                line_break = True
            continue
        goes_on = (kind == "op" and text in _TRAILING_OPERATORS) or (
            kind == "word" and text in _CONTINUING_WORDS
        )
        if text != ";" and (expecting or (line_break and not goes_on)):
            out.append((start, kind, text))
        expecting = text == ";" and depth == 0
        line_break = False
        last = (kind, text)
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
    for kind, text, _, _ in _top_level(statement):
        if kind == "space":
            continue
        return not (kind == "word" and text in _DECLARING)
    return False


def declarations_of(source: str) -> str:
    """The statements of the source that declare something the session keeps across :reset (a
    function, struct, enum, impl or import), in order, one after another; "" when none does."""
    statements = _statements(source)
    kept = []
    for n, (start, kind, text) in enumerate(statements):
        if kind == "word" and text in _DECLARING - {"let"}:
            end = statements[n + 1][0] if n + 1 < len(statements) else len(source)
            kept.append(source[start:end].rstrip())
    return "\n".join(kept)


def _ends_statement(source: str) -> bool:
    """Whether the source, comments and white space aside, already ends in `;`."""
    last = None
    for kind, text, _, _ in _top_level(source):
        if kind != "space":
            last = text
    return last == ";"


def _last_result_uses(source: str) -> list[int]:
    """Where the source reads `_`, the session's last bare result (not the row placeholder
    `[_]`, a closure parameter or the match wildcard)."""
    tokens = [t for t in _top_level(source) if t[0] != "space"]
    uses = []
    for n, (kind, text, start, _depth) in enumerate(tokens):
        if kind != "word" or text != "_":
            continue
        before = tokens[n - 1][1] if n else ""
        after = tokens[n + 1][1] if n + 1 < len(tokens) else ""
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
    """What the loop has learned from the inputs that ran: declared functions with their
    signature lines, structs, and enums with their variants, including those of the embedded
    modules it imported (`module_sources`: name -> source text)."""

    _FN = re.compile(r"\bfn\s+([a-z_]\w*)\s*(\([^)]*\)\s*->\s*[^=]*)=")
    _STRUCT = re.compile(r"\bstruct\s+([A-Z]\w*)")
    _ENUM = re.compile(r"\benum\s+([A-Z]\w*)\s*\{([^}]*)\}")

    _IMPORT = re.compile(r'\bimport\s+"([^"]*)"')

    def __init__(self, module_sources: dict[str, str] | None = None) -> None:
        self.module_sources = module_sources or {}
        self.imported: set[str] = set()
        self.functions: dict[str, str] = {}
        self.structs: set[str] = set()
        self.enums: dict[str, list[str]] = {}

    def learn(self, source: str) -> None:
        for match in self._IMPORT.finditer(source):
            name = match.group(1)
            if name in self.module_sources and name not in self.imported:
                self.imported.add(name)  # once: a module may name itself in a comment
                self.learn(self.module_sources[name])
        for match in self._FN.finditer(source):
            self.functions[match.group(1)] = match.group(1) + match.group(2).strip()
        self.structs.update(match.group(1) for match in self._STRUCT.finditer(source))
        for match in self._ENUM.finditer(source):
            variants = [v.strip() for v in match.group(2).split(",") if v.strip()]
            self.enums[match.group(1)] = variants
