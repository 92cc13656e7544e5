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
    Program,
    SumraError,
    Tonnage,
    check,
    compile,
    evaluate,
    evaluate_expression,
    evaluate_script,
    limits,
    render,
    set_limits,
)

__all__ = [
    "evaluate",
    "evaluate_script",
    "evaluate_expression",
    "check",
    "render",
    "set_limits",
    "limits",
    "compile",
    "Program",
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
