"""The memory budget of a call: it counts the bytes the call holds at once, at their real size,
and its default comes from the machine, so a script that would need too much memory ends in the
budget's SumraError before the allocator fails."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import sumrakit
from test_repl import PYTHON_DIR as PACKAGE

SANITIZED = os.environ.get("SUMRA_SANITIZED") == "1"
address_space_limits = pytest.mark.skipif(
    SANITIZED, reason="the sanitizer's shadow memory needs more address space")

TOO_MANY_BYTES = "The calculation would hold more than {} bytes; set_limits(max_bytes=...) raises the limit."


@pytest.fixture(autouse=True)
def saved_limits():
    saved = sumrakit.limits()
    yield
    sumrakit.set_limits(**saved)


def run_child(code):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_max_values_is_the_old_name_of_max_bytes():
    sumrakit.set_limits(max_values=5000)  # 5000 values of 24 bytes
    assert sumrakit.limits()["max_bytes"] == 120_000
    with pytest.raises(sumrakit.SumraError) as error:
        sumrakit.evaluate("len(range(0, 6000))")
    assert error.value.message == TOO_MANY_BYTES.format(120_000)
    sumrakit.set_limits(max_values=2**62)  # more bytes than can be counted: no limit
    assert sumrakit.limits()["max_bytes"] is None
    sumrakit.set_limits(max_values=10)
    with pytest.raises(TypeError, match="max_bytes or max_values"):
        sumrakit.set_limits(max_bytes=1000, max_values=10, max_steps=5)
    assert sumrakit.limits()["max_bytes"] == 240 and sumrakit.limits()["max_steps"] is None


# Each source holds little at once but makes far more over the call than the budget allows.
@pytest.mark.parametrize("source, result", [
    ("sum(map(range(1, 1001), sum(map(range(1, 1001), [_] * 2))))", 1_001_000_000),
    ("reduce(range(0, 200), 0, [acc] + len(range(0, 50000)))", 10_000_000),
    ('sum(map(range(0, 5000), len(pad_left("x", 1000 + [_] % 100))))', 5_247_500),
])
def test_what_a_call_drops_goes_back_to_the_budget(source, result):
    sumrakit.set_limits(max_bytes=2_000_000)
    assert sumrakit.evaluate(source) == result


def test_a_table_builds_problem_list_counts_against_the_budget():
    schema = [("qty", "int", "")]
    rows = [[f"x{n}"] for n in range(50_000)]
    sumrakit.set_limits(max_bytes=50_000 * 200)
    assert len(sumrakit.build_table(schema, rows)["errors"]) == 50_000
    sumrakit.set_limits(max_bytes=2_000_000)
    assert sumrakit.build_table(schema, rows)["errors"] == [
        {"row": -1, "column": 0, "message": TOO_MANY_BYTES.format(2_000_000)}]


@address_space_limits
def test_the_default_budget_is_taken_from_the_machine():
    # Half of the address-space limit or of the physical memory, at most 2.4 GB; read again by
    # every call, so a limit set after the import counts, unless max_bytes was set.
    lines = run_child("""
        import resource, sumrakit
        print(sumrakit.limits()["max_bytes"])
        sumrakit.set_limits(max_steps=10**9)
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (256 << 20, hard))
        print(sumrakit.limits()["max_bytes"])
        try:
            sumrakit.evaluate("len(range(0, 9000000))")
        except sumrakit.SumraError as error:
            print(error.message)
        sumrakit.set_limits(max_bytes=1000)
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, hard))
        print(sumrakit.limits()["max_bytes"])
    """)
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    default = min(2_400_000_000, physical // 2)
    limited = min(default, 128 << 20)
    assert lines == [
        str(default),
        str(limited),
        f"The calculation would hold more than {limited} bytes (the default budget for this "
        "machine); set_limits(max_bytes=...) raises the limit.",
        "1000",
    ]


LONG_NAME = "S" + "s" * 14_999
LONG_FIELD = "f" * 15_000


# Scripts that need far more memory than their budget (and than the address space allows): each
# ends in the budget's error, the memory it took at its peak stays within 1.5 times the budget,
# and the process goes on.
@address_space_limits
@pytest.mark.parametrize("budget_given, address_space, source", [
    # Struct values sharing long type and field names: 7.5 GB if every value copied them.
    (16 << 20, 1 << 30,
     f"struct {LONG_NAME} {{ {LONG_FIELD}: int }}\n"
     f"let m = map(range(0, 250000), {LONG_NAME} {{ {LONG_FIELD}: [_] }}); len(m)"),
    # Arrays of them: each array's element type is the one type of the declaration.
    (16 << 20, 1 << 30,
     f"struct {LONG_NAME} {{ {LONG_FIELD}: int }}\n"
     f"let m = map(range(0, 250000), array({LONG_NAME} {{ {LONG_FIELD}: [_] }})); len(m)"),
    # One-element arrays: a list and a block each besides the value.
    (64 << 20, 1 << 30, "let m = map(range(0, 500000), array([_])); len(m)"),
    (32 << 20, 1 << 30, "let m = map(range(0, 500000), [_] * 1i); len(m)"),
    (32 << 20, 1 << 30, 'let m = map(range(0, 100000), pad_left("x", 1000 + [_] % 7)); len(m)'),
    # Twenty ranges of ten million values, 4.8 GB, at the default budget under a 2 GiB limit.
    (None, 2 << 30, "array(" + ", ".join(["range(0, 10000000)"] * 20) + ")"),
], ids=["structs", "struct-arrays", "arrays", "complex", "texts", "ranges"])
def test_budget_trips_before_memory_runs_out(budget_given, address_space, source):
    lines = run_child(f"""
        import json, resource, sumrakit
        if {budget_given!r} is not None:
            sumrakit.set_limits(max_bytes={budget_given!r})
        resource.setrlimit(resource.RLIMIT_AS, ({address_space}, {address_space}))
        baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            sumrakit.evaluate({source!r})
            error = None
        except BaseException as caught:
            error = type(caught).__name__ + ": " + str(caught)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(json.dumps({{"error": error, "grown": (peak - baseline) * 1024,
                          "budget": sumrakit.limits()["max_bytes"],
                          "after": sumrakit.evaluate("1 + 1")}}))
    """)
    outcome = json.loads(lines[-1])
    budget = outcome["budget"]
    if budget_given is None:
        assert budget == min(2_400_000_000, address_space // 2)
        expected = (f"SumraError: The calculation would hold more than {budget} bytes (the default "
                    "budget for this machine); set_limits(max_bytes=...) raises the limit.")
    else:
        expected = "SumraError: " + TOO_MANY_BYTES.format(budget)
    assert outcome["error"] == expected
    assert outcome["grown"] < 1.5 * budget
    assert outcome["after"] == 2
