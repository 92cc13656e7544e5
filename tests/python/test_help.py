"""The REPL's help for the language: every keyword, operator and statement form has an entry,
its example prints what it shows, the guide carries the same text, and `:help functions` gives
each built-in its line."""

import io
from pathlib import Path

import pytest

import sumrakit
from sumrakit import __main__ as cli
from sumrakit import _help

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "guide.md"

# What a newcomer types after :help: every keyword, operator and statement form of the
# language, and the words people reach for.
LANGUAGE_TOPICS = sumrakit.vocabulary()["keywords"] + (
    "let mut ; comments // + - * / % ^ @ ! = == <> < <= > >= .. ..= |> :: -> => | _ "
    "[column] [_] [acc] ${}"
).split()


def help_text(topic: str) -> str:
    repl = cli.Repl(output=io.StringIO())
    repl.command(":help " + topic)
    return repl.output.getvalue()


@pytest.mark.parametrize("entry", _help.ENTRIES, ids=lambda entry: entry.topics[0])
def test_each_example_prints_what_the_help_shows(entry, monkeypatch):
    monkeypatch.delenv("CLICOLOR_FORCE", raising=False)
    calculator = sumrakit.Calculator()  # the inputs of one entry run in one session
    for source, shown in entry.examples:
        assert calculator.render(source) == shown, source


@pytest.mark.parametrize("topic", LANGUAGE_TOPICS)
def test_every_keyword_and_operator_has_an_entry(topic):
    entries = _help.entries_for(topic)
    assert entries, topic
    shown = help_text(topic)
    assert "No help for" not in shown
    for entry in entries:
        assert entry.text() in shown
        assert entry.examples, topic


@pytest.mark.parametrize("topic, expected", [
    # `//` is floor division, and a comment where a statement may begin: both entries show.
    ("//", ["A // B", "// A NOTE"]),
    # `if` is a keyword and a built-in function.
    ("if", ["if CONDITION then VALUE else VALUE", "if(condition: boolean"]),
    ("comment", ["// A NOTE"]),
    ("Match", ["match VALUE {"]),  # a capital still finds the keyword
    ("language", [entry.form for entry in _help.ENTRIES]),
])
def test_help_topics_show_the_entries(topic, expected):
    shown = help_text(topic)
    for line in expected:
        assert line in shown, (line, shown)


def test_a_misspelt_keyword_gets_a_suggestion():
    assert 'Did you mean "match"' in help_text("mach")


@pytest.mark.parametrize("source, result", [
    ("// a note\n1 + 2", "3  (int)"),             # at the start of the input
    ("1 +\n   // a note\n2", "3  (int)"),         # at the start of a line, after blanks
    ("let x = 5; // a note\nx", "5  (int)"),      # after a `;`
    ("7 // 2", "3  (int)"),                       # elsewhere: floor division
    ("5 // note", 'Unknown variable "note".'),    # ... even when it reads like a note
])
def test_the_comment_rule_the_help_describes(source, result):
    try:
        shown = sumrakit.Calculator().render(source)
    except sumrakit.SumraError as error:
        shown = error.message
    assert shown == result


def test_the_guide_carries_the_same_entries():
    page = GUIDE.read_text(encoding="utf-8")
    span = _help.section_span(page)
    assert span is not None, "docs/guide.md lost its language-help markers"
    assert page[span[0]:span[1]] == _help.guide_section(), (
        "The guide's language section is stale: run "
        "PYTHONPATH=python /usr/bin/python3 -m sumrakit._help docs/guide.md")


def test_write_guide_replaces_only_its_section(tmp_path):
    page = tmp_path / "guide.md"
    before, after = "# Guide\n\nIntro.\n\n", "\n\n## Later\n\nText.\n"
    page.write_text(before + _help.GUIDE_BEGIN + "\nold\n" + _help.GUIDE_END + after,
                    encoding="utf-8")
    assert _help.write_guide(str(page)) is True
    assert page.read_text(encoding="utf-8") == before + _help.guide_section() + after
    assert _help.write_guide(str(page)) is False


def test_functions_help_lists_every_builtin_with_its_summary(monkeypatch):
    monkeypatch.setenv("COLUMNS", "1000")
    shown = help_text("functions").split("\n")
    for entry in sumrakit.builtin_functions():
        line = next((s for s in shown if s.split()[:1] == [entry["name"]]), None)
        assert line is not None, entry["name"]
        assert line.strip().endswith(entry["summary"]), line
    for family in {entry["family"] for entry in sumrakit.builtin_functions()}:
        assert cli.family_title(family) in shown
    # On a narrow terminal the summaries wrap beside the names.
    monkeypatch.setenv("COLUMNS", "80")
    narrow = help_text("functions").split("\n")
    assert max(len(line) for line in narrow) <= 80
    assert " ".join(narrow).split() == " ".join(shown).split()
