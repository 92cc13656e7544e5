import decimal
from decimal import Decimal
from fractions import Fraction

import pytest

from sumrakit import _sumrakit as sk
from sumrakit import Complex, Currency, Duration, Percent, Tonnage, evaluate


def test_exception_types():
    assert sk.SumraError.__module__ == "sumrakit"
    assert sk.SumraError.__qualname__ == "SumraError"
    assert sk.ExpressionError.__module__ == "sumrakit"
    assert sk.ExpressionError.__qualname__ == "ExpressionError"
    assert sk.SumraError.__bases__ == (Exception,)
    assert sk.ExpressionError.__bases__ == (Exception,)
    assert not issubclass(sk.ExpressionError, sk.SumraError)
    assert sk.SumraError.__doc__ is None and sk.ExpressionError.__doc__ is None


def test_package_reexports_module():
    import sumrakit

    assert sumrakit.Currency is Currency
    assert sumrakit.SumraError is sk.SumraError


@pytest.mark.parametrize(
    "cls, amount, text, stored",
    [
        (Currency, 12.345, "$12.35", "12.35"),
        (Currency, -12.345, "-$12.35", "-12.35"),
        (Currency, "12.5", "$12.50", "12.5"),
        (Currency, Decimal("100"), "$100.00", "100"),
        (Currency, 1234567, "$1,234,567.00", "1234567"),
        (Tonnage, "3.5", "3.500 t", "3.5"),
        (Tonnage, 1.0005, "1.001 t", "1.001"),
        (Percent, 0.08, "8%", "0.08"),
        (Percent, 8, "800%", "8"),
        (Percent, "0.1234565", "12.3457%", "0.123457"),
        (Currency, True, "$1.00", "1"),
    ],
)
def test_quantity_construction_and_text(cls, amount, text, stored):
    q = cls(amount)
    assert str(q) == text
    assert repr(q) == f"{cls.__name__}({text})"
    assert q.amount == Decimal(stored)


def test_amount_keeps_scale():
    assert str(Currency("12.5").amount) == "12.50"
    assert str(Currency(12.5).amount) == "12.50"
    assert isinstance(Tonnage(1).amount, decimal.Decimal)


@pytest.mark.parametrize("cls, unit", [(Currency, "currency"), (Tonnage, "tonnage"), (Percent, "percent")])
def test_quantity_refuses_infinity(cls, unit):
    with pytest.raises(sk.SumraError) as info:
        cls("79228162514264337593543950335")
    assert info.value.args == (f"{unit} can't be infinite.",)


@pytest.mark.parametrize(
    "amount, message",
    [
        (Decimal("NaN"), 'Invalid decimal "NaN": '),
        (Decimal("1E+29"), 'Invalid decimal "1E+29": '),
        ("abc", 'Invalid decimal "abc": '),
        ("", 'Invalid decimal "": '),
        (float("nan"), "Invalid number NaN: Error while converting to Decimal"),
        (float("inf"), "Invalid number inf: Error while converting to Decimal"),
        (-1e300, "Invalid number -1" + "0" * 300 + ": Error while converting to Decimal"),
        (1e29, "Invalid number 100000000000000000000000000000: Error while converting to Decimal"),
        ([1], "Expected a number, got list."),
        (None, "Expected a number, got NoneType."),
    ],
)
def test_amount_conversion_errors(amount, message):
    with pytest.raises(sk.SumraError) as info:
        Currency(amount)
    assert info.value.args[0].startswith(message)
    assert len(info.value.args) == 1


class _Big:
    def __index__(self):
        return 2**80


# Ints beyond 64 bits are taken exactly, not through a float.
@pytest.mark.parametrize(
    "cls, amount, stored",
    [
        (Currency, 2**63, "9223372036854775808.00"),
        (Currency, 12345678901234567890123, "12345678901234567890123.00"),
        (Currency, -(2**64), "-18446744073709551616.00"),
        (Tonnage, _Big(), "1208925819614629174706176.000"),
        (Percent, 2**70 + 1, "1180591620717411303425.000000"),
        # Too large to carry the class's places: kept whole, as the same Decimal or str is.
        (Currency, 2**95, "39614081257132168796771975168"),
    ],
)
def test_large_ints_are_exact(cls, amount, stored):
    q = cls(amount)
    assert str(q.amount) == stored
    assert q == cls(Decimal(stored)) == cls(stored)


def test_complex_parts_take_large_ints_exactly():
    c = Complex(2**96 - 1, -(2**70))
    assert (c.real, c.imag) == (Decimal(2**96 - 1), Decimal(-(2**70)))


@pytest.mark.parametrize("amount", [2**96, -(2**96), 10**40, 10**5000], ids=["2**96", "-2**96", "10**40", "10**5000"])
def test_ints_beyond_96_bits_are_refused(amount):
    for make in (Currency, lambda a: Complex(0, a)):
        with pytest.raises(sk.SumraError) as info:
            make(amount)
        (message,) = info.value.args
        assert message.startswith("Invalid number ")
        assert message.endswith(": too large for a decimal (at most 79228162514264337593543950335).")
    if amount == 2**96:
        assert message == ("Invalid number 79228162514264337593543950336: too large for a decimal "
                           "(at most 79228162514264337593543950335).")


def test_the_largest_int_is_infinity_for_a_quantity():
    with pytest.raises(sk.SumraError, match=r"^currency can't be infinite\.$"):
        Currency(2**96 - 1)


def test_quantity_equality_and_hash():
    assert Currency(1.5) == Currency("1.50")
    assert hash(Currency(1.5)) == hash(Currency("1.50"))
    assert Currency(1) != Currency(2)
    assert Currency(1) != Tonnage(1)
    assert not (Currency(1) == 1)
    with pytest.raises(TypeError):
        Currency(1) < Currency(2)
    with pytest.raises(TypeError):
        Tonnage(1) >= Tonnage(1)
    assert len({Currency(1), Currency("1.00"), Currency(2)}) == 2
    for value in range(-5, 5):
        assert hash(Currency(value)) != -1


def test_quantity_constructor_signature():
    assert Currency.__text_signature__ == "(amount)"
    assert Percent.__text_signature__ == "(amount)"
    with pytest.raises(TypeError):
        Currency()


def test_duration():
    d = Duration(14, 3, 5400)
    assert (d.months, d.days, d.seconds) == (14, 3, 5400)
    assert str(d) == "1y 2mo 3d 1h 30min"
    assert repr(d) == "Duration(months=14, days=3, seconds=5400)"
    assert str(Duration(months=12)) == "1y"
    assert str(Duration()) == "0s"
    assert str(Duration(seconds=-90)) == "-1min -30s"
    assert Duration(1, 0, 0) != Duration(0, 30, 0)
    assert Duration(days=2) == Duration(0, 2)
    assert hash(Duration(days=2)) == hash(Duration(0, 2, 0))
    with pytest.raises(TypeError):
        Duration(1) < Duration(2)
    assert Duration.__text_signature__ == "(months=0, days=0, seconds=0)"
    assert "calendar-aware span" in Duration.__doc__


@pytest.mark.parametrize("args", [(2**31, 0, 0), (0, -(2**31) - 1, 0), (0, 0, 2**63)])
def test_duration_argument_ranges(args):
    with pytest.raises((TypeError, OverflowError)):
        Duration(*args)


class _Three:
    def __index__(self):
        return 3


# Whole-valued or not, a float, Decimal, Fraction or str is not an int: no silent truncation.
@pytest.mark.parametrize(
    "args",
    [(1.5, 0, 0), (0, Decimal(1), 0), (0, Decimal("1.5"), 0), (0, 0, Fraction(7, 2)), ("1", 0, 0)],
)
def test_duration_fields_take_ints_only(args):
    with pytest.raises(TypeError):
        Duration(*args)


def test_duration_fields_take_objects_with_index():
    assert Duration(True, _Three(), seconds=_Three()) == Duration(1, 3, 3)


def test_complex():
    c = Complex(3, 4)
    assert str(c) == "3+4i"
    assert repr(c) == "Complex(3+4i)"
    assert str(Complex(0, -1)) == "-1i"
    assert str(Complex("1.5", 0)) == "1.5"
    assert c.real == Decimal(3) and c.imag == Decimal(4)
    assert str(Complex("1.50", 0).real) == "1.50"  # no rounding, scale kept
    assert Complex(1, 2) == Complex("1.0", 2)
    assert Complex(1, 2) != Complex(2, 1)
    with pytest.raises(TypeError):
        {Complex(1, 1)}
    with pytest.raises(TypeError):
        Complex(1, 1) < Complex(2, 2)
    assert c.to_complex() == complex(3, 4)
    assert Complex.__text_signature__ == "(real, imag)"
    assert Complex.to_complex.__text_signature__ == "($self)"
    assert "exact decimals" in Complex.__doc__
    assert "complex" in Complex.to_complex.__doc__


_SAMPLES = [Currency("12.5"), Tonnage("3.5"), Percent("0.08"), Duration(14, 3, 5400), Complex("1.5", -2)]


@pytest.mark.parametrize("value", _SAMPLES, ids=lambda v: type(v).__name__)
def test_values_pickle_copy_and_refer_weakly(value):
    import copy
    import pickle
    import weakref

    assert weakref.ref(value)() is value

    again = pickle.loads(pickle.dumps(value))
    assert type(again) is type(value) and again == value and str(again) == str(value)
    assert copy.deepcopy(value) == value


@pytest.mark.parametrize("value", _SAMPLES, ids=lambda v: type(v).__name__)
def test_values_made_after_others_were_dropped_start_fresh(value):
    # Dropped instances may be kept and handed out again: a new value must hold only its own
    # value and weak references, whatever the dropped one held, and subclasses are their own.
    import weakref

    cls = type(value)

    class Sub(cls):
        pass

    dropped = [evaluate("v", {"v": value}) for _ in range(100)]
    refs = [weakref.ref(v) for v in dropped]
    subs = [Sub.__new__(Sub) for _ in range(10)]
    del dropped, subs
    assert all(r() is None for r in refs)
    made = [evaluate("v", {"v": value}) for _ in range(50)] + [cls.__new__(cls) for _ in range(50)]
    assert all(type(v) is cls for v in made)
    assert made[0] == value and str(made[-1]) == str(cls.__new__(cls))
    fresh = [weakref.ref(v) for v in made]
    assert all(r() is v for r, v in zip(fresh, made))
    del made
    assert all(r() is None for r in fresh)
    assert type(Sub.__new__(Sub)) is Sub


@pytest.mark.parametrize("cls, empty", [(Currency, "$0.00"), (Tonnage, "0.000 t"), (Duration, "0s"), (Complex, "0")])
def test_new_without_init_holds_zero(cls, empty):
    # An instance made by __new__ alone holds a zero value, never uninitialised memory, and
    # keeps it, as int.__new__(int) is 0 for good.
    value = cls.__new__(cls)
    assert str(value) == empty
    if cls is not Complex:
        assert evaluate("v", {"v": value}) == value
    value.__init__(*{Duration: (1, 2, 3), Complex: (1, 2)}.get(cls, (5,)))
    assert str(value) == empty


# Class, the arguments it is made with, other arguments for a second __init__.
_REINIT = [
    (Currency, (5,), (7,)),
    (Tonnage, ("1.5",), (2.5,)),
    (Percent, (0.08,), (0.5,)),
    (Duration, (1, 2, 3), (4, 5, 6)),
    (Complex, (1, 2), (3, 4)),
]


@pytest.mark.parametrize("cls, args, other", _REINIT, ids=lambda v: getattr(v, "__name__", None))
def test_a_second_init_leaves_the_value(cls, args, other):
    value = cls(*args)
    text = str(value)
    keys = {value: "kept"} if cls is not Complex else None
    value.__init__(*other)
    cls.__init__(value, *other)
    assert str(value) == text and value == cls(*args)
    if keys is not None:
        assert keys[cls(*args)] == "kept" and keys[value] == "kept"


@pytest.mark.parametrize("cls, args, other", _REINIT, ids=lambda v: getattr(v, "__name__", None))
def test_new_takes_the_constructor_arguments(cls, args, other):
    assert cls.__new__(cls, *args) == cls(*args)

    class Doubled(cls):
        def __new__(kind, *given):
            return super().__new__(kind, *(2 * a for a in given))

    assert Doubled(*other) == cls(*(2 * a for a in other))


def test_subclasses_convert_as_their_base():
    class Price(Currency):
        def __init__(self, cents):
            super().__init__(Decimal(cents) / 100)

    price = Price(1250)
    assert price == Currency("12.50")
    assert evaluate("p * 2t", {"p": price}) == Currency(25)
    price.__init__(99)  # the value is set once
    assert price == Currency("12.50")


def test_classes_have_signatures_and_docs():
    import inspect

    assert str(inspect.signature(Duration)) == "(months=0, days=0, seconds=0)"
    assert str(inspect.signature(Currency)) == "(amount)"
    assert "money" in Currency.__doc__ and "tonnes" in Tonnage.__doc__ and "fraction" in Percent.__doc__
    with pytest.raises(TypeError, match=r"Currency\(\) missing required argument 'amount'"):
        Currency()
    with pytest.raises(AttributeError):
        Currency(1).amount = 2
