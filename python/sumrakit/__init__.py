"""sumrakit: exact business arithmetic in the sumra language."""

from ._sumrakit import *  # noqa: F401,F403
from ._sumrakit import Complex, Currency, Duration, ExpressionError, Percent, SumraError, Tonnage

__all__ = ["Complex", "Currency", "Duration", "ExpressionError", "Percent", "SumraError", "Tonnage"]
