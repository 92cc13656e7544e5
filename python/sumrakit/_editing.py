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
    Token,
    tokens,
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

# The style of each kind of token the engine's lexer reports (`sumrakit.tokens`); a name is
# styled by what it names, and `[name]` as a column.
_CLASS_OF = {
    **dict.fromkeys(
        ["number", "hex", "imaginary", "infinity", "currency", "container"], "class:number"),
    "tonnage": "class:tonnage",
    "percent": "class:percent",
    **dict.fromkeys(["date", "datetime", "time", "duration"], "class:time"),
    **dict.fromkeys(["string", "char", "unterminated_string"], "class:string"),
    **dict.fromkeys(["interpolation_start", "interpolation_end"], "class:interpolation"),
    "comment": "class:comment",
    "keyword": "class:keyword",
}


def _column_end(found: list[Token], n: int) -> int | None:
    """Where `[name]`, written without blanks, ends when it starts at token `n`; else None."""
    if n + 2 >= len(found):
        return None
    bracket, name, close = found[n:n + 3]
    if (bracket.kind, bracket.text, name.kind, close.kind, close.text) == (
        "punctuation", "[", "name", "punctuation", "]"
    ) and (bracket.end == name.start and name.end == close.start):
        return close.end
    return None


def highlight(source: str, keywords: frozenset[str], functions: frozenset[str]) -> list[tuple[str, str]]:
    """The source cut into (style class, text) fragments that together give the source back,
    each token styled by the kind the engine's lexer gives it: a string's `${...}` parts are
    code exactly where the engine reads code. Names in `keywords` are styled as the engine's
    keywords, names in `functions` as those followed by `(`."""
    found = tokens(source, comments=True)
    out: list[tuple[str, str]] = []
    position = 0
    n = 0
    while n < len(found):
        token = found[n]
        out.append(("", source[position:token.start]))
        column_end = _column_end(found, n)
        if column_end is not None:
            out.append(("class:column", source[token.start:column_end]))
            position = column_end
            n += 3
            continue
        style = _CLASS_OF.get(token.kind, "")
        if token.kind == "name":
            call = n + 1 < len(found) and found[n + 1][:2] == ("punctuation", "(")
            if token.text in keywords:
                style = "class:keyword"
            elif call or token.text in functions:
                style = "class:function"
            elif token.text[0].isupper():
                style = "class:typename"
        out.append((style, token.text))
        position = token.end
        n += 1
    out.append(("", source[position:]))
    return [fragment for fragment in out if fragment[1]]


class SumraLexer(Lexer):
    def __init__(self, keywords: Iterable[str], functions: Iterable[str]) -> None:
        self.keywords = frozenset(keywords)
        self.functions = frozenset(functions)

    def lex_document(self, document: Document):
        fragments = highlight(document.text, self.keywords, self.functions)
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


_COMMAND_BEFORE = re.compile(r"\s*(:\w*)\Z")
_COMMAND_ARGUMENT_BEFORE = re.compile(r"\s*(:\w+)[ \t]+(.*)\Z", re.DOTALL)


def _tokens_before(before: str) -> list[Token]:
    """The engine's tokens of the text before the cursor, comments and the mark of an open
    bracket left out."""
    return [t for t in tokens(before) if t.kind != "unclosed_bracket"]


def _joined(first: Token, second: Token) -> bool:
    return first.end == second.start


def _table_before_bracket(found: list[Token]) -> str | None:
    """The variable whose rows a `[` after these tokens reads: the first argument of the
    innermost open call (`filter(t, [`), or the value piped into it (`t |> filter([`)."""
    depth = 0
    for n in range(len(found) - 1, -1, -1):
        kind, text = found[n].kind, found[n].text
        if kind != "punctuation":
            continue
        if text in ")]}":
            depth += 1
        elif text in "([{":
            if depth == 0 and text == "(":
                first = found[n + 1:n + 3]
                if [t.kind for t in first] == ["name", "punctuation"] and first[1].text == ",":
                    return first[0].text
                piped = found[n - 3:n] if n >= 3 else []
                kinds = [t.kind for t in piped]
                if kinds == ["name", "operator", "name"] and piped[1].text == "|>":
                    return piped[0].text
                return None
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
        topics = calculator.variable_names()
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


def _member_candidates(owner: str, typed: str, calculator, catalogue: dict) -> list[Candidate]:
    """What Tab offers after `owner::`: an enum's variants; else the fields, columns and
    methods of the variable's value and the casts that fit its type (every cast when the type
    is unknown: not a variable of the session, or one that does not check on its own)."""
    members = calculator.members(owner)
    variants = [name for name, kind, _ in members if kind == "variant"]
    if variants:
        return [Candidate(v, -len(typed), owner) for v in variants if v.startswith(typed)]
    owner_type = _type_of(calculator, owner)
    if owner_type:
        targets = list(sumrakit.casts_for(owner_type))
    else:
        targets = [t.upper() for t in catalogue["cast_targets"]]
    found = [
        Candidate(name, -len(typed), kind)
        for name, kind, _ in members
        if name.startswith(typed.lower())
    ]
    return found + [
        Candidate(t, -len(typed), "cast") for t in targets if t.startswith(typed.upper())
    ]


def _column_candidates(found: list[Token], typed: str, calculator) -> list[Candidate]:
    """What Tab offers after a `[` (these tokens come before it): the columns of the table
    whose rows it reads."""
    variable = _table_before_bracket(found)
    if variable is None:
        return []
    return [
        Candidate(name, -len(typed), "column")
        for name, kind, _ in calculator.members(variable)
        if kind == "column" and name.lower().startswith(typed.lower())
    ]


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

    found = _tokens_before(before)
    if not found or found[-1].end != len(before):
        return []
    last = found[-1]
    if last.kind == "unterminated_string":
        if len(found) > 1 and found[-2].kind == "keyword" and found[-2].text == "import":
            typed = last.text[1:]
            return [Candidate(m, -len(typed), "module") for m in catalogue["modules"]
                    if m.startswith(typed)]
        return []
    word = last.kind in ("name", "keyword")
    typed = last.text if word else ""
    head = found[:-1] if word else found  # the tokens before the word being typed
    if len(head) >= 2 and head[-1].text == "::" and head[-2].kind == "name" and (
        _joined(head[-2], head[-1]) and (not word or _joined(head[-1], last))
    ):
        return _member_candidates(head[-2].text, typed, calculator, catalogue)
    if head and head[-1].kind == "punctuation" and head[-1].text == "[" and (
        not word or _joined(head[-1], last)
    ):
        return _column_candidates(head[:-1], typed, calculator)
    if not word:
        return []

    found_candidates: list[Candidate] = []
    seen: set[str] = set()

    def offer(name: str, meta: str) -> None:
        if name.startswith(typed) and name not in seen:
            seen.add(name)
            found_candidates.append(Candidate(name, -len(typed), meta))

    for name in calculator.variable_names():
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
    return found_candidates


def _type_of(calculator, name: str) -> str:
    try:
        return calculator.check(name)
    except Exception:  # noqa: BLE001 - not a variable, or not one that checks on its own
        return ""


def catalogue() -> dict:
    """The engine's names, read once: built-ins with their signatures, keywords, cast targets
    and modules."""
    vocabulary = sumrakit.vocabulary()
    functions = {
        entry["name"]: entry["signature"] or entry["name"] for entry in sumrakit.builtin_functions()
    }
    return {
        "functions": functions,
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
    """The renderer's own colour decision, so the input is coloured exactly when the results
    are."""
    return sumrakit.color_enabled()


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
    """None lets prompt_toolkit choose; 24-bit when the renderer writes 24-bit colours; no
    colour at all when the renderer uses none."""
    if not colour:
        return ColorDepth.MONOCHROME
    if sumrakit.color_depth() == 24:
        return ColorDepth.TRUE_COLOR
    return None
