"""The user documentation runs: every REPL example in docs/ prints what the page shows, the
Python examples pass as doctests, and the function reference matches the engine's docs."""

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


def run_examples(examples, fresh_session_each: bool):
    """The examples whose printed result differs from the shown one, as readable lines."""
    mismatches = []
    repl = cli.Repl(output=io.StringIO())
    for source, shown in examples:
        if fresh_session_each:
            repl = cli.Repl(output=io.StringIO())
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
    assert page == generator.render_page(sumrakit.builtin_functions()), (
        "docs/functions.md is stale: run PYTHONPATH=python /usr/bin/python3 "
        "scripts/gen-functions-doc")


@pytest.mark.parametrize("page, fresh_session_each", [
    ("guide.md", False),     # the tour builds on its earlier examples
    ("functions.md", True),  # each reference example stands alone
])
def test_repl_examples_print_what_the_page_shows(page, fresh_session_each, monkeypatch):
    for name in ("CLICOLOR_FORCE",):
        monkeypatch.delenv(name, raising=False)
    examples = repl_examples((DOCS / page).read_text(encoding="utf-8"))
    assert examples
    mismatches = run_examples(examples, fresh_session_each)
    assert not mismatches, "\n".join(mismatches)


def test_python_examples_of_the_guide():
    page = (DOCS / "guide.md").read_text(encoding="utf-8")
    blocks = [body for language, body in FENCE.findall(page) if language == "python"]
    assert blocks
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    # One doctest over all blocks: later blocks use the earlier imports.
    runner.run(parser.get_doctest("\n".join(blocks), {}, "guide.md", None, 0))
    assert runner.summarize(verbose=False).failed == 0
