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
        ("display", "($self, source, *, rows=None, width=None)", "Like `render()`"),
        ("show", "($self, name=None, *, rows=None, width=None)", "The rendered text"),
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


def test_an_error_in_a_function_of_an_earlier_input_names_that_input():
    c = Calculator()
    declaration = "let unused = 1\nfn per(x: int) -> int = 100 // x"
    c.eval(declaration)
    with pytest.raises(SumraError) as err:
        c.eval("per(0)")
    error = err.value
    assert error.source == declaration
    assert declaration.encode()[error.position:].startswith(b"// x")
    # An error of the input itself has no other source.
    with pytest.raises(SumraError) as err:
        c.eval("1 // 0")
    assert (err.value.position, err.value.source) == (2, None)


# A table of 300 rows made inside the script.
ROWS_300 = 'reduce(1..=300, table("n:int, w:text"), append([acc], [_], "item number ${[_]::TEXT}"))'


def test_display_cuts_long_results_to_the_budget():
    c = Calculator()
    long_array = c.display("range(100000)", rows=5, width=40)
    first, count = long_array.split("\n")
    assert first.startswith("[0, 1, 2, ") and first.endswith(", 99,998, 99,999]  (array{int})")
    assert ", …, " in first and len(first) < 300
    assert count.startswith("100,000 elements, ") and count.endswith(" not shown")
    table = c.display(ROWS_300, rows=12).split("\n")
    assert len(table) <= 12 and table[-1] == "300 rows × 2 columns"
    assert table[3] == "│   1 │ item number 1   │" and table[-3] == "│ 300 │ item number 300 │"
    assert any("… 294 more rows …" in line for line in table)
    # Within the budget, or without one, it is render() exactly.
    assert c.display("range(3)", rows=5) == c.render("range(3)") == "[0, 1, 2]  (array{int})"
    assert c.display(ROWS_300) == c.render(ROWS_300)
    assert c.display('"' + "é" * 500 + '"', rows=2, width=20).endswith("480 not shown")
    with pytest.raises(ValueError, match=r"display\(\) argument 'rows' must be at least 1"):
        c.display("1", rows=0)
    with pytest.raises(TypeError, match=r"show\(\) argument 'rows' must be int or None, not str"):
        c.show(rows="3")


def test_show_reads_the_last_result_or_a_variable_and_changes_nothing():
    c = Calculator()
    assert c.show() is None
    c.display(ROWS_300, rows=12)
    assert c.show().count("\n") == 303  # all 300 rows
    c.eval("let x = $2")
    before = c.variables
    assert c.show("x") == c.show() == "$2.00  (currency)"
    assert c.variables == before and c.get("_") is None
    with pytest.raises(KeyError):
        c.show("nothing")
    # A failed input keeps the last result; reset() forgets it with the variables.
    with pytest.raises(SumraError):
        c.eval("1 +")
    assert c.show() == "$2.00  (currency)"
    c.reset()
    assert c.show() is None
