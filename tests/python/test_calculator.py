"""The Calculator class: a session kept between calls, its access rule and its failures."""

import warnings
from decimal import Decimal

import pytest

from sumrakit import Calculator, Currency, SumraError

IMMUTABLE_X = (
    "\"x\" is immutable (declared with plain 'let') and can't be reassigned. "
    "Declare it 'let mut x = …' the first time to allow that. (at position 0)"
)


def test_bindings_and_underscore_carry_over():
    c = Calculator()
    assert repr(c) == "Calculator(variables=[])"
    assert c.eval("let price = $12.50") == Currency("12.50")
    assert c.get("_") is None
    assert c.eval("price * 3") == Currency("37.50")
    assert c.get("_") == Currency("37.50")
    assert c.check("price * 2") == "currency"
    assert c.get("_") == Currency("37.50")  # check changes nothing
    c.set("qty", 2)
    assert repr(c) == "Calculator(variables=[_, price, qty])"
    assert c.variables == {"_": Currency("37.50"), "price": Currency("12.50"), "qty": 2}
    assert c.eval("_ + price * qty") == Currency("62.50")
    assert c.get("missing") is None


def test_let_rules_through_the_wrapper():
    c = Calculator()
    c.eval("let x = 1")
    with pytest.raises(SumraError) as err:
        c.eval("let x = 2")
    assert err.value.args == (IMMUTABLE_X,)
    c.eval("let mut y = 1")
    assert c.eval("let y = y::DECIMAL") == Decimal("1")
    with pytest.raises(SumraError, match=r'^"y" is decimal; changing it to text needs'):
        c.eval('let y = "a"')
    # A directly set name has no flag: one plain `let` may re-bind it, then it is fixed.
    c.set("z", 5)
    assert c.eval("z + 1") == 6
    c.eval("let z = 7")
    with pytest.raises(SumraError):
        c.eval("let z = 8")


def test_failures_leave_the_session_unchanged():
    c = Calculator()
    c.eval("let mut m = 1; fn f(v: int) -> int = v + 1")
    c.eval("f(1)")
    before = (repr(c), c.variables)
    for source in [
        "let m = 5; fn g(v: int) -> int = v; let n = 1 // 0",
        "let q = 1; let q = 2",
        "let m = $1",
        "let m = 2; 1 +",
    ]:
        with pytest.raises(SumraError):
            c.eval(source)
        with pytest.raises(SumraError):
            c.render(source)
        assert (repr(c), c.variables) == before
    with pytest.raises(SumraError, match="Unknown function"):
        c.eval("g(1)")
    with pytest.raises(SumraError, match=r"^Can't convert a Python list to a sumra value\.$"):
        c.set("m", [1])
    assert (repr(c), c.variables) == before


def test_reset_keeps_declarations():
    c = Calculator()
    c.eval('fn twice(v: int) -> int = v * 2; import "math"; let k = twice(2)')
    c.eval("1 + 1")
    c.reset()
    assert c.variables == {} and c.get("_") is None
    assert c.eval("twice(5)") == 10
    assert c.eval("let k = 3") == 3  # the flag of `k` went too


def test_render_binds_like_eval():
    c = Calculator()
    assert c.render("let p = $2") == "$2.00  (currency)"
    assert c.render("p * 2") == "$4.00  (currency)"
    assert c.get("_") == Currency(4)


def test_argument_kinds():
    c = Calculator()
    for call, message in [
        (lambda: c.eval(1), r"^eval\(\) argument 'expression' must be str, not int$"),
        (lambda: c.check(None), r"^check\(\) argument 'source' must be str, not NoneType$"),
        (lambda: c.render(b"1"), r"^render\(\) argument 'source' must be str, not bytes$"),
        (lambda: c.get(1), r"^get\(\) argument 'name' must be str, not int$"),
        (lambda: c.set(1, 1), r"^set\(\) argument 'name' must be str, not int$"),
    ]:
        with pytest.raises(TypeError, match=message):
            call()
    assert c.eval(expression="1") == 1
    c.set(name="a", value=2)
    assert c.get(name="a") == 2
    assert c.check(source="a") == "int"
    assert c.render(source="a") == "2  (int)"
    with pytest.raises(TypeError):
        Calculator(1)


def test_signatures_and_docs():
    assert Calculator.__text_signature__ == "()"
    assert Calculator.__doc__.startswith("A persistent session")
    for name, signature, doc in [
        ("get", "($self, name)", "The value bound to `name`, or `None` if it isn't bound."),
        ("set", "($self, name, value)", None),
        ("eval", "($self, expression)", "Evaluates an expression"),
        ("check", "($self, source)", "Type-checks `source`"),
        ("render", "($self, source)", "Like `eval()`"),
        ("reset", "($self)", None),
    ]:
        method = getattr(Calculator, name)
        assert method.__text_signature__ == signature
        if doc is None:
            assert method.__doc__ is None
        else:
            assert method.__doc__.startswith(doc)


class Reenter:
    """An int-like argument whose conversion calls back into a calculator."""

    def __init__(self, action):
        self.action = action

    def __index__(self):
        self.action()
        return 1


def test_reentrant_calls_are_refused_and_nothing_changes():
    c = Calculator()
    c.eval("let a = 1")
    # set() holds the session alone while it converts its value.
    with pytest.raises(RuntimeError, match=r"^Already mutably borrowed$"):
        c.set("b", Reenter(lambda: c.get("a")))
    with pytest.raises(RuntimeError, match=r"^Already borrowed$"):
        c.set("b", Reenter(lambda: c.eval("let q = 2")))
    with pytest.raises(RuntimeError, match=r"^Already mutably borrowed$"):
        c.set("b", Reenter(lambda: repr(c)))
    assert c.variables == {"a": 1}
    # The access is given back after each failure, and other calculators are independent.
    other = Calculator()
    c.set("b", Reenter(lambda: other.eval("let q = 2")))
    assert c.variables == {"a": 1, "b": 1} and other.get("q") == 2
