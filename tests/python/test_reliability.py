"""Budgets per call, interrupts, deep values on a small stack, and loading the extension twice."""

import io
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import sumrakit
from sumrakit import __main__ as cli
from test_repl import PYTHON_DIR as PACKAGE, Terminal

SANITIZED = os.environ.get("SUMRA_SANITIZED") == "1"
# The memory budget is taken from the machine: half of its memory, at most 2.4 GB.
PHYSICAL_MEMORY = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
DEFAULTS = {"max_bytes": min(2_400_000_000, PHYSICAL_MEMORY // 2), "max_text_bytes": 1 << 30,
            "max_steps": None}
# Endless for practical purposes (over a hundred million user-code steps), with few values.
LONG = "reduce(range(0, 10000), 0, [acc] + reduce(range(0, 10000), 0, [acc] + [_]))"


@pytest.fixture(autouse=True)
def default_limits():
    sumrakit.set_limits(**DEFAULTS)
    yield
    sumrakit.set_limits(**DEFAULTS)


def run_python(code, **kwargs):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=120, **kwargs)


def test_limits_are_read_and_set_by_keyword():
    assert sumrakit.limits() == DEFAULTS
    sumrakit.set_limits(max_steps=5000)
    sumrakit.set_limits(max_values=None)
    assert sumrakit.limits() == dict(DEFAULTS, max_steps=5000, max_bytes=None)
    sumrakit.set_limits(max_text_bytes=2**70)  # more than can be counted is no limit
    assert sumrakit.limits()["max_text_bytes"] is None


@pytest.mark.parametrize("kwargs, error", [
    ({"max_values": 0}, ValueError),
    ({"max_steps": -3}, ValueError),
    ({"max_values": 1.5}, TypeError),
    ({"max_values": True}, TypeError),
    ({"max_text_bytes": "10"}, TypeError),
    ({"max_rows": 10}, TypeError),
    # A bad argument changes nothing, not even the good ones before it.
    ({"max_steps": 10, "max_values": -1}, ValueError),
])
def test_bad_limits_are_refused_and_change_nothing(kwargs, error):
    with pytest.raises(error):
        sumrakit.set_limits(**kwargs)
    assert sumrakit.limits() == DEFAULTS


@pytest.mark.parametrize("limits, source, message", [
    ({"max_values": 5000}, "len(range(0, 6000))", "more than 120000 bytes"),
    ({"max_bytes": 120000}, "let a = range(0, 2000); let b = a + 1; len(b * 2)",
     "more than 120000 bytes"),
    ({"max_text_bytes": 1000}, 'len(pad_left("x", 2000))', "more than 1000 bytes of text"),
    ({"max_steps": 10000}, "reduce(range(0, 5000), 0, [acc] + [_])", "more than 10000 steps"),
])
def test_budgets_fail_the_call_and_leave_the_session(limits, source, message):
    sumrakit.set_limits(**limits)
    program = sumrakit.compile(source)
    for _ in range(2):  # the second run takes the path of a program already checked
        with pytest.raises(sumrakit.SumraError, match=message):
            program.evaluate()
        with pytest.raises(sumrakit.SumraError, match=message):
            sumrakit.evaluate(source)
    calc = sumrakit.Calculator()
    calc.eval("let kept = 1")
    with pytest.raises(sumrakit.SumraError, match=message):
        calc.eval("let lost = 2; " + source)
    assert calc.variables == {"kept": 1}
    assert calc.eval("kept + 1") == 2


def test_a_value_set_in_a_session_counts_against_the_budgets():
    sumrakit.set_limits(max_text_bytes=1000)
    calc = sumrakit.Calculator()
    calc.set("kept", "x")
    with pytest.raises(sumrakit.SumraError, match="more than 1000 bytes of text"):
        calc.set("big", "y" * 2000)
    with pytest.raises(sumrakit.SumraError, match="more than 1000 bytes of text"):
        sumrakit.evaluate("len(big)", {"big": "y" * 2000})
    assert calc.variables == {"kept": "x"}


@pytest.fixture
def interrupt_soon():
    """Sends KeyboardInterrupt from a timer signal shortly after the call starts."""
    def handler(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    # A step budget far beyond the interrupt makes a missed interrupt fail instead of hang.
    sumrakit.set_limits(max_steps=5_000_000_000)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("call", ["evaluate", "program", "eval", "render", "check_then_eval"])
def test_keyboard_interrupt_stops_a_long_evaluation(call, interrupt_soon):
    calc = sumrakit.Calculator()
    calc.eval("let kept = 1")
    before = calc.variables
    with pytest.raises(KeyboardInterrupt):
        if call == "evaluate":
            sumrakit.evaluate(LONG)
        elif call == "program":
            sumrakit.compile(LONG).evaluate()
        elif call == "check_then_eval":
            calc.check(LONG)
            calc.eval("let lost = " + LONG)
        else:
            getattr(calc, call)("let lost = 2; " + LONG)
    signal.setitimer(signal.ITIMER_REAL, 0)
    assert calc.variables == before
    assert calc.eval("kept + 1") == 2
    assert sumrakit.evaluate("sum(range(0, 100))") == 4950


def test_ctrl_c_in_the_repl_interrupts_the_evaluation():
    term = Terminal(NO_COLOR="1")
    assert term.enter("let kept = 1") == "1  (int)"
    term.child.send(LONG + "\r")
    # Ctrl-C while the editor still holds the line would only clear it: wait until the editor
    # has given the input up (it redraws the accepted line) and the evaluation is under way.
    term.wait_for("\r\r\n", raw=True)
    time.sleep(0.5)
    term.child.sendintr()
    term.wait_for("Interrupted.")
    term.wait_for(cli.PROMPT.rstrip())
    assert term.enter("kept + 1") == "2  (int)"
    term.quit()


def test_ctrl_c_between_reading_and_evaluating_keeps_the_loop(monkeypatch):
    # A Ctrl-C that lands after the input was read but outside the engine call (here, inside a
    # command) reports the interruption and reads on, as one during the evaluation does.
    inputs = iter([":vars", "1 + 1"])

    def read(prompt):
        try:
            return next(inputs)
        except StopIteration:
            raise EOFError from None

    def interrupted_command(self, source):
        raise KeyboardInterrupt

    out = io.StringIO()
    repl = cli.Repl(input_function=read, output=out)
    monkeypatch.setattr(cli.Repl, "command", interrupted_command)
    try:
        status = repl.run()
    except KeyboardInterrupt:
        pytest.fail("the Ctrl-C ended the loop")
    assert status == 0
    assert out.getvalue().split("\n")[:2] == ["Interrupted.", "2  (int)"]


def on_small_stack(body):
    """Runs body() on a thread with a 1 MiB stack (16 MiB in a sanitized build, whose frames are
    many times larger) and returns what it returned."""
    out = {}
    previous = threading.stack_size(16 << 20 if SANITIZED else 1 << 20)
    try:
        thread = threading.Thread(target=lambda: out.update(value=body()))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert "value" in out
    return out["value"]


def test_deep_values_on_a_small_stack():
    def deep_list():
        nested = [1]
        for _ in range(100_000):
            nested = [nested]
        with pytest.raises(sumrakit.SumraError):
            sumrakit.evaluate("v", {"v": nested})
        return True

    def deep_session():
        calc = sumrakit.Calculator()
        calc.eval("let a0 = array(1)")
        level = 0
        with pytest.raises(sumrakit.SumraError, match="nested too deeply"):
            while True:
                calc.eval(f"let a{level + 1} = array(a{level})")
                level += 1
        deepest = calc.get(f"a{level}")
        depth = 0
        while isinstance(deepest, list):
            deepest = deepest[0]
            depth += 1
        shown = calc.render(f"a{level}")
        kind = calc.check(f"a{level}")
        calc.reset()
        return level, depth, shown.count("["), kind.count("array{")

    assert on_small_stack(deep_list)
    assert on_small_stack(deep_session) == (198, 199, 199, 199)


def test_a_second_initialisation_fails_cleanly():
    # The package folder itself on sys.path makes the extension importable under a second name.
    result = run_python(f"""
        import sys
        sys.path.insert(0, {str(PACKAGE / "sumrakit")!r})
        import _sumrakit
        try:
            import sumrakit
        except ImportError as error:
            print(error)
        print(_sumrakit.evaluate("1 + 1"))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "The sumrakit extension is already loaded in this process as '_sumrakit'; it can't be "
        "initialised a second time under another name. Import it only through the sumrakit "
        "package.",
        "2",
    ]


def test_the_table_editor_is_one_call_for_the_budgets():
    schema = [("qty", "int", ""), ("double", "int", "[qty] * 2")]
    rows = [[str(n), ""] for n in range(3000)]
    assert sumrakit.build_table(schema, rows)["errors"] == []
    sumrakit.set_limits(max_steps=2000)
    errors = sumrakit.build_table(schema, rows)["errors"]
    assert [e["message"] for e in errors] == [
        "The calculation took more than 2000 steps of work; set_limits(max_steps=...) raises "
        "the limit."]


def test_instances_made_by_new_alone_never_crash():
    # Without __init__ a Calculator has no session: every member refuses it with TypeError (it
    # read raw memory before, and a loop of such sessions died), and __init__ still makes it
    # usable. The value classes hold zero; the result and program types can't be made at all.
    # Run in a child so that a crash fails the test rather than ending pytest.
    result = run_python("""
        import copy, pickle
        import sumrakit
        from sumrakit import Calculator, Complex, Currency, Duration, Percent, Tonnage
        from sumrakit._sumrakit import EvaluatedResult

        members = {
            "get": lambda c: c.get("x"),
            "set": lambda c: c.set("x", 1),
            "eval": lambda c: c.eval("1 + 1"),
            "check": lambda c: c.check("1 + 1"),
            "render": lambda c: c.render("1 + 1"),
            "display": lambda c: c.display("1 + 1", rows=5),
            "show": lambda c: c.show(),
            "reset": lambda c: c.reset(),
            "variables": lambda c: c.variables,
            "repr": repr,
        }
        for _ in range(200):
            for name, member in members.items():
                calc = Calculator.__new__(Calculator)
                try:
                    member(calc)
                except TypeError as error:
                    assert "uninitialised Calculator" in str(error), (name, error)
                else:
                    raise AssertionError(name + " ran on an uninitialised Calculator")
            calc.__init__()
            calc.set("x", 2)
            assert calc.eval("x + 1") == 3 and repr(calc) == "Calculator(variables=[_, x])"
        print("Calculator ok")

        try:
            Calculator.get(5, "x")
        except TypeError as error:
            print(error)

        for cls, args in [(Currency, (1,)), (Tonnage, (1,)), (Percent, (1,)), (Duration, (1, 2, 3)),
                          (Complex, (1, 2))]:
            for _ in range(200):
                value = cls.__new__(cls)
                str(value), repr(value), value == cls(*args), value != value
                for attr in ("amount", "months", "days", "seconds", "real", "imag"):
                    getattr(value, attr, None)
                if cls is Complex:
                    value.to_complex()
                else:
                    assert {value: 1}[value] == 1
                assert pickle.loads(pickle.dumps(value)) == value == copy.copy(value)
                assert sumrakit.evaluate("v", {"v": value}) == value
        print("values ok")

        for cls in (EvaluatedResult, sumrakit.Program):
            for make in (lambda: cls.__new__(cls), cls):
                try:
                    make()
                except TypeError as error:
                    print(type(error).__name__)
                else:
                    print("made", cls.__name__)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "Calculator ok",
        "descriptor 'get' for 'sumrakit._sumrakit.Calculator' objects doesn't apply to a 'int' object",
        "values ok",
        "TypeError", "TypeError", "TypeError", "TypeError",
    ]


def test_values_made_on_threads_that_ended_are_dropped_elsewhere_intact():
    # Threads keep what their dropped values held for their next values; values made on a
    # thread that has ended, kept and dropped on another, must read and free as any other.
    source = 'map(split(t, " "), split([_], "e"))'
    words = {"t": " ".join(f"w{i}e{i % 7}ee" for i in range(3000))}
    expected = sumrakit.evaluate(source, words)
    program = sumrakit.compile(source)
    held = []

    def work():
        for _ in range(3):
            held.append(program.evaluate(words, keep_tables=True))
            assert sumrakit.evaluate(source, words) == expected

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(sumrakit.evaluate("a", {"a": h}) == expected for h in held)
    del held[::2]
    assert sumrakit.evaluate(source, words) == expected
    held.clear()
    assert sumrakit.evaluate(source, words) == expected
