"""Properties of the Python boundary: any input ends in a value or a clean exception, a failed
session call changes nothing, and results print as literals that evaluate back to them."""

import datetime
import decimal

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import sumrakit

# Fixed seed and a bounded number of examples, so the suite takes the same time on every run.
BOUNDED = settings(max_examples=150, derandomize=True, deadline=None, database=None,
                   suppress_health_check=[HealthCheck.too_slow])
CLEAN = (sumrakit.SumraError, TypeError, OverflowError, ValueError)


@pytest.fixture(autouse=True, scope="module")
def small_budgets():
    # Budgets small enough that no generated input can run long or allocate much.
    saved = sumrakit.limits()
    sumrakit.set_limits(max_values=1_000_000, max_text_bytes=10_000_000, max_steps=10_000_000)
    yield
    sumrakit.set_limits(**saved)


class Int(int):
    pass


class Str(str):
    pass


class Dec(decimal.Decimal):
    pass


class DateTime(datetime.datetime):
    pass


class BadIndex:
    def __index__(self):
        raise ValueError("no index")


class BadFloat:
    def __float__(self):
        raise RuntimeError("no float")


def recursive_list():
    x = [1]
    x.append(x)
    return x


TOKENS = ["1", "2.5", "$3", "4t", "5%", "x", "let", "mut", "=", ";", "+", "*", "(", ")", ",",
          "range", "map", "filter", "reduce", "[_]", "[acc]", "array", "\"a\"", "'b'", "∞",
          "2026-01-31", "1h", "|a| a", "if", "then", "else", "match", "true", "fn", "->", "int"]

scripts = st.one_of(st.text(max_size=60), st.lists(st.sampled_from(TOKENS), max_size=12).map(" ".join))

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.integers().map(Int),
    st.integers(min_value=2**63 - 2, max_value=2**200), st.floats(),
    st.decimals(allow_nan=True, allow_infinity=True), st.decimals(places=3).map(Dec),
    st.sampled_from([decimal.Decimal("sNaN"), decimal.Decimal("-Infinity"),
                     decimal.Decimal("1e999999"), decimal.Decimal("-0")]),
    st.text(max_size=40), st.text(max_size=5).map(Str),
    st.dates(), st.times(), st.datetimes(),
    st.datetimes(timezones=st.timezones()) if hasattr(st, "timezones") else st.datetimes(),
    st.datetimes().map(lambda d: DateTime(d.year, d.month, d.day, d.hour)),
    st.builds(BadIndex), st.builds(BadFloat),
    st.decimals(min_value=-10**9, max_value=10**9, places=2).map(sumrakit.Currency),
)
convertible = st.recursive(scalars, lambda inner: st.lists(inner, max_size=4), max_leaves=8)


@BOUNDED
@given(scripts, st.dictionaries(st.sampled_from(["x", "a", "v"]), convertible, max_size=3))
def test_any_script_and_variables_end_in_a_value_or_a_clean_error(source, variables):
    for run in (sumrakit.evaluate, sumrakit.check, sumrakit.render):
        try:
            run(source, variables)
        except CLEAN:
            pass


@pytest.mark.parametrize("value", [recursive_list(), list(range(200_000)), [[[[1]]]] * 3])
def test_awkward_lists_end_cleanly(value):
    try:
        sumrakit.evaluate("v", {"v": value})
    except CLEAN:
        pass


STATEMENTS = [
    "let a = 1", "let mut b = 2", "b = b + 1", "let b = 5", "a + b", "let c = a * 10",
    "let d = range(0, 2000000)", "undefined + 1", "let mut b = \"text\"", "let e = $1.50",
    "e * 3", "let f = |x: int| x + a", "f(2)", "1 / 0", "let g = array(a, b)", "len(g)",
    "let a = 2", "let h = pad_left(\"x\", 20000000)", "let i = b; i + 1",
]


@BOUNDED
@given(st.lists(st.sampled_from(STATEMENTS), max_size=10))
def test_a_failed_call_leaves_the_session_as_a_fresh_one_with_only_the_successes(steps):
    tried = sumrakit.Calculator()
    succeeded = []
    results = []
    for source in steps:
        try:
            results.append(repr(tried.eval(source)))
            succeeded.append(source)
        except sumrakit.SumraError:
            pass
    fresh = sumrakit.Calculator()
    assert [repr(fresh.eval(source)) for source in succeeded] == results
    assert repr(fresh.variables) == repr(tried.variables)
    for later in ("a + b", "e", "g"):
        outcomes = []
        for calc in (tried, fresh):
            try:
                outcomes.append(repr(calc.eval(later)))
            except sumrakit.SumraError as error:
                outcomes.append(str(error))
        assert outcomes[0] == outcomes[1]


amounts = st.decimals(min_value=-10**12, max_value=10**12, allow_nan=False, places=3)
literal_values = st.one_of(
    st.integers(min_value=-2**63 + 1, max_value=2**63 - 1),
    amounts,
    # Tonnage prints as "3.500 t", which the "3.5t" literal does not read: not included.
    amounts.map(sumrakit.Currency),
    st.decimals(min_value=-1000, max_value=1000, places=4).map(sumrakit.Percent),
    st.dates(min_value=datetime.date(1, 1, 1)),
    st.builds(sumrakit.Duration, months=st.integers(0, 1000), days=st.integers(0, 1000),
              seconds=st.integers(0, 10**6)),
    st.builds(sumrakit.Complex, st.integers(-1000, 1000), st.integers(-1000, 1000)),
)


@BOUNDED
@given(literal_values)
def test_printed_results_evaluate_back_to_themselves(value):
    shown, _, kind = sumrakit.render("v", {"v": value}).rpartition("  (")
    shown = shown.replace(",", "")  # digit grouping is for reading; literals have none
    assert sumrakit.evaluate(shown) == sumrakit.evaluate("v", {"v": value}), shown
    # A whole decimal prints without a point, as an int literal would: equal, not the same type.
    if not (kind == "decimal)" and "." not in shown):
        assert sumrakit.check(shown) == kind.rstrip(")"), shown


# Lines a session may see many times over. The state they read and change moves on between
# repeats: values, types, `_`, function values, failures at run time and at check time.
SESSION_LINES = [
    "let mut n = n // d",
    "n * d",
    "_ * 2",
    "let mut d = d + 1",
    "let mut d = 0",
    "n / d",
    "let mut d = 2.5",
    "let mut total = total + price",
    "let mut total = $0",
    "total * 8%",
    "let f = |v: int| v * k",
    "let mut t = f(n)",
    "f(t) + n",
    "let mut arr = map(arr, [_] + n)",
    "sum(arr) + n",
    "let mut s = concat(\"-\", false, array(s, \"x\"))",
    "len(s) + k",
    "if n > 10 then n else k",
    "let mut k = k * 2",
    "let g = |v: int| v + k",
    "g(n)",
]


def outcome_of(call):
    try:
        return ("value", repr(call()))
    except sumrakit.SumraError as e:
        return ("error", str(e))


@BOUNDED
@given(st.lists(st.tuples(st.sampled_from(range(len(SESSION_LINES))), st.integers(1, 4)),
                min_size=1, max_size=20))
def test_a_line_seen_again_gives_what_a_line_seen_first_gives(runs):
    # One session sees each line's text again and again; the other sees every line as new
    # text (trailing spaces make it so), so it never reuses what it worked out for a line.
    def session():
        c = sumrakit.Calculator()
        c.set("n", 40), c.set("d", 2), c.set("k", 3), c.set("s", "ab")
        c.set("price", sumrakit.Currency("12.50")), c.set("total", sumrakit.Currency("0"))
        c.eval("let mut arr = array(1, 2, 3)")
        return c

    repeating, fresh = session(), session()
    picks = [pick for pick, times in runs for _ in range(times)]  # a line often several times running
    for step, pick in enumerate(picks):
        line = SESSION_LINES[pick]
        assert outcome_of(lambda: repeating.eval(line)) == outcome_of(
            lambda: fresh.eval(line + " " * (step + 1))
        ), line
        assert repr(repeating.variables) == repr(fresh.variables), line
