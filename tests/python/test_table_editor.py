"""The table editor's functions: result shapes and key order, argument rules, errors, docs."""

import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import sumrakit
from sumrakit import Currency, SumraError, Tonnage, build_table, editor_types, parse_schema_spec

TYPE_KEYS = [
    "text", "int", "decimal", "boolean", "duration", "date", "datetime", "time",
    "currency", "tonnage", "percent", "char", "container", "complex",
]  # fmt: skip


def test_build_table_returns_the_table_by_column():
    result = build_table([("qty", "tonnage", "")], [["3.5t"], ["2t"]])
    assert result == {"table": {"qty": [Tonnage("3.5"), Tonnage("2")]}, "errors": []}
    assert list(result) == ["table", "errors"]

    schema = [["Total", "currency", "[qty] * [price]"], ("qty", "int", ""), ("price", "currency", "")]
    result = build_table(rows=[["", "3", "$2.50"], ("x", "4", "$1")], schema=schema)
    assert result["table"] == {
        "Total": [Currency("7.50"), Currency("4")],
        "qty": [3, 4],
        "price": [Currency("2.50"), Currency("1")],
    }
    assert list(result["table"]) == ["Total", "qty", "price"]


@pytest.mark.parametrize(
    "schema, rows, errors",
    [
        (
            [("", "int", ""), ("q", "int", "")],
            [["x", "y"]],
            [{"row": -1, "column": 0, "message": "Column name cannot be empty."}],
        ),
        (
            [("qty", "int", ""), ("price", "currency", "")],
            [["1", "$1"], ["x", "$2"], ["2", "5"]],
            [
                {"row": 1, "column": 0, "message": 'qty: "x" is not a valid integer.'},
                {"row": 2, "column": 1, "message": "price: Expected currency, got int."},
            ],
        ),
        ([("a", "int", ""), ("b", "int", "")], [["1"]], [{"row": 0, "column": 0, "message": "Expected 2 values, got 1."}]),
        (
            [("qty", "int", ""), ("t", "decimal", "[qty] * 2")],
            [["1", ""]],
            [{"row": -1, "column": 1, "message": "t: formula returns int, but the column is declared decimal."}],
        ),
        ([], [], [{"row": -1, "column": 0, "message": "Define at least one column, for example name:text, qty:tonnage."}]),
    ],
)
def test_build_table_reports_problems_without_raising(schema, rows, errors):
    result = build_table(schema, rows)
    assert result == {"table": None, "errors": errors}
    assert list(result) == ["table", "errors"]
    for error in result["errors"]:
        assert list(error) == ["row", "column", "message"]


def test_build_table_reports_every_bad_cell_of_a_large_table():
    big = "9" * 65536
    rows = [["x", "$1"]] * 20000 + [[big, big]]
    result = build_table([("qty", "int", ""), ("price", "currency", "")], rows)
    assert len(result["errors"]) == 20002
    assert result["errors"][19999] == {"row": 19999, "column": 0, "message": 'qty: "x" is not a valid integer.'}
    assert result["errors"][20000]["message"] == f'qty: "{big}" is not a valid integer.'
    assert result["errors"][20001]["message"].startswith("price: Cannot cast text to currency: Invalid integer")


def test_build_table_computes_many_formula_columns():
    # Each formula column reads the one before it; 10,000 of them used to take far longer than the
    # minute the child process is given (the work grew with the cube of the width).
    code = """
        from sumrakit import build_table
        n = 10_000
        schema = [("a", "int", ""), ("c0", "int", "[a] + 1")]
        schema += [(f"c{i}", "int", f"[c{i - 1}] + 1") for i in range(1, n)]
        result = build_table(schema, [[str(r)] + [""] * n for r in range(10)])
        table = result["table"]
        print(result["errors"], len(table), table["c9999"], table["c0"][-1])
    """
    package = os.path.dirname(os.path.dirname(sumrakit.__file__))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=package), timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[0] == "[] 10001 [" + ", ".join(str(r + 10_000) for r in range(10)) + "] 10"


@pytest.fixture
def limits_restored():
    saved = sumrakit.limits()
    yield
    sumrakit.set_limits(**saved)


@pytest.mark.parametrize(
    "schema, rows, count",
    [
        ([("", "int", "")] * 2000, [], 2000),
        ([("a", "int", ""), ("b", "int", "")], [["1"]] * 2000, 2000),
        ([(f"c{i}", "int", "") for i in range(10)], [["bad"] * 10] * 2000, 20000),
    ],
    ids=["columns", "row lengths", "cells"],
)
def test_build_table_counts_problems_against_the_budget(limits_restored, schema, rows, count):
    assert len(build_table(schema, rows)["errors"]) == count
    sumrakit.set_limits(max_bytes=100_000)
    message = "The calculation would hold more than 100000 bytes; set_limits(max_bytes=...) raises the limit."
    assert build_table(schema, rows) == {"table": None, "errors": [{"row": -1, "column": 0, "message": message}]}


@pytest.mark.parametrize(
    "schema, rows, message",
    [
        ("x", [], "build_table() argument 'schema' must be list, not str"),
        ([], "x", "build_table() argument 'rows' must be list, not str"),
        ([], ["ab"], "build_table() argument 'rows' item 0 must be list, not str"),
        ([], [["a", 1]], "build_table() argument 'rows' item 0 cell 1 must be str, not int"),
        (["abc"], [], "build_table() argument 'schema' item 0 must be a (name, type, formula) tuple, not str"),
        ([("a", "int")], [], "build_table() argument 'schema' item 0 must be a (name, type, formula) tuple, not a sequence of 2"),
        ([("a", "int", None)], [], "build_table() argument 'schema' item 0 formula must be str, not NoneType"),
        (None, [], "build_table() argument 'schema' must be list, not NoneType"),
    ],
)
def test_build_table_refuses_arguments_of_the_wrong_kind(schema, rows, message):
    with pytest.raises(TypeError) as caught:
        build_table(schema, rows)
    assert str(caught.value) == message


def test_parse_schema_spec():
    result = parse_schema_spec("name:text, Unit Price : Currency")
    assert result == {
        "schema": [
            {"name": "name", "type": "text", "formula": ""},
            {"name": "unit_price", "type": "currency", "formula": ""},
        ],
        "rows": [],
    }
    assert list(result) == ["schema", "rows"]
    assert [list(entry) for entry in result["schema"]] == [["name", "type", "formula"]] * 2
    assert parse_schema_spec(spec="a:int")["schema"][0]["name"] == "a"


@pytest.mark.parametrize(
    "text, message",
    [
        ("qty", 'Schema item "qty" must use name:type.'),
        ("", "Define at least one column, for example name:text, qty:tonnage."),
        ("a:money", 'Unknown type "money". Choose from: ' + ", ".join(TYPE_KEYS) + "."),
    ],
)
def test_parse_schema_spec_raises_for_bad_columns(text, message):
    with pytest.raises(SumraError) as caught:
        parse_schema_spec(text)
    assert str(caught.value) == message


def test_parse_schema_spec_wants_a_str():
    with pytest.raises(TypeError, match="parse_schema_spec\\(\\) argument 'spec' must be str, not list"):
        parse_schema_spec(["a:int"])


def test_editor_types():
    types = editor_types()
    assert types == [{"key": t, "label": t} for t in TYPE_KEYS]
    assert all(list(entry) == ["key", "label"] for entry in types)
    types.append("changed")
    assert len(editor_types()) == 14


def test_signatures_and_docs():
    for fn, signature, start in [
        (build_table, "(schema, rows)", "Materializes a table from a schema (name, type, formula) triples"),
        (parse_schema_spec, "(spec)", 'Parses a schema spec ("name:type, qty:tonnage")'),
        (editor_types, "()", "The type choices `SumraTableEditor`'s column-type dropdown offers"),
    ]:
        assert str(inspect.signature(fn)) == signature
        assert fn.__doc__.startswith(start)
    assert "use: literal cells are cast" in build_table.__doc__
    assert "`extend()`.\n\nAlways returns `{\"table\": ..., \"errors\": [...]}` rather than raising" in build_table.__doc__
