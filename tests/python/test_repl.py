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


@pytest.mark.parametrize("source, error, expected", [
    ("1 + #", "Unexpected character '#'. (at position 4)",
     ["Unexpected character '#'.", "  1 + #", "      ^"]),
    # The second line; "数" is three bytes and two columns, "é" two bytes and one column.
    ("let a = 1\n数 + é + #", "Bad. (at position 21)",
     ["Bad.", "  数 + é + #", "  " + " " * 9 + "^"]),
    # Tabs are copied so the caret lines up however wide a tab is shown.
    ("\tx +", "End. (at position 4)", ["End.", "  \tx +", "  \t   ^"]),
    ("1 +", "No position.", ["No position."]),
    # The end of an input with trailing new lines is shown after the last visible character.
    ("let a = 1\nlet b = a +\n\n", "End. (at position 23)",
     ["End.", "  let b = a +", "  " + " " * 11 + "^"]),
    ("x", "Odd (at position 2) inside. (at position 0)",
     ["Odd (at position 2) inside.", "  x", "  ^"]),
])
def test_format_error(source, error, expected):
    assert cli.format_error(source, Exception(error)).split("\n") == expected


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
    ("line::", [("item", 0, "field"), ("qty", 0, "field")] + [
        (t.upper(), 0, "cast") for t in sumrakit.vocabulary()["cast_targets"]]),
    ("stock::q", [("qty", -1, "column")]),
    ("x + total::te", [("TEXT", -2, "cast")]),
    ("filter(stock, [", [("item", 0, "column"), ("qty", 0, "column")]),
    ("filter(stock, [I", [("item", -1, "column")]),                 # columns ignore case
    ("stock |> filter([q", [("qty", -1, "column")]),
    ("filter(total, [", []),                                         # not a table
    ('import "fi', [("finance", -2, "module")]),
    ("stru", [("struct", -4, "keyword")]),
    ("1 + ", []),
])
def test_completions(session, before, expected):
    repl, names_catalogue = session
    found = editing.complete(before, repl.calculator, repl.names, names_catalogue)
    assert [tuple(c) for c in found] == expected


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
    for entry in ["1", "2", "2", "3", "4", ":quit", "multi\nline"]:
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

    def __init__(self, **env):
        env.setdefault("SUMRA_HISTORY", "0")
        self.child = pexpect.spawn(
            sys.executable, ["-m", "sumrakit"], env=cli_env(**env), encoding="utf-8",
            timeout=30, dimensions=(40, 200),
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
    for example in ["$12.50", "3.5t", "8%", "2i", "∞", "true", '"net ${qty * 2} t"', "'x'",
                    "0x41", "2026-01-31", "2026-01-31 08:30", "08:30:15", "1h 30min",
                    "ABCU1234560", "array(1, 2, 3)", ":vars", ":reset", ":quit", ":save",
                    ":help types"]:
        assert example in help_text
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
