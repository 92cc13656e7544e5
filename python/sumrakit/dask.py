"""sumrakit programs over Dask dataframes, on one machine's cores or on a cluster.

`map_partitions` runs one program on every partition (bound to a name as a `Table`),
`read_csv` makes a dataframe whose partitions sumrakit's own CSV reader reads inside the
workers, one task per file, and `totals` sums columns per group over the whole dataframe,
exactly. Exact columns stay exact: they are object columns of `Decimal` (or str, date, ...)
values and never pass through floats.

Everything runs through Dask's own collections and schedulers: `dask.config.set(scheduler=...)`
or a `distributed.Client` picks where. Importing this module imports dask.
"""

from __future__ import annotations

import functools
import glob
import hashlib
import io
import os
import pickle
import uuid

from ._sumrakit import Program, SumraError, Table, parse_schema_spec
from ._sumrakit import compile as _compile


def _dask_dataframe():
    try:
        import dask.dataframe
    except ImportError:
        raise SumraError(
            "dask is not installed: sumrakit.dask needs dask with its dataframes, and "
            "distributed for a cluster (on Debian, apt-get install python3-dask "
            "python3-distributed; with pip, pip install 'dask[dataframe]' distributed)."
        ) from None
    return dask.dataframe


_dd = _dask_dataframe()

import pandas as _pandas  # noqa: E402  (dask.dataframe needs pandas, so it is there now)

__all__ = ["map_partitions", "read_csv", "totals"]

# The full sumrakit schema of a collection's partitions rides in its meta's attrs, which pandas
# and dask carry through selections, filters and assignments: an object column keeps its type
# (currency, date, ...) when a later map_partitions builds tables from it.
SCHEMA_ATTR = "sumrakit_schema"

# Every partition compiles the same few sources; a worker parses each once.
_program = functools.lru_cache(maxsize=128)(_compile)


def _columns(schema):
    """{name: type} of a schema text, in order."""
    if not schema:
        return {}
    return {c["name"]: c["type"] for c in parse_schema_spec(schema)["schema"]}


def _meta(schema):
    """The empty DataFrame of a table of `schema`: what every partition's to_pandas() gives,
    column for column and dtype for dtype."""
    meta = Table([], schema).to_pandas()
    meta.attrs[SCHEMA_ATTR] = schema
    return meta


def _reworded(error, before="", after=""):
    """A SumraError saying `before`, `error`'s text and `after`, keeping what `error` carries:
    the position into the program, the CSV problems. The parts live in the instance's dict, so
    the error pickles whole on its way from a worker to the client."""
    if not isinstance(error, SumraError):  # a file that could not be opened or decoded
        return SumraError(f"{before}{error}{after}")
    named = SumraError(f"{before}{error}{after}")
    named.__dict__.update(error.__dict__)
    named.__dict__.update(
        _sumra_message=f"{before}{error.message}{after}",
        _sumra_position=error.position,
        _sumra_source=error.source,
    )
    return named


def _in_partition(error, number, path):
    """`error` with the partition (and the file) in front; `partition` and `path` say them."""
    where = "partition ?" if number is None else f"partition {number}"
    if path is not None:
        where += f" ({path})"
    named = _reworded(error, before=f"{where}: ")
    named.__dict__.update(partition=number, path=path)
    return named


class _Step:
    """One program of a partition's pipeline, already checked on the client: `schema` is the
    schema of the table its check promised, which is what the meta says."""

    __slots__ = ("source", "name", "variables", "schema")

    def __init__(self, source, name, variables, schema):
        self.source, self.name, self.variables, self.schema = source, name, variables, schema

    def __getstate__(self):
        return (self.source, self.name, self.variables, self.schema)

    def __setstate__(self, state):
        self.source, self.name, self.variables, self.schema = state

    def __dask_tokenize__(self):
        try:
            variables = hashlib.sha1(pickle.dumps(sorted(self.variables.items()))).hexdigest()
        except Exception:  # a value that doesn't pickle: no two calls share a key
            variables = uuid.uuid4().hex
        return ("sumrakit-step", self.source, self.name, self.schema, variables)

    def run(self, table):
        variables = dict(self.variables)
        variables[self.name] = table
        try:
            result = _program(self.source).evaluate(variables, keep_tables=True)
        except SumraError:
            if len(table):
                raise
            # Some verbs can't run on an empty table (extend takes a new column's type from its
            # first row), though the check knows every type. An empty partition is an artefact
            # of the partitioning, not data: it gives the empty table the check promised.
            return Table([], self.schema)
        if not isinstance(result, Table) or result.schema != self.schema:
            got = result.schema if isinstance(result, Table) else type(result).__name__
            raise SumraError(f"the program gave {got}, not the table of {self.schema} its check promised.")
        return result


def _run_steps(table, steps):
    for step in steps:
        table = step.run(table)
    return table.to_pandas()


def _run_frame(frame, schema, steps, partition_info=None):
    """The task of the general path: a pandas partition in, a pandas partition out."""
    number = partition_info["number"] if partition_info else None
    try:
        return _run_steps(Table.from_pandas(frame, schema), steps)
    except SumraError as error:
        raise _in_partition(error, number, None) from error


def _read_and_run(part, schema, options, steps):
    """The task of a read_csv partition: read the file into a Table, run the programs on it and
    only then make the DataFrame."""
    number, shown, path = part
    try:
        table = Table.from_csv(path, schema, **options)
        return _run_steps(table, steps)
    except (SumraError, OSError, UnicodeError) as error:
        raise _in_partition(error, number, shown) from error


class _Reads:
    """What a read_csv collection (or a map_partitions pushed down onto one) reads and runs,
    so that a further map_partitions joins the same task per file."""

    __slots__ = ("name", "files", "schema", "options", "steps")

    def __init__(self, files, schema, options, steps):
        self.name, self.files, self.schema, self.options, self.steps = (
            None, files, schema, options, steps)

    @property
    def result_schema(self):
        """The schema of the tables the tasks end with."""
        return self.steps[-1].schema if self.steps else self.schema


def _from_reads(reads, meta):
    files = [(number, shown, path) for number, (shown, path) in enumerate(reads.files)]
    collection = _dd.from_map(
        _read_and_run,
        files,
        args=(reads.schema, reads.options, reads.steps),
        meta=meta,
        label="sumrakit-read-csv",
        enforce_metadata=True,
    )
    reads.name = collection._name
    # dask's __setattr__ would make a column of a name that is one; this is no column.
    object.__setattr__(collection, "_sumrakit_reads", reads)
    return collection


def _reads_of(collection):
    reads = getattr(collection, "_sumrakit_reads", None)
    if isinstance(reads, _Reads) and reads.name == collection._name:
        return reads
    return None


def _files(paths_or_glob):
    """(path as given, absolute path) of each file: a glob is expanded here, sorted."""
    items = [paths_or_glob] if isinstance(paths_or_glob, (str, os.PathLike)) else list(paths_or_glob)
    files = []
    for item in items:
        item = os.fspath(item)
        if any(c in item for c in "*?["):
            matched = sorted(glob.glob(item))
            if not matched:
                raise SumraError(f"No file matches {item}.")
        else:
            matched = [item]
        files += [(path, os.path.abspath(path)) for path in matched]
    if not files:
        raise SumraError("read_csv needs at least one file.")
    return files


def read_csv(paths_or_glob, schema, **options):
    """A dask DataFrame of CSV files, one partition per file, each read by `Table.from_csv(path,
    schema, **options)` inside the task that needs it: the client expands a glob (sorted) and
    never reads the data. Exact columns are object columns of Decimal values.

    A `map_partitions` (or `totals`) right on the result runs in the same task as the read,
    on the Table itself, without a DataFrame in between."""
    # Reading nothing checks the schema and the options here, and gives the partitions' schema.
    empty = Table.from_csv(io.BytesIO(b""), schema, **options)
    reads = _Reads(tuple(_files(paths_or_glob)), empty.schema, dict(options), ())
    return _from_reads(reads, _meta(empty.schema))


def _partition_schema(collection, schema):
    """The full schema the partitions are turned into tables by, fixed on the client: the types
    `schema` names, then those the collection's meta carries for its object columns, then each
    remaining column's dtype (int64 int, bool boolean, float decimal, datetime64 datetime;
    other object columns text). Also the names of the columns that became text that way."""
    meta = collection._meta
    if not isinstance(meta, _pandas.DataFrame):
        raise TypeError(f"a dask DataFrame is needed, not {type(collection).__name__}")
    named = _columns(schema)
    carried = _columns(meta.attrs.get(SCHEMA_ATTR))
    types = dict(named)
    guessed = []
    for label in meta.columns:
        name = str(label)
        if name in types or meta[label].dtype != object:
            continue
        if name in carried:
            types[name] = carried[name]
        else:
            guessed.append(name)
    spec = ", ".join(f"{name}:{kind}" for name, kind in types.items())
    return Table.from_pandas(meta, spec or None).schema, guessed


def _checked_step(source, name, variables, input_schema, guessed=()):
    """The program checked against an empty table of the partitions' schema: raises its
    SumraError here, before any partition runs."""
    program = _program(source.source if isinstance(source, Program) else source)
    variables = dict(variables or {})
    bound = dict(variables)
    bound[name] = Table([], input_schema)
    try:
        kind = program.check(bound)
    except SumraError as error:
        if not guessed:
            raise
        hint = (f"\n  ({', '.join(guessed)}: columns of Python objects are read as text unless "
                "schema= names their types)")
        raise _reworded(error, after=hint) from error
    if not (kind.startswith("table{") and kind.endswith("}")):
        raise SumraError(
            f"map_partitions needs a program whose result is a table; this one gives {kind}.")
    try:
        result_schema = Table([], kind[len("table{"):-1]).schema
    except SumraError as error:
        raise _reworded(error, before=f"The result, a {kind}, can't be a DataFrame: ") from error
    return _Step(program.source, name, variables, result_schema)


def map_partitions(ddf, source, *, schema=None, name="t", variables=None):
    """A dask DataFrame of `source` run on each partition of `ddf`, the partition bound to
    `name` as a Table (`Table.from_pandas(partition, schema)`, where `schema` names the types
    of columns that aren't plain text, int, boolean, float or datetime), with `variables`
    besides. The program must give a table. It is checked on the client against an empty table
    of the partitions' schema: a program that fails its check raises here, and the check's
    table type gives the result's columns and dtypes without computing anything.

    An error in a partition names it (and its file, for read_csv) in front of the engine's
    message."""
    input_schema, guessed = _partition_schema(ddf, schema)
    step = _checked_step(source, name, variables, input_schema, guessed)
    meta = _meta(step.schema)
    reads = _reads_of(ddf)
    if reads is not None and input_schema == reads.result_schema:
        pushed = _Reads(reads.files, reads.schema, reads.options, reads.steps + (step,))
        return _from_reads(pushed, meta)
    result = ddf.map_partitions(
        _run_frame, input_schema, (step,), meta=meta, enforce_metadata=True,
        align_dataframes=False, token="sumrakit-map-partitions")
    # Each partition comes back with a fresh RangeIndex: the input's divisions no longer hold.
    return result.clear_divisions()


def _quoted(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'


def _group_sums(table, by, sums, renamed=False):
    """The source of groupby's sum of each column of `sums` per value of `by`, side by side.
    `renamed` names each sum as its column (the client sums columns that are already sums)."""
    parts = []
    for column in sums:
        grouped = f"groupby({table}, {_quoted(by)}, {_quoted(column)}, \"sum\")"
        if renamed:
            grouped = f"rename({grouped}, {_quoted('sum_' + column)}, {_quoted(column)})"
        parts.append((grouped, column if renamed else "sum_" + column))
    source = parts[0][0]
    for grouped, column in parts[1:]:
        source = f"lookup({source}, {_quoted(by)}, {grouped}, {_quoted(by)}, {_quoted(column)})"
    return source


def totals(ddf, by, sums, *, source=None, schema=None, name="t", variables=None, **compute):
    """The sum of each column of `sums` (a name or a list of names) per value of the column
    `by`, over the whole of `ddf`, as a Table: what `groupby(t, by, column, "sum")` gives on
    all the data at once, a column `sum_<column>` per sum, the groups in order of first
    appearance. With `source`, the program (run as by map_partitions) makes the table whose
    columns are summed.

    Each partition sums its own rows; the client then sums those small tables with groupby
    again, so every sum is the engine's exact arithmetic. `compute` goes to dask's compute
    (scheduler=...)."""
    sums = [sums] if isinstance(sums, str) else list(sums)
    if not sums:
        raise SumraError("totals needs at least one column to sum.")
    if source is not None:
        ddf = map_partitions(ddf, source, schema=schema, name=name, variables=variables)
        schema = None
    input_schema, _ = _partition_schema(ddf, schema)
    present = _columns(input_schema)
    missing = [c for c in [by, *sums] if c not in present]
    if missing:
        raise SumraError(f"totals: no column {', '.join(missing)}; the table has "
                         f"{', '.join(present)}.")
    partial = map_partitions(ddf, _group_sums("t", by, sums), schema=schema)
    frame = partial.compute(**compute)
    parts = Table.from_pandas(frame, partial.attrs[SCHEMA_ATTR])
    combine = _program(_group_sums("p", by, ["sum_" + c for c in sums], renamed=True))
    return combine.evaluate({"p": parts}, keep_tables=True)
