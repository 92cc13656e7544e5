"""The user documentation runs: every REPL example in docs/ prints what the page shows, the
Python examples pass as doctests, the function reference matches the engine's docs of the
built-ins and the module functions, and the REPL's cheat sheet runs."""

import doctest
import importlib.machinery
import io
import re
import types
from pathlib import Path

import pytest

import sumrakit
from sumrakit import __main__ as cli

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.MULTILINE | re.DOTALL)
HEADING = re.compile(r"^### (\S+)\n", re.MULTILINE)


def load_generator():
    path = ROOT / "scripts" / "gen-functions-doc"
    loader = importlib.machinery.SourceFileLoader("gen_functions_doc", str(path))
    module = types.ModuleType(loader.name)
    module.__file__ = str(path)
    loader.exec_module(module)
    return module


def repl_examples(page: str):
    """(input, shown result) for each `sumra>` input of the page's code blocks, in order."""
    examples = []
    for language, body in FENCE.findall(page):
        if language:
            continue
        current = None
        for line in body.rstrip("\n").split("\n"):
            if line.startswith(cli.PROMPT):
                current = [line[len(cli.PROMPT):], []]
                examples.append(current)
            elif current is not None and line.startswith(cli.CONTINUATION_PROMPT) and not current[1]:
                current[0] += "\n" + line[len(cli.CONTINUATION_PROMPT):]
            elif current is not None:
                current[1].append(line)
    return [(source, "\n".join(shown)) for source, shown in examples]


def sections(page: str):
    """(name, text) of each `### name` section of the page; the text before the first has no name."""
    parts = HEADING.split(page)
    return [("", parts[0])] + list(zip(parts[1::2], parts[2::2]))


def fresh_repl(setup=()):
    repl = cli.Repl(output=io.StringIO())
    for source in setup:
        repl.evaluate(source)
    return repl


def run_examples(examples, fresh_session_each: bool, setup=()):
    """The examples whose printed result differs from the shown one, as readable lines. A fresh
    session runs the setup inputs first."""
    mismatches = []
    repl = fresh_repl(setup)
    for source, shown in examples:
        if fresh_session_each:
            repl = fresh_repl(setup)
        repl.output = io.StringIO()
        if source.startswith(":"):
            repl.command(source)
        else:
            repl.evaluate(source)
        printed = repl.output.getvalue().rstrip("\n")
        if printed != shown:
            mismatches.append(f"sumra> {source}\n  shown:   {shown!r}\n  printed: {printed!r}")
    return mismatches


def test_function_reference_is_up_to_date():
    generator = load_generator()
    page = (DOCS / "functions.md").read_text(encoding="utf-8")
    rendered = generator.render_page(sumrakit.builtin_functions(), sumrakit.module_functions())
    assert page == rendered, (
        "docs/functions.md is stale: run PYTHONPATH=python /usr/bin/python3 "
        "scripts/gen-functions-doc")


def test_guide_examples_print_what_the_page_shows(monkeypatch):
    monkeypatch.delenv("CLICOLOR_FORCE", raising=False)
    examples = repl_examples((DOCS / "guide.md").read_text(encoding="utf-8"))
    assert examples
    # The tour runs as one session: later examples build on earlier ones.
    mismatches = run_examples(examples, fresh_session_each=False)
    assert not mismatches, "\n".join(mismatches)


def test_reference_examples_print_what_the_page_shows(monkeypatch):
    """Each example of functions.md stands alone, in a fresh session that has first imported the
    module of a module function."""
    monkeypatch.delenv("CLICOLOR_FORCE", raising=False)
    modules = {entry["name"]: entry["module"] for entry in sumrakit.module_functions()}
    page = (DOCS / "functions.md").read_text(encoding="utf-8")
    mismatches = []
    ran = set()
    for name, text in sections(page):
        examples = repl_examples(text)
        setup = [f'import "{modules[name]}"'] if name in modules else []
        mismatches += run_examples(examples, fresh_session_each=True, setup=setup)
        if examples:
            ran.add(name)
    assert not mismatches, "\n".join(mismatches)
    assert set(modules) <= ran, "module functions without a run example on the page"


@pytest.mark.parametrize("name, start, module", [
    ("somonth", "somonth(day: date | datetime)  (exactly 1 argument)\n", None),
    ("pmt", "pmt(rate: decimal, nper: int, principal: decimal) -> decimal  (exactly 3 arguments)\n",
     "finance"),
    ("next_business_day", "next_business_day(d: date) -> date  (exactly 1 argument)\n", "calendar"),
])
def test_describe_and_help_cover_module_functions(name, start, module):
    text = sumrakit.describe(name)
    assert text.startswith(start)
    note = f'From the "{module}" module: import "{module}" first.'
    assert (note in text) == (module is not None)
    repl = cli.Repl(output=io.StringIO())
    repl.command(":help " + name)
    assert text in repl.output.getvalue()


def test_describe_refuses_other_names():
    for name in ("PMT", "nope", "Color"):
        with pytest.raises(KeyError):
            sumrakit.describe(name)


def test_module_functions_cover_every_module():
    entries = sumrakit.module_functions()
    builtin_keys = set(sumrakit.builtin_functions()[0])
    assert all(set(entry) == builtin_keys | {"module"} for entry in entries)
    # Every fn the module sources declare, under its own module, and no built-in's family.
    sources = sumrakit.vocabulary()["module_sources"]
    declared = {(module, name) for module, text in sources.items()
                for name in re.findall(r"^fn (\w+)\(", text, re.MULTILINE)}
    assert {(e["module"], e["name"]) for e in entries} == declared
    builtin_families = {entry["family"] for entry in sumrakit.builtin_functions()}
    assert not builtin_families & {entry["family"] for entry in entries}


def test_cheat_sheet_interpolation_runs_with_a_whole_number():
    """The cheat sheet's interpolated text literal works for an int, which needs ::TEXT."""
    line = next(line for line in cli.HELP.splitlines() if "${" in line)
    literal = re.search(r'"[^"]*\$\{.*?\}[^"]*"', line).group(0)
    assert isinstance(sumrakit.evaluate(literal, {"qty": 4}), str)


def test_python_examples_of_the_guide():
    page = (DOCS / "guide.md").read_text(encoding="utf-8")
    blocks = [body for language, body in FENCE.findall(page) if language == "python"]
    assert blocks
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    # One doctest over all blocks: later blocks use the earlier imports.
    runner.run(parser.get_doctest("\n".join(blocks), {}, "guide.md", None, 0))
    assert runner.summarize(verbose=False).failed == 0
