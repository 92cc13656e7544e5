"""Speed of the Python API, each case against the closest plain-Python peer in the same run.

Python's peer compiles and runs the same computation (`compile` + `eval`/`exec`, with `decimal`
for exact amounts), since sumrakit also parses and checks its source on every call. Each figure is
the best of several repeats; the ratio is sumrakit's time over Python's.
"""

import random
import timeit
from decimal import Decimal

import sumrakit
from sumrakit import Calculator, Tonnage, evaluate

SCRIPT = """\
struct Line { qty: tonnage, price: currency }
fn cost(qty: tonnage, price: currency) -> currency = price * qty
let a = Line { qty: 3.5t, price: $12.50 }
let b = Line { qty: 1.25t, price: $80 }
let c = Line { qty: 0.5t, price: $7.10 }
let net = cost(a::qty, a::price) + cost(b::qty, b::price) + cost(c::qty, c::price)
let tax = net * 8%
let gross = net + tax
let lines = 3
gross
"""

PY_SCRIPT = """\
class Line:
    def __init__(self, qty, price): self.qty, self.price = qty, price
def cost(qty, price): return (price * qty).quantize(CENT)
a = Line(Decimal("3.5"), Decimal("12.50"))
b = Line(Decimal("1.25"), Decimal("80"))
c = Line(Decimal("0.5"), Decimal("7.10"))
net = cost(a.qty, a.price) + cost(b.qty, b.price) + cost(c.qty, c.price)
tax = (net * Decimal("0.08")).quantize(CENT)
gross = net + tax
lines = 3
result = gross
"""

PY_GLOBALS = {"Decimal": Decimal, "CENT": Decimal("0.01")}

SESSION_STEPS = ["let mut total = $0", "let price = $12.50", "let total = total + price * 2t", "total * 8%"]
PY_SESSION_STEPS = [
    "total = Decimal('0.00')",
    "price = Decimal('12.50')",
    "total = (total + price * Decimal('2')).quantize(CENT)",
    "_ = (total * Decimal('0.08')).quantize(CENT)",
]


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def session_run():
    c = Calculator()
    for i in range(250):
        if i == 0:
            for step in SESSION_STEPS:
                c.eval(step)
        else:
            c.eval("let total = total + price * 2t")
            c.eval("total * 8%")
            c.eval("_ + $1")
            c.eval("price * 3")


def py_session_run():
    ns = dict(PY_GLOBALS)
    for i in range(250):
        if i == 0:
            for step in PY_SESSION_STEPS:
                exec(compile(step, "<s>", "exec"), ns)
        else:
            exec(compile("total = (total + price * Decimal('2')).quantize(CENT)", "<s>", "exec"), ns)
            exec(compile("_ = (total * Decimal('0.08')).quantize(CENT)", "<s>", "exec"), ns)
            exec(compile("_ = _ + Decimal('1.00')", "<s>", "exec"), ns)
            exec(compile("_ = (price * 3)", "<s>", "exec"), ns)


def core_cases():
    qty_t = Tonnage("3.5")
    qty_d = Decimal("3.5")
    cent = Decimal("0.01")
    assert evaluate(SCRIPT) == sumrakit.Currency(str(eval_py_script()))
    return [
        (
            'evaluate("1 + 2")',
            lambda: evaluate("1 + 2"),
            lambda: eval(compile("1 + 2", "<s>", "eval")),
            20000,
        ),
        (
            'evaluate("$12.50 * qty", {"qty": Tonnage("3.5")})',
            lambda: evaluate("$12.50 * qty", {"qty": qty_t}),
            lambda: eval(
                compile("(Decimal('12.50') * qty).quantize(cent)", "<s>", "eval"),
                {"Decimal": Decimal, "qty": qty_d, "cent": cent},
            ),
            20000,
        ),
        (
            "10-line script with a function and a struct",
            lambda: evaluate(SCRIPT),
            lambda: exec(compile(PY_SCRIPT, "<s>", "exec"), dict(PY_GLOBALS)),
            2000,
        ),
        ("1,000 Calculator.eval calls", session_run, py_session_run, 3),
    ]


def words(count=10_000, seed=5):
    """Lower-case words of 3 to 9 letters, one in ten with an accented letter."""
    rnd = random.Random(seed)
    out = []
    for k in range(count):
        word = "".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(3, 10)))
        out.append(word + "é" if k % 10 == 0 else word)
    return out


def text_cases():
    # The language has no map() yet and Python lists do not convert to arrays, so the functions
    # run over the 10,000 words joined into one text (split turns it back into an array); the
    # peer does the same with str methods.
    line = " ".join(words())
    env = {"t": line}
    py_env = {"t": line}
    amount = Decimal("1234567.891")
    assert evaluate('concat("-", false, split(t, " "))', env) == "-".join(line.split(" "))
    assert evaluate('format(x, "#,##0.00")', {"x": amount}) == format(amount, ",.2f")
    return [
        (
            "upper(t), t = 10,000 words",
            lambda: evaluate("upper(t)", env),
            lambda: eval(compile("t.upper()", "<s>", "eval"), py_env),
            200,
        ),
        (
            'replace(t, "a", "<A>"), t = 10,000 words',
            lambda: evaluate('replace(t, "a", "<A>")', env),
            lambda: eval(compile('t.replace("a", "<A>")', "<s>", "eval"), py_env),
            200,
        ),
        (
            'split(t, " "), t = 10,000 words',
            lambda: evaluate('split(t, " ")', env),
            lambda: eval(compile('t.split(" ")', "<s>", "eval"), py_env),
            200,
        ),
        (
            'concat("-", false, split(t, " ")), t = 10,000 words',
            lambda: evaluate('concat("-", false, split(t, " "))', env),
            lambda: eval(compile('"-".join(t.split(" "))', "<s>", "eval"), py_env),
            200,
        ),
        (
            'evaluate(\'format(x, "#,##0.00")\', {"x": Decimal(...)})',
            lambda: evaluate('format(x, "#,##0.00")', {"x": amount}),
            lambda: eval(compile('format(x, ",.2f")', "<s>", "eval"), {"x": amount}),
            20000,
        ),
    ]


# Each group returns (name, sumrakit callable, peer callable, calls per repeat) rows; run one
# group with `bench/api.py GROUP`, every group without an argument.
GROUPS = {
    "core": core_cases,
    "text": text_cases,
}


def main():
    import math
    import sys

    chosen = sys.argv[1:] or list(GROUPS)
    ratios = []
    print(f"{'case':<60} {'sumrakit':>12} {'peer':>12} {'ratio':>7}")
    for group in chosen:
        for name, ours, peer, number in GROUPS[group]():
            t_ours = best(ours, number)
            t_peer = best(peer, number)
            ratios.append(t_ours / t_peer)
            print(f"{name:<60} {fmt(t_ours):>12} {fmt(t_peer):>12} {t_ours / t_peer:>7.2f}")
    geomean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"{'geometric mean of the ratios':<60} {'':>12} {'':>12} {geomean:>7.2f}")


def eval_py_script():
    ns = dict(PY_GLOBALS)
    exec(compile(PY_SCRIPT, "<s>", "exec"), ns)
    return ns["result"]


def fmt(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.2f} us"
    return f"{seconds * 1e3:.2f} ms"


if __name__ == "__main__":
    main()
