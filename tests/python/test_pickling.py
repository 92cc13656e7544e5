"""Tables, arrays and sessions that travel: pickle and copy, within a process and to others."""

import copy
import datetime
import pickle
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


def test_a_restored_table_computes_as_the_original():
    source = 'sum(extend(t, "line", [cur] * [n] + [cur])::line) + sum(t::d)'
    with pytest.raises(sumrakit.SumraError) as original:
        sumrakit.evaluate(source, {"t": AWKWARD})
    with pytest.raises(sumrakit.SumraError) as restored:
        sumrakit.evaluate(source, {"t": pickle.loads(pickle.dumps(AWKWARD))})
    assert str(restored.value) == str(original.value)
    fine = 'sum(extend(t, "line", [qty] * [qty])::line)'
    assert sumrakit.evaluate(fine, {"t": pickle.loads(pickle.dumps(REPEATED))}) == sum(
        i * i for i in range(100)
    )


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
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        Table._from_state(state)


def test_a_state_of_one_kind_is_not_read_as_another():
    with pytest.raises(ValueError, match="holds a table, not an array"):
        Array._from_state(_state(SMALL))
    with pytest.raises(TypeError):
        Table._from_state("not bytes")
