"""What the engine offers tools that show, complete or continue source (the REPL among them):
its tokens, a session's declarations and members, and the renderer's colour decision."""

import io
import os
import subprocess
import sys

import pytest

import sumrakit
from sumrakit import __main__ as cli
from sumrakit import _help


def spans(source):
    return [(kind, source[start:end]) for kind, start, end in sumrakit.tokens(source)]


@pytest.mark.parametrize("source, expected", [
    ("let x = $12.50 * 3.5t", [
        ("keyword", "let"), ("name", "x"), ("operator", "="), ("currency", "$12.50"),
        ("operator", "*"), ("tonnage", "3.5t")]),
    ("8% + 2026-01-31 08:30 + 1h 30min + 0x41 + 2i", [
        ("percent", "8%"), ("operator", "+"), ("datetime", "2026-01-31 08:30"), ("operator", "+"),
        ("duration", "1h 30min"), ("operator", "+"), ("hex", "0x41"), ("operator", "+"),
        ("imaginary", "2i")]),
    # A comment only where a statement may begin; elsewhere `//` divides.
    ("// note\n10 // 3;  // end", [
        ("comment", "// note"), ("number", "10"), ("operator", "//"), ("number", "3"),
        ("punctuation", ";"), ("comment", "// end")]),
    # The parts of an interpolated string, and the code inside as the engine lexes it.
    ('"net ${round(q, 2)} t"', [
        ("string", '"net '), ("interpolation_start", "${"), ("name", "round"),
        ("punctuation", "("), ("name", "q"), ("punctuation", ","), ("number", "2"),
        ("punctuation", ")"), ("interpolation_end", "}"), ("string", ' t"')]),
    ('"${a}${b}"', [
        ("string", '"'), ("interpolation_start", "${"), ("name", "a"), ("interpolation_end", "}"),
        ("interpolation_start", "${"), ("name", "b"), ("interpolation_end", "}"), ("string", '"')]),
    ('"cost \\${x}"', [("string", '"cost \\${x}"')]),  # an escaped `${` is text
    # A quote inside `${}` ends the string, as the lexer reads it.
    ('"a ${"x"} b"', [("string", '"a ${"'), ("name", "x"), ("string", '"} b"')]),
    # Inside a `${}`, a character the lexer cannot read is marked up to the `}`.
    ('"${1 + #}!"', [
        ("string", '"'), ("interpolation_start", "${"), ("number", "1"), ("operator", "+"),
        ("invalid", "#"), ("interpolation_end", "}"), ("string", '!"')]),
])
def test_tokens_kinds_and_spans(source, expected):
    assert spans(source) == expected


def test_token_offsets_index_the_str_not_its_bytes():
    source = 'let é = "数€ ${x}"; // ü\nqty'
    assert sumrakit.tokens(source) == [
        ("keyword", 0, 3), ("invalid", 4, 27)]  # `é` starts no token: the lexer stops there
    source = '"数€ ${x}" + "ü"; // ø\nqty'
    assert sumrakit.tokens(source) == [
        ("string", 0, 4), ("interpolation_start", 4, 6), ("name", 6, 7),
        ("interpolation_end", 7, 8), ("string", 8, 9), ("operator", 10, 11), ("string", 12, 15),
        ("punctuation", 15, 16), ("comment", 17, 21), ("name", 22, 25)]


@pytest.mark.parametrize("source, last", [
    ('"open ${x', ("unterminated_string", '"open ${x')),
    ('f("a", "b', ("unterminated_string", '"b')),
    ('"ends in \\"', ("unterminated_string", '"ends in \\"')),  # an escaped quote closes nothing
    ("f(1, [", ("unclosed_bracket", "")),
    ("match c {\n  1 => (2", ("unclosed_bracket", "")),
    ("1 + #x\n2", ("invalid", "#x\n2")),
    # A backslash before a line break can never be closed: wrong, not unfinished.
    ('"a\\\nb"', ("invalid", '"a\\\nb"')),
    ("'ab'", ("invalid", "'ab'")),
])
def test_unfinished_input_ends_in_a_token_saying_why(source, last):
    found = sumrakit.tokens(source)
    assert spans(source)[-1] == last
    if last[0] == "unclosed_bracket":
        assert found[-1][1:] == (len(source), len(source))
    with pytest.raises(sumrakit.SumraError):
        sumrakit.check(source, {"c": 1, "f": 1, "x": "x"})


@pytest.mark.parametrize("source", ["(]", "f(1))", "1 + 2", "", "// only a note {"])
def test_finished_or_mismatched_input_has_no_unfinished_mark(source):
    kinds = [kind for kind, _, _ in sumrakit.tokens(source)]
    assert not {"unterminated_string", "unclosed_bracket", "invalid"} & set(kinds)


def test_tokens_cover_every_example_of_the_help():
    """The tokens of real inputs are ordered, never overlap, and leave only white space out."""
    for entry in _help.ENTRIES:
        for source, _ in entry.examples:
            position = 0
            for kind, start, end in sumrakit.tokens(source):
                assert position <= start <= end, (source, kind)
                assert source[position:start].strip() == "", (source, kind)
                assert kind not in ("unterminated_string", "unclosed_bracket", "invalid"), source
                position = end
            assert source[position:].strip() == ""


@pytest.mark.parametrize("literal, reads_code", [
    ('"${x}"', True),
    ('"${ match 1 { 1 => x, _ => x } }"', True),  # braces count up to the balancing one
    ('"${x"', False),         # no `}`: the engine refuses the string
    ('"${ match 1 { 1 => x }"', False),
    ('"\\${x"', None),        # escaped: plain text
])
def test_interpolations_are_found_where_the_parser_finds_them(literal, reads_code):
    kinds = [kind for kind, _, _ in sumrakit.tokens(literal)]
    assert ("interpolation_start" in kinds) == bool(reads_code)
    if reads_code is False:
        with pytest.raises(sumrakit.SumraError, match=r"Unterminated '\$\{'"):
            sumrakit.check(literal, {"x": "x"})
    else:
        sumrakit.check(literal, {"x": "x"})


@pytest.fixture
def calc():
    calc = sumrakit.Calculator()
    calc.eval("fn net(x: currency) -> currency = x * 0.8")
    calc.eval("struct Box { w: int, h: int }\nenum Color { Red, Green }")
    calc.eval("impl Box { fn area(self: Self) -> int = self::w * self::h }")
    calc.eval('import "finance"; import "finance"')
    calc.eval("let b = Box { w: 3, h: 4 }")
    calc.eval('let stock = table(column("Item", "bolt"), column("qty", 12))')
    calc.eval('let n = column("qty", 1, 2)')
    return calc


def test_declarations_list_what_the_session_declared(calc):
    with pytest.raises(sumrakit.SumraError):
        calc.eval("fn lost(x: int) -> int = x; 1 + #")  # a failed input declares nothing
    calc.reset()  # declarations outlive a reset
    declared = calc.declarations()
    functions = declared["functions"]
    assert functions[0] == {"name": "net", "parameters": [("x", "currency")],
                            "result": "currency", "signature": "net(x: currency) -> currency"}
    module = {f["name"]: f["signature"] for f in sumrakit.module_functions()
              if f["module"] == "finance"}
    # The module's functions, once although it was imported twice.
    assert {f["name"]: f["signature"] for f in functions[1:]} == module
    assert len(functions) == 1 + len(module)
    assert declared["structs"] == [{
        "name": "Box", "fields": [("w", "int"), ("h", "int")],
        "methods": [{"name": "area", "parameters": [("self", "Box")], "result": "int",
                     "signature": "area(self: Box) -> int"}]}]
    assert declared["enums"] == [{"name": "Color", "variants": ["Red", "Green"]}]
    assert calc.variable_names() == []


def test_members_are_what_the_engine_reads_after_a_name(calc):
    assert calc.members("stock") == [("item", "column", "text"), ("qty", "column", "int")]
    assert calc.members("b") == [("w", "field", "int"), ("h", "field", "int"),
                                 ("area", "method", "(Box{w: int, h: int}) -> int")]
    assert calc.members("Color") == [("Red", "variant", "Color"), ("Green", "variant", "Color")]
    assert [m[0] for m in calc.members("JoinKind")] == ["Inner", "Left", "Right", "Outer"]
    for name in ("n", "Box", "net", "round", "nope"):  # a column's label is not read by `::`
        assert calc.members(name) == [], name
    for name, kind, _ in calc.members("stock") + calc.members("b") + calc.members("Color"):
        owner = {"column": "stock", "field": "b", "method": "b", "variant": "Color"}[kind]
        calc.check(f"{owner}::{name}" + ("()" if kind == "method" else ""))


def test_variable_names_are_sorted_and_include_the_last_result(calc):
    calc.eval("1 + 1")
    assert calc.variable_names() == ["_", "b", "n", "stock"]
    assert calc.variable_names() == sorted(calc.variables)


COLOUR_SCRIPT = """
import sumrakit
print(sumrakit.color_enabled(), sumrakit.color_depth(), "\\x1b" in sumrakit.render("true"))
"""


@pytest.mark.parametrize("env, expected", [
    ({}, "False 4 False"),
    ({"CLICOLOR_FORCE": "1"}, "True 4 True"),
    ({"CLICOLOR_FORCE": "1", "COLORTERM": "truecolor"}, "True 24 True"),
    ({"CLICOLOR_FORCE": "0", "COLORTERM": "24bit"}, "False 24 False"),
])
def test_colour_decision_is_the_renderers(env, expected):
    base = {k: v for k, v in os.environ.items()
            if k not in ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "COLORTERM")}
    result = subprocess.run([sys.executable, "-c", COLOUR_SCRIPT], env={**base, **env},
                            capture_output=True, text=True, check=True)
    assert result.stdout.strip() == expected


# --- the REPL decides from the engine's answers ------------------------------------------------

def test_the_repl_reads_quotes_in_interpolations_as_the_engine_does():
    editing = pytest.importorskip("sumrakit._editing")
    source = 'let s = "${"x"}"'
    # The engine ends the string at the second quote, so this is no interpolation...
    with pytest.raises(sumrakit.SumraError, match=r"Unterminated '\$\{'"):
        sumrakit.evaluate(source, {"x": "y"})
    # ... and the editor colours the two strings and the name between them as the engine reads them.
    fragments = editing.highlight(source, frozenset(), frozenset())
    assert "".join(text for _, text in fragments) == source
    assert [f for f in fragments if f[0]] == [
        ("class:keyword", "let"), ("class:string", '"${"'), ("class:string", '"}"')]
    # The last quote opens a string of its own: the input goes on to the next line.
    assert cli.is_incomplete('let s = "${"x"}')
    assert not cli.is_incomplete(source)


@pytest.mark.parametrize("source, incomplete", [
    ("5!", False),             # the factorial completes its operand
    ('"a\\\nb', False),        # a backslash before a line break can't be closed: the engine says so
    ("f(1, [", True),
    ("import", True),
])
def test_incomplete_input_follows_the_engine(source, incomplete):
    assert cli.is_incomplete(source) is incomplete


def test_help_and_completion_for_the_sessions_declarations():
    editing = pytest.importorskip("sumrakit._editing")
    repl = cli.Repl(output=io.StringIO())
    for source in ["struct Box { w: int, h: int }",
                   "impl Box { fn area(self: Self) -> int = self::w * self::h }",
                   "let b = Box { w: 3, h: 4 }", "enum Color { Red, Green }"]:
        repl.evaluate(source)
    assert repl.name_help("Color").split("\n")[0] == "Color::Red | Color::Green"
    found = editing.complete("b::", repl.calculator, repl.names, editing.catalogue())
    assert [tuple(c) for c in found] == [
        ("w", 0, "field"), ("h", 0, "field"), ("area", 0, "method")]
