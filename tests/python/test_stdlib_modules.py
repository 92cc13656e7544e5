"""The embedded "stats" and "finance" modules against Python's statistics module and a plain
Python transcription of the finance formulas."""

import random
import statistics
from decimal import Decimal, localcontext

import pytest

from sumrakit import evaluate


def literal(x):
    """A decimal literal of the language: always with a point, so it is never an int."""
    text = format(x, "f")
    return text if "." in text else text + ".0"


def array(xs):
    return "array(" + ", ".join(literal(x) for x in xs) + ")"


def close(ours, theirs, places=22):
    """Equal to `places` significant digits: the engine rounds each step to its 28 digits."""
    assert isinstance(ours, Decimal)
    scale = max(Decimal(1), abs(theirs))
    assert abs(ours - theirs) <= scale * Decimal(10) ** -places, (ours, theirs)


rnd = random.Random(12)
DATA_SETS = [
    [Decimal(x) for x in ("2", "4", "4", "4", "5", "5", "7", "9")],
    [Decimal(x) for x in ("1.5", "2.5", "3.5", "10.25", "-4.75")],
    [Decimal(rnd.randrange(-100000, 100000)) / 100 for _ in range(61)],
]


@pytest.mark.parametrize("xs", DATA_SETS, ids=["ints", "mixed", "random61"])
def test_stats_against_the_statistics_module(xs):
    with localcontext() as ctx:
        ctx.prec = 50
        expected = {
            "mean": statistics.mean(xs),
            "median": statistics.median(xs),
            "variance": statistics.pvariance(xs),
            "stdev": statistics.pvariance(xs).sqrt(),
            "zscore": (xs[0] - statistics.mean(xs)) / statistics.pvariance(xs).sqrt(),
        }
    values = array(xs)
    for name, want in expected.items():
        call = f"zscore({literal(xs[0])}, {values})" if name == "zscore" else f"{name}({values})"
        close(evaluate(f'import "stats"; {call}'), want)


def py_npv(rate, cashflows):
    acc = Decimal(0)
    for cf in reversed(cashflows):
        acc = cf + acc / (1 + rate)
    return acc


FINANCE = [
    (Decimal("0.05"), 12, Decimal("1000")),
    (Decimal("0.0125"), 100, Decimal("250000")),  # 100 periods: the largest power allowed
    (Decimal("0.08"), 1, Decimal("-42.5")),
]


@pytest.mark.parametrize("rate,nper,amount", FINANCE)
def test_finance_against_the_formulas(rate, nper, amount):
    cashflows = [amount, Decimal("-100.25"), Decimal("300"), Decimal("0"), Decimal("17.5")]
    with localcontext() as ctx:
        ctx.prec = 50
        growth = (1 + rate) ** nper
        expected = {
            f"fv({literal(rate)}, {nper}, {literal(amount)})": amount * growth,
            f"pv({literal(rate)}, {nper}, {literal(amount)})": amount / growth,
            f"pmt({literal(rate)}, {nper}, {literal(amount)})": amount * rate / (1 - 1 / growth),
            f"npv({literal(rate)}, {array(cashflows)})": py_npv(rate, cashflows),
        }
    for call, want in expected.items():
        close(evaluate(f'import "finance"; {call}'), want, places=20)
