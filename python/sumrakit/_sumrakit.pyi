"""Type stubs for the native module `_sumrakit`."""

import datetime
import decimal
from typing import Any, Mapping, Optional, Sequence, Union

# What a sumra value becomes in Python: scalars, the value classes, lists for arrays and
# columns, lists of rows for matrices, dicts for tables ({column: [values]}) and structs, and str
# for enum variants, container numbers, types, functions and lazy sequences.
Value = Any

# What may be passed in as a variable (anything else raises SumraError).
Input = Union[
    None,
    bool,
    int,
    float,
    decimal.Decimal,
    str,
    datetime.date,
    datetime.datetime,
    datetime.time,
    "Currency",
    "Tonnage",
    "Percent",
    "Duration",
    "Complex",
    "Table",
    "Array",
]

Number = Union[int, float, decimal.Decimal, str]

def evaluate(expression: str, variables: Optional[Mapping[str, Input]] = None) -> Value: ...
def evaluate_script(script: str, variables: Optional[Mapping[str, Input]] = None) -> dict[str, Any]:
    """{"value": ..., "bindings": {name: value}, "assigned": name or None}."""
def evaluate_expression(
    expression: str, variables: Optional[Mapping[str, Input]] = None
) -> EvaluatedResult: ...
def check(expression: str, variables: Optional[Mapping[str, Input]] = None) -> str: ...
def render(expression: str, variables: Optional[Mapping[str, Input]] = None) -> str: ...
def set_limits(
    *,
    max_bytes: Optional[int] = ...,
    max_text_bytes: Optional[int] = ...,
    max_steps: Optional[int] = ...,
    max_values: Optional[int] = ...,
) -> None:
    """Budgets of every later call: bytes of memory held at once (by default half of what the
    process may use, at most 2.4 GB), bytes held by texts, steps of work. max_values=n is the
    old name, counted in values: max_bytes=24*n. None lifts a limit; an argument left out keeps
    its setting."""
def limits() -> dict[str, Optional[int]]:
    """{"max_bytes": ..., "max_text_bytes": ..., "max_steps": ...}, None where unlimited."""

def build_table(
    schema: Sequence[tuple[str, str, str]], rows: Sequence[Sequence[str]]
) -> dict[str, Any]:
    """{"table": {column: [values]} or None, "errors": [{"row": int, "column": int, "message": str}]}."""
def parse_schema_spec(spec: str) -> dict[str, list[Any]]:
    """{"schema": [{"name": str, "type": str, "formula": str}], "rows": []}."""
def editor_types() -> list[dict[str, str]]:
    """The 14 column-type choices, each {"key": t, "label": t}."""
def describe(name: str) -> str: ...
def casts_for(type: str) -> list[str]: ...
def vocabulary() -> dict[str, Any]:
    """keywords, cast_targets, modules, module_sources {name: source}, and types as
    (name, label) pairs."""
def builtin_functions() -> list[dict[str, Any]]:
    """name, family, signature, arity, summary and examples [(input, result)] per built-in."""
def module_functions() -> list[dict[str, Any]]:
    """The same keys as builtin_functions() plus module (the name to import), per function of
    the embedded modules; family is "<module>_module"."""
def tokens(source: str) -> list[tuple[str, int, int]]:
    """The tokens of `source` as the engine's lexer reads them, for tools that colour, complete
    or continue source while it is typed: (kind, start, end) in source order, where start and
    end are indices into the str (code points, not UTF-8 bytes: source[start:end] is the token's
    text). White space between tokens is left out; comments are tokens.

    Kinds: "keyword", "name", the literal kinds "number", "hex", "imaginary", "infinity",
    "currency", "tonnage", "percent", "date", "datetime", "time", "duration", "container",
    "string" and "char", then "operator", "punctuation" and "comment". A string with ${...}
    parts comes as its text parts ("string"), an "interpolation_start" for each `${`, the
    tokens of the expression inside and an "interpolation_end" for its `}`, exactly where the
    engine reads code: `"a ${"x"}"` is the string `"a ${"`, the name x and the string `"}"`.

    Unfinished or wrong input never raises; the list then ends with one token saying why:
    "unterminated_string" (from the opening quote to the end: the text ends inside a string),
    "unclosed_bracket" (empty, at the end: a bracket is still open) or "invalid" (from a
    character that starts no token to the end, where the lexer stops)."""
def color_enabled() -> bool:
    """Whether rendered results are coloured: the renderer's own decision for this process, made
    once from CLICOLOR_FORCE, NO_COLOR, CLICOLOR and whether standard output is a terminal."""
def color_depth() -> int:
    """Bits per colour the renderer writes when it colours: 24 when COLORTERM announces true
    colour ("truecolor" or "24bit"), else 4 (the 16 standard terminal colours)."""
def compile(source: str) -> Program:
    """Parse `source` once; raises SumraError for a syntax error."""

class Program:
    """A parsed sumra source, evaluated many times without parsing again."""

    def evaluate(
        self, variables: Optional[Mapping[str, Input]] = None, *, keep_tables: bool = False
    ) -> Value:
        """With keep_tables=True a table result is a Table and an array an Array."""
    def check(self, variables: Optional[Mapping[str, Input]] = None) -> str: ...
    @property
    def source(self) -> str: ...
    @property
    def variables(self) -> tuple[str, ...]: ...

# A cell of Table data or an Array value: a str is read as the table editor reads a typed cell
# ("$1,234.50", "3.5", "2026-01-31"); anything else is converted as a variable, then to the type.
Cell = Input

class Table:
    """An immutable table of typed columns, passed to scripts without converting its cells."""

    def __init__(
        self,
        data: Union[Mapping[str, Sequence[Cell]], Sequence[Union[Mapping[str, Cell], Sequence[Cell]]]],
        schema: str,
    ) -> None: ...
    @classmethod
    def from_csv(
        cls,
        path_or_file: Any,
        schema: str,
        *,
        delimiter: str = ",",
        header: bool = True,
        encoding: str = "utf-8",
    ) -> "Table": ...
    def to_csv(self, path_or_file: Any, *, delimiter: str = ",") -> None: ...
    @classmethod
    def from_pandas(cls, df: Any, schema: Optional[str] = None) -> "Table": ...
    def to_pandas(self) -> Any: ...
    def to_dict(self) -> dict[str, list[Value]]: ...
    def to_rows(self) -> list[dict[str, Value]]: ...
    def _repr_html_(self) -> str: ...
    @property
    def columns(self) -> tuple[str, ...]: ...
    @property
    def schema(self) -> str: ...
    def __len__(self) -> int: ...

class Array:
    """An immutable array of one table-column type, passed to scripts without converting it."""

    def __init__(self, values: Sequence[Cell], type: str) -> None: ...
    def to_list(self) -> list[Value]: ...
    @property
    def type(self) -> str: ...
    def __len__(self) -> int: ...

class Calculator:
    def __init__(self) -> None: ...
    def get(self, name: str) -> Value: ...
    def set(self, name: str, value: Input) -> None: ...
    def eval(self, expression: str) -> Value: ...
    def check(self, source: str) -> str: ...
    def render(self, source: str) -> str: ...
    def display(self, source: str, *, rows: int | None = None, width: int | None = None) -> str: ...
    def show(
        self, name: str | None = None, *, rows: int | None = None, width: int | None = None
    ) -> str | None: ...
    def reset(self) -> None: ...
    def declarations(self) -> dict[str, list[dict[str, Any]]]:
        """What the session has declared, in declaration order (an import declares the
        module's functions): {"functions": [...], "structs": [...], "enums": [...]}.

        A function is {"name": str, "parameters": [(name, type), ...], "result": type,
        "signature": "net(x: currency) -> currency"}; a struct {"name": str, "fields":
        [(name, type), ...], "methods": [function, ...]} (the methods of its impl blocks); an
        enum {"name": str, "variants": [str, ...]}. Types are texts, as declared."""
    def variable_names(self) -> list[str]:
        """The bound names, sorted, without converting their values (see `variables`)."""
    def members(self, name: str) -> list[tuple[str, str, str]]:
        """What `::` reads after `name` in this session besides the casts of its type (see
        `casts_for`), as (member, kind, type): after an enum's name (declared or built-in) its
        variants ("variant"); after a variable holding a table its columns ("column", with
        their element type), holding a struct its fields ("field") then its methods ("method",
        with their function type). Empty for any other name."""
    @property
    def variables(self) -> dict[str, Value]: ...

class Currency:
    def __init__(self, amount: Number) -> None: ...
    @property
    def amount(self) -> decimal.Decimal: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Tonnage:
    def __init__(self, amount: Number) -> None: ...
    @property
    def amount(self) -> decimal.Decimal: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Percent:
    def __init__(self, amount: Number) -> None: ...
    @property
    def amount(self) -> decimal.Decimal: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Duration:
    def __init__(self, months: int = 0, days: int = 0, seconds: int = 0) -> None: ...
    @property
    def months(self) -> int: ...
    @property
    def days(self) -> int: ...
    @property
    def seconds(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Complex:
    def __init__(self, real: Number, imag: Number) -> None: ...
    @property
    def real(self) -> decimal.Decimal: ...
    @property
    def imag(self) -> decimal.Decimal: ...
    def to_complex(self) -> complex: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: None  # type: ignore[assignment]

class EvaluatedResult:
    @property
    def value(self) -> Value: ...
    @property
    def variables(self) -> list[str]: ...
    @property
    def category(self) -> str: ...

class SumraError(Exception):
    """Raised with one argument: the message (with " (at position N)" when it has one)."""
    @property
    def message(self) -> str: ...
    @property
    def position(self) -> int | None: ...
    @property
    def source(self) -> str | None: ...

class ExpressionError(Exception):
    """Raised with two arguments: the message and the position (an int, or None)."""
    @property
    def message(self) -> str: ...
    @property
    def position(self) -> int | None: ...
    @property
    def source(self) -> str | None: ...
