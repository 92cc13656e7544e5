"""Weekday names, day differences and hour differences against Python's own datetime arithmetic,
over random dates, datetimes (with microseconds) and times of the whole supported range."""

import random
from datetime import date, datetime, time, timedelta
from fractions import Fraction

import pytest

from sumrakit import SumraError, evaluate

RNG = random.Random(20240603)
FIRST = date(1, 1, 1).toordinal()
LAST = date(9999, 12, 31).toordinal()
WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


def random_datetime():
    day = date.fromordinal(RNG.randint(FIRST, LAST))
    # Half the pairs lie close together, where rounding and the day boundary matter.
    moment = datetime.combine(day, time()) + timedelta(
        seconds=RNG.randrange(86400), microseconds=RNG.choice([0, RNG.randrange(10**6)])
    )
    return moment


def pairs(count):
    out = []
    for _ in range(count):
        a = random_datetime()
        if RNG.random() < 0.5:
            step = timedelta(seconds=RNG.randint(0, 3 * 86400), microseconds=RNG.randrange(10**6))
            try:
                b = a + step if RNG.random() < 0.5 else a - step
            except OverflowError:  # past either end of the range: step the other way
                b = a - step if a.year > 5000 else a + step
        else:
            b = random_datetime()
        out.append((a, b))
    return out


PAIRS = pairs(300)


def whole_seconds(a, b):
    """b - a in whole seconds, the fraction dropped toward zero."""
    span = b - a
    micros = (span.days * 86400 + span.seconds) * 10**6 + span.microseconds
    return micros // 10**6 if micros >= 0 else -((-micros) // 10**6)


def hours(seconds):
    """Hours to 2 places, ties to the even hundredth (Fraction's round)."""
    return round(Fraction(seconds, 3600), 2)


def test_weekday_names_match_python():
    for a, _ in PAIRS:
        d = a.date()
        assert evaluate("dayname(d)", {"d": d}) == WEEKDAYS[d.weekday()][:3]
        assert evaluate('dayname(d, "%A")', {"d": a}) == WEEKDAYS[d.weekday()]


def test_days_between_matches_python():
    for a, b in PAIRS:
        days = (b.date() - a.date()).days
        assert evaluate("days_between(a, b)", {"a": a.date(), "b": b.date()}) == days
        assert evaluate("days_between(a, b)", {"a": a, "b": b}) == whole_seconds(a, b) // 86400


def test_hours_between_matches_python():
    for a, b in PAIRS:
        got = evaluate("hours_between(a, b)", {"a": a, "b": b})
        assert Fraction(got) == hours(whole_seconds(a, b))
        assert got.as_tuple().exponent >= -2


def test_hours_between_times_matches_python():
    for a, b in PAIRS:
        start, end = a.time(), b.time()
        seconds = (end.hour * 3600 + end.minute * 60 + end.second) - (
            start.hour * 3600 + start.minute * 60 + start.second
        )
        if seconds < 0:
            with pytest.raises(SumraError, match=r"^hours_between\(\) can't tell whether"):
                evaluate("hours_between(a, b)", {"a": start, "b": end})
        else:
            got = evaluate("hours_between(a, b)", {"a": start, "b": end})
            assert Fraction(got) == hours(seconds)
