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
    check,
    evaluate,
    evaluate_expression,
    evaluate_script,
    builtin_functions,
    describe,
    render,
    vocabulary,
)

__all__ = [
    "evaluate",
    "evaluate_script",
    "evaluate_expression",
    "check",
    "render",
    "describe",
    "builtin_functions",
    "vocabulary",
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
