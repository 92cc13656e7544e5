"""Tables to and from pandas DataFrames, exactly: exact columns are Decimal objects both ways,
never floats. pandas is imported only when one of these is called."""

from __future__ import annotations

import datetime
from decimal import Decimal

from ._sumrakit import Currency, Percent, SumraError, Table, Tonnage, parse_schema_spec

_QUANTITY_TYPES = {"currency", "tonnage", "percent"}


def _pandas():
    try:
        import pandas
    except ImportError:
        raise SumraError(
            "pandas is not installed: Table.from_pandas and Table.to_pandas need it "
            "(on Debian, apt-get install python3-pandas)."
        ) from None
    return pandas


def _inferred_type(pandas, name, column):
    """The column type a DataFrame column's dtype (or, for objects, its first value) names."""
    dtype = column.dtype
    if pandas.api.types.is_bool_dtype(dtype):
        return "boolean"
    if pandas.api.types.is_integer_dtype(dtype):
        return "int"
    if pandas.api.types.is_float_dtype(dtype):
        return "decimal"
    if pandas.api.types.is_datetime64_any_dtype(dtype):
        if getattr(dtype, "tz", None) is not None:
            raise SumraError(f"{name}: a column of time-zone-aware datetimes can't be a table column.")
        return "datetime"
    first = next((v for v in column if v is not None), None)
    kinds = [
        (bool, "boolean"), (int, "int"), (Decimal, "decimal"), (Currency, "currency"),
        (Tonnage, "tonnage"), (Percent, "percent"), (datetime.datetime, "datetime"),
        (datetime.date, "date"), (datetime.time, "time"), (str, "text"),
    ]
    for kind, name_of_type in kinds:
        if isinstance(first, kind):
            return name_of_type
    return "text"


def _cells(pandas, column, column_type):
    if column_type == "datetime" and pandas.api.types.is_datetime64_any_dtype(column.dtype):
        return [None if pandas.isna(v) else v.to_pydatetime() for v in column]
    cells = column.tolist()
    if column_type == "percent":
        # A percent column holds the fraction (0.08 for 8%), as Percent.amount and to_pandas do.
        return [Percent(v) if isinstance(v, (Decimal, int)) else v for v in cells]
    return cells


def from_pandas(cls, df, schema=None):
    """A Table from a DataFrame: int64, bool, float (through each float's shortest decimal
    text), naive datetime64 and object columns of Decimal, str, date, datetime or the value
    classes map to their types; `schema` ("price:currency, weight:tonnage") names the types of
    any columns, the others are inferred."""
    pandas = _pandas()
    if not isinstance(df, pandas.DataFrame):
        raise TypeError(f"from_pandas() argument 'df' must be a DataFrame, not {type(df).__name__}")
    if isinstance(df.columns, pandas.MultiIndex):
        raise SumraError("A DataFrame with MultiIndex columns can't be a table.")
    names = [str(c) for c in df.columns]
    repeated = sorted({n for n in names if names.count(n) > 1})
    if repeated:
        raise SumraError("A table's column names must differ; repeated: " + ", ".join(repeated) + ".")
    given = {}
    if schema is not None:
        for column in parse_schema_spec(schema)["schema"]:
            if column["name"] not in names:
                raise SumraError(f"{column['name']}: the DataFrame has no such column.")
            given[column["name"]] = column["type"]
    types, data = [], {}
    for name, label in zip(names, df.columns):
        column = df[label]
        column_type = given.get(name) or _inferred_type(pandas, name, column)
        types.append(f"{name}:{column_type}")
        data[name] = _cells(pandas, column, column_type)
    return cls(data, ", ".join(types))


def to_pandas(self):
    """A DataFrame of the table: ints as int64, booleans as bool, and every exact type (decimal,
    currency, tonnage, percent) as Decimal objects (a percent as its fraction, 0.08 for 8%),
    dates as datetime.date, never floats."""
    pandas = _pandas()
    columns = {}
    for column in parse_schema_spec(self.schema)["schema"]:
        name, column_type = column["name"], column["type"]
        columns[name] = (column_type, None)
    import numpy

    cells = self.to_dict()
    frame = {}
    for name, (column_type, _) in columns.items():
        values = cells[name]
        if column_type in ("int", "boolean"):
            frame[name] = pandas.Series(values, dtype="int64" if column_type == "int" else bool)
            continue
        if column_type in _QUANTITY_TYPES:
            values = [v.amount for v in values]
        # fromiter fills an object array without probing each element as a sequence, which
        # building a Series from a list does (and which costs more than everything else here).
        array = numpy.fromiter(values, dtype=object, count=len(values))
        frame[name] = pandas.Series(array, copy=False)
    return pandas.DataFrame(frame, columns=list(cells), copy=False)


def attach():
    Table.from_pandas = classmethod(from_pandas)
    Table.to_pandas = to_pandas
