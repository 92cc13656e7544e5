"""The command line, driven as a person would: a pseudo-terminal for the interactive loop,
subprocesses for -c, files and pipes."""

import os
import subprocess
import sys
import time
from pathlib import Path

import pexpect
import pytest

import sumrakit
from sumrakit import __main__ as cli

PYTHON_DIR = Path(__file__).resolve().parents[2] / "python"

def cli_env(**overrides):
    env = {k: v for k, v in os.environ.items()
           if k not in ("CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR", "COLORTERM")}
    env["PYTHONPATH"] = str(PYTHON_DIR)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["TERM"] = "xterm"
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


# --- the interactive loop through a pseudo-terminal ----------------------------------------

def spawn(**env):
    child = pexpect.spawn(
        sys.executable, ["-m", "sumrakit"], env=cli_env(**env), encoding="utf-8",
        timeout=30, dimensions=(40, 200),
    )
    child.expect_exact(cli.PROMPT)
    return child


def enter(child, line, prompt=cli.PROMPT):
    """Types a line and returns what the screen shows up to the next prompt."""
    child.sendline(line)
    child.expect_exact(prompt)
    shown = child.before.replace("\r\n", "\n")
    # The terminal echoes the typed line first.
    assert shown.startswith(line)
    return shown[len(line):].strip("\n")


def test_interactive_session():
    child = spawn(NO_COLOR="1")
    assert enter(child, "let price = $12.50") == "$12.50  (currency)"
    # An input ending in an operator continues on the next line.
    assert enter(child, "price *", prompt=cli.CONTINUATION_PROMPT) == ""
    assert enter(child, "3") == "$37.50  (currency)"
    assert enter(child, "_ * 2") == "$75.00  (currency)"
    # An unclosed bracket continues too; an empty continuation line sends what is there.
    enter(child, "max(1,", prompt=cli.CONTINUATION_PROMPT)
    assert enter(child, "  5)") == "5  (int)"
    enter(child, "(1 +", prompt=cli.CONTINUATION_PROMPT)
    assert enter(child, "").startswith("Expected")

    # An error shows the line and a caret, and the session goes on unchanged.
    assert enter(child, "price + #").split("\n") == [
        "Unexpected character '#'.", "  price + #", "          ^"]
    assert enter(child, "let price = $1").startswith('"price" is immutable')
    assert enter(child, ":vars").split("\n") == [
        "_ = 5  (int)", "price = $12.50  (currency)"]

    assert enter(child, ":reset") == "Variables cleared."
    assert enter(child, ":vars") == "No variables."
    assert enter(child, ":nope") == "Unknown command :nope. Type :help for the list."

    help_text = enter(child, ":help")
    for example in ["$12.50", "3.5t", "8%", "2i", "∞", "true", '"net ${qty * 2} t"', "'x'",
                    "0x41", "2026-01-31", "2026-01-31 08:30", "08:30:15", "1h 30min",
                    "ABCU1234560", "array(1, 2, 3)", ":vars", ":reset", ":quit"]:
        assert example in help_text

    child.sendline(":quit")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0


def test_history_editing_and_end_of_input():
    child = spawn(NO_COLOR="1")
    assert enter(child, "40 + 2") == "42  (int)"
    # Up-arrow recalls the last line; the edit keys change it before it is sent.
    child.send("\x1b[A")        # up: "40 + 2"
    child.send("\x7f")          # backspace: "40 + "
    child.sendline("3")
    child.expect_exact(cli.PROMPT)
    assert "43  (int)" in child.before
    # Ctrl-C drops a half-typed input. It is sent once the line shows on the screen, as a person
    # would: an interrupt that lands while the interpreter is busy with a keystroke waits for
    # the next keystroke.
    child.send("1 +")
    child.expect_exact("1 +")
    time.sleep(0.2)
    child.sendintr()
    child.expect_exact(cli.PROMPT)
    child.sendeof()
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0


def test_terminal_gets_colour_unless_refused():
    child = spawn(COLORTERM="truecolor")
    assert enter(child, "2 > 1") == (
        "\x1b[1;38;2;158;206;106mTRUE\x1b[0m  \x1b[38;2;86;95;137m(boolean)\x1b[0m")
    child.sendline(":quit")
    child.expect(pexpect.EOF)

    child = spawn(NO_COLOR="")
    assert enter(child, "2 > 1") == "TRUE  (boolean)"
    child.sendline(":quit")
    child.expect(pexpect.EOF)

    child = spawn()  # 16 colours when COLORTERM does not announce 24-bit
    assert enter(child, "1 > 2") == "\x1b[1;90mFALSE\x1b[0m  \x1b[90m(boolean)\x1b[0m"
    child.sendline(":quit")
    child.expect(pexpect.EOF)
