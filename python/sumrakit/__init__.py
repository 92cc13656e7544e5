"""sumrakit: exact business arithmetic in the sumra language."""

from ._sumrakit import *  # noqa: F401,F403  (also what later parts of the module add)
from ._sumrakit import (
    Calculator,
    Complex,
    Currency,
    Duration,
    EvaluatedResult,
    ExpressionError,
    Percent,
    SumraError,
    Tonnage,
    build_table,
    check,
    editor_types,
    evaluate,
    evaluate_expression,
    evaluate_script,
    parse_schema_spec,
    render,
)

__all__ = [
    "evaluate",
    "evaluate_script",
    "evaluate_expression",
    "check",
    "render",
    "build_table",
    "parse_schema_spec",
    "editor_types",
    "Calculator",
    "Currency",
    "Tonnage",
    "Percent",
    "Duration",
    "Complex",
    "EvaluatedResult",
    "SumraError",
    "ExpressionError",
]
