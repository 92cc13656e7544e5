"""The terminal front end of the REPL: line editing with highlighting, completion, bracket
matching and a persistent history, on prompt_toolkit.

The loop itself (commands, evaluation, printing) is `Repl` in `__main__`; this module only
reads one complete input at a time from a terminal. The pieces that decide something (the
tokens to colour, the completions to offer, where the history lives) are plain functions so
they can be read and tested without a terminal.
"""

from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Iterable, NamedTuple

from prompt_toolkit import PromptSession
from prompt_toolkit.completion import Completer, Completion
from prompt_toolkit.document import Document
from prompt_toolkit.filters import Condition, is_searching
from prompt_toolkit.history import FileHistory, InMemoryHistory
from prompt_toolkit.key_binding import KeyBindings
from prompt_toolkit.layout.processors import HighlightMatchingBracketProcessor
from prompt_toolkit.lexers import Lexer
from prompt_toolkit.output.color_depth import ColorDepth
from prompt_toolkit.styles import Style

import sumrakit

from . import _help
from ._scan import (
    COMMANDS,
    EXIT_WORDS,
    QUIT_COMMANDS,
    SessionNames,
    _comment_allowed,
    variable_names,
)

# ---- Where the history lives -----------------------------------------------------------------

HISTORY_LIMIT = 1000  # entries kept in the file; older ones are dropped at start-up


def history_path(environ: os._Environ | dict = os.environ) -> Path | None:
    """$XDG_STATE_HOME/sumrakit/history, else ~/.local/state/sumrakit/history; None when
    SUMRA_HISTORY=0 turns the history file off."""
    if environ.get("SUMRA_HISTORY") == "0":
        return None
    state = environ.get("XDG_STATE_HOME") or ""
    # A relative XDG_STATE_HOME is invalid by the base-directory rules and is ignored.
    base = Path(state) if os.path.isabs(state) else Path.home() / ".local" / "state"
    return base / "sumrakit" / "history"


class BoundedHistory(FileHistory):
    """prompt_toolkit's history file, with an entry equal to the one before it stored once,
    :quit not stored, and the file cut to its last `limit` entries when it is opened."""

    def __init__(self, path: Path, limit: int = HISTORY_LIMIT) -> None:
        path.parent.mkdir(parents=True, exist_ok=True)
        super().__init__(str(path))
        self._limit = limit
        self._last: str | None = None
        self._trim()

    def _trim(self) -> None:
        entries = list(self.load_history_strings())  # newest first
        if entries:
            self._last = entries[0]
        if len(entries) <= self._limit:
            return
        keep = entries[: self._limit]
        with open(self.filename, "wb") as handle:
            for entry in reversed(keep):
                handle.write(b"\n")
                for line in entry.split("\n"):
                    handle.write(("+" + line + "\n").encode("utf-8"))

    def append_string(self, string: str) -> None:
        # Leaving is not worth recalling: the first Up of the next run should bring back work.
        if string == self._last or string.strip() in QUIT_COMMANDS + EXIT_WORDS:
            return
        self._last = string
        super().append_string(string)


def make_history():
    path = history_path()
    if path is None:
        return InMemoryHistory()
    try:
        return BoundedHistory(path)
    except OSError:  # an unwritable state directory costs the history, not the session
        return InMemoryHistory()


# ---- Highlighting ----------------------------------------------------------------------------

STYLE = Style.from_dict(
    {
        "number": "#7dcfff",
        "tonnage": "#ff9e64",
        "percent": "#bb9af7",
        "time": "#e0af68",
        "string": "#9ece6a",
        "interpolation": "#bb9af7",
        "keyword": "bold #7aa2f7",
        "function": "#2ac3de",
        "typename": "#e0af68 bold",
        "column": "#ff9e64 bold",
        "comment": "italic #565f89",
        "matching-bracket.cursor": "bold reverse",
        "matching-bracket.other": "bold reverse",
    }
)

_TOKEN = re.compile(
    r"""
      (?P<datetime>\d{4}-\d{2}-\d{2}(?:[ T]\d{2}:\d{2}(?::\d{2})?)?)
    | (?P<time>\d{2}:\d{2}(?::\d{2})?)
    | (?P<duration>(?:\d+(?:\.\d+)?|\.\d+)(?:min|mo|[dhwsy])(?![A-Za-z_])
                   (?:[ \t]+(?:\d+(?:\.\d+)?|\.\d+)(?:min|mo|[dhwsy])(?![A-Za-z_]))*)
    | (?P<currency>-?\$(?:\d[\d,]*(?:\.\d+)?|\.\d+))
    | (?P<tonnage>(?:\d+(?:\.\d+)?|\.\d+)t(?![A-Za-z_]))
    | (?P<percent>(?:\d+(?:\.\d+)?|\.\d+)%)
    | (?P<number>0x[0-9A-Fa-f]+|(?:\d+(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?i?|∞)
    | (?P<container>[A-Z]{4}\d{7}(?!\w))
    | (?P<column>\[[A-Za-z_]\w*\])
    | (?P<char>'(?:[^'\\]|\\.)')
    | (?P<word>[A-Za-z_]\w*)
    | (?P<space>\s+)
    | (?P<other>.)
    """,
    re.VERBOSE | re.DOTALL,
)

_CLASS_OF = {
    "datetime": "class:time",
    "time": "class:time",
    "duration": "class:time",
    "currency": "class:number",
    "number": "class:number",
    "container": "class:number",
    "tonnage": "class:tonnage",
    "percent": "class:percent",
    "column": "class:column",
    "char": "class:string",
}


def _string_end(source: str, start: int) -> int:
    """The index just after the string literal opening at `start` (or the end of the source)."""
    i = start + 1
    depth = 0
    while i < len(source):
        c = source[i]
        if c == "\\":
            i += 2
            continue
        if depth == 0 and c == '"':
            return i + 1
        if source.startswith("${", i):
            depth += 1
            i += 2
            continue
        if depth and c == "}":
            depth -= 1
        elif depth and c == "{":
            depth += 1
        i += 1
    return len(source)


_CALL_FOLLOWS = re.compile(r"[ \t]*\(")


def highlight(source: str, keywords: frozenset[str], functions: frozenset[str]) -> list[tuple[str, str]]:
    """The source cut into (style class, text) fragments that together give the source back."""
    out: list[tuple[str, str]] = []
    i = 0
    while i < len(source):
        if source.startswith("//", i) and _comment_allowed(source, i):
            end = source.find("\n", i)
            end = len(source) if end < 0 else end
            out.append(("class:comment", source[i:end]))
            i = end
            continue
        if source[i] == '"':
            end = _string_end(source, i)
            out.extend(_highlight_string(source[i:end], keywords, functions))
            i = end
            continue
        match = _TOKEN.match(source, i)
        kind, text = match.lastgroup, match.group()
        style = _CLASS_OF.get(kind, "")
        if kind == "word":
            if text in keywords:
                style = "class:keyword"
            elif _CALL_FOLLOWS.match(source, match.end()) or text in functions:
                style = "class:function"
            elif text[0].isupper():
                style = "class:typename"
        out.append((style, text))
        i = match.end()
    return out


def _highlight_string(literal: str, keywords, functions) -> list[tuple[str, str]]:
    """A string literal: text parts as strings, `${...}` parts as the code they hold."""
    out: list[tuple[str, str]] = []
    i = 0
    start = 0
    while i < len(literal):
        if literal[i] == "\\":
            i += 2
            continue
        if literal.startswith("${", i):
            out.append(("class:string", literal[start:i]))
            depth = 1
            j = i + 2
            while j < len(literal) and depth:
                if literal[j] == "{":
                    depth += 1
                elif literal[j] == "}":
                    depth -= 1
                j += 1
            inner_end = j - 1 if depth == 0 else j
            out.append(("class:interpolation", "${"))
            out.extend(highlight(literal[i + 2:inner_end], keywords, functions))
            if depth == 0:
                out.append(("class:interpolation", "}"))
            i = start = j
            continue
        i += 1
    out.append(("class:string", literal[start:]))
    return [fragment for fragment in out if fragment[1]]


class SumraLexer(Lexer):
    def __init__(self, keywords: Iterable[str], functions: Iterable[str]) -> None:
        self.keywords = frozenset(keywords)
        self.functions = frozenset(functions)

    def lex_document(self, document: Document):
        try:
            fragments = highlight(document.text, self.keywords, self.functions)
        except RecursionError:
            # Interpolations nested hundreds deep: shown plain rather than ending the session.
            fragments = [("", document.text)]
        # Split the fragments into the document's lines.
        lines: list[list[tuple[str, str]]] = [[]]
        for style, text in fragments:
            parts = text.split("\n")
            for n, part in enumerate(parts):
                if n:
                    lines.append([])
                if part:
                    lines[-1].append((style, part))

        def get_line(number: int):
            return lines[number] if number < len(lines) else []

        return get_line


# ---- Completion ------------------------------------------------------------------------------


class Candidate(NamedTuple):
    text: str  # what replaces the word before the cursor
    start: int  # the replaced word's offset from the cursor (0 or negative)
    meta: str  # shown beside the candidate in the menu


_WORD_BEFORE = re.compile(r"[A-Za-z_]\w*\Z")
_COMMAND_BEFORE = re.compile(r"\s*(:\w*)\Z")
_COMMAND_ARGUMENT_BEFORE = re.compile(r"\s*(:\w+)[ \t]+(.*)\Z", re.DOTALL)
_IMPORT_BEFORE = re.compile(r"""\bimport\s+"([^"]*)\Z""")
_PATH_BEFORE = re.compile(r"([A-Za-z_]\w*)::([A-Za-z_]\w*)?\Z")
_COLUMN_BEFORE = re.compile(r"\[([A-Za-z_]\w*)?\Z")
_LABELLED_TYPE = re.compile(r"\A\w+\{(.*)\}\Z", re.DOTALL)


def _table_columns(type_text: str) -> list[str]:
    """The labels of a type text with labelled parameters: the columns of "table{name: text,
    qty: int}", the fields of a struct "Line{item: text, qty: int}" (top-level labels only;
    "array{int}" has none)."""
    match = _LABELLED_TYPE.match(type_text)
    if not match:
        return []
    names, depth, field = [], 0, ""
    for c in match.group(1) + ",":
        if c in "{(":
            depth += 1
        elif c in "})":
            depth -= 1
        if c == "," and depth == 0:
            label, colon, _ = field.partition(":")
            if colon and label.strip():
                names.append(label.strip())
            field = ""
        else:
            field += c
    return names


def _table_before_bracket(before: str) -> str | None:
    """The variable whose rows a `[` at the end of `before` reads: the first argument of the
    innermost open call (`filter(t, [`), or the value piped into it (`t |> filter([`)."""
    depth = 0
    for i in range(len(before) - 1, -1, -1):
        c = before[i]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0 and c == "(":
                head = before[:i]
                args = before[i + 1:]
                first = re.match(r"\s*([A-Za-z_]\w*)\s*,", args)
                if first:
                    return first.group(1)
                piped = re.search(r"([A-Za-z_]\w*)\s*\|>\s*[A-Za-z_]\w*\s*\Z", head)
                return piped.group(1) if piped else None
            depth = max(0, depth - 1)
    return None


def _path_candidates(typed: str) -> list[Candidate]:
    """The files and directories whose names go on from the path typed so far: relative to
    the working directory, with `~` expanded; directories end in "/" and names starting with
    a dot are offered only when the dot is typed."""
    if typed == "~":
        return [Candidate("~/", -1, "directory")]
    head, slash, tail = typed.rpartition("/")
    directory = os.path.expanduser(head + slash) if slash else "."
    try:
        entries = sorted(os.listdir(directory))
    except OSError:
        return []
    found = []
    for name in entries:
        if not name.startswith(tail) or (name.startswith(".") and not tail.startswith(".")):
            continue
        if os.path.isdir(os.path.join(directory, name)):
            found.append(Candidate(name + "/", -len(tail), "directory"))
        else:
            found.append(Candidate(name, -len(tail), "file"))
    return found


def _command_candidates(command: str, typed: str, calculator, names: SessionNames, catalogue: dict):
    """What Tab offers after a command: file names for :load and :save, topics for :help,
    variables for :show, settings for :set."""
    if command in (":load", ":save"):
        return _path_candidates(typed)
    if command == ":set":
        return [Candidate(w, -len(typed), "setting") for w in ("rows",) if w.startswith(typed)]
    if command in (":help", ":show"):
        topics = variable_names(calculator)
        if command == ":help":
            topics = (
                ["types", "functions", *_help.LISTING_TOPICS]
                + sorted(catalogue["functions"])
                + _help.topics()
                + sorted(names.functions)
                + sorted(names.structs)
                + sorted(names.enums)
                + topics
            )
        meta = "topic" if command == ":help" else "variable"
        seen: set[str] = set()
        found = []
        for topic in topics:
            if topic.startswith(typed) and topic not in seen:
                seen.add(topic)
                found.append(Candidate(topic, -len(typed), meta))
        return found
    return []


def complete(before: str, calculator, names: SessionNames, catalogue: dict) -> list[Candidate]:
    """The completions for the text before the cursor, best first."""
    command = _COMMAND_BEFORE.fullmatch(before)
    if command:
        typed = command.group(1)
        return [Candidate(c, -len(typed), "command") for c in COMMANDS if c.startswith(typed)]
    argument = _COMMAND_ARGUMENT_BEFORE.fullmatch(before)
    if argument:
        command_name, typed = argument.groups()
        return _command_candidates(command_name, typed, calculator, names, catalogue)

    imported = _IMPORT_BEFORE.search(before)
    if imported:
        typed = imported.group(1)
        return [Candidate(m, -len(typed), "module") for m in catalogue["modules"] if m.startswith(typed)]

    path = _PATH_BEFORE.search(before)
    if path:
        owner, typed = path.group(1), path.group(2) or ""
        variants = names.enums.get(owner) or catalogue["enums"].get(owner)
        if variants is not None:
            return [Candidate(v, -len(typed), owner) for v in variants if v.startswith(typed)]
        owner_type = _type_of(calculator, owner)
        # The casts that fit the value's type; every cast when the type is unknown (not a
        # variable of the session, or one that does not check on its own).
        if owner_type:
            targets = list(sumrakit.casts_for(owner_type))
        else:
            targets = [t.upper() for t in catalogue["cast_targets"]]
        kind = "column" if owner_type.startswith("table{") else "field"
        found = [
            Candidate(c, -len(typed), kind)
            for c in _table_columns(owner_type)
            if c.startswith(typed.lower())
        ]
        return found + [
            Candidate(t, -len(typed), "cast") for t in targets if t.startswith(typed.upper())
        ]

    column = _COLUMN_BEFORE.search(before)
    if column:
        typed = column.group(1) or ""
        variable = _table_before_bracket(before[: column.start()])
        if variable is None:
            return []
        variable_type = _type_of(calculator, variable)
        if not variable_type.startswith("table{"):
            return []
        columns = _table_columns(variable_type)
        return [
            Candidate(c, -len(typed), "column")
            for c in columns
            if c.lower().startswith(typed.lower())
        ]

    word = _WORD_BEFORE.search(before)
    if not word:
        return []
    typed = word.group()
    found: list[Candidate] = []
    seen: set[str] = set()

    def offer(name: str, meta: str) -> None:
        if name.startswith(typed) and name not in seen:
            seen.add(name)
            found.append(Candidate(name, -len(typed), meta))

    for name in variable_names(calculator):
        offer(name, "variable")
    for name, signature in sorted(names.functions.items()):
        offer(name, signature)
    for name in sorted(names.structs):
        offer(name, "struct")
    for name in sorted(names.enums):
        offer(name, "enum")
    for name, signature in sorted(catalogue["functions"].items()):
        offer(name, signature)
    for keyword in catalogue["keywords"]:
        offer(keyword, "keyword")
    return found


def _type_of(calculator, name: str) -> str:
    try:
        return calculator.check(name)
    except Exception:  # noqa: BLE001 - not a variable, or not one that checks on its own
        return ""


def catalogue() -> dict:
    """The engine's names, read once: built-ins with their signatures, keywords, cast targets,
    modules and the built-in enums with their variants."""
    vocabulary = sumrakit.vocabulary()
    functions: dict[str, str] = {}
    enums: dict[str, list[str]] = {}
    for entry in sumrakit.builtin_functions():
        signature = entry["signature"] or entry["name"]
        if "::" in signature:  # an enum: "JoinKind::Inner | JoinKind::Left | ..."
            enums[entry["name"]] = [part.split("::")[1].strip() for part in signature.split("|")]
        functions[entry["name"]] = signature
    return {
        "functions": functions,
        "enums": enums,
        "keywords": vocabulary["keywords"],
        "cast_targets": vocabulary["cast_targets"],
        "modules": vocabulary["modules"],
    }


class SumraCompleter(Completer):
    def __init__(self, calculator, names: SessionNames, names_catalogue: dict) -> None:
        self.calculator = calculator
        self.names = names
        self.catalogue = names_catalogue

    def get_completions(self, document: Document, complete_event):
        for candidate in complete(document.text_before_cursor, self.calculator, self.names, self.catalogue):
            yield Completion(candidate.text, candidate.start, display_meta=candidate.meta)


# ---- The reader ------------------------------------------------------------------------------


def colour_wanted() -> bool:
    """The renderer's own colour decision, read off a rendered value, so the input is coloured
    exactly when the results are."""
    return "\x1b" in sumrakit.render("true")


def make_reader(calculator, names: SessionNames, is_incomplete, prompt: str, continuation: str):
    """A function that reads one complete input from the terminal (raising EOFError at the end
    and KeyboardInterrupt on Ctrl-C, as input() does)."""
    names_catalogue = catalogue()
    bindings = KeyBindings()

    # Not while Ctrl-R searches the history: there prompt_toolkit's own Enter takes the match
    # into the line (ours would act on the search field and leave the search open).
    completing = Condition(lambda: session.app.current_buffer.complete_state is not None)

    @bindings.add("enter", filter=~completing & ~is_searching)
    def _enter(event) -> None:
        buffer = event.current_buffer
        text = buffer.text
        at_end = buffer.document.is_cursor_at_the_end
        if text.strip().startswith(":") or not at_end:
            if not at_end and is_incomplete(text):
                buffer.insert_text("\n")
                return
            buffer.validate_and_handle()
            return
        # An open bracket or a trailing operator continues; an empty last line sends anyway.
        if is_incomplete(text) and not text.endswith("\n"):
            buffer.insert_text("\n")
        else:
            buffer.validate_and_handle()

    @bindings.add("escape", "enter", filter=~is_searching)
    def _newline(event) -> None:
        event.current_buffer.insert_text("\n")

    colour = colour_wanted()
    session = PromptSession(
        history=make_history(),
        multiline=True,
        key_bindings=bindings,
        completer=SumraCompleter(calculator, names, names_catalogue),
        complete_while_typing=False,
        lexer=SumraLexer(names_catalogue["keywords"], names_catalogue["functions"]) if colour else None,
        style=STYLE,
        include_default_pygments_style=False,
        # Shown in reverse video, which needs no colour.
        input_processors=[HighlightMatchingBracketProcessor()],
        prompt_continuation=lambda width, line_number, soft_wrap: continuation,
        color_depth=_color_depth(colour),
        enable_history_search=False,
    )

    def read(_prompt: str = prompt) -> str:
        return session.prompt(prompt).rstrip("\n")

    return read


def _color_depth(colour: bool) -> ColorDepth | None:
    """None lets prompt_toolkit choose; 24-bit when the terminal announces it, as the renderer
    does; no colour at all when the renderer uses none."""
    if not colour:
        return ColorDepth.MONOCHROME
    if os.environ.get("COLORTERM") in ("truecolor", "24bit"):
        return ColorDepth.TRUE_COLOR
    return None
