"""Text functions and format() checked against independent implementations: Python's own case
mapping and strftime, and a small reimplementation of the number-mask rules."""

import datetime
import random
import re
import unicodedata
from decimal import ROUND_HALF_UP, Decimal

import pytest
from hypothesis import given, settings, strategies as st

from sumrakit import evaluate

TRICKY_WORDS = [
    "straße",  # ß upper-cases to two letters
    "ΟΔΟΣ ΚΑΙ ΣΟΦΙΑ",  # final and non-final sigma
    "ΑΣ' Ο",  # a sigma before an apostrophe still ends its word
    "İstanbul ıi",  # dotted capital I, dotless small i
    "ﬁnance ﬄ",  # ligatures
    "ŉ ΐ",  # one character upper-cases to several
    "ǆemal ǈ",  # digraphs with a title-case form
    "ქართული Ა",  # Georgian Mkhedruli and Mtavruli
    "ᏣᎳᎩ ꭰꭱ",  # Cherokee capitals and small letters
    "e\u0301cole",  # a combining accent stays a character of its own
    "hello wORLD o'neil 3rd place",
    "ÉCOLE normale",
]


def call(function, word):
    return evaluate(f"{function}(w)", {"w": word})


@pytest.mark.parametrize("word", TRICKY_WORDS)
def test_upper_and_lower_match_python(word):
    assert call("upper", word) == word.upper()
    assert call("lower", word) == word.lower()


# Results of up to 15 bytes live inside the value, longer ones in a block: case mapping (ASCII
# mapped byte for byte, anything else through the Unicode rules) and concat on both sides of it.
@pytest.mark.parametrize("length", [0, 1, 14, 15, 16, 17, 40])
@pytest.mark.parametrize("odd", ["", "é", "ß"])
def test_texts_built_in_place_around_the_inline_size(length, odd):
    word = ("aBc" * 20)[:length] + odd
    assert call("upper", word) == word.upper()
    assert call("lower", word) == word.lower()
    for a, b in [(word, ""), ("", word), (word[: length // 2], word[length // 2 :])]:
        assert evaluate('concat(a, "-", b)', {"a": a, "b": b}) == a + "-" + b
        assert evaluate('concat("+", false, array(a, b))', {"a": a, "b": b}) == a + "+" + b
        assert evaluate('concat("+", true, array(a, b))', {"a": a, "b": b}) == "+".join(
            x for x in (a, b) if x
        )


# Texts over a few letters, so separators and search texts occur often, with pieces on both
# sides of the 15 bytes a text holds inline and near the end of the text split (where fewer
# than 16 bytes are left to read). A short text is searched a word at a time, reading the zeros
# after its bytes: a NUL searched for must not be found there.
PIECES = st.text(alphabet="ab é-\x00", max_size=40)
SEPARATORS = st.sampled_from([" ", "-", "ab", "é", "\x00", "a a", "aaaaaaaaaaaaaaaaa"])


@settings(max_examples=300, derandomize=True, deadline=None, database=None)
@given(text=PIECES, separator=SEPARATORS, other=st.text(alphabet="xé", max_size=18))
def test_split_replace_and_concat_match_python(text, separator, other):
    names = {"t": text, "s": separator, "o": other}
    assert evaluate("split(t, s)", names) == text.split(separator)
    assert evaluate("replace(t, s, o)", names) == text.replace(separator, other)
    assert evaluate("concat(o, t, s, o)", names) == other + text + separator + other
    assert evaluate("concat(s, false, split(t, s))", names) == text


def test_arrays_made_and_dropped_in_turn_stay_whole():
    # Large arrays give their storage to the next array of their size once dropped; results
    # kept, dropped, nested or made while another is held must each stay as they were made.
    words = [f"w{k}" + "é" * (k % 3) for k in range(5000)]
    text = " ".join(words)
    kept = [evaluate('split(t, " ")', {"t": text}) for _ in range(3)]
    upper = evaluate('map(split(t, " "), upper([_]))', {"t": text})
    nested = evaluate('map(array(t, t), split([_], " "))', {"t": text})
    for _ in range(3):
        assert evaluate('len(split(t, " "))', {"t": text}) == len(words)
    assert all(result == words for result in kept)
    assert upper == [w.upper() for w in words]
    assert nested == [words, words]
    assert evaluate('map(split(t, " "), concat([_], "!"))', {"t": text}) == [w + "!" for w in words]


def test_upper_and_lower_match_python_on_every_assigned_character():
    chars = "".join(
        chr(c)
        for c in range(0x110000)
        if unicodedata.category(chr(c)) not in ("Cn", "Cs", "Co")  # assigned in Python's Unicode
    )
    assert call("upper", chars) == chars.upper()
    assert call("lower", chars) == chars.lower()


# Where title() and str.title part ways. Python starts a word with a letter's title-case form and
# lets only cased letters continue a word; title() upper-cases the first letter of every run of
# alphabetic characters, whether cased or not.
TITLE_DIFFERENCES = {
    "ǆemal ǈ": ("Ǆemal Ǉ", "ǅemal ǈ"),  # upper case, not the title-case digraph
    "ßa": ("SSa", "Ssa"),
    "ﬁnance ﬄ": ("FInance FFL", "Finance Ffl"),
    "ქართული Ა": ("Ქართული Ა", "ქართული Ა"),  # Mkhedruli has no title case of its own
    "אb": ("אb", "אB"),  # Hebrew letters are uncased but alphabetic: the word goes on
}


@pytest.mark.parametrize("word", TRICKY_WORDS + ["ßa", "אb"])
def test_title_matches_python_except_where_the_rules_differ(word):
    ours, pythons = TITLE_DIFFERENCES.get(word, (word.title(), word.title()))
    assert word.title() == pythons
    assert call("title", word) == ours


# ---- Number masks ----


def reference_mask(x, mask):
    """The mask rules written out independently: shortest prefix, then the mask, then the rest."""
    prefix, number, suffix = re.fullmatch(r"(.*?)([#,0]+(?:\.[#0]+)?%?)(.*)", mask, re.S).groups()
    percent = number.endswith("%")
    integer, _, fraction = number.rstrip("%").partition(".")
    if percent:
        x *= 100
    negative = x < 0
    rounded = abs(x).quantize(Decimal(1).scaleb(-len(fraction)), rounding=ROUND_HALF_UP)
    int_digits, _, frac_digits = f"{rounded:f}".partition(".")
    frac_digits = frac_digits.ljust(len(fraction), "0")
    int_digits = int_digits.rjust(integer.count("0"), "0")
    if "," in integer:
        head = len(int_digits) % 3 or 3
        int_digits = ",".join([int_digits[:head]] + re.findall("...", int_digits[head:]))
    while len(frac_digits) > fraction.count("0") and frac_digits.endswith("0"):
        frac_digits = frac_digits[:-1]
    text = int_digits + ("." + frac_digits if frac_digits else "")
    return prefix + ("-" if negative else "") + text + ("%" if percent else "") + suffix


MASKS = ["#,##0.00", "0", "#.##", "0.0%", "000.0##", "$#,##0.00 USD", "#,#00.00##", "x 0,000 y"]


@pytest.mark.parametrize("mask", MASKS)
def test_number_masks_match_a_reference(mask):
    rnd = random.Random(20260131)
    for _ in range(300):
        digits = rnd.randrange(0, 10 ** rnd.randrange(1, 13))
        x = Decimal(digits).scaleb(-rnd.randrange(0, 7)) * rnd.choice([1, -1])
        assert evaluate("format(x, m)", {"x": x, "m": mask}) == reference_mask(x, mask), (x, mask)


# ---- Date patterns ----


# Python's strftime (C locale) writes years below 1000 without padding, so the dates stay above.
@pytest.mark.parametrize(
    "pattern",
    [
        "%a %A %b %B %h %C %d %e %j %m %y %Y %%",
        "%u %w %U %W %V %G %g",
        "%D %F %x | %H %I %M %S %p | %r %R %T %X | %c",
        "%-d/%-m %_H %0e %^a %^b %^c",
    ],
)
def test_date_patterns_match_strftime(pattern):
    rnd = random.Random(7)
    for _ in range(300):
        day = datetime.date(1000, 1, 1) + datetime.timedelta(days=rnd.randrange(9000 * 365))
        clock = datetime.time(rnd.randrange(24), rnd.randrange(60), rnd.randrange(60))
        moment = datetime.datetime.combine(day, clock)
        assert evaluate("format(x, p)", {"x": moment, "p": pattern}) == moment.strftime(pattern)
