"""Tables, arrays and sessions that travel: pickle and copy, within a process and to others."""

import copy
import datetime
import pickle
import re
import struct
from decimal import Decimal

import pytest

import sumrakit
from sumrakit import Array, Calculator, Currency, Duration, Table

WIDE = Decimal("79228162514264337593543950334")  # too wide for a 64-bit lane

AWKWARD = Table(
    {
        "n": [0, -(2**63), 2**63 - 1, 7],
        "d": [Decimal("1.50"), Decimal("-0.0000000000000000000000000001"), WIDE, Decimal(0)],
        "s": ["", "héllo wörld, a text longer than fifteen bytes", "\U0001f600", ""],
        "b": [True, False, True, True],
        "du": [Duration(-1, 2, -3), Duration(), Duration(0, 0, 86400 * 400), Duration(12)],
        "day": [datetime.date(1, 1, 1), datetime.date(9999, 12, 31)] * 2,
        "dt": [datetime.datetime(2020, 2, 29, 23, 59, 59, 999999), datetime.datetime(1, 1, 1)] * 2,
        "tm": [datetime.time(0), datetime.time(23, 59, 59, 1)] * 2,
        "cur": ["$1,234.50", "-0.01", "0", "99999999999999999999"],
        "ton": ["3.5 t", "0.001", "12", "0"],
        "pct": ["8%", "0.0001%", "-100%", "12.5%"],
        "ch": ["x", "é", "\U0001f600", "x"],
        "box": ["ABCU1234560"] * 4,
        "cx": ["3+4i", "0+0i", "-1.5-2i", "0+2i"],
    },
    "n:int, d:decimal, s:text, b:boolean, du:duration, day:date, dt:datetime, tm:time, "
    "cur:currency, ton:tonnage, pct:percent, ch:char, box:container, cx:complex",
)

# Repeating texts take the dictionary path, all-distinct ones the plain path.
REPEATED = Table({"region": ["north", "south"] * 50, "qty": list(range(100))}, "region:text, qty:int")
DISTINCT = Table({"name": [f"name {i}" for i in range(100)]}, "name:text")


@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize(
    "value",
    [
        AWKWARD,
        REPEATED,
        DISTINCT,
        Table({"a": []}, "a:currency"),
        Array([Decimal("1.5"), WIDE], "decimal"),
        Array([], "text"),
        Array(["$1", "$2"], "currency"),
    ],
    ids=["awkward", "repeated", "distinct", "no-rows", "wide-array", "empty-array",
         "currency-array"],
)
def test_tables_and_arrays_round_trip(value, protocol):
    back = pickle.loads(pickle.dumps(value, protocol=protocol))
    assert type(back) is type(value)
    assert back == value
    if isinstance(value, Table):
        assert back.schema == value.schema and back.to_dict() == value.to_dict()
        # The decimal scale survives, not only the value.
        assert [str(x) for x in back.to_dict().get("d", [])] == [
            str(x) for x in value.to_dict().get("d", [])
        ]
    else:
        assert back.type == value.type and back.to_list() == value.to_list()


@pytest.mark.parametrize("source", [
    "sum(t::n)", "sum(t::cur)", "sum(t::ton)", "max(t::day)", "min(t::dt)", "sum(t::du)",
    "min(t::pct)", "len(t::s)", 'sum(extend(t, "line", [cur] * [n] + [cur])::line)',
])
def test_a_restored_table_computes_as_the_original(source):
    restored = pickle.loads(pickle.dumps(AWKWARD))
    assert outcome(source, {"t": restored}) == outcome(source, {"t": AWKWARD})


def outcome(source, variables):
    try:
        return ("ok", sumrakit.render(source, variables))
    except sumrakit.SumraError as error:
        return ("error", str(error))


def test_protocol_5_sends_the_state_out_of_band():
    buffers = []
    data = pickle.dumps(REPEATED, protocol=5, buffer_callback=buffers.append)
    assert len(buffers) == 1 and len(data) < 200
    assert pickle.loads(data, buffers=[memoryview(b) for b in buffers]) == REPEATED


def test_copies_of_immutable_tables_are_the_objects_themselves():
    assert copy.copy(AWKWARD) is AWKWARD and copy.deepcopy(AWKWARD) is AWKWARD
    array = Array([1, 2], "int")
    assert copy.deepcopy({"a": array})["a"] is array


def test_the_state_is_compact():
    rows = 10_000
    data = {
        "id": list(range(rows)),
        "region": ["north", "south", "east", "west"] * (rows // 4),
        "price": [Decimal(i % 5000) / 100 for i in range(rows)],
        "due": [datetime.date(2026, 1, 1) + datetime.timedelta(days=i % 365) for i in range(rows)],
    }
    table = Table(data, "id:int, region:text, price:currency, due:date")
    assert len(pickle.dumps(table)) * 4 < len(pickle.dumps(data))


def _state(value):
    return bytes(value.__reduce_ex__(4)[1][0])


SMALL = Table({"a": [1, 300], "s": ["x", "yz"], "p": ["$1.25", "$2"]}, "a:int, s:text, p:currency")


def test_every_changed_or_cut_byte_is_refused():
    state = _state(SMALL)
    for i in range(len(state)):
        for bit in range(8):
            changed = bytearray(state)
            changed[i] ^= 1 << bit
            with pytest.raises(ValueError):
                Table._from_state(bytes(changed))
    for cut in range(len(state)):
        with pytest.raises(ValueError):
            Table._from_state(state[:cut])
    with pytest.raises(ValueError):
        Table._from_state(state + b"\0")


@pytest.mark.parametrize(
    "state, message",
    [
        (b"", "Not a sumrakit state."),
        (b"PK\x03\x04 a zip file", "Not a sumrakit state."),
        (b"SMRK" + struct.pack("<I", 7) + b"T" + bytes(19), "newer sumrakit (format 7)"),
    ],
)
def test_foreign_and_newer_states_say_so(state, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        Table._from_state(state)


def test_a_state_of_one_kind_is_not_read_as_another():
    with pytest.raises(ValueError, match="holds a table, not an array"):
        Array._from_state(_state(SMALL))
    with pytest.raises(TypeError):
        Table._from_state("not bytes")


# ---- Sessions ----

DECLARATIONS = [
    "struct Point { x: decimal, y: decimal }",
    "impl Point { fn norm1(self: Self) -> decimal = abs(self::x) + abs(self::y) }",
    "enum Color { Red, Green }",
    'import "finance"',
    "fn double(x: int) -> int = x * 2",
    "fn quad(x: int) -> int = double(double(x))",
]
BINDINGS = [
    "let p = Point { x: 1.5, y: -2.0 }",
    "let mut total = $10",
    "let col = Color::Green",
    "let f = double",
    "let g = quad",
    "let t = table(column(\"qty\", 1, 2), column(\"price\", $1.25, $2.50))",
    # Closures and lazy steps travel by their bound bodies and the values they captured.
    "let n = 7",
    "let add = |x: int| double(x) + n",
    "let scaled = |x: int| map(array(1, 2, 3), |y| y * x)",
    "let evens = filter(map(range(0, ∞), [_] * 3 + n), [_] % 2 = 0)",
    "let priced = map(range(1, ∞), |x| total * x)",
    "p::norm1()",
]
LATER = [
    "p::norm1() + _",
    "f(21) + g(1)",
    "let total = total + $1.25",
    "total",
    "match col { Color::Red => 1, Color::Green => 2 }",
    "Point { x: 1.0, y: 2.0 }::norm1()",
    'sum(extend(t, "line", [qty] * [price])::line)',
    "let total = 5",
    "let p = 1",
    "let fresh = 1",
    "fresh",
    "add(35)",
    'add("x")',
    "scaled(10)",
    "take(evens, 4)",
    "take(priced, 3)",
]


def made_session():
    calc = Calculator()
    for source in DECLARATIONS + BINDINGS:
        calc.eval(source)
    return calc


def outcomes(calc, sources):
    out = []
    for source in sources:
        try:
            out.append(("ok", calc.render(source)))
        except sumrakit.SumraError as error:
            out.append(("error", str(error)))
    return out


@pytest.mark.parametrize("travel", ["pickle", "deepcopy", "copy"])
def test_a_travelled_session_answers_every_later_input_as_the_original(travel):
    original = made_session()
    moved = {
        "pickle": lambda c: pickle.loads(pickle.dumps(c)),
        "deepcopy": copy.deepcopy,
        "copy": copy.copy,
    }[travel](original)
    assert moved.variables == original.variables
    assert moved.declarations() == original.declarations()
    assert moved.show() == original.show()
    assert outcomes(moved, LATER) == outcomes(original, LATER)


def test_forks_are_independent():
    first = made_session()
    second = copy.deepcopy(first)
    first.eval("let only_first = 1")
    second.eval("fn only_second() -> int = 2")
    second.reset()
    assert "only_first" not in second.variables and "p" in first.variables
    with pytest.raises(sumrakit.SumraError):
        first.eval("only_second()")
    assert second.eval("only_second()") == 2


def test_restoring_runs_no_input_again():
    calc = Calculator()
    calc.eval("let d = today()")
    calc.eval("let mut n = 1")
    # A date bound "yesterday" stays as it was: the state carries the value, not the input.
    yesterday = datetime.date(2020, 1, 1)
    calc.set("d", yesterday)
    calc.set("rate", 1)
    restored = pickle.loads(pickle.dumps(calc))
    assert restored.get("d") == yesterday
    # The flags travel: n stays re-bindable, d stays immutable, rate (set directly, no flag) may
    # be bound once by a plain let.
    restored.eval("let n = 2")
    restored.eval("let rate = 2")
    for name in ("d", "rate"):
        with pytest.raises(sumrakit.SumraError, match="immutable"):
            restored.eval(f"let {name} = 3")


class Notebook(Calculator):
    pass


def test_a_subclass_keeps_its_class_and_attributes():
    calc = Notebook()
    calc.eval("let x = 2")
    calc.title = "invoices"
    for moved in (pickle.loads(pickle.dumps(calc)), copy.deepcopy(calc)):
        assert type(moved) is Notebook and moved.title == "invoices" and moved.get("x") == 2


def test_a_tampered_session_state_is_refused():
    calc = Calculator()
    calc.eval("fn f(x: int) -> int = x + 1")
    calc.eval("let y = f(1)")
    state = bytes(calc.__reduce__()[1][0])
    for i in range(0, len(state)):
        changed = bytearray(state)
        changed[i] ^= 0x04
        with pytest.raises(ValueError):
            Calculator._from_state(bytes(changed))
    for cut in range(0, len(state), 3):
        with pytest.raises(ValueError):
            Calculator._from_state(state[:cut])
    with pytest.raises(ValueError, match="holds a table, not a session"):
        Calculator._from_state(_state(SMALL))


def _evaluate_in(calc, source):
    return calc.eval(source)


def _total(table):
    return sumrakit.evaluate('sum(extend(t, "line", [qty] * [price])::line)', {"t": table})


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_sessions_tables_and_results_cross_process_pools(method):
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    calc = made_session()
    tables = [
        Table({"qty": [i, i + 1], "price": ["$1.25", "$0.10"]}, "qty:int, price:currency")
        for i in range(4)
    ]
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context(method)) as pool:
        assert list(pool.map(_total, tables)) == [_total(t) for t in tables]
        assert pool.submit(_evaluate_in, calc, "p::norm1() + f(1)").result() == calc.eval(
            "p::norm1() + f(1)"
        )
        with pytest.raises(sumrakit.SumraError, match="immutable") as raised:
            pool.submit(_evaluate_in, calc, "let p = 1").result()
        assert raised.value.position == 0
