"""Tables and arrays from Python data: built against a schema, passed to scripts, back out."""

import datetime
import io
from decimal import Decimal

import pytest

import sumrakit
from sumrakit import Array, Currency, SumraError, Table, Tonnage

SCHEMA = "region:text, qty:int, price:currency, due:date"


@pytest.mark.parametrize(
    "column_type, cells, expected",
    [
        # A str is read as a typed cell, with thousands separators and the unit's mark.
        ("currency", ["$12.50", "12.50", "1,234.50", "-$3", "0.1"],
         [Currency("12.50"), Currency("12.50"), Currency("1234.50"), Currency("-3"), Currency("0.10")]),
        # Other cells as variables, then to the column's type: a float by its shortest text.
        ("currency", [Decimal("12.5"), 12.5, 7, Currency("2.25")],
         [Currency("12.50"), Currency("12.50"), Currency("7"), Currency("2.25")]),
        ("tonnage", ["3.5", "2 t", "1,000.25t", 2], [Tonnage("3.5"), Tonnage("2"), Tonnage("1000.25"), Tonnage("2")]),
        ("decimal", ["0.10", "1,234", Decimal("79228162514264337593543950335"), 0.1],
         [Decimal("0.10"), Decimal("1234"), Decimal("79228162514264337593543950335"), Decimal("0.1")]),
        ("int", ["42", "1,000", 2**63 - 1, Decimal("7")], [42, 1000, 2**63 - 1, 7]),
        ("date", [datetime.date(2026, 1, 31), "2026-02-28"], [datetime.date(2026, 1, 31), datetime.date(2026, 2, 28)]),
        ("text", ["", "Ünïcode", "a,b"], ["", "Ünïcode", "a,b"]),
        ("boolean", [True, "false"], [True, False]),
        ("percent", ["8%", "12.5%"], [sumrakit.Percent("0.08"), sumrakit.Percent("0.125")]),
    ],
)
def test_cells_convert_to_their_column_type_and_round_trip(column_type, cells, expected):
    table = Table({"c": cells}, f"c:{column_type}")
    assert table.to_dict() == {"c": expected}
    assert Table(table.to_dict(), table.schema) == table
    assert Table(table.to_rows(), table.schema) == table
    # A script reads the table as it is, and hands it back unconverted.
    program = sumrakit.compile("t")
    assert program.evaluate({"t": table}) == {"c": expected}
    assert program.evaluate({"t": table}, keep_tables=True) == table
    array = Array(cells, column_type)
    assert array.to_list() == expected and len(array) == len(cells) and array.type == column_type
    assert sumrakit.evaluate("a", {"a": array}) == expected


def test_rows_as_dicts_or_tuples_and_the_table_everywhere_a_value_goes():
    rows = [
        ("north", 3, "12.50", datetime.date(2026, 1, 31)),
        {"region": "south", "qty": 4, "price": Decimal("80"), "due": "2026-02-01"},
        ["north", 2, 7.1, "2026-03-01"],
    ]
    t = Table(rows, SCHEMA)
    assert len(t) == 3 and t.columns == ("region", "qty", "price", "due") and t.schema == SCHEMA
    totals = 'groupby(extend(t, "total", [qty] * [price]), "region", "total", "sum")'
    expected = {"region": ["north", "south"], "sum_total": [Currency("51.70"), Currency("320")]}
    assert sumrakit.evaluate(totals, {"t": t}) == expected
    assert sumrakit.evaluate_script(f"let g = {totals}; rowcount(g)", {"t": t})["value"] == 2
    assert sumrakit.check("t", {"t": t}) == "table{region: text, qty: int, price: currency, due: date}"
    assert "│ north  │" in sumrakit.render("t", {"t": t})
    calc = sumrakit.Calculator()
    calc.set("t", t)
    assert calc.eval(totals) == expected
    # A result chains into the next program without a conversion per cell.
    grouped = sumrakit.compile(totals).evaluate({"t": t}, keep_tables=True)
    assert isinstance(grouped, Table) and grouped.schema == "region:text, sum_total:currency"
    assert sumrakit.compile("sum(g::sum_total)").evaluate({"g": grouped}) == Currency("371.70")


def test_every_problem_is_reported_together():
    data = {"region": ["north", 5], "qty": ["three", 2.5], "price": ["$1", "$x"], "extra": [1, 2]}
    with pytest.raises(SumraError) as raised:
        Table(data, SCHEMA)
    problems = raised.value.problems
    assert {(p["row"], p["column"]) for p in problems} == {(None, 3), (None, 0), (0, 1), (1, 1), (1, 2)}
    assert "due: the data has no such column" in str(raised.value)
    assert any(p["message"] == "qty: Expected int, got decimal 2.5." for p in problems)


@pytest.mark.parametrize(
    "data, schema, fragment",
    [
        ({"a": [1, 2], "b": [1]}, "a:int, b:int", "b: 1 values, expected 2"),
        ([(1, 2), (1,)], "a:int, b:int", "Expected 2 values, got 1."),
        ([{"a": 1, "z": 2}], "a:int", "the row has keys the schema does not name"),
        ({"a": [float("nan")]}, "a:decimal", "a: "),
        ({"a": [2**64]}, "a:int", "a: "),
        ({"a": [object()]}, "a:text", "Can't convert a Python object"),
        ({"a": [1]}, "a:money", "money"),
        ({"a": [1]}, "a:int, A:int", "a"),
        ([5], "a:int", "a row must be a dict or a tuple, not int"),
    ],
)
def test_bad_data_gives_a_clear_error_and_no_table(data, schema, fragment):
    with pytest.raises(SumraError) as raised:
        Table(data, schema)
    assert fragment in str(raised.value)
    assert raised.value.problems


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: Table("a:int", "a:int"), TypeError),  # a str is no list of rows
        (lambda: Table(5, "a:int"), TypeError),
        (lambda: Table({"a": "12"}, "a:int"), TypeError),  # a column must be a list
        (lambda: Table({"a": [1]}, 5), TypeError),
        (lambda: Array("12", "int"), TypeError),
        (lambda: Array(b"a", "int"), TypeError),
        (lambda: Array([1], 5), TypeError),
        (lambda: Array([1], "money"), SumraError),
    ],
)
def test_arguments_of_the_wrong_kind_are_refused(make, error):
    with pytest.raises(error):
        make()


def test_repr_and_html_show_the_first_rows_escaped():
    t = Table({"n": list(range(100)), "s": ["<b>&'\""] * 100}, "n:int, s:text")
    text = repr(t)
    assert text.startswith("<Table\n╭") and "100 rows × 2 columns" in text
    html = t._repr_html_()
    assert "<caption>100 rows × 2 columns, the first 20 shown</caption>" in html
    assert html.count("<tr>") == 21 and "&lt;b&gt;&amp;&#39;&quot;" in html and "<b>" not in html
    assert repr(Array([], "int")).startswith("<Array")


def test_equality_and_immutability():
    a = Table({"x": [1, 2]}, "x:int")
    assert a == Table([(1,), (2,)], "x:int") and a != Table({"x": [2, 1]}, "x:int")
    assert a != Array([1, 2], "int") and a != {"x": [1, 2]}
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(AttributeError):
        a.schema = "y:int"


def test_a_huge_table_is_refused_by_the_budget_not_attempted():
    previous = sumrakit.limits()
    try:
        sumrakit.set_limits(max_bytes=1 << 20)
        with pytest.raises(SumraError) as raised:
            Table({"x": list(range(200_000))}, "x:int")
        assert "memory" in str(raised.value).lower() or "bytes" in str(raised.value).lower()
    finally:
        sumrakit.set_limits(**previous)


CSV_SCHEMA = "region:text, qty:int, price:currency, due:date"


@pytest.mark.parametrize(
    "text, rows",
    [
        # A byte-order mark, CRLF line ends, quoted delimiters, quotes and line breaks.
        ('\ufeffregion,qty,price,due\r\n"so""uth, east",4,"$1,234.50",2026-02-01\r\n'
         '"two\nlines",1,12.50,2026-03-01',
         [("so\"uth, east", 4, "1234.50", "2026-02-01"), ("two\nlines", 1, "12.50", "2026-03-01")]),
        # Columns in another order than the schema's; a blank line is no record.
        ("due,price,qty,region\n2026-01-31,$3,2,north\n\n", [("north", 2, "3", "2026-01-31")]),
        ("", []),
        ("region,qty,price,due\r\n", []),
    ],
)
def test_csv_is_read_as_typed_cells_and_written_back_exactly(text, rows, tmp_path):
    import io

    table = sumrakit.Table.from_csv(io.StringIO(text), CSV_SCHEMA)
    expected = Table(
        [(r, q, Decimal(p), datetime.date.fromisoformat(d)) for r, q, p, d in rows], CSV_SCHEMA
    ) if rows else None
    assert len(table) == len(rows)
    if expected is not None:
        assert table == expected
    path = tmp_path / "t.csv"
    table.to_csv(path)
    assert Table.from_csv(path, CSV_SCHEMA) == table
    assert Table.from_csv(io.BytesIO(path.read_bytes()), CSV_SCHEMA) == table


# Numbers of up to 18 digits are read straight into a decimal, longer ones through the decimal
# parser: both sides of that line, with signs, groups, a leading point and the unit marks.
@pytest.mark.parametrize(
    "cell, column, expected",
    [
        ("123456789012345678", "decimal", Decimal("123456789012345678")),
        ("1234567890123456789", "decimal", Decimal("1234567890123456789")),
        ("-12345678901234567.8", "decimal", Decimal("-12345678901234567.8")),
        ("0.1234567890123456789", "decimal", Decimal("0.1234567890123456789")),
        ('"-1,234,567.891"', "decimal", Decimal("-1234567.891")),
        ("+007.50", "decimal", Decimal("7.50")),
        (".5", "decimal", Decimal("0.5")),
        ("$-2.50", "currency", None),
        ("-$2.50", "currency", Currency("-2.50")),
        ('"$1,234.56"', "currency", Currency("1234.56")),
        ("999999999999999999.99", "currency", Currency("999999999999999999.99")),
        ('"3.5 t"', "tonnage", Tonnage("3.5")),
    ],
)
def test_csv_numbers_of_every_length(cell, column, expected):
    data = f"x\n{cell}\n".encode()
    if expected is None:
        with pytest.raises(SumraError, match="line 2"):
            Table.from_csv(io.BytesIO(data), f"x:{column}")
        return
    assert Table.from_csv(io.BytesIO(data), f"x:{column}").to_dict()["x"] == [expected]


def test_csv_options_and_every_kind_of_column_round_trip(tmp_path):
    import io

    schema = ("t:text, i:int, d:decimal, b:boolean, du:duration, dt:date, ts:datetime, tm:time, "
              "c:currency, to:tonnage, p:percent, ch:char, co:container, cx:complex")
    source = sumrakit.compile(
        'table(column("t", " a;b "), column("i", -7), column("d", 0.10), column("b", true), '
        'column("du", 1h 30min), column("dt", 2026-01-31), column("ts", 2026-01-31 08:30), '
        'column("tm", 08:30:15), column("c", $1234.5), column("to", 3.5t), column("p", 8%), '
        "column(\"ch\", 'x'), column(\"co\", ABCU1234560), column(\"cx\", 1 + 2i))"
    ).evaluate(keep_tables=True)
    assert source.schema == schema
    out = io.StringIO()
    source.to_csv(out, delimiter=";")
    assert Table.from_csv(io.StringIO(out.getvalue()), schema, delimiter=";") == source
    latin = "a;b\n1;café\n".encode("latin-1")
    read = Table.from_csv(io.BytesIO(latin), "a:int, b:text", delimiter=";", encoding="latin-1")
    assert read.to_dict() == {"a": [1], "b": ["café"]}
    assert Table.from_csv(io.StringIO("1,2\n"), "a:int, b:int", header=False).to_dict() == {
        "a": [1], "b": [2]}


@pytest.mark.parametrize(
    "data, fragment",
    [
        (b"a\n\xff\xfe\n", "line 2: the text is not UTF-8"),
        (b"a\n1\x002\n", "line 2: the file holds a NUL byte"),
        (b'a,b\n1\n2,x,3\n"open', "line 2: Expected 2 values, got 1."),
        (b'a,b\n1,2\n"open', "line 3: a quoted field is not closed"),
        (b"a,c\n1,2\n", "c: the schema has no such column"),
        (b"a,b\n1,x\n", "line 2: b: "),
    ],
)
def test_bad_csv_lists_its_problems_with_their_lines(data, fragment):
    import io

    with pytest.raises(SumraError) as raised:
        Table.from_csv(io.BytesIO(data), "a:int, b:int" if b"b" in data or b"c" in data else "a:int")
    assert fragment in str(raised.value) or any(fragment in p["message"] for p in raised.value.problems)


def test_pandas_round_trip_keeps_exact_columns_exact():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({
        "region": ["north", "south"],
        "qty": [3, 4],
        "price": [Decimal("12.50"), Decimal("1234.5")],
        "share": [Decimal("0.08"), Decimal("0.125")],
        "ratio": [0.1, 2.5],
        "due": [datetime.date(2026, 1, 31), datetime.date(2026, 2, 1)],
        "at": pandas.to_datetime(["2026-01-31 08:30", "2026-02-01 09:00"]),
    })
    table = Table.from_pandas(frame, "price:currency, share:percent")
    assert table.schema == ("region:text, qty:int, price:currency, share:percent, ratio:decimal, "
                            "due:date, at:datetime")
    assert sumrakit.evaluate("sum(t::price)", {"t": table}) == Currency("1247.00")
    back = table.to_pandas()
    assert str(back["qty"].dtype) == "int64"
    assert back["price"].tolist() == [Decimal("12.50"), Decimal("1234.50")]
    assert all(type(v) is Decimal for v in back["ratio"]) and back["ratio"].tolist() == [Decimal("0.1"), Decimal("2.5")]
    assert back["due"].tolist() == [datetime.date(2026, 1, 31), datetime.date(2026, 2, 1)]
    assert Table.from_pandas(back, "price:currency, share:percent") == table


@pytest.mark.parametrize(
    "make, fragment",
    [
        (lambda pd: pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "b"), ("a", "c")])), "MultiIndex"),
        (lambda pd: pd.DataFrame([[1, 2]], columns=["a", "a"]), "repeated: a"),
        (lambda pd: pd.DataFrame({"a": [1.0, float("nan")]}), "a: "),
        (lambda pd: pd.DataFrame({"a": [1]}), "b: the DataFrame has no such column"),
    ],
)
def test_dataframes_that_cant_be_tables_say_why(make, fragment):
    pandas = pytest.importorskip("pandas")
    with pytest.raises(SumraError, match=fragment):
        Table.from_pandas(make(pandas), "b:int" if "b:" in fragment else None)


def test_csv_read_in_pieces_of_any_size_gives_the_same_table():
    hypothesis = pytest.importorskip("hypothesis")
    from hypothesis import given, settings, strategies as st

    text = ('\ufeffregion,qty,price,due\r\n"a,""b""\r\nc",3,"$1,234.50",2026-01-31\r\n'
            "é,4,12.50,2026-02-01\n")
    data = text.encode("utf-8")
    whole = Table.from_csv(__import__("io").BytesIO(data), CSV_SCHEMA)

    class Pieces:
        def __init__(self, cuts):
            self.cuts, self.at = sorted(set(cuts)) + [len(data)], 0

        def read(self, _size):
            while self.cuts and self.cuts[0] <= self.at:
                self.cuts.pop(0)
            end = self.cuts.pop(0) if self.cuts else len(data)
            piece, self.at = data[self.at:end], end
            return piece

    @settings(max_examples=60, deadline=None)
    @given(st.lists(st.integers(min_value=1, max_value=len(data) - 1), max_size=12))
    def check(cuts):
        assert Table.from_csv(Pieces(cuts), CSV_SCHEMA) == whole

    check()
    # Pieces of every fixed size: a piece ends at every byte, inside and between fields.
    for size in range(1, len(data)):
        assert Table.from_csv(Pieces(range(size, len(data), size)), CSV_SCHEMA) == whole


def test_without_pandas_the_pandas_methods_say_what_is_missing(monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "pandas", None)  # an import of pandas now fails
    with pytest.raises(SumraError, match="pandas is not installed"):
        Table({"a": [1]}, "a:int").to_pandas()
    with pytest.raises(SumraError, match="pandas is not installed"):
        Table.from_pandas(object())


@pytest.mark.parametrize("schema", ["a:int, :text", "a int", ""])
def test_schemas_without_a_name_or_a_type_are_refused(schema):
    with pytest.raises(SumraError):
        Table({"a": [1]}, schema)


# Comparisons in a filter run over whole chunks of rows; every row must get the answer the
# operator gives it alone. Decimals at several scales compare by value (1.5 = 1.50).
@pytest.mark.parametrize("condition, keep", [
    ("[price] > $12.5", lambda r: r["price"] > Decimal("12.5")),
    ("$12.50 >= [price]", lambda r: Decimal("12.50") >= r["price"]),
    ("[price] = $3", lambda r: r["price"] == 3),
    ("[price] <> [cost]", lambda r: r["price"] != r["cost"]),
    ("[rate] < [limit]", lambda r: r["rate"] < r["limit"]),
    ("[rate] <= 1.5", lambda r: r["rate"] <= Decimal("1.5")),
    ("[rate] = 1.50", lambda r: r["rate"] == Decimal("1.5")),
    ("2.5 <> [rate]", lambda r: r["rate"] != Decimal("2.5")),
    ("[weight] > 2t", lambda r: r["weight"] > 2),
    ("[qty] > 1.5", lambda r: r["qty"] > Decimal("1.5")),
    ("and([price] > $5, [rate] <> 0)", lambda r: r["price"] > 5 and r["rate"] != 0),
])
def test_a_filter_compares_every_row_as_the_operator_does(condition, keep):
    rows = [
        {
            "price": Decimal(i * 37 % 2000) / 100,
            "cost": Decimal(i * 53 % 2000) / 100,
            "rate": Decimal(f"{i % 7 / 2:.{i % 3 + 1}f}"),  # 1.5, 1.50 and 1.500
            "limit": Decimal(i % 5) / 2,
            "weight": Decimal(i % 9) / 2,
            "qty": i % 4,
        }
        for i in range(20_000)
    ]
    table = Table(rows, "price:currency, cost:currency, rate:decimal, limit:decimal, "
                        "weight:tonnage, qty:int")
    kept = sumrakit.evaluate(f'select(filter(t, {condition}), "price", "rate")', {"t": table})
    expected = [r for r in rows if keep(r)]
    assert 0 < len(expected) < len(rows)
    assert kept["price"] == [Currency(r["price"]) for r in expected]
    assert kept["rate"] == [r["rate"] for r in expected]


def test_tables_made_from_a_table_leave_it_and_each_other_as_they_were():
    # Verbs that keep columns as they are share them with the table they came from; every
    # change must still make a table of its own.
    calc = sumrakit.Calculator()
    calc.eval('let t = table(column("sku", "A", "B", "C"), column("qty", 1, 2, 3))')
    steps = [
        ("wide", 'extend(t, "double", [qty] * 2)'),
        ("changed", 'setcell(wide, 1, "qty", 20)'),
        ("longer", 'append(changed, "D", 4, 8)'),
        ("shorter", "droprow(longer, 0)"),
        ("renamed", 'rename(shorter, "qty", "count")'),
        ("picked", 'select(renamed, "count", "sku")'),
        ("named", 'lookup(t, "sku", table(column("code", "A", "B", "C"), '
                  'column("name", "x", "y", "z")), "code", "name")'),
    ]
    for name, source in steps:
        calc.eval(f"let {name} = {source}")
    expected = {
        "t": {"sku": ["A", "B", "C"], "qty": [1, 2, 3]},
        "wide": {"sku": ["A", "B", "C"], "qty": [1, 2, 3], "double": [2, 4, 6]},
        "changed": {"sku": ["A", "B", "C"], "qty": [1, 20, 3], "double": [2, 4, 6]},
        "longer": {"sku": ["A", "B", "C", "D"], "qty": [1, 20, 3, 4], "double": [2, 4, 6, 8]},
        "shorter": {"sku": ["B", "C", "D"], "qty": [20, 3, 4], "double": [4, 6, 8]},
        "renamed": {"sku": ["B", "C", "D"], "count": [20, 3, 4], "double": [4, 6, 8]},
        "picked": {"count": [20, 3, 4], "sku": ["B", "C", "D"]},
        "named": {"sku": ["A", "B", "C"], "qty": [1, 2, 3], "name": ["x", "y", "z"]},
    }
    for name, table in expected.items():
        assert calc.eval(name) == table, name
    # A session holding them travels whole.
    import pickle
    restored = pickle.loads(pickle.dumps(calc))
    for name, table in expected.items():
        assert restored.eval(name) == table, name
