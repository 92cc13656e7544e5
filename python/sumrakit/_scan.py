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


def split_last_statement(source: str) -> tuple[str, str]:
    """The source before its last statement (through the last top-level `;`) and that last
    statement. A trailing `;` ends the last statement rather than starting an empty one."""
    body = source.rstrip()
    cut = -1
    for kind, text, start, depth in _top_level(body):
        if text == ";" and depth == 0 and body[start + 1:].strip():
            cut = start
    return body[: cut + 1], body[cut + 1:]


def is_bare(statement: str) -> bool:
    """Whether a statement gives a bare result (an expression), not a binding or declaration."""
    for kind, text, _, _ in _top_level(statement):
        if kind == "space":
            continue
        return not (kind == "word" and text in _DECLARING)
    return False


def is_declaration(source: str) -> bool:
    """Whether every statement of the source declares something the session keeps across
    :reset (a function, struct, enum, impl or import)."""
    for kind, text, _, _ in _top_level(source):
        if kind == "space":
            continue
        return kind == "word" and text in _DECLARING - {"let"}
    return False


def _ends_statement(source: str) -> bool:
    """Whether the source, comments and white space aside, already ends in `;`."""
    last = None
    for kind, text, _, _ in _top_level(source):
        if kind != "space":
            last = text
    return last == ";"


def _single_statement_start(statement: str) -> int | None:
    """Where the statement's first token starts, when no line break outside brackets splits it
    (a newline there may start another statement); None otherwise."""
    first = None
    pending_break = False
    for kind, text, start, depth in _top_level(statement):
        if kind == "space":
            pending_break = pending_break or ("\n" in text and depth == 0 and first is not None)
            continue
        if text == ";":
            return None
        if pending_break:
            return None
        if first is None:
            first = start
    return first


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
        first = _single_statement_start(last)
        if first is not None:
            parts[n] = head + last[:first] + f"let {name} = " + last[first:]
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
