"""The module's evaluating functions: result shapes, argument rules, errors, docs, layout."""

import inspect
import os
import subprocess
import sys
from decimal import Decimal
from pathlib import Path

import pickle

import pytest

import sumrakit
from sumrakit import _sumrakit as sk
from sumrakit import (
    Currency,
    EvaluatedResult,
    ExpressionError,
    SumraError,
    Tonnage,
    check,
    evaluate,
    evaluate_expression,
    evaluate_script,
    render,
)

ROOT = Path(__file__).resolve().parents[2]


def test_evaluate_returns_the_last_value():
    assert evaluate("let x = 5; x + 1") == 6
    assert evaluate("let cost = $12.50 * qty; cost", {"qty": Tonnage("3.5")}) == Currency("43.75")
    assert evaluate(expression="a * 2", variables={"a": Decimal("1.25")}) == Decimal("2.50")


@pytest.mark.parametrize(
    "script, expected",
    [
        ("let x = 5; x + 1", {"value": 6, "bindings": {"x": 5}, "assigned": None}),
        ("let x = 5", {"value": 5, "bindings": {"x": 5}, "assigned": "x"}),
        # Every binding is reported; the last value of a re-bound name wins.
        ("let a = 1; let b = a + 1; let a = 10", {"value": 10, "bindings": {"a": 10, "b": 2}, "assigned": "a"}),
        ("fn f(v: int) -> int = v", {"value": None, "bindings": {}, "assigned": None}),
    ],
)
def test_evaluate_script_shape(script, expected):
    got = evaluate_script(script)
    assert got == expected
    assert list(got) == ["value", "bindings", "assigned"]


def test_evaluate_expression_result():
    r = evaluate_expression("qty * price * extra", {"qty": 3, "price": Currency(12.5), "extra": 1, "unused": 0})
    assert isinstance(r, EvaluatedResult)
    assert (r.value, r.category) == (Currency("37.50"), "currency")
    assert r.variables == ["extra", "price", "qty"]
    # Names bound by the script itself are not reported as used.
    r = evaluate_expression("let a = array(1, 2); a")
    assert (r.value, r.category, r.variables) == ([1, 2], "array{int}", [])
    with pytest.raises(AttributeError):
        r.value = 1
    with pytest.raises(TypeError):
        EvaluatedResult()


def test_check_does_not_evaluate():
    assert check("$2 * 3") == "currency"
    assert check("1 // 0") == "int"  # would fail when run
    assert check("x * 2", {"x": Tonnage(1)}) == "tonnage"
    assert check("let t = array(1, 2); t") == "array{int}"


@pytest.mark.parametrize("fn", [evaluate, evaluate_script, check, render])
def test_engine_errors_carry_the_position(fn):
    with pytest.raises(SumraError) as err:
        fn("1 + unknown")
    assert err.value.args == ('Unknown variable "unknown". (at position 4)',)
    assert (err.value.message, err.value.position, err.value.source) == (
        'Unknown variable "unknown".',
        4,
        None,
    )


@pytest.mark.parametrize(
    "make, message, position",
    [
        (lambda: evaluate("1" * 70000), "The expression is too long.", None),
        (lambda: evaluate_expression("1 + unknown"), 'Unknown variable "unknown".', 4),
        (lambda: evaluate_expression("1" * 70000), "The expression is too long.", None),
        (lambda: SumraError("made by hand"), "made by hand", None),
        (lambda: ExpressionError("made by hand", 7), "made by hand", 7),
    ],
)
def test_exceptions_carry_their_parts(make, message, position):
    try:
        error = make()
    except (SumraError, ExpressionError) as raised:
        error = raised
    assert (error.message, error.position) == (message, position)
    # Read-only, and kept by a pickled copy.
    for name in ("message", "position", "source"):
        with pytest.raises(AttributeError):
            setattr(error, name, 1)
    copy = pickle.loads(pickle.dumps(error))
    assert (str(copy), copy.message, copy.position) == (str(error), message, position)


def test_an_error_in_a_module_function_points_into_the_module():
    with pytest.raises(SumraError) as err:
        evaluate('import "finance"\npmt(0.0, 0, 1.0)')
    error = err.value
    assert error.source is not None and error.source.startswith('// stdlib "finance"')
    assert error.source.encode()[error.position:].startswith(b"/ (1.0 - 1.0 / (1.0 + rate) ^ nper)")
    # A function declared in the failing text itself needs no other source.
    with pytest.raises(SumraError) as err:
        evaluate("fn f(x: int) -> int = x // 0\nf(1)")
    assert err.value.position == 24 and err.value.source is None


def test_expression_error_keeps_message_and_position_apart():
    with pytest.raises(ExpressionError) as err:
        evaluate_expression("1 + unknown")
    assert err.value.args == ('Unknown variable "unknown".', 4)
    # Without a position: None in the second place, and no suffix through SumraError.
    with pytest.raises(ExpressionError) as err:
        evaluate_expression("1" * 70000)
    assert err.value.args == ("The expression is too long.", None)
    with pytest.raises(SumraError) as err:
        evaluate("1" * 70000)
    assert err.value.args == ("The expression is too long.",)


def test_overflow_is_an_error():
    with pytest.raises(SumraError, match=r"^Addition overflowed"):
        evaluate("x + x", {"x": Decimal("79228162514264337593543950335")})


@pytest.mark.parametrize("fn", [evaluate, evaluate_script, evaluate_expression, check, render])
def test_argument_kinds(fn):
    name = fn.__name__
    first = "script" if fn is evaluate_script else "expression"
    with pytest.raises(TypeError, match=r"^%s\(\) argument '%s' must be str, not bytes$" % (name, first)):
        fn(b"1")
    with pytest.raises(TypeError, match=r"argument 'variables' must be dict or None, not list$"):
        fn("1", [("x", 1)])
    # Every key is checked before any value is converted.
    with pytest.raises(TypeError, match=r"argument 'variables' must have str keys, not int$"):
        fn("1", {"ok": [1], 1: 2})
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn("1", None, None)
    assert fn(**{first: "1", "variables": None}) is not None


def test_signatures_and_docs():
    expected = {
        "evaluate": "(expression, variables=None)",
        "evaluate_script": "(script, variables=None)",
        "evaluate_expression": "(expression, variables=None)",
        "check": "(expression, variables=None)",
        "render": "(expression, variables=None)",
    }
    for name, signature in expected.items():
        fn = getattr(sk, name)
        assert str(inspect.signature(fn)) == signature
        assert fn.__doc__ and not fn.__doc__.startswith(name)
    assert evaluate_script.__doc__.startswith("Evaluate a full sumra script")
    assert "[`EvaluatedResult`]" in evaluate_expression.__doc__
    assert EvaluatedResult.__doc__.startswith("What [`evaluate_expression`] returns")


def test_module_layout():
    names = [n for n in vars(sk) if not n.startswith("__")]
    functions = ["evaluate", "evaluate_script", "evaluate_expression", "check", "render"]
    functions += ["build_table", "parse_schema_spec", "editor_types"]
    classes = ["Calculator", "Currency", "Tonnage", "Percent", "Duration", "Complex", "EvaluatedResult"]
    ours = [n for n in names if n in functions + classes + ["SumraError", "ExpressionError"]]
    assert ours == functions + classes + ["SumraError", "ExpressionError"]
    for name in ours:
        assert getattr(sumrakit, name) is getattr(sk, name)
        assert name in sumrakit.__all__


def test_render_plain():
    assert render("1234") == "1,234  (int)"
    assert render('"hi"') == "hi  (text)"
    assert render("a * 2", {"a": Currency(5)}) == "$10.00  (currency)"
    assert render("array(1, 2)") == "[1, 2]  (array{int})"


RENDER_SCRIPT = """
import sumrakit
print(repr(sumrakit.render("$5")))
print(repr(sumrakit.render('table(column("item", "bolt", "nut"), column("qty", 12, 7))')))
"""


def run_render(env_changes):
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "COLORTERM")}
    env.update(env_changes)
    out = subprocess.run([sys.executable, "-c", RENDER_SCRIPT], env=env, capture_output=True, text=True, check=True)
    return [eval(line) for line in out.stdout.splitlines()]


def test_render_colour_is_decided_by_the_environment():
    esc = "\x1b["
    scalar, table = run_render({"NO_COLOR": ""})
    assert scalar == "$5.00  (currency)"
    assert table.splitlines() == [
        "╭──────┬─────╮",
        "│ item │ qty │",
        "├──────┼─────┤",
        "│ bolt │  12 │",
        "│ nut  │   7 │",
        "╰──────┴─────╯",
    ]
    scalar, _ = run_render({"CLICOLOR_FORCE": "1", "COLORTERM": "truecolor"})
    assert scalar == esc + "1;38;2;125;207;255m$5.00" + esc + "0m  " + esc + "38;2;86;95;137m(currency)" + esc + "0m"
    scalar, _ = run_render({"CLICOLOR_FORCE": "1"})
    assert scalar == esc + "1;37m$5.00" + esc + "0m  " + esc + "90m(currency)" + esc + "0m"


def test_stubs_describe_every_public_name_with_its_parameters():
    import ast

    stub = ast.parse((ROOT / "python" / "sumrakit" / "_sumrakit.pyi").read_text())
    defs = {n.name: n for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    assert (ROOT / "python" / "sumrakit" / "py.typed").exists()

    def params(fn):
        keywords = [a.arg for a in fn.args.kwonlyargs]
        return [a.arg for a in fn.args.args] + (["*"] + keywords if keywords else [])

    def text_params(obj):
        # The parameters of the text signature, split at commas outside quoted defaults.
        parts, part, quote = [], "", None
        for c in obj.__text_signature__.strip("()"):
            if quote:
                quote = None if c == quote else quote
            elif c in "'\"":
                quote = c
            elif c == ",":
                parts.append(part)
                part = ""
                continue
            part += c
        parts.append(part)
        # `$type` is the class a class method is called on, `cls` in the stubs.
        names = [p.split("=")[0].strip() for p in parts if p.strip()]
        return ["cls" if n == "$type" else n.lstrip("$") for n in names]

    for name in sumrakit.__all__:
        assert name in defs, name
        obj = getattr(sk, name)
        node = defs[name]
        if isinstance(node, ast.FunctionDef):
            assert params(node) == text_params(obj), name
            continue
        members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
        if obj.__text_signature__ is not None:
            assert params(members["__init__"]) == ["self"] + text_params(obj), name
        for attr, value in vars(obj).items():
            if attr.startswith("_"):
                continue
            assert attr in members, (name, attr)
            if callable(value) and getattr(value, "__text_signature__", None):
                assert params(members[attr]) == text_params(value), (name, attr)
