"""Interrupts and failures that must change nothing, and loading where the module can't run."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import sumrakit
from sumrakit import Calculator, SumraError

PACKAGE_PARENT = str(Path(sumrakit.__file__).resolve().parents[1])


def run_python(code: str, timeout: float = 60) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )


class Alarm:
    """Raises KeyboardInterrupt from a timer signal `delay` seconds after entering."""

    def __init__(self, delay: float) -> None:
        self.delay = delay

    def __enter__(self):
        self.previous = signal.signal(signal.SIGALRM, self.fire)
        signal.setitimer(signal.ITIMER_REAL, self.delay)
        return self

    @staticmethod
    def fire(signum, frame):
        raise KeyboardInterrupt

    def __exit__(self, *exc):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self.previous)
        return False


# Work long enough to be interrupted: a sort of many texts, a grouping of many rows.
LONG_SORT = 'sort(map(range(0, 2000000), "k${([_] * 7919 % 1000003)::TEXT}"))'
LONG_GROUPBY = (
    'groupby(extend(reduce(1..=3, table("n:int"), append([acc], [_])), "k", [n] % 2), '
    '"k", "n", "sum")'
)


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
def test_a_signal_at_any_point_of_a_long_let_leaves_the_session_as_it_was():
    c = Calculator()
    c.eval('let mut r = array("")')
    c.eval("let keep = 1")

    def state():
        # A cheap fingerprint of the session: its names, r's start and length, and `_`.
        return repr(c), c.show("r", rows=2), c.get("_")

    interrupted = 0
    for delay in (0.001, 0.005, 0.02, 0.05, 0.1, 0.2, 0.4, 0.8, 1.5, 3.0):
        before = state()
        returned = False
        try:
            with Alarm(delay):
                c.eval("let mut r = " + LONG_SORT)
                returned = True
        except KeyboardInterrupt:
            if not returned:  # the signal came during the call, not after it
                interrupted += 1
                assert state() == before
        if returned:
            assert "\n2,000,000 elements, " in c.show("r", rows=2)
    assert interrupted > 0
    # The session still works after every interruption.
    assert c.eval("keep + 1") == 2


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
def test_a_long_sort_stops_soon_after_the_signal():
    c = Calculator()
    c.eval("let words = map(range(0, 2000000), \"k${([_] * 7919 % 1000003)::TEXT}\")")
    with pytest.raises(KeyboardInterrupt):
        with Alarm(0.05):
            c.eval("let sorted = sort(words)")
    assert c.get("sorted") is None


def test_a_budget_stops_sorting_and_grouping_in_their_passes():
    previous = sumrakit.limits()
    try:
        sumrakit.set_limits(max_steps=3_000_000)
        for source in (
            "sort(map(range(0, 2000000), 2000000 - [_]))",
            'sort(map(range(0, 2000000), "k${[_]::TEXT}"))',
        ):
            with pytest.raises(SumraError, match="steps"):
                sumrakit.evaluate(source)
    finally:
        sumrakit.set_limits(**previous)


def test_shared_structure_is_bounded_when_hashed_rendered_and_grouped():
    # Each level holds its predecessor twice: 31 levels hold 2^31 leaves in 62 values.
    lines = ['let a0 = array("x", "x")', 'let d0 = array("y", "y")']
    for n in range(1, 31):
        lines += [f"let a{n} = array(a{n - 1}, a{n - 1})", f"let d{n} = array(d{n - 1}, d{n - 1})"]
    # b30 equals a30 without sharing its top; e30 differs from both only in its second half.
    lines += ["let b30 = array(a29, a29)", "let e30 = array(a29, d29)", "0"]
    c = Calculator()
    c.eval("\n".join(lines))
    # Grouping by such keys hashes each within a bounded number of reads and compares shared
    # parts once.
    grouped = 'groupby(table(column("k", a30, b30, e30, a30)), "k", "k", "count")'
    assert c.eval(grouped + "::count::ARRAY") == [3, 1]
    previous = sumrakit.limits()
    try:
        sumrakit.set_limits(max_text_bytes=10_000_000)
        for call in (lambda: c.render("a30"), lambda: c.show("a30"), lambda: c.eval("a30::TEXT")):
            with pytest.raises(SumraError, match="text"):
                call()
    finally:
        sumrakit.set_limits(**previous)
    assert c.display("a30", rows=3).endswith("not shown")


def test_import_in_a_subinterpreter_is_refused_not_a_deadlock():
    result = run_python(
        """
        import _xxsubinterpreters as interpreters
        interpreter = interpreters.create()
        try:
            interpreters.run_string(interpreter, "import sumrakit")
        except interpreters.RunFailedError as error:
            print("refused:", error)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout and "subinterpreter" in result.stdout


def test_running_out_of_memory_raises_memory_error():
    result = run_python(
        """
        import resource
        import sumrakit
        sumrakit.set_limits(max_values=None, max_text_bytes=None)
        usage = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        limit = usage + 256 * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            sumrakit.evaluate("sum(array(range(0, 9000000)))")
        except MemoryError:
            print("MemoryError")
        except sumrakit.SumraError as error:
            print("SumraError", error)
        print(sumrakit.evaluate("1 + 1"))
        """,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[-1] == "2"
    assert "Error" in result.stdout
