"""Compiled programs, the cache of parsed programs, and sessions that reuse their parses."""

import threading
from decimal import Decimal

import pytest

import sumrakit
from sumrakit import Calculator, Currency, Program, SumraError, Tonnage

CACHE = sumrakit._sumrakit._program_cache

# Sources with variables, some of which fail (at check time or at run time) for some variables.
CASES = [
    ("1 + 2", None),
    ("$12.50 * qty", {"qty": Tonnage("3.5")}),
    ("$12.50 * qty", {"qty": 2}),
    ("$12.50 * qty", {"qty": "two"}),
    ("x / y", {"x": 1, "y": 0}),
    ("let a = x * 2; let b = a + 1; b", {"x": Decimal("1.5")}),
    ('fn f(n: int) -> int = n * n\nstruct P { a: int }\nP { a: f(k) }::a', {"k": 7}),
    ("map(xs, [_] * k)", {"xs": [1, 2, 3], "k": 3}),
    ('"n=${n::TEXT}"', {"n": 5}),
    ("unknown + 1", None),
    ("1 +", None),
]


def outcome(fn):
    try:
        return ("value", fn())
    except SumraError as e:
        return ("error", str(e))


@pytest.mark.parametrize("source,variables", CASES)
def test_program_gives_what_evaluate_and_check_give(source, variables):
    expected = outcome(lambda: sumrakit.evaluate(source, variables))
    expected_type = outcome(lambda: sumrakit.check(source, variables))
    compiled = outcome(lambda: sumrakit.compile(source))
    if compiled[0] == "error":
        assert compiled == expected
        return
    program = compiled[1]
    for _ in range(2):  # the second run reuses the first's check
        assert outcome(lambda: program.evaluate(variables)) == expected
        assert outcome(lambda: program.check(variables=variables)) == expected_type


class Key(str):
    pass


class Variables(dict):
    pass


ARGUMENT_SHAPES = [
    {"x": 2, "y": 3},
    {"y": 3, "x": 2},
    {"x": 2, "y": Decimal("1.5")},
    {"x": 2, "y": 3, "z": 1},
    {"x": 2},
    {"x": 2, 5: 3},
    {"x": 2, Key("y"): 3},
    {"x": object(), "y": 3},
    {"y": [1j], "x": object()},
    {"x": "a", "y": "b"},
    Variables(x=2, y=3),
    None,
]


def any_outcome(fn):
    try:
        return ("value", fn())
    except Exception as e:  # noqa: BLE001 - the outcome is compared, whatever it is
        return (type(e).__name__, str(e))


# A program's call binds its variables by position when the dict holds exactly its names; any
# other dict goes the general way. Either gives what the module's evaluate gives.
@pytest.mark.parametrize("variables", ARGUMENT_SHAPES)
def test_every_shape_of_variables_gives_what_evaluate_gives(variables):
    program = sumrakit.compile("x * y + x")
    for _ in range(2):
        assert any_outcome(lambda: program.evaluate(variables)) == any_outcome(
            lambda: sumrakit.evaluate("x * y + x", variables)
        )


def test_a_program_of_many_variables_and_changing_types():
    names = [f"v{i}" for i in range(10)]
    for count in (1, 8, 9, 10):
        program = sumrakit.compile(" + ".join(names[:count]))
        assert program.evaluate({n: i for i, n in enumerate(names[:count])}) == sum(range(count))
        as_decimals = {n: Decimal(i) / 2 for i, n in enumerate(names[:count])}
        assert program.evaluate(as_decimals) == sum(as_decimals.values())
        assert program.evaluate({n: i for i, n in enumerate(names[:count])}) == sum(range(count))


def test_a_program_checks_again_when_the_variable_types_change():
    program = sumrakit.compile("x + 1")
    assert program.evaluate({"x": 1}) == 2
    assert program.evaluate({"x": Decimal("1.5")}) == Decimal("2.5")
    with pytest.raises(SumraError, match="at position 2"):
        program.evaluate({"x": "a"})
    with pytest.raises(SumraError):
        program.evaluate()
    assert program.evaluate({"x": 41}) == 42
    assert program.check({"x": Decimal("1")}) == "decimal"
    # A first run that fails while evaluating keeps its checked form for the same types.
    divide = sumrakit.compile("10 // x")
    with pytest.raises(SumraError, match="Cannot divide by zero"):
        divide.evaluate({"x": 0})
    assert divide.evaluate({"x": 2}) == 5
    assert divide.check({"x": 3}) == "int"


def test_program_shape():
    program = sumrakit.compile("let total = price * qty; total + price + fee")
    assert isinstance(program, Program)
    assert program.source == "let total = price * qty; total + price + fee"
    assert program.variables == ("price", "qty", "fee")
    assert repr(program) == "sumrakit.compile('let total = price * qty; total + price + fee')"
    assert sumrakit.compile(source="[_]").variables == ()
    with pytest.raises(TypeError):
        Program()
    with pytest.raises(TypeError, match="must be str, not int"):
        sumrakit.compile(5)
    with pytest.raises(TypeError, match="unexpected keyword argument 'vars'"):
        program.evaluate(vars={})
    with pytest.raises(TypeError, match="takes at most 1 positional argument"):
        program.evaluate({}, {})
    with pytest.raises(TypeError, match="must be dict or None, not list"):
        program.evaluate([])
    with pytest.raises(AttributeError):
        program.source = "2"


def test_a_program_travels_by_its_source():
    import copy
    import pickle
    import subprocess
    import sys

    program = sumrakit.compile("let total = price * qty; total * 8%")
    again = pickle.loads(pickle.dumps(program))
    assert isinstance(again, Program) and again.source == program.source
    variables = {"price": Currency("12.50"), "qty": Tonnage(2)}
    assert again.evaluate(variables) == program.evaluate(variables) == Currency(2)
    assert copy.deepcopy(program).variables == program.variables
    # Another process compiles it afresh from the pickled source.
    code = "import pickle, sys; p = pickle.loads(sys.stdin.buffer.read()); print(p.evaluate({'price': 3, 'qty': 4}))"
    out = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(program), capture_output=True, check=True)
    assert Decimal(out.stdout.decode()) == Decimal("0.96")


def test_one_program_shared_between_threads():
    program = sumrakit.compile("x * 2")
    failures = []

    def work(value, expected):
        for _ in range(2000):
            if program.evaluate({"x": value}) != expected:
                failures.append(value)

    threads = [
        threading.Thread(target=work, args=args)
        for args in [(1, 2), (Decimal("1.5"), Decimal("3.0")), (Currency("2"), Currency("4"))] * 3
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_the_cache_is_bounded_and_can_be_turned_off():
    enabled = CACHE()[0]
    try:
        CACHE(True)
        for i in range(10_000):
            assert sumrakit.evaluate(f"{i} + 1") == i + 1
        _, entries, size = CACHE()
        assert 0 < entries <= 256 and size <= 4 << 20
        big = "1" + " + 1" * 400_000  # larger than a script may be
        with pytest.raises(SumraError, match="too long"):
            sumrakit.evaluate(big)
        CACHE(False)
        assert sumrakit.evaluate("1 + 2") == 3
        assert CACHE() == (False, 0, 0)
    finally:
        CACHE(enabled)


def test_clock_is_read_at_evaluation_not_at_parse():
    # A cached or compiled program keeps its parse, never a result: now() moves on.
    import time

    program = sumrakit.compile("now()")
    first, first_cached = program.evaluate(), sumrakit.evaluate("now()")
    time.sleep(0.01)
    assert program.evaluate() > first
    assert sumrakit.evaluate("now()") > first_cached


def test_a_session_reuses_a_source_only_while_its_checks_hold():
    c = Calculator()
    c.set("x", 1)
    assert c.eval("x + 1") == 2
    c.set("x", "a")
    with pytest.raises(SumraError):
        c.eval("x + 1")
    c.set("x", Decimal("2.5"))
    assert c.eval("x + 1") == Decimal("3.5")
    with pytest.raises(SumraError, match="Unknown function"):
        c.eval("f(1)")
    c.eval("fn f(n: int) -> int = n + 100")
    assert c.eval("f(1)") == 101
    c.eval("let y = 1")
    with pytest.raises(SumraError, match="immutable"):
        c.eval("let y = 1")
    c.eval("let mut z = 1")
    c.eval("let mut z = 2")
    with pytest.raises(SumraError, match="explicit cast"):
        c.eval("let mut z = 2.5")
    assert c.get("z") == 2


def test_a_session_call_costs_what_its_statement_costs():
    # The session's types are kept up to date, not rebuilt per call: a later check sees every
    # change made through set, eval and reset.
    c = Calculator()
    for i in range(2000):
        c.set(f"v{i}", i)
    assert c.eval("v1999 + 1") == 2000
    c.set("v1999", "text")
    assert c.check("v1999") == "text"
    c.reset()
    with pytest.raises(SumraError):
        c.eval("v1999")


# Programs of literals and operators alone: after their first run they give a kept value, which
# must be what running them gives, counting the same steps against the step budget.
@pytest.mark.parametrize("source", [
    "1 + 2 * 3 - 4 * -5",
    "-$12.50 * 3 + $0.05 * 7",
    "1.5 / 4 + 2.25",
    '"ab" + "cd"',
    "2024-01-31 + 1mo",
    "10 / 0",
])
def test_a_constant_program_counts_its_steps_on_every_run(source):
    saved, enabled = sumrakit.limits(), CACHE()[0]
    try:
        CACHE(False)  # runs that keep nothing, for comparison
        sumrakit.set_limits(max_steps=None)
        fresh = outcome(lambda: sumrakit.evaluate(source))
        needed = next(n for n in range(1, 100) if (
            sumrakit.set_limits(max_steps=n) or outcome(lambda: sumrakit.evaluate(source))[0] == "value"
        )) if fresh[0] == "value" else None

        CACHE(True)
        program = sumrakit.compile(source)
        sumrakit.set_limits(max_steps=None)
        for run in [program.evaluate, lambda: sumrakit.evaluate(source)] * 3:
            assert outcome(run) == fresh
        if needed is None:
            return
        assert needed > 1
        for limit, expected in [(needed - 1, None), (needed, fresh), (needed - 1, None)]:
            sumrakit.set_limits(max_steps=limit)
            for run in [program.evaluate, lambda: sumrakit.evaluate(source)] * 2:
                got = outcome(run)
                if expected is None:
                    assert got == ("error", f"The calculation took more than {limit} steps of work; "
                                   "set_limits(max_steps=...) raises the limit.")
                else:
                    assert got == expected
    finally:
        sumrakit.set_limits(**saved)
        CACHE(enabled)


def test_sources_found_again_by_their_str_give_their_own_program():
    class Source(str):
        pass

    texts = [f"{i} * 3" for i in range(12)]  # more than are remembered
    for _ in range(3):
        for i, text in enumerate(texts):
            assert sumrakit.evaluate(text) == i * 3
            assert sumrakit.evaluate(Source(text)) == i * 3
            assert sumrakit.evaluate("".join(text)) == i * 3
            assert sumrakit.evaluate_script(text)["value"] == i * 3
    assert sumrakit.evaluate("x * 3", {"x": 2}) == 6
    assert sumrakit.evaluate("x * 3", {"x": Decimal("1.5")}) == Decimal("4.5")
