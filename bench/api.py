"""Speed of the Python API, each case against the closest plain-Python peer in the same run.

Python's peer compiles and runs the same computation (`compile` + `eval`/`exec`, with `decimal`
for exact amounts), since sumrakit also parses and checks its source on every call. The two sides
are timed in turns; each figure is a median, and the ratio (sumrakit's time over Python's) is the
median of the per-turn ratios.
"""

import itertools
import random
import statistics
import timeit
from datetime import date, timedelta
from decimal import Decimal

import sumrakit
from sumrakit import Calculator, SumraError, Tonnage, check, evaluate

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

# About 64 KiB of lets, each reading the one before: the same lines in both languages.
BIG_LINES = [f"let v{i} = v{i - 1} * 3 % 1000 + {i}" for i in range(1, 1870)]
BIG_SCRIPT = "let v0 = 1\n" + "\n".join(BIG_LINES) + "\n"
BIG_PY_SCRIPT = "v0 = 1\n" + "\n".join(line[4:] for line in BIG_LINES) + "\n"

PY_GLOBALS = {"Decimal": Decimal, "CENT": Decimal("0.01")}

SESSION_STEPS = ["let mut total = $0", "let price = $12.50", "let total = total + price * 2t", "total * 8%"]
PY_SESSION_STEPS = [
    "total = Decimal('0.00')",
    "price = Decimal('12.50')",
    "total = (total + price * Decimal('2')).quantize(CENT)",
    "_ = (total * Decimal('0.08')).quantize(CENT)",
]


def median_time(fn, number, repeat=7):
    """The median time of one call over `repeat` runs of `number` calls."""
    return statistics.median(timeit.repeat(fn, number=number, repeat=repeat)) / number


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


HOLIDAY_DAYS = 36525  # every day of 2000-01-01 .. 2099-12-31

HOLIDAY_SOURCE = (
    f"sum(map(range(0, {HOLIDAY_DAYS}), if(is_public_holiday(2000-01-01 + [_] * 1d), 1, 0)))"
)

# The peer: the same calendar in Python, each year's holidays built once into a set.
PY_HOLIDAY_SOURCE = f"""\
start = date(2000, 1, 1)
result = 0
for n in range({HOLIDAY_DAYS}):
    d = start + timedelta(n)
    if d in holidays(d.year):
        result += 1
"""

FIXED_HOLIDAYS = [(1, 1), (1, 2), (5, 1), (6, 18), (6, 29), (8, 15), (11, 1), (12, 8), (12, 25)]
ONE_OFF_HOLIDAYS = {2025: [(10, 11), (10, 13), (10, 27)], 2026: [(6, 30)]}
PY_HOLIDAY_CACHE = {}


def py_easter(y):
    a, b, c = y % 19, y // 100, y % 100
    d, e = divmod(b, 4)
    f = (b + 8) // 25
    g = (b - f + 1) // 3
    h = (19 * a + b - d - g + 15) % 30
    i, k = divmod(c, 4)
    l = (32 + 2 * e + 2 * i - h - k) % 7
    m = (a + 11 * h + 22 * l) // 451
    month, day = divmod(h + l - 7 * m + 114, 31)
    return date(y, month, day + 1)


def py_holidays(year):
    days = PY_HOLIDAY_CACHE.get(year)
    if days is None:
        fixed = [date(year, m, d) for m, d in FIXED_HOLIDAYS + ([(2, 1)] if year >= 2026 else [])]
        days = set(fixed)
        days.update(d + timedelta(1) for d in fixed if d.weekday() == 6)
        days.update(date(year, m, d) for m, d in ONE_OFF_HOLIDAYS.get(year, []))
        easter = py_easter(year)
        days.update(easter + timedelta(n) for n in (-2, -1, 0, 1, 60))
        PY_HOLIDAY_CACHE[year] = days
    return days


def has_function(name):
    try:
        check(f"{name}()")
    except SumraError as e:
        return not str(e).startswith("Unknown function")
    return True


def datetime_cases():
    if not has_function("map"):
        print("datetime: skipped, the row formula needs map(), which this build lacks")
        return []
    ns = {"date": date, "timedelta": timedelta, "holidays": py_holidays}

    def py_run():
        exec(compile(PY_HOLIDAY_SOURCE, "<s>", "exec"), ns)
        return ns["result"]

    assert evaluate(HOLIDAY_SOURCE) == py_run()
    return [
        (
            "is_public_holiday over 36,525 days in one map()",
            lambda: evaluate(HOLIDAY_SOURCE),
            py_run,
            5,
        ),
    ]


TABLE_ROWS = 100_000

TABLE_SOURCE = (
    "struct Row { qty: int, name: text, price: currency }\n"
    f"let t = table(Row, map(0..{TABLE_ROWS}, Row {{ qty: ([_] * 7919) % 1000, "
    "name: if([_] % 2 = 0, \"even\", \"odd\"), price: [_] % 500 * $0.25 }))"
)


def sqlite_table():
    import sqlite3

    conn = sqlite3.connect(":memory:")
    conn.execute("CREATE TABLE t (qty INTEGER, name TEXT, price TEXT)")
    conn.executemany(
        "INSERT INTO t VALUES (?, ?, ?)",
        (
            (i * 7919 % 1000, "even" if i % 2 == 0 else "odd", str(Decimal(i % 500) * Decimal("0.25")))
            for i in range(TABLE_ROWS)
        ),
    )
    return conn


def higher_order_cases():
    import itertools

    calc = Calculator()
    calc.eval(TABLE_SOURCE)
    conn = sqlite_table()
    # The peer computes the price column exactly, as Decimals, like the engine's currency.
    conn.create_function("mul", 2, lambda q, p: str(Decimal(p) * q), deterministic=True)
    step = Decimal("1.0001")
    assert evaluate("sum(map(1..1000001, [_] * 1.0001))") == sum(
        Decimal(i) * step for i in range(1, 1000001)
    )
    assert calc.eval("rowcount(filter(t, [qty] > 500))") == len(
        conn.execute("SELECT * FROM t WHERE qty > 500").fetchall()
    )
    return [
        (
            "sum(map(1..1000001, [_] * 1.0001))",
            lambda: evaluate("sum(map(1..1000001, [_] * 1.0001))"),
            lambda: sum(Decimal(i) * step for i in range(1, 1000001)),
            1,
        ),
        (
            "filter(0..1000000, [_] % 7 = 0)",
            lambda: evaluate("filter(0..1000000, [_] % 7 = 0)"),
            lambda: [x for x in range(1000000) if x % 7 == 0],
            1,
        ),
        (
            "take(filter(range(1, ∞), [_] % 7 = 0), 100000)",
            lambda: evaluate("take(filter(range(1, ∞), [_] % 7 = 0), 100000)"),
            lambda: list(itertools.islice((x for x in itertools.count(1) if x % 7 == 0), 100000)),
            1,
        ),
        (
            "filter(t, [qty] > 500), 100,000 rows",
            lambda: calc.eval("filter(t, [qty] > 500)"),
            lambda: conn.execute("SELECT * FROM t WHERE qty > 500").fetchall(),
            1,
        ),
        (
            'extend(t, "total", [qty] * [price]), 100,000 rows',
            lambda: calc.eval('extend(t, "total", [qty] * [price])'),
            lambda: conn.execute("SELECT qty, name, price, mul(qty, price) FROM t").fetchall(),
            1,
        ),
    ]


EDITOR_ROWS = 100_000
EDITOR_SCHEMA = [
    ("name", "text", ""),
    ("qty", "int", ""),
    ("price", "currency", ""),
    ("total", "currency", "[qty] * [price]"),
]


def editor_rows():
    return [
        [f"item {i % 1000}", str(i * 7919 % 1000), f"${Decimal(i % 500) * Decimal('0.25')}", ""]
        for i in range(EDITOR_ROWS)
    ]


def sqlite_editor(rows, exact):
    """Loads the raw cells into an in-memory table and reads them back converted, with the total.

    Exact: currency cells become Decimals and the total is their exact product, as in the engine.
    Otherwise SQLite's own REAL arithmetic, for scale."""
    import sqlite3

    conn = sqlite3.connect(":memory:")
    conn.execute("CREATE TABLE cells (name TEXT, qty TEXT, price TEXT)")
    conn.executemany("INSERT INTO cells VALUES (?, ?, ?)", (r[:3] for r in rows))
    if exact:
        conn.create_function("money", 1, lambda t: str(Decimal(t.strip()[1:])), deterministic=True)
        conn.create_function(
            "mul", 2, lambda q, p: str((Decimal(p) * q).quantize(Decimal("0.01"))), deterministic=True
        )
        query = (
            "SELECT name, qty, price, mul(qty, price) FROM "
            "(SELECT name, CAST(trim(qty) AS INTEGER) AS qty, money(price) AS price FROM cells)"
        )
    else:
        query = (
            "SELECT name, qty, price, qty * price FROM (SELECT name, CAST(trim(qty) AS INTEGER) "
            "AS qty, CAST(substr(trim(price), 2) AS REAL) AS price FROM cells)"
        )
    out = conn.execute(query).fetchall()
    conn.close()
    return out


def editor_cases():
    from sumrakit import build_table

    rows = editor_rows()
    built = build_table(EDITOR_SCHEMA, rows)
    assert not built["errors"], built["errors"][:3]
    peer = sqlite_editor(rows, True)
    assert [str(t.amount) for t in built["table"]["total"][:1000]] == [r[3] for r in peer[:1000]]
    return [
        (
            "build_table, 100,000 rows, 3 inputs + [qty] * [price]",
            lambda: build_table(EDITOR_SCHEMA, rows),
            lambda: sqlite_editor(rows, True),
            1,
        ),
        (
            "build_table vs sqlite REAL (inexact), 100,000 rows",
            lambda: build_table(EDITOR_SCHEMA, rows),
            lambda: sqlite_editor(rows, False),
            1,
        ),
    ]


def words(count=10_000, seed=5):
    """Lower-case words of 3 to 9 letters, one in ten ending in an accented letter."""
    rnd = random.Random(seed)
    out = []
    for k in range(count):
        word = "".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(3, 10)))
        out.append(word + "é" if k % 10 == 0 else word)
    return out


def same_call(name, source, py_source, variables, number, py_names=None):
    """A row running `source` through evaluate and `py_source` through compile + eval. The peer
    gets its own namespace (eval adds __builtins__ to it), with `py_names` besides the variables."""
    py_variables = {**variables, **(py_names or {})}
    expected = eval(compile(py_source, "<s>", "eval"), dict(py_variables))
    assert evaluate(source, variables) == expected, name
    return (
        name,
        lambda: evaluate(source, variables),
        lambda: eval(compile(py_source, "<s>", "eval"), py_variables),
        number,
    )


# (function, its call on one word [_], the str method on one word w)
PER_WORD = [
    ("upper", "upper([_])", "w.upper()"),
    ("replace", 'replace([_], "a", "<A>")', 'w.replace("a", "<A>")'),
    ("split", 'split([_], "e")', 'w.split("e")'),
    ("concat", 'concat("<", [_], ">")', '"<" + w + ">"'),
]


def text_cases():
    text = {"t": " ".join(words())}
    # Over one text of 10,000 words, which needs no map(); split turns it into an array.
    rows = [
        same_call("upper(t), t = 10,000 words", "upper(t)", "t.upper()", text, 200),
        same_call(
            'replace(t, "a", "<A>"), t = 10,000 words',
            'replace(t, "a", "<A>")',
            't.replace("a", "<A>")',
            text,
            200,
        ),
        same_call('split(t, " "), t = 10,000 words', 'split(t, " ")', 't.split(" ")', text, 200),
        same_call(
            'concat("-", false, split(t, " ")), t = 10,000 words',
            'concat("-", false, split(t, " "))',
            '"-".join(t.split(" "))',
            text,
            200,
        ),
        same_call(
            'format(x, "#,##0.00"), one decimal',
            'format(x, "#,##0.00")',
            'format(x, ",.2f")',
            {"x": Decimal("1234567.891")},
            20000,
        ),
    ]
    if not has_function("map"):
        print("text: the per-element cases need map(), which this build lacks")
        return rows
    # Each function on every word of the array, and format over 100,000 decimals.
    for function, call, method in PER_WORD:
        rows.append(
            same_call(
                f"{function} over 10,000 words in one map()",
                f'map(split(t, " "), {call})',
                f'[{method} for w in t.split(" ")]',
                text,
                20,
            )
        )
    # The whole pipeline: split, then per word upper, replace and concat, joined again.
    rows.append(
        same_call(
            "text pipeline over 10,000 words (split, upper, replace, concat, join)",
            'concat(" ", false, map(split(t, " "), concat("<", replace(upper([_]), "A", "4"), ">")))',
            '" ".join(["<" + w.upper().replace("A", "4") + ">" for w in t.split(" ")])',
            text,
            20,
        )
    )
    rows.append(
        same_call(
            'format over 100,000 decimals with "#,##0.00" in one map()',
            'map(range(0, 100000), format(([_] * 7919 % 1000003) / 100, "#,##0.00"))',
            '[format(Decimal(n * 7919 % 1000003) / 100, ",.2f") for n in range(100000)]',
            {},
            2,
            {"Decimal": Decimal},
        )
    )
    return rows


VERB_ROWS = 100_000
REFERENCE_ROWS = 1_000

SALE_STRUCT = "struct Sale { g10: int, g1000: int, k: int, amount: currency }"


def sales_source(rows):
    """A table of `rows` sales: two group keys with 10 and 1,000 values, a lookup key with 1,000
    values and an amount in cents."""
    return (
        f"let t = table(Sale, map(0..{rows}, Sale {{ g10: [_] * 7 % 10, g1000: [_] * 7919 % 1000, "
        "k: [_] * 104729 % 1000, amount: ([_] * 7919 % 100003) * $0.01 }))\n"
        f"let ref = extend(table(Sale, map(0..{REFERENCE_ROWS}, Sale {{ g10: 0, g1000: 0, k: [_], "
        "amount: $0 })), \"name\", [k] * 3)"
    )


def sales_calculator(rows):
    calc = Calculator()
    calc.eval(SALE_STRUCT)
    calc.eval(sales_source(rows))
    return calc


def sales_sqlite(rows):
    """The same tables in SQLite; amounts as whole cents, which SQLite sums exactly."""
    import sqlite3

    conn = sqlite3.connect(":memory:")
    conn.execute("CREATE TABLE t (g10 INTEGER, g1000 INTEGER, k INTEGER, amount INTEGER)")
    conn.executemany(
        "INSERT INTO t VALUES (?, ?, ?, ?)",
        ((i * 7 % 10, i * 7919 % 1000, i * 104729 % 1000, i * 7919 % 100003) for i in range(rows)),
    )
    conn.execute("CREATE TABLE ref (k INTEGER PRIMARY KEY, name INTEGER)")
    conn.executemany("INSERT INTO ref VALUES (?, ?)", ((k, k * 3) for k in range(REFERENCE_ROWS)))
    return conn


# (name, sumrakit query, SQLite query). Queries that give a whole table count its rows on both
# sides, so neither pays for handing 100,000 rows to Python; `LIMIT -1` keeps SQLite from
# dropping the ORDER BY of a counted subquery.
VERB_QUERIES = [
    (
        "groupby, 10 groups, sum of currency",
        'groupby(t, "g10", "amount", "sum")',
        "SELECT g10, sum(amount) FROM t GROUP BY g10",
    ),
    (
        "groupby, 1,000 groups, sum of currency",
        'groupby(t, "g1000", "amount", "sum")',
        "SELECT g1000, sum(amount) FROM t GROUP BY g1000",
    ),
    (
        "sort by a currency column",
        "rowcount(sort(t, [amount]))",
        "SELECT count(*) FROM (SELECT * FROM t ORDER BY amount LIMIT -1)",
    ),
    (
        "lookup of every key in 1,000 reference rows",
        'rowcount(lookup(t, "k", ref, "k", "name"))',
        "SELECT count(*) FROM (SELECT t.*, ref.name FROM t JOIN ref ON t.k = ref.k LIMIT -1)",
    ),
    (
        "filter on an amount",
        "rowcount(filter(t, [amount] > $500))",
        "SELECT count(*) FROM (SELECT * FROM t WHERE amount > 50000 LIMIT -1)",
    ),
    (
        "extend by amount times key",
        'rowcount(extend(t, "total", [amount] * [k]))',
        "SELECT count(*) FROM (SELECT *, amount * k AS total FROM t LIMIT -1)",
    ),
    (
        "select of two columns",
        'rowcount(select(t, "k", "amount"))',
        "SELECT count(*) FROM (SELECT k, amount FROM t LIMIT -1)",
    ),
]


def check_verbs_agree(calc, conn):
    def by_key(table, value):
        return {k: v for k, v in zip(table[next(iter(table))], table[value])}

    for column in ("g10", "g1000"):
        ours = calc.eval(f'groupby(t, "{column}", "amount", "sum")')
        theirs = dict(conn.execute(f"SELECT {column}, sum(amount) FROM t GROUP BY {column}"))
        assert {k: v.amount for k, v in by_key(ours, "sum_amount").items()} == {
            k: Decimal(v) / 100 for k, v in theirs.items()
        }
    ours = calc.eval('select(sort(t, [amount]), "amount")')["amount"]
    assert [c.amount for c in ours] == [
        Decimal(v) / 100 for (v,) in conn.execute("SELECT amount FROM t ORDER BY amount")
    ]
    kept = calc.eval("filter(t, [amount] > $500)")["amount"]
    assert [c.amount for c in kept] == [
        Decimal(v) / 100 for (v,) in conn.execute("SELECT amount FROM t WHERE amount > 50000")
    ]
    totals = calc.eval('extend(t, "total", [amount] * [k])')["total"]
    assert [c.amount for c in totals] == [
        Decimal(v) / 100 for (v,) in conn.execute("SELECT amount * k FROM t")
    ]
    looked_up = calc.eval('lookup(t, "k", ref, "k", "name")')
    assert looked_up["name"] == [k * 3 for k in looked_up["k"]]


def verbs_cases():
    if not has_function("groupby"):
        print("verbs: skipped, this build has no table verbs")
        return []
    calc = sales_calculator(VERB_ROWS)
    conn = sales_sqlite(VERB_ROWS)
    check_verbs_agree(calc, conn)
    rows = [
        (
            f"{name}, {VERB_ROWS:,} rows",
            lambda q=ours: calc.eval(q),
            lambda q=theirs: conn.execute(q).fetchall(),
            1,
        )
        for name, ours, theirs in VERB_QUERIES
    ]
    values = [Decimal(i * 7919 % 100003) / 100 for i in range(10_000)]
    stats_calc = Calculator()
    stats_calc.eval("let xs = map(0..10000, ([_] * 7919 % 100003) * 0.01)")
    ours = stats_calc.eval('import "stats"; variance(xs)')
    assert abs(ours - statistics.pvariance(values)) < Decimal("1e-20"), ours
    rows.append(
        (
            "variance of 10,000 decimals (stats)",
            lambda: stats_calc.eval("variance(xs)"),
            lambda: statistics.pvariance(values),
            1,
        )
    )
    print_growth()
    return rows


def print_growth():
    """Each verb's time at 10,000, 100,000 and 1,000,000 rows, beside SQLite's, with the factor
    per tenfold growth: about 10 is linear, about 12 n log n (more where the data outgrows the
    processor's caches, for both)."""
    sizes = [10_000, 100_000, 1_000_000]
    ours = {name: [] for name, _, _ in VERB_QUERIES}
    peer = {name: [] for name, _, _ in VERB_QUERIES}
    for n in sizes:
        calc = sales_calculator(n)
        conn = sales_sqlite(n)
        for name, query, sql in VERB_QUERIES:
            ours[name].append(median_time(lambda q=query: calc.eval(q), 1, repeat=3))
            peer[name].append(median_time(lambda q=sql: conn.execute(q).fetchall(), 1, repeat=3))
        del calc, conn

    def factors(ts):
        return "/".join(f"{b / a:.1f}" for a, b in zip(ts, ts[1:]))

    print(f"{'growth (sumrakit)':<44}" + "".join(f"{n:>11,}" for n in sizes) + "  x per 10x (peer)")
    for name in ours:
        print(
            f"{name:<44}"
            + "".join(f"{fmt(t):>11}" for t in ours[name])
            + f"  {factors(ours[name])} ({factors(peer[name])})"
        )


def side_by_side(ours, peer, number, repeat=9):
    """Median times of the two and the median of their ratios, the two timed in turns so that
    a slow spell of the machine falls on both."""
    pairs = []
    for _ in range(repeat):
        a = timeit.timeit(ours, number=number) / number
        b = timeit.timeit(peer, number=number) / number
        pairs.append((a, b))
    t_ours = statistics.median(a for a, _ in pairs)
    t_peer = statistics.median(b for _, b in pairs)
    return t_ours, t_peer, statistics.median(a / b for a, b in pairs)


def uncached(fn):
    """`fn` run with the program cache off, as a first-time source is."""
    cache = sumrakit._sumrakit._program_cache

    def run():
        cache(False)
        try:
            return fn()
        finally:
            cache(True)

    return run


def sources_never_seen(make, count):
    """A supply of distinct sources, `make(i)` for i in turn: more than the program cache keeps,
    so every call finds its source new, as a first-time source is. Each side draws from its own."""
    sources = [make(i) for i in range(count)]

    def supply():
        pending = itertools.cycle(sources)
        return lambda: next(pending)

    return supply


def bound_session(count):
    c = Calculator()
    for i in range(count):
        c.set(f"v{i}", i)
    return c


def boundary_cases():
    expressions = sources_never_seen(lambda i: f"{i} + 2 * 3", 50_000)
    our_expression, peer_expression = expressions(), expressions()
    scripts = sources_never_seen(
        lambda i: SCRIPT.replace("let lines = 3", f"let lines = {i}"), 5_000
    )
    py_scripts = sources_never_seen(lambda i: PY_SCRIPT.replace("lines = 3", f"lines = {i}"), 5_000)
    our_script, peer_script = scripts(), py_scripts()
    one_plus_two = compile("1 + 2", "<s>", "eval")
    program = sumrakit.compile("1 + 2")
    x_plus_two = sumrakit.compile("x + 2")
    x_plus_two_py = compile("x + 2", "<s>", "eval")
    x_one, x_one_py = {"x": 1}, {"x": 1}  # eval adds __builtins__ to its own dict
    priced = sumrakit.compile("$12.50 * qty")
    qty_t = {"qty": Tonnage("3.5")}
    qty_d = Decimal("3.5")
    cent = Decimal("0.01")
    price = Decimal("12.50")
    assert priced.evaluate(qty_t) == sumrakit.Currency("43.75")

    session = Calculator()
    session.set("total", sumrakit.Currency("0"))
    session.eval("let mut total = total + $1.25")
    update = compile("total = total + Decimal('1.25')", "<s>", "exec")
    namespace = {"Decimal": Decimal, "total": Decimal("0")}
    # The session's peer: the same update of a dict of Decimals, its literal read each time as
    # the session reads its statement's.
    totals = {"total": Decimal("0")}

    def add_to(d):
        d["total"] = d["total"] + Decimal("1.25")

    big = bound_session(2000)
    empty = Calculator()

    range_sum = "sum(0..10000000)"
    assert evaluate(range_sum) == sum(range(10_000_000))
    streamed = "sum(map(0..10000000, [_] % 7 * 3 + 1))"
    assert evaluate(streamed) == sum(i % 7 * 3 + 1 for i in range(10_000_000))
    return [
        ('compile("1 + 2").evaluate()', program.evaluate, lambda: eval(one_plus_two), 200000),
        ('evaluate("1 + 2") (cached)', lambda: evaluate("1 + 2"), lambda: eval(one_plus_two), 200000),
        # Both of the above are constant, which both sides fold after the first run; a program
        # that reads a variable shows the cost of a call that evaluates.
        (
            'compile("x + 2").evaluate({"x": 1}) vs eval of compiled code (not constant)',
            lambda: x_plus_two.evaluate(x_one),
            lambda: eval(x_plus_two_py, x_one_py),
            200000,
        ),
        (
            'Program "$12.50 * qty" .evaluate({"qty": Tonnage})',
            lambda: priced.evaluate(qty_t),
            lambda: (price * qty_d).quantize(cent),
            100000,
        ),
        (
            'Calculator.eval("let mut total = total + $1.25") vs a dict of Decimals',
            lambda: session.eval("let mut total = total + $1.25"),
            lambda: add_to(totals),
            100000,
        ),
        (
            'Calculator.eval("let mut total = total + $1.25") vs exec of a compiled statement',
            lambda: session.eval("let mut total = total + $1.25"),
            lambda: exec(update, namespace),
            100000,
        ),
        # Calculator's methods besides eval make a bound method on each call; get only reads.
        (
            'Calculator.get("total")',
            lambda: session.get("total"),
            lambda: namespace.get("total"),
            100000,
        ),
        (
            'first-time evaluate("N + 2 * 3"), distinct sources, vs eval(compile(...))',
            lambda: evaluate(our_expression()),
            lambda: eval(compile(peer_expression(), "<s>", "eval")),
            20000,
        ),
        (
            'beside: evaluate("1 + 2 * 3") with the cache turned off around each call',
            uncached(lambda: evaluate("1 + 2 * 3")),
            lambda: eval(compile("1 + 2 * 3", "<s>", "eval")),
            20000,
        ),
        (
            f"check of a {len(BIG_SCRIPT) // 1024} KiB script vs compile(...) of its Python",
            uncached(lambda: sumrakit.check(BIG_SCRIPT)),
            lambda: compile(BIG_PY_SCRIPT, "<s>", "exec"),
            5,
        ),
        (
            "first-time 10-line script, distinct sources, vs exec(compile(...))",
            lambda: evaluate(our_script()),
            lambda: exec(compile(peer_script(), "<s>", "exec"), dict(PY_GLOBALS)),
            2000,
        ),
        (
            "beside: the 10-line script with the cache turned off around each call",
            uncached(lambda: evaluate(SCRIPT)),
            lambda: exec(compile(PY_SCRIPT, "<s>", "exec"), dict(PY_GLOBALS)),
            2000,
        ),
        (range_sum, lambda: evaluate(range_sum), lambda: sum(range(10_000_000)), 1),
        (streamed + " (goal <= 0.1)", lambda: evaluate(streamed),
         lambda: sum(i % 7 * 3 + 1 for i in range(10_000_000)), 1),
        ('eval("1"): 2,000 bindings vs an empty session', lambda: big.eval("1"), lambda: empty.eval("1"), 50000),
    ]


FROM_PYTHON_ROWS = 1_000_000
TABLE_SCHEMA = "region:text, qty:int, price:currency, due:date"


def table_cases():
    """Tables from and to Python data at a million rows, against the code a user would write
    instead: sqlite3 for loading and reading back, pandas for CSV and DataFrames."""
    import datetime
    import os
    import sqlite3
    import tempfile

    from sumrakit import Table

    regions = ["north", "south", "east", "west"]
    n = FROM_PYTHON_ROWS
    data = {
        "region": [regions[i % 4] for i in range(n)],
        "qty": [i % 97 for i in range(n)],
        "price": [Decimal(i % 100_003) / 100 for i in range(n)],
        "due": [datetime.date(2026, 1, 1) + timedelta(days=i % 365) for i in range(n)],
    }
    sqlite3.register_adapter(Decimal, str)

    def sqlite_load():
        conn = sqlite3.connect(":memory:")
        conn.execute("CREATE TABLE t (region TEXT, qty INTEGER, price TEXT, due DATE)")
        conn.executemany("INSERT INTO t VALUES (?, ?, ?, ?)", zip(*data.values()))
        return conn

    table = Table(data, TABLE_SCHEMA)
    conn = sqlite_load()
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "invoices.csv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("region,qty,price,due\n")
        for i in range(n):
            f.write(f'{regions[i % 4]},{i % 97},"{(i % 100_003) / 100:,.2f}",'
                    f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}\n")
    verbs = 'groupby(extend(t, "total", [qty] * [price]), "region", "total", "sum")'
    passed = sumrakit.compile(verbs)
    held = Calculator()
    held.set("t", table)
    rows = [
        (f"Table() of {n:,} rows (text, int, currency, date) vs sqlite3 executemany",
         lambda: Table(data, TABLE_SCHEMA), sqlite_load, 1),
        (f"Table.to_dict() of {n:,} rows vs fetchall()",
         table.to_dict, lambda: conn.execute("SELECT * FROM t").fetchall(), 1),
        ("a program over a Table variable vs the same verbs on the table held in a session",
         lambda: passed.evaluate({"t": table}), lambda: held.eval(verbs), 1),
    ]
    try:
        import pandas
    except ImportError:
        print("tables: pandas is not installed, its cases are skipped")
        return rows
    frame_data = table.to_pandas()
    columns = {name: frame_data[name].tolist() for name in frame_data.columns}
    rows += [
        (f"Table.from_csv of a {n:,}-line file vs pandas.read_csv (floats)",
         lambda: Table.from_csv(path, TABLE_SCHEMA),
         lambda: pandas.read_csv(path, thousands=","), 1),
        (f"Table.to_pandas() of {n:,} rows vs DataFrame of lists of Decimal and date",
         table.to_pandas, lambda: pandas.DataFrame(columns), 1),
    ]
    return rows


DASK_FILES = 8
DASK_LINES = 500_000
DASK_SCHEMA = "region:text, qty:int, price:currency"


def dask_invoices():
    """A temp dir of DASK_FILES CSV files of DASK_LINES invoice lines each, written once and
    removed when the benchmark exits."""
    import atexit
    import os
    import shutil
    import tempfile

    folder = tempfile.mkdtemp(prefix="sumrakit-dask-bench-")
    atexit.register(shutil.rmtree, folder, True)  # after the cluster that works in it stops
    regions = ["north", "south", "east", "west", "centre"]
    paths = []
    for k in range(DASK_FILES):
        path = os.path.join(folder, f"invoices-{k}.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write("region,qty,price\n")
            f.writelines(
                f"{regions[(i * 31 + k) % 5]},{1 + (i * 7 + k) % 97},"
                f"{(i * 7919 + k) % 100_003 // 100}.{(i * 7919 + k) % 100:02d}\n"
                for i in range(DASK_LINES))
        paths.append(path)
    return folder, paths


def dask_local_cluster(folder, workers=2):
    """A scheduler and `workers` single-threaded worker processes on 127.0.0.1, started with
    dask's command-line tools as on any cluster, stopped when the benchmark exits. Returns a
    connected Client."""
    import atexit
    import json
    import os
    import signal
    import subprocess
    import sys
    import time

    from distributed import Client

    package_root = os.path.dirname(os.path.dirname(os.path.abspath(sumrakit.__file__)))
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        filter(None, [package_root, os.environ.get("PYTHONPATH")]))}
    scheduler_file = os.path.join(folder, "scheduler.json")
    processes = []

    def start(module, *args):
        processes.append(subprocess.Popen(
            [sys.executable, "-m", module, *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))

    def stop():
        for process in reversed(processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)

    atexit.register(stop)
    start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
          "--no-dashboard", "--scheduler-file", scheduler_file)
    end = time.monotonic() + 60
    while not os.path.exists(scheduler_file):
        if time.monotonic() > end:
            raise RuntimeError("the dask scheduler did not start")
        time.sleep(0.1)
    time.sleep(0.1)
    with open(scheduler_file, encoding="utf-8") as f:
        address = json.load(f)["address"]
    for n in range(workers):
        start("distributed.cli.dask_worker", "--scheduler-file", scheduler_file, "--nthreads", "1",
              "--no-nanny", "--no-dashboard", "--host", "127.0.0.1", "--death-timeout", "60",
              "--local-directory", os.path.join(folder, f"worker-{n}"))
    client = Client(address, timeout=60, set_as_default=False)
    client.wait_for_workers(workers, timeout=60)
    atexit.register(client.close)  # runs before stop(): atexit goes last in, first out
    return client


def dask_cases():
    """The sumrakit pipeline over 8 CSV files (read_csv, per-partition per-region totals of
    [qty] * [price], combined on the client) on dask's synchronous scheduler against the same
    on a two-worker local cluster, and against what a pandas user would write: dask's read_csv
    with pandas' reader, then a Decimal loop per partition. Rows carry their own number of
    rounds: each takes seconds."""
    try:
        import dask.dataframe as dd
        import distributed  # noqa: F401
        import pandas
    except ImportError:
        print("dask: dask, distributed or pandas is not installed, the group is skipped")
        return []
    from decimal import ROUND_HALF_UP

    import sumrakit.dask as sd

    folder, paths = dask_invoices()
    client = dask_local_cluster(folder)
    line_total = 'extend(t, "total", [qty] * [price])'

    def ours(scheduler):
        invoices = sd.read_csv(paths, DASK_SCHEMA)
        return sd.totals(invoices, "region", "total", source=line_total, scheduler=scheduler)

    cent = Decimal("0.01")

    def peer_partition(frame):
        sums = {}
        for region, qty, price in zip(frame["region"].tolist(), frame["qty"].tolist(),
                                      frame["price"].tolist()):
            total = (Decimal(price) * qty).quantize(cent, ROUND_HALF_UP)
            sums[region] = sums.get(region, 0) + total
        return pandas.DataFrame({"region": list(sums), "total": list(sums.values())})

    def peer():
        invoices = dd.read_csv(paths, dtype={"region": object, "qty": "int64", "price": object},
                               blocksize=None)
        parts = invoices.map_partitions(
            peer_partition, meta={"region": object, "total": object}).compute(scheduler="synchronous")
        sums = {}
        for region, total in zip(parts["region"].tolist(), parts["total"].tolist()):
            sums[region] = sums.get(region, 0) + total
        return sums

    local = ours("synchronous")
    assert ours(client) == local  # also starts sumrakit in the workers
    theirs = peer()
    assert {r: c.amount for r, c in zip(*local.to_dict().values())} == theirs
    print(f"dask: {DASK_FILES} CSV files x {DASK_LINES:,} lines, per-region totals of [qty] * [price]")
    return [
        ("dask: 2-worker cluster vs synchronous (goal <= 0.55)",
         lambda: ours(client), lambda: ours("synchronous"), 1, 5),
        ("dask: synchronous vs pandas read + Decimal loop (goal <= 0.3)",
         lambda: ours("synchronous"), peer, 1, 5),
    ]


def travel_cases():
    """Tables and sessions sent to another process: a Table's pickle against the same data as a
    pickled dict of lists, and a session's fork against binding its variables again."""
    import copy
    import datetime
    import pickle

    from sumrakit import Table

    n = FROM_PYTHON_ROWS
    data = {
        "id": list(range(n)),
        "customer": [f"customer {i % 100_000}" for i in range(n)],
        "price": [Decimal(i % 100_003) / 100 for i in range(n)],
        "due": [datetime.date(2026, 1, 1) + timedelta(days=i % 365) for i in range(n)],
    }
    table = Table(data, "id:int, customer:text, price:currency, due:date")
    ours = len(pickle.dumps(table, protocol=5))
    peer = len(pickle.dumps(data, protocol=5))
    print(f"travel: pickled Table of {n:,} rows {ours:,} bytes, dict of lists {peer:,} bytes, "
          f"ratio {ours / peer:.2f} (goal <= 1)")
    bindings = {f"v{i}": Decimal(i) / 100 for i in range(10_000)}
    session = Calculator()
    for name, value in bindings.items():
        session.set(name, value)

    def rebind():
        fresh = Calculator()
        for name, value in bindings.items():
            fresh.set(name, value)

    return [
        (f"pickle dumps+loads of a {n:,}-row Table vs a dict of lists (goal <= 0.5)",
         lambda: pickle.loads(pickle.dumps(table, protocol=5)),
         lambda: pickle.loads(pickle.dumps(data, protocol=5)), 1),
        ("deepcopy of a session of 10,000 bindings vs binding them again with set (goal <= 1)",
         lambda: copy.deepcopy(session), rebind, 1),
    ]


# Each group returns (name, sumrakit callable, peer callable, calls per repeat) rows; run one
# group with `bench/api.py GROUP`, every group without an argument.
GROUPS = {
    "core": core_cases,
    "datetime": datetime_cases,
    "text": text_cases,
    "higher_order": higher_order_cases,
    "verbs": verbs_cases,
    "boundary": boundary_cases,
    "editor": editor_cases,
    "tables": table_cases,
    "travel": travel_cases,
    "dask": dask_cases,
}


def main():
    import math
    import sys

    chosen = sys.argv[1:] or list(GROUPS)
    ratios = []
    print(f"{'case':<60} {'sumrakit':>12} {'peer':>12} {'ratio':>7}")
    for group in chosen:
        # A row may end with its number of rounds, for cases that take seconds.
        for name, ours, peer, number, *rounds in GROUPS[group]():
            t_ours, t_peer, ratio = side_by_side(ours, peer, number, *rounds)
            ratios.append(ratio)
            print(f"{name:<60} {fmt(t_ours):>12} {fmt(t_peer):>12} {ratio:>7.2f}")
    if not ratios:
        return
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
