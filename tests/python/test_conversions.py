"""Values crossing the border both ways: Python objects given as variables, results coming back."""

import datetime as dt
import enum
from decimal import Decimal

import pytest

import sumrakit

from sumrakit import (
    Complex,
    Currency,
    Duration,
    Percent,
    SumraError,
    Tonnage,
    check,
    evaluate,
)


class Index:
    """Not an int, but Python converts it to one."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Level(enum.IntEnum):
    HIGH = 3


class F(float):
    pass


EST = dt.timezone(dt.timedelta(hours=-5))


# Python object, the engine type it becomes, and what comes back when it is returned unchanged.
INTO_ENGINE = [
    (None, "blank", None),
    (True, "boolean", True),
    (False, "boolean", False),
    (0, "int", 0),
    (2**63 - 1, "int", 2**63 - 1),
    (-(2**63), "int", -(2**63)),
    (Index(7), "int", 7),
    (Level.HIGH, "int", 3),
    (1.5, "decimal", Decimal("1.5")),
    (0.1, "decimal", Decimal("0.1")),
    (1e20, "decimal", Decimal("100000000000000000000")),
    (Decimal("1.50"), "decimal", Decimal("1.50")),
    (Decimal("-0.001"), "decimal", Decimal("-0.001")),
    (Currency("12.5"), "currency", Currency("12.50")),
    (Tonnage("3.5"), "tonnage", Tonnage("3.5")),
    (Percent("0.08"), "percent", Percent("0.08")),
    (Duration(1, 2, 3), "duration", Duration(1, 2, 3)),
    (Complex(3, -4), "complex", Complex(3, -4)),
    (dt.datetime(2024, 2, 29, 13, 45, 7, 123456), "datetime", dt.datetime(2024, 2, 29, 13, 45, 7, 123456)),
    (dt.datetime(1, 1, 1), "datetime", dt.datetime(1, 1, 1)),
    # An aware datetime gives its own date, not converted to any other zone.
    (dt.datetime(2024, 2, 29, 23, 30, tzinfo=EST), "date", dt.date(2024, 2, 29)),
    (dt.date(9999, 12, 31), "date", dt.date(9999, 12, 31)),
    (dt.time(23, 59, 59, 999999), "time", dt.time(23, 59, 59, 999999)),
    ("héllo ✓", "text", "héllo ✓"),
    ("", "text", ""),
]


@pytest.mark.parametrize("obj, type_name, back", INTO_ENGINE, ids=repr)
def test_python_objects_become_values_and_come_back(obj, type_name, back):
    assert check("x", {"x": obj}) == type_name
    got = evaluate("x", {"x": obj})
    assert type(got) is type(back)
    assert got == back
    if isinstance(back, Decimal):
        assert str(got) == str(back)  # the scale survives


@pytest.mark.parametrize(
    "obj, message",
    [
        ([1], "Can't convert a Python list to a sumra value."),
        ({"a": 1}, "Can't convert a Python dict to a sumra value."),
        ({1}, "Can't convert a Python set to a sumra value."),
        ((1,), "Can't convert a Python tuple to a sumra value."),
        (2**70, "Can't convert a Python int to a sumra value."),
        (-(2**63) - 1, "Can't convert a Python int to a sumra value."),
        (dt.timedelta(days=1), "Can't convert a Python timedelta to a sumra value."),
        (1 + 2j, "Can't convert a Python complex to a sumra value."),
        (F(1.5), "Can't convert a Python F to a sumra value."),
        (b"x", "Can't convert a Python bytes to a sumra value."),
        (float("nan"), "Invalid number NaN: Error while converting to Decimal"),
        (float("-inf"), "Invalid number -inf: Error while converting to Decimal"),
        (1e300, "Invalid number 1" + "0" * 300 + ": Error while converting to Decimal"),
    ],
    ids=repr,
)
def test_unconvertible_objects(obj, message):
    with pytest.raises(SumraError) as err:
        evaluate("1", {"x": obj})
    assert err.value.args == (message,)


# A Decimal in exponent form and the plain one the engine holds: the same value and scale, except
# that zeros standing only for places beyond 28 are dropped.
EXPONENT_FORMS = [
    ("1E+2", "100"),
    ("-1.5E+3", "-1500"),
    ("1.000E+2", "100.0"),
    ("1E-7", "0.0000001"),
    ("-1.50E-9", "-0.00000000150"),
    ("1E-28", "0.0000000000000000000000000001"),
    ("1.0E-28", "0.0000000000000000000000000001"),
    ("0E-28", "0.0000000000000000000000000000"),
    ("0E-40", "0.0000000000000000000000000000"),
    ("0E+5", "0"),
    ("7.9228162514264337593543950335E+28", "79228162514264337593543950335"),
    ("1.234567890123456789012E-7", "0.0000001234567890123456789012"),
]


@pytest.mark.parametrize("text, plain", EXPONENT_FORMS, ids=[c[0] for c in EXPONENT_FORMS])
def test_decimals_in_exponent_form_are_taken_exactly(text, plain):
    got = evaluate("x", {"x": Decimal(text)})
    assert got.as_tuple() == Decimal(plain).as_tuple()  # value and scale
    assert check("x", {"x": Decimal(text)}) == "decimal"
    assert Complex(Decimal(text), 0).real.as_tuple() == Decimal(plain).as_tuple()


# What does not fit exactly is refused with the parser's reason: NaN and the infinities, values
# beyond 96 bits, and digits beyond 28 places that are not zeros.
@pytest.mark.parametrize(
    "text, reason",
    [
        ("NaN", "Invalid decimal: unknown character"),
        ("sNaN", "Invalid decimal: unknown character"),
        ("-Infinity", "Invalid decimal: unknown character"),
        ("1E+29", "Invalid decimal: overflow from too many digits"),
        ("-8E+28", "Invalid decimal: overflow from too many digits"),
        ("1E+999999999999999999", "Invalid decimal: overflow from too many digits"),
        ("1E-29", "Number has a high precision that can not be represented."),
        ("1.5E-28", "Number has a high precision that can not be represented."),
        ("1E-999999999999999999", "Number has a high precision that can not be represented."),
        ("1.00000000000000000000000000001", "Number has a high precision that can not be represented."),
    ],
)
def test_decimals_that_do_not_fit_are_refused(text, reason):
    with pytest.raises(SumraError) as err:
        evaluate("1", {"x": Decimal(text)})
    assert err.value.args == ('Invalid decimal "%s": %s' % (Decimal(text), reason),)


# Every kind of value that has a Python counterpart, made by the engine: it comes back as a
# Python object, goes in again as a variable and is the same value, in the engine and in Python.
ROUND_TRIP = [
    "42",
    "-9223372036854775807 - 1",
    "1.50",
    "1 / 10000000",  # Python writes it 1E-7
    "0.00000010",
    "0.0000000000000000000000000000",
    "0.0000000000000000000000000001",
    "∞",
    "-∞",
    "7922816251426433759354395033.5",
    "$12.50",
    "-$0.01",
    "$792281625142643375935439503.35",
    "3.5t",
    "0.001t",
    "8%",
    "0.0001%",
    "3 + 4i",
    "0.0000001 - 0.0000000000000000000000000001i",
    "2026-01-31",
    "2024-02-29 13:45:07",
    "13:45:07",
    "1y 2mo 3d 1h 30min",
    "-3d",
    '"héllo ✓"',
    '""',
    "true",
    "blank()",
]


@pytest.mark.parametrize("source", ROUND_TRIP)
def test_every_value_kind_survives_a_round_trip(source):
    import copy
    import pickle

    obj = evaluate(source)
    again = evaluate("x", {"x": obj})
    assert type(again) is type(obj) and again == obj
    if isinstance(obj, Decimal):
        assert again.as_tuple() == obj.as_tuple()
    else:
        assert str(again) == str(obj)
    assert check("x", {"x": obj}) == check(source)
    if source != "blank()":
        assert evaluate("x = (%s)" % source, {"x": obj}) is True
    if isinstance(obj, (Currency, Tonnage, Percent, Duration, Complex)):
        for copied in (pickle.loads(pickle.dumps(obj)), copy.copy(obj), copy.deepcopy(obj)):
            assert type(copied) is type(obj) and copied == obj and str(copied) == str(obj)


def test_variables_are_converted_before_anything_runs():
    # The engine never sees the script when a value fails, so no syntax error is reported.
    with pytest.raises(SumraError, match=r"^Can't convert a Python list"):
        evaluate("1 +", {"ok": 1, "bad": [1, 2]})


# Source, the expected Python object.
OUT_OF_ENGINE = [
    ("1 + 2", 3),
    ("7 / 2", Decimal("3.5")),
    ("1.50", Decimal("1.50")),
    ("true", True),
    ('"a\\tb"', "a\tb"),
    ("'é'", "é"),
    ("2026-01-31", dt.date(2026, 1, 31)),
    ("2026-01-31 13:45", dt.datetime(2026, 1, 31, 13, 45)),
    ("13:45:07", dt.time(13, 45, 7)),
    ("1y 2mo 3d 1h", Duration(14, 3, 3600)),
    ("$12.50 * 3", Currency("37.50")),
    ("3.5t", Tonnage("3.5")),
    ("8%", Percent("0.08")),
    ("3 + 4i", Complex(3, 4)),
    ("blank()", None),
    ("array(1, 2, 3)", [1, 2, 3]),
    ('column("qty", 1.5, 2.0)', [Decimal("1.5"), Decimal("2.0")]),
    ("matrix(array(1, 2), array(3, 4))", [[1, 2], [3, 4]]),
    ('table(column("item", "bolt", "nut"), column("qty", 12, 7))', {"item": ["bolt", "nut"], "qty": [12, 7]}),
    ('struct P { a: int, b: text }; P { a: 1, b: "x" }', {"a": 1, "b": "x"}),
    ("enum Color { Red, Green }; Color::Green", "Green"),
    ("ABCU1234560", "ABCU1234560"),
    ("fn twice(v: int) -> int = v * 2; twice", "(int) -> int"),
    ("range(1, ∞)", "<lazy 1..∞, 0 pending transforms>"),
]


@pytest.mark.parametrize("source, expected", OUT_OF_ENGINE, ids=[c[0] for c in OUT_OF_ENGINE])
def test_results_become_python_objects(source, expected):
    got = evaluate(source)
    assert type(got) is type(expected)
    assert got == expected
    if isinstance(expected, Decimal):
        assert str(got) == str(expected)


def test_table_and_struct_keep_their_order():
    got = evaluate('table(column("zeta", 1), column("alpha", 2), column("mid", 3))')
    assert list(got) == ["zeta", "alpha", "mid"]
    got = evaluate("struct S { z: int, a: int }; S { a: 2, z: 1 }")
    assert list(got.items()) == [("z", 1), ("a", 2)]


def test_results_are_fresh_objects():
    first = evaluate("array(1, 2)")
    first.append(3)
    assert evaluate("array(1, 2)") == [1, 2]


# Texts go to strs by three routes (one-byte copy for ASCII, one byte per character below U+0100,
# decoding otherwise), chosen by checks that read whole words: an odd character in every position
# of the word-sized reads, at both ends of the one-byte range and just past it, in short and long
# texts. A str made with the wrong width compares unequal to the one Python makes.
@pytest.mark.parametrize("length", [0, 1, 7, 8, 9, 15, 16, 17, 24, 33, 70])
@pytest.mark.parametrize("odd", [None, "é", "\x80", "\xff", "\xc4é", "Ā", "€", "😀", "éĀ"])
def test_texts_come_back_as_the_same_strs(length, odd):
    texts = ["k" * length]
    if odd is not None:
        texts += [odd + "k" * length, "k" * length + odd, "k" * (length // 2) + odd + "k" * length]
    joined = "|".join(texts)
    assert evaluate("t", {"t": joined}) == joined
    assert evaluate('split(t, "|")', {"t": joined}) == texts


# Every str the engine reads (a source, a variable's name or text, a session's input) is read as
# UTF-8: ASCII in place, any other through Python's encoding, which a lone surrogate fails.
@pytest.mark.parametrize(
    "call",
    [
        lambda: sumrakit.evaluate('"a\ud800"'),
        lambda: sumrakit.evaluate("t", {"t": "x\ud800"}),
        lambda: sumrakit.compile("1").evaluate({"\ud800": 1}),
        lambda: sumrakit.Calculator().eval("\ud800"),
    ],
)
def test_a_str_without_utf8_is_refused(call):
    with pytest.raises(UnicodeEncodeError):
        call()


def test_strs_beyond_ascii_are_read_whole():
    assert sumrakit.evaluate("upper(t)", {"t": "grüße €"}) == "GRÜSSE €"
    assert sumrakit.evaluate('concat(t, "ä")', {"t": "abc"}) == "abcä"
    assert sumrakit.compile('concat(t, "!")').evaluate({"t": "größe"}) == "größe!"
