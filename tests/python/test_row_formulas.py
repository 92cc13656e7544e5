"""Row formulas and lazy sequences through the Python interface."""

import pytest

import sumrakit
from sumrakit import Calculator, Currency, SumraError, check, evaluate, render


def test_lazy_sequences_arrive_as_their_text_without_being_evaluated():
    # The step would fail on its first element; nothing pulls one out.
    source = "map(range(0, ∞), 1 // [_] * 1.5)"
    assert evaluate(source) == "<lazy 0..∞, 1 pending transform>"
    assert check(source) == "lazy{decimal}"
    assert "<lazy 0..∞, 1 pending transform>" in render(source)
    assert "lazy{decimal}" in render(source)
    with pytest.raises(SumraError, match="Cannot divide by zero"):
        evaluate(f"take({source}, 1)")


def test_a_stored_lazy_step_keeps_the_bindings_it_was_built_with():
    calc = Calculator()
    calc.eval("let mut k = 2")
    calc.eval("let s = map(range(1, ∞), [_] * k)")
    calc.eval("let k = 10")
    assert calc.eval("take(s, 3)") == [2, 4, 6]
    assert calc.eval("take(filter(s, [_] > 2), 2)") == [4, 6]


def test_table_formulas_convert_back_to_python():
    calc = Calculator()
    calc.eval(
        'let t = table(column("qty", 5, 600), column("price", $1.50, $2), column("name", "a", "b"))'
    )
    assert calc.eval("filter(t, [qty] > 500)") == {
        "qty": [600],
        "price": [Currency("2")],
        "name": ["b"],
    }
    extended = calc.eval('extend(t, "Line Total", [price] * [qty])')
    assert list(extended) == ["qty", "price", "name", "line_total"]
    assert extended["line_total"] == [Currency("7.50"), Currency("1200")]


def test_a_failing_row_reports_that_row_and_leaves_the_session_unchanged():
    calc = Calculator()
    calc.eval("let xs = 0..100000")
    before = calc.variables
    with pytest.raises(SumraError, match=r"Cannot divide by zero\. \(at position"):
        calc.eval("let ys = map(xs, 1 // ([_] - 70000))")
    assert calc.variables.keys() == before.keys()
