"""The include check that keeps the engine's rooms pointing one way."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-includes"


def check(src):
    return subprocess.run(
        [sys.executable, str(CHECK), str(src)], capture_output=True, text=True, timeout=60
    )


def write(root, rel, *includes):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(f'#include "{target}"\n' for target in includes))


def test_the_tree_respects_its_rooms():
    result = check(ROOT / "src")
    assert result.returncode == 0, result.stdout


@pytest.mark.parametrize(
    "rel, target, complaint",
    [
        # A family reaching up into the checker or the evaluator.
        ("engine/functions/lazy.cpp", "engine/check/checker.h", "check/ sits above functions/"),
        ("engine/functions/batch.cpp", "engine/run/evaluator.h", "run/ sits above functions/"),
        # The syntax below the function table, the values below everything but text.
        ("engine/syntax/parser.cpp", "engine/functions/registry.h", "functions/ sits above syntax/"),
        ("engine/values/value.cpp", "engine/time/calendar.h", "time/ sits above values/"),
        # A folder no rule knows, and the engine's root reaching into a room.
        ("engine/misc/thing.cpp", "engine/values/value.h", "misc/ is not an engine room"),
        ("engine/limits.cpp", "engine/run/session.h", "the engine's root sits below every room"),
        ("engine/run/walk.cpp", "cli_style/renderer.h", "the engine sits below it"),
    ],
)
def test_an_include_into_a_higher_room_fails(tmp_path, rel, target, complaint):
    write(tmp_path, rel, target)
    write(tmp_path, target)
    result = check(tmp_path)
    assert result.returncode == 1
    assert f"{rel}:1 includes {target}: {complaint}" in result.stdout


def test_includes_downwards_and_within_a_room_pass(tmp_path):
    write(tmp_path, "engine/run/evaluator.cpp", "engine/check/checker.h", "engine/run/callable.h")
    write(tmp_path, "engine/check/checker.h", "engine/functions/registry.h", "engine/error.h")
    write(tmp_path, "engine/functions/registry.h", "engine/syntax/ast.h")
    write(tmp_path, "engine/syntax/ast.h", "engine/values/value.h")
    for rel in ["engine/run/callable.h", "engine/error.h", "engine/values/value.h"]:
        write(tmp_path, rel)
    result = check(tmp_path)
    assert result.returncode == 0, result.stdout
