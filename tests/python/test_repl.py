"""The command line, driven as a person would: a pseudo-terminal for the interactive loop,
subprocesses for -c, files and pipes."""

import io
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pexpect
import pytest

import sumrakit
from sumrakit import __main__ as cli

# The folder the package under test was imported from (a sanitized build has its own), so the
# command line runs the same module.
PYTHON_DIR = Path(sumrakit.__file__).resolve().parents[1]

def cli_env(**overrides):
    env = {k: v for k, v in os.environ.items()
           if k not in ("CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR", "COLORTERM")}
    env["PYTHONPATH"] = str(PYTHON_DIR)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["TERM"] = "xterm"
    env["PROMPT_TOOLKIT_NO_CPR"] = "1"  # the pseudo-terminal answers no cursor-position query
    env.update(overrides)
    return env


def run_cli(*args, stdin=None, **env):
    return subprocess.run(
        [sys.executable, "-m", "sumrakit", *args],
        input=stdin, capture_output=True, text=True, timeout=60, env=cli_env(**env),
    )


# --- the pieces of the loop that need no session -------------------------------------------

@pytest.mark.parametrize("source, incomplete", [
    ("1 + 2", False),
    ("", False),
    ("price *", True),
    ("let total =", True),
    ("10 %", True),          # modulo waiting for its right operand
    ("8%", False),           # a percent literal
    ("1..", False),          # an endless range is complete
    ("1..=", True),
    ("x::", True),
    ("if qty > 1 then", True),
    ("array(1, 2,", True),
    ("f(g(1)", True),
    ("match c {", True),
    ("array(1, 2)\n  |> map(|x| x * 2)", False),
    ('"a (b"', False),       # brackets inside text do not count
    ("'('", False),          # nor inside a char literal
    ('"unclosed', True),     # text may run over several lines
    ('"ends in \\"', True),  # an escaped quote does not close it
    ("let x = 5; // note (", False),  # a comment after a statement is ignored
    ("// only a comment {", False),
    ("10 // 3", False),      # floor division, not a comment
    ("x //", True),          # ... and as a trailing operator
    ("(]", False),           # mismatched: complete, so the engine can report it
    (")", False),
])
def test_is_incomplete(source, incomplete):
    assert cli.is_incomplete(source) is incomplete


class EngineError(Exception):
    """An error as the engine raises it: its message, position and foreign source apart."""

    def __init__(self, message, position=None, source=None):
        super().__init__(message)
        self.message, self.position, self.source = message, position, source


DECLARED = "fn g(x: int) -> int = 100 // x"


@pytest.mark.parametrize("source, error, origin, expected", [
    ("1 + #", EngineError("Unexpected character '#'.", 4), None,
     ["Unexpected character '#'.", "  1 + #", "      ^"]),
    # The second line; "数" is three bytes and two columns, "é" two bytes and one column.
    ("let a = 1\n数 + é + #", EngineError("Bad.", 21), None,
     ["Bad.", "  数 + é + #", "  " + " " * 9 + "^"]),
    # Tabs are copied so the caret lines up however wide a tab is shown.
    ("\tx +", EngineError("End.", 4), None, ["End.", "  \tx +", "  \t   ^"]),
    ("1 +", EngineError("No position."), None, ["No position."]),
    # The end of an input with trailing new lines is shown after the last visible character.
    ("let a = 1\nlet b = a +\n\n", EngineError("End.", 23), None,
     ["End.", "  let b = a +", "  " + " " * 11 + "^"]),
    # The message is taken as it is, whatever it says.
    ("x", EngineError("Odd (at position 2) inside.", 0), None,
     ["Odd (at position 2) inside.", "  x", "  ^"]),
    # A position inside a function declared by another input points into that input.
    ("g(0)", EngineError("Cannot divide by zero.", 26, DECLARED), None,
     ["Cannot divide by zero.", "  " + DECLARED, "  " + " " * 26 + "^"]),
    # From a file: FILE:LINE:COLUMN (the column counts characters, from 1).
    ("let a = 1\n数 + é + #", EngineError("Bad.", 21), "f.sumra",
     ["f.sumra:2:9: Bad.", "  数 + é + #", "  " + " " * 9 + "^"]),
    ("1 +", EngineError("No position."), "f.sumra", ["f.sumra: No position."]),
    ("g(0)", EngineError("Cannot divide by zero.", 26, DECLARED), "f.sumra",
     ["f.sumra: Cannot divide by zero.", "  " + DECLARED, "  " + " " * 26 + "^"]),
    # Any other exception is its text.
    ("1 + 1", OverflowError("Addition overflowed"), None, ["Addition overflowed"]),
])
def test_format_error(source, error, origin, expected):
    assert cli.format_error(source, error, origin).split("\n") == expected


def test_error_in_a_function_of_an_earlier_input_points_into_that_input():
    repl = cli.Repl(output=io.StringIO())
    repl.evaluate(DECLARED)
    repl.evaluate("1 + g(0)")
    assert repl.output.getvalue().split("\n")[-4:-1] == [
        "Cannot divide by zero.", "  " + DECLARED, "  " + " " * 26 + "^"]


# --- non-interactive runs ------------------------------------------------------------------

def test_script_from_argument_file_and_pipe(tmp_path):
    result = run_cli("-c", "let price = $12.50; price * 3")
    assert (result.returncode, result.stdout, result.stderr) == (0, "$37.50  (currency)\n", "")

    script = tmp_path / "order.sumra"
    script.write_text("// an order\nlet qty = 4\nlet unit = $2.25\nqty * unit\n", encoding="utf-8")
    result = run_cli(str(script))
    assert (result.returncode, result.stdout) == (0, "$9.00  (currency)\n")

    result = run_cli(stdin="let a = 1000\nlet b = 234\na + b\n")
    assert (result.returncode, result.stdout) == (0, "1,234  (int)\n")


@pytest.mark.parametrize("args, stdin", [(["-c", "1 +\n  #"], None), ([], "1 +\n  #")])
def test_failing_script_exits_1_with_message_on_stderr(args, stdin):
    result = run_cli(*args, stdin=stdin)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.split("\n")[:3] == ["Unexpected character '#'.", "    #", "    ^"]


def test_failing_file_names_the_file_line_and_column(tmp_path):
    script = tmp_path / "order.sumra"
    script.write_text("// an order\nlet qty = 4\nqty * é\n", encoding="utf-8")
    expected = [f"{script}:3:7: Unexpected character 'é'.", "  qty * é", "        ^"]
    result = run_cli(str(script))
    assert result.returncode == 1
    assert result.stderr.split("\n")[:3] == expected
    # The same from :load in the loop.
    repl = cli.Repl(output=io.StringIO())
    repl.command(f":load {script}")
    assert repl.output.getvalue().split("\n")[:3] == expected


def test_unreadable_inputs_exit_1(tmp_path):
    result = run_cli(str(tmp_path / "missing.sumra"))
    assert result.returncode == 1 and "cannot read" in result.stderr
    bad = tmp_path / "bad.sumra"
    bad.write_bytes(b"1 + \xff")
    result = run_cli(str(bad))
    assert result.returncode == 1 and "not UTF-8" in result.stderr


@pytest.mark.parametrize("env, coloured", [
    ({}, False),                                          # not a terminal
    ({"CLICOLOR_FORCE": "1"}, True),                      # forced through a pipe
    ({"CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, True),     # force beats NO_COLOR
    ({"CLICOLOR_FORCE": "0"}, False),
])
def test_colour_of_piped_output(env, coloured):
    result = run_cli("-c", "$5", COLORTERM="truecolor", **env)
    expected = (
        "\x1b[1;38;2;125;207;255m$5.00\x1b[0m  \x1b[38;2;86;95;137m(currency)\x1b[0m\n"
        if coloured else "$5.00  (currency)\n"
    )
    assert result.stdout == expected


# --- the terminal editor's decisions, without a terminal ------------------------------------

editing = pytest.importorskip("sumrakit._editing")


@pytest.fixture(scope="module")
def session():
    repl = cli.Repl(output=io.StringIO())
    for source in ['let stock = table(column("Item", "bolt"), column("qty", 12))',
                   "let total = $5", "enum Color { Red, Green }", 'import "finance"',
                   "fn net(x: currency) -> currency = x * 0.8",
                   "struct Line { item: text, qty: int }",
                   'let line = Line { item: "bolt", qty: 4 }']:
        repl.evaluate(source)
    return repl, editing.catalogue()


@pytest.mark.parametrize("before, expected", [
    ("rou", [("round", -3, "round(x: number, places: int = 0)")]),  # built-in, its arguments
    ("tot", [("total", -3, "variable")]),
    ("ne", [("net", -2, "net(x: currency) -> currency")]),           # declared
    ("pm", [("pmt", -2, "pmt(rate: decimal, nper: int, principal: decimal) -> decimal")]),
    ("Col", [("Color", -3, "enum")]),
    ("Color::", [("Red", 0, "Color"), ("Green", 0, "Color")]),
    ("JoinKind::O", [("Outer", -1, "JoinKind")]),                     # a built-in enum
    ("total::DEC", [("DECIMAL", -3, "cast")]),
    # Only the casts a currency has: no DATE, no HOUR.
    ("total::", [("DECIMAL", 0, "cast"), ("TEXT", 0, "cast")]),
    ("line::", [("item", 0, "field"), ("qty", 0, "field")]),
    ("stock::", [("item", 0, "column"), ("qty", 0, "column")]),
    ("stock::q", [("qty", -1, "column")]),
    # A name the session does not know: every cast.
    ("unknown::", [(t.upper(), 0, "cast") for t in sumrakit.vocabulary()["cast_targets"]]),
    ("x + total::te", [("TEXT", -2, "cast")]),
    ("filter(stock, [", [("item", 0, "column"), ("qty", 0, "column")]),
    ("filter(stock, [I", [("item", -1, "column")]),                 # columns ignore case
    ("stock |> filter([q", [("qty", -1, "column")]),
    ("filter(total, [", []),                                         # not a table
    ('import "fi', [("finance", -2, "module")]),
    ("stru", [("struct", -4, "keyword")]),
    ("1 + ", []),
    # Commands at the start of the input, and what follows some of them.
    (":he", [(":help", -3, "command")]),
    ("  :s", [(":show", -2, "command"), (":set", -2, "command"), (":save", -2, "command")]),
    (":help matc", [("match", -4, "topic")]),
    (":help |", [("|", -1, "topic"), ("||", -1, "topic"), ("|>", -1, "topic")]),
    (":show to", [("total", -2, "variable")]),
    (":set r", [("rows", -1, "setting")]),
])
def test_completions(session, before, expected):
    repl, names_catalogue = session
    found = editing.complete(before, repl.calculator, repl.names, names_catalogue)
    assert [tuple(c) for c in found] == expected


def test_file_names_complete_after_load_and_save(session, tmp_path, monkeypatch):
    repl, names_catalogue = session
    (tmp_path / "order.sumra").write_text("1", encoding="utf-8")
    (tmp_path / "orders").mkdir()
    (tmp_path / "orders" / "may.sumra").write_text("1", encoding="utf-8")
    (tmp_path / ".hidden").write_text("1", encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("HOME", str(tmp_path / "orders"))

    def offered(before):
        found = editing.complete(before, repl.calculator, repl.names, names_catalogue)
        return [tuple(c) for c in found]

    assert offered(":load or") == [("order.sumra", -2, "file"), ("orders/", -2, "directory")]
    assert offered(":save orders/") == [("may.sumra", 0, "file")]
    assert offered(":load ") == [("order.sumra", 0, "file"), ("orders/", 0, "directory")]
    assert offered(":load .h") == [(".hidden", -2, "file")]   # dot files when the dot is typed
    assert offered(":load ~") == [("~/", -1, "directory")]
    assert offered(":load ~/m") == [("may.sumra", -1, "file")]  # ~ is the home directory
    assert offered(":load missing/") == []


@pytest.mark.parametrize("source, expected", [
    ("let x = $12.50 * 3.5t", [("class:keyword", "let"), ("class:number", "$12.50"),
                               ("class:tonnage", "3.5t")]),
    ("8% + 2026-01-31 + 1h 30min", [("class:percent", "8%"), ("class:time", "2026-01-31"),
                                   ("class:time", "1h 30min")]),
    ('"net ${round(q)} t"', [("class:string", '"net '), ("class:interpolation", "${"),
                            ("class:function", "round"), ("class:interpolation", "}"),
                            ("class:string", ' t"')]),
    ("// note\n10 // 3", [("class:comment", "// note"), ("class:number", "10"),
                          ("class:number", "3")]),
    ("filter(t, [qty] > 1)", [("class:function", "filter"), ("class:column", "[qty]"),
                              ("class:number", "1")]),
])
def test_highlighting(source, expected):
    fragments = editing.highlight(source, frozenset(["let"]), frozenset(["round"]))
    assert "".join(text for _, text in fragments) == source
    assert [f for f in fragments if f[0]] == expected


def test_highlighting_never_ends_the_session():
    from prompt_toolkit.document import Document

    lexer = editing.SumraLexer(["let"], ["round"])
    nested = '"${' * 2000 + "1" + "}" * 2000
    line = lexer.lex_document(Document(nested))(0)
    assert "".join(text for _, text in line) == nested


def test_history_file_is_bounded_and_skips_repeats(tmp_path, monkeypatch):
    path = tmp_path / "state" / "sumrakit" / "history"
    history = editing.BoundedHistory(path, limit=3)
    for entry in ["1", "2", "2", "3", "4", ":quit", "exit", "multi\nline"]:
        history.append_string(entry)
    reopened = editing.BoundedHistory(path, limit=3)
    assert list(reopened.load_history_strings()) == ["multi\nline", "4", "3"]
    # A repeat of the entry before is not stored again.
    repeats = editing.BoundedHistory(tmp_path / "repeats", limit=3)
    for entry in ["1", "2", "2"]:
        repeats.append_string(entry)
    assert list(editing.BoundedHistory(tmp_path / "repeats", limit=3).load_history_strings()) == [
        "2", "1"]

    assert editing.history_path({"XDG_STATE_HOME": "/s"}) == Path("/s/sumrakit/history")
    monkeypatch.setenv("HOME", str(tmp_path))
    assert editing.history_path({"XDG_STATE_HOME": "relative"}) == (
        tmp_path / ".local/state/sumrakit/history")
    assert editing.history_path({"SUMRA_HISTORY": "0"}) is None


# --- the interactive loop through a pseudo-terminal ----------------------------------------

# Escape sequences of the terminal editor (cursor moves, modes, colours), removed before the
# screen text is compared.
ANSI = re.compile(r"\x1b(?:\[[0-9;?]*[ -/]*[@-~]|\][^\x07]*\x07|[()][A-Z0-9]|[=>])")
NEXT_PROMPT = "\r\n" + cli.PROMPT.rstrip()


class Terminal:
    """The REPL on a pseudo-terminal, read as a person reads the screen."""

    def __init__(self, cwd=None, **env):
        env.setdefault("SUMRA_HISTORY", "0")
        self.child = pexpect.spawn(
            sys.executable, ["-m", "sumrakit"], env=cli_env(**env), encoding="utf-8",
            timeout=30, dimensions=(40, 200), cwd=cwd,
        )
        self.raw = ""
        self.text = ""
        self.wait_for(cli.PROMPT.rstrip())

    def wait_for(self, needle, raw=False):
        """What the screen showed up to and including `needle`; consumes it."""
        deadline = time.monotonic() + 30
        while needle not in (self.raw if raw else self.text):
            assert time.monotonic() < deadline, f"{needle!r} never shown; screen: {self.text!r}"
            try:
                chunk = self.child.read_nonblocking(65536, timeout=0.2)
            except pexpect.TIMEOUT:
                continue
            self.raw += chunk
            self.text += ANSI.sub("", chunk)
        source = self.raw if raw else self.text
        end = source.index(needle) + len(needle)
        shown = source[:end]
        if raw:
            self.raw, self.text = self.raw[end:], ""
        else:
            self.text, self.raw = self.text[end:], ""
        return shown

    def enter(self, line, continues=False):
        """Types a line and presses Enter; the printed result (or "" when the input goes on
        to a continuation line)."""
        self.child.send(line + "\r")
        if continues:
            self.wait_for(cli.CONTINUATION_PROMPT.rstrip())
            return ""
        shown = self.wait_for(NEXT_PROMPT)[: -len(NEXT_PROMPT)]
        # The editor redraws the accepted input and ends each of its lines with "\r\r\n";
        # the result follows the last of them.
        return shown.rsplit("\r\r\n", 1)[-1].replace("\r\n", "\n").strip("\n")

    def complete(self, text, then=""):
        """Types `text`, presses Tab, types `then` and presses Enter; the result."""
        self.child.send(text + "\t")
        self.settle()
        return self.enter(then)

    def settle(self, quiet=0.3):
        """Reads what the editor draws until it has drawn nothing for `quiet` seconds, so that a
        slow machine finishes showing a completion before the next key."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                chunk = self.child.read_nonblocking(65536, timeout=quiet)
            except pexpect.TIMEOUT:
                return
            self.raw += chunk
            self.text += ANSI.sub("", chunk)

    def quit(self):
        self.child.send(":quit\r")
        self.child.expect(pexpect.EOF)
        self.child.close()
        assert self.child.exitstatus == 0


def test_interactive_session():
    term = Terminal(NO_COLOR="1")
    assert term.enter("let price = $12.50") == "$12.50  (currency)"
    # An input ending in an operator continues on the next line.
    term.enter("price *", continues=True)
    assert term.enter("3") == "$37.50  (currency)"
    assert term.enter("_ * 2") == "$75.00  (currency)"
    # An unclosed bracket continues too; an empty continuation line sends what is there.
    term.enter("max(1,", continues=True)
    assert term.enter("  5)") == "5  (int)"
    term.enter("(1 +", continues=True)
    assert term.enter("").startswith("Expected")

    # An error shows the line and a caret, and the session goes on unchanged.
    assert term.enter("price + #").split("\n") == [
        "Unexpected character '#'.", "  price + #", "          ^"]
    assert term.enter("let price = $1").startswith('"price" is immutable')
    assert term.enter(":vars").split("\n") == [
        "_ = 5  (int)", "price = $12.50  (currency)"]

    assert term.enter(":reset") == "Variables cleared."
    assert term.enter(":vars") == "No variables."
    assert term.enter(":nope") == "Unknown command :nope. Type :help for the list."

    help_text = term.enter(":help")
    for example in [*CHEAT_SHEET_LITERALS, ":vars", ":reset", ":quit", ":save", ":help types",
                    ":help language", ":show", ":set rows", "exit"]:
        assert example in help_text
    term.quit()


# The literals the cheat sheet of :help shows; each of them evaluates.
CHEAT_SHEET_LITERALS = [
    "42", "-7", "3.14", "1e3", "$12.50", "3.5t", "8%", "2i", "3 + 4i", "∞", "true", "false",
    '"net ${qty::TEXT} t"', "'x'", "0x41", "2026-01-31", "2026-01-31 08:30", "08:30:15",
    "1y 2mo", "3w 2d", "1h 30min", "10s", "ABCU1234560", "array(1, 2, 3)", "1..5", "1..=5",
]


@pytest.mark.parametrize("literal", CHEAT_SHEET_LITERALS)
def test_cheat_sheet_literals_evaluate(literal):
    assert literal in cli.HELP
    sumrakit.evaluate(literal, {"qty": 4})


def test_exit_and_quit_leave_unless_the_session_bound_them():
    term = Terminal(NO_COLOR="1")
    assert term.enter("let quit = 3") == "3  (int)"
    assert term.enter("quit") == "3  (int)"
    term.child.send("exit\r")
    term.child.expect(pexpect.EOF)
    term.child.close()
    assert term.child.exitstatus == 0


def test_history_search_takes_the_match_on_enter():
    term = Terminal(NO_COLOR="1")
    term.enter("40 + 2")
    term.enter("7 * 6")
    term.child.send("\x12")  # Ctrl-R
    term.wait_for("I-search backward:")
    term.child.send("40")
    term.wait_for("40 + 2")
    term.child.send("\r")  # Enter: the match into the line, the search closed
    term.wait_for(cli.PROMPT + "40 + 2")
    assert term.enter("") == "42  (int)"  # ... and the next Enter runs it
    term.quit()


def test_long_results_are_cut_to_the_terminal(tmp_path):
    numbers = ", ".join(str(n) for n in range(300))
    (tmp_path / "big.sumra").write_text(f'let t = table(column("n", {numbers}))\n',
                                        encoding="utf-8")
    term = Terminal(NO_COLOR="1", cwd=str(tmp_path))  # 40 lines: results get about 36
    shown = term.enter("range(100000)")
    assert len(shown) < 40 * 200 and shown.split("\n")[-1].startswith("100,000 elements")
    shown = term.enter(":load big.sumra").split("\n")
    assert len(shown) <= 40 and shown[-1].startswith("300 rows × 1 column")
    assert "│   0 │" in shown and "│ 299 │" in shown
    whole = term.enter(":show").split("\n")  # the last result, whole
    assert len(whole) == 300 + 4 and whole[-2] == "│ 299 │"
    assert term.enter(":set rows 12").startswith("rows 12")
    assert len(term.enter("t").split("\n")) <= 13
    term.enter(":set rows all")
    assert term.enter("t").split("\n") == whole
    term.quit()


def test_commands_and_file_names_complete_on_tab(tmp_path):
    (tmp_path / "order.sumra").write_text("$2 * 3\n", encoding="utf-8")
    term = Terminal(NO_COLOR="1", cwd=str(tmp_path))
    term.child.send(":lo\t")
    term.wait_for(":load")
    assert term.complete(" ord") == "$6.00  (currency)"
    term.quit()


def test_completion():
    term = Terminal(NO_COLOR="1")
    term.enter("let unit_price = $2.50")
    term.enter("enum Color { Red, Green }")
    term.enter('let stock = table(column("item", "bolt"), column("qty", 12))')
    assert term.complete("unit_p") == "$2.50  (currency)"              # a session name
    assert term.complete("rou", "(2.5)") == "3  (int)"                 # a built-in
    assert term.complete("Color::G") == "Color::Green  (Color)"        # a variant
    assert term.complete("filter(stock, [q", "] > 1)").split("\n")[1] == "│ item │ qty │"
    term.quit()


def test_history_survives_a_restart(tmp_path):
    state = {"XDG_STATE_HOME": str(tmp_path), "SUMRA_HISTORY": "1", "NO_COLOR": "1"}
    term = Terminal(**state)
    assert term.enter("40 + 2") == "42  (int)"
    assert term.enter("40 + 2") == "42  (int)"
    assert term.enter("7 * 6") == "42  (int)"
    term.quit()
    history = (tmp_path / "sumrakit" / "history").read_text(encoding="utf-8")
    assert history.count("+40 + 2") == 1  # consecutive duplicates are kept once

    term = Terminal(**state)
    term.child.send("\x1b[A")  # up: the last input of the previous run
    assert term.enter("") == "42  (int)"
    term.child.send("\x1b[A\x1b[A\x7f")  # two up, then backspace: "40 + "
    assert term.enter("3") == "43  (int)"
    term.quit()

    term = Terminal(XDG_STATE_HOME=str(tmp_path / "off"), SUMRA_HISTORY="0", NO_COLOR="1")
    term.enter("1 + 1")
    term.quit()
    assert not (tmp_path / "off").exists()


@pytest.mark.parametrize("topic, expected", [
    ("round", ["round(x: number, places: int = 0)  (between 1 and 2 arguments)",
               "  sumra> round(2.345, 2)", "  2.35  (decimal)"]),
    ("rund", ['No help for "rund". Did you mean "round"?']),
    ("types", ["  currency                 a currency amount"]),
    ("qty", ["qty = 3  (int)"]),  # a session name
    pytest.param("grupby", ['Did you mean "groupby"?'], marks=pytest.mark.skipif(
        "groupby" not in {f["name"] for f in sumrakit.builtin_functions()},
        reason="needs the table verbs")),
])
def test_help(topic, expected):
    repl = cli.Repl(output=io.StringIO())
    repl.evaluate("let qty = 3")
    repl.output = io.StringIO()
    repl.command(":help " + topic)
    shown = repl.output.getvalue().split("\n")
    for line in expected:
        assert any(line in s for s in shown), (line, shown)


def test_help_in_the_terminal_and_end_of_input():
    term = Terminal(NO_COLOR="1")
    assert "2.35  (decimal)" in term.enter(":help round")
    # Ctrl-C drops a half-typed input; Ctrl-D at an empty prompt ends the loop.
    term.child.send("1 +")
    term.wait_for("1 +")
    term.child.sendintr()
    term.wait_for(cli.PROMPT.rstrip())
    term.settle()
    # The editor may redraw the old line before it takes the Ctrl-C; a Ctrl-D that arrives
    # while "1 +" is still there only deletes, so it is sent again until the loop ends.
    for _ in range(40):
        term.child.sendeof()
        try:
            term.child.expect(pexpect.EOF, timeout=0.5)
            break
        except pexpect.TIMEOUT:
            continue
    term.child.close()
    assert term.child.exitstatus == 0


@pytest.fixture
def screen(monkeypatch):
    """A loop whose terminal has 24 lines of 80 columns (a result gets 20 rows)."""
    monkeypatch.setenv("LINES", "24")
    monkeypatch.setenv("COLUMNS", "80")
    repl = cli.Repl(output=io.StringIO())

    def run(text):
        repl.output = io.StringIO()
        if text.startswith(":"):
            repl.command(text)
        else:
            repl.evaluate(text)
        return repl.output.getvalue().rstrip("\n").split("\n")

    return run


TABLE_300 = 'let t = table(column("n", {}))'.format(", ".join(str(n) for n in range(300)))


def test_show_and_set_rows(screen):
    assert screen(":show") == ["No result yet."]
    cut = screen(TABLE_300)
    assert len(cut) <= 21 and cut[-1].startswith("300 rows × 1 column")
    whole = screen(":show")
    assert len(whole) == 304 and whole[3] == "│   0 │" and whole[-2] == "│ 299 │"
    assert screen(":show t") == whole
    assert screen(":show nope") == ['No variable "nope". :vars lists them.']

    assert screen(":set rows 12") == [
        "rows 12: longer results are cut; :show prints the last one whole"]
    assert len(screen("t")) <= 13
    for off in ("all", "0"):
        assert screen(f":set rows {off}") == ["rows all: results are shown whole"]
        assert screen("t") == whole
    assert screen(":set rows auto")[0].startswith("rows 20 (the terminal's height):")
    assert screen("t") == cut
    assert screen(":set rows 99999999999999999999")[0].startswith("rows 1000000:")
    assert screen("t") == whole
    for wrong in (":set rows -3", ":set rows many", ":set colour on", ":set rows 5 6"):
        assert screen(wrong) == ["Usage: :set rows N (a number of rows, all, or auto)"]


def test_vars_shows_values_as_results(screen):
    screen("let f = |x: int| x * 2")
    screen(TABLE_300)
    screen("let when = 2026-01-31")
    shown = screen(":vars")
    assert shown[0] == "f = <closure (int) -> int>  ((int) -> int)"
    assert shown[1] == "t ="
    assert shown[-2].startswith("300 rows × 1 column")
    assert shown[-1] == "when = 2026-01-31  (date)"
    assert len(shown) <= cli.VARS_ROWS + 3
    assert screen(":help when") == ["when = 2026-01-31  (date)"]


def test_exit_ends_the_loop_as_a_bare_word_only():
    inputs = iter(["let exit = 2", "exit * 10", "exit", "  quit  ", "1 + 1"])
    output = io.StringIO()

    def read(prompt):
        try:
            return next(inputs)
        except StopIteration:
            raise EOFError from None

    repl = cli.Repl(input_function=read, output=output)
    assert repl.run() == 0
    # `exit` is the variable here; `quit` is not bound, so the loop ends before "1 + 1".
    assert output.getvalue() == "2  (int)\n20  (int)\n2  (int)\n"
    assert list(inputs) == ["1 + 1"]


def test_scripts_print_results_whole():
    result = run_cli("-c", "1..=5000")
    assert result.returncode == 0 and result.stdout.endswith("4,999, 5,000]  (array{int})\n")


def test_save_then_replay(tmp_path):
    repl = cli.Repl(output=io.StringIO())
    inputs = [
        "let price = $12.50",
        "fn net(x: currency) -> currency = x * 0.8",
        "enum Color { Red, Green }",
        "price * 2",
        "let doubled = _",     # `_` from the bare result before
        "-3",                  # would continue the line before without a separator
        "let total = net(doubled); // trailing comment",
        "1 + #",               # fails: not saved
    ]
    for source in inputs:
        repl.evaluate(source)
    script = tmp_path / "session.sumra"
    repl.command(f":save {script}")
    assert repl.output.getvalue().rstrip().endswith(f"Saved 7 inputs to {script}.")

    replay = run_cli(str(script))
    assert (replay.returncode, replay.stdout) == (0, "$20.00  (currency)\n")

    loaded = cli.Repl(output=io.StringIO())
    loaded.command(f":load {script}")
    assert loaded.output.getvalue() == "$20.00  (currency)\n"
    # The same bindings; the replay names the bare results it needed (`_1`, ...).
    named = {k: v for k, v in repl.calculator.variables.items() if k != "_"}
    assert {k: loaded.calculator.variables[k] for k in named} == named


@pytest.mark.parametrize("inputs, last", [
    # A bare result read as `_` is named in the replay wherever its statement starts.
    (["let price = $12.50", "price *\n3", "_ + $1"], "$38.50  (currency)"),
    (["2 * 2;", "_ + 1"], "5  (int)"),
    (["1 + 1; // a note", "_ * 10"], "20  (int)"),
    (["let a = 1\na + 1", "_ * 3"], "6  (int)"),
    # :reset keeps an input only when all its statements are declarations.
    (["fn g() -> int = 1\nlet r = 1", ":reset", "let r = 2", "r + g()"], "3  (int)"),
])
def test_save_replays_statements_however_written(tmp_path, inputs, last):
    repl = cli.Repl(output=io.StringIO())
    for source in inputs:
        if source.startswith(":"):
            repl.command(source)
        else:
            repl.evaluate(source)
    assert repl.output.getvalue().rstrip().endswith(last)
    script = tmp_path / "session.sumra"
    repl.command(f":save {script}")
    replay = run_cli(str(script))
    assert (replay.returncode, replay.stdout) == (0, last + "\n"), replay.stderr


def test_terminal_gets_colour_unless_refused():
    term = Terminal(COLORTERM="truecolor")
    term.child.send("2 > 1\r")
    assert term.wait_for(
        "\x1b[1;38;2;158;206;106mTRUE\x1b[0m  \x1b[38;2;86;95;137m(boolean)\x1b[0m", raw=True)
    term.quit()

    term = Terminal(NO_COLOR="")
    term.child.send("let x = 2 > 1\r")  # neither the input nor the result is coloured
    shown = term.wait_for("TRUE  (boolean)", raw=True)
    assert "38;" not in shown and "\x1b[1;" not in shown
    term.quit()

    term = Terminal()  # 16 colours when COLORTERM does not announce 24-bit
    term.child.send("1 > 2\r")
    assert term.wait_for("\x1b[1;90mFALSE\x1b[0m  \x1b[90m(boolean)\x1b[0m", raw=True)
    term.quit()
