"""How sumrakit reaches people: the wheel the in-tree build backend writes (from an already-built
module: CMake is not run here), its sdist, and the checkout's ./dev and scripts/install-deps
driven with stand-in cmake, dpkg-query and apt-get, so nothing is built or installed.
`./dev package` is the end-to-end proof: real pip installs into fresh venvs."""

import base64
import hashlib
import importlib.util
import os
import subprocess
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path

import pytest

import sumrakit

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def backend(monkeypatch):
    spec = importlib.util.spec_from_file_location(
        "sumrakit_build", ROOT / "build_backend" / "sumrakit_build.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    monkeypatch.delenv("SUMRAKIT_BUILD_DIR", raising=False)
    return module


def built_module():
    """The extension module the tests run on, built for this interpreter."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    module = Path(sumrakit.__file__).parent / f"_sumrakit{suffix}"
    if not module.is_file():
        pytest.skip(f"no {module.name} beside the package under test")
    return module


def test_wheel_holds_the_package_and_installs_from_an_unpacked_copy(backend, tmp_path,
                                                                   monkeypatch):
    module = built_module()
    build_dirs = []

    def fake_build(build_dir):
        build_dirs.append(build_dir)
        return module

    monkeypatch.setattr(backend, "build_module", fake_build)
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    prepared = backend.prepare_metadata_for_build_wheel(str(tmp_path / "meta"))
    name = backend.build_wheel(str(tmp_path / "dist"), metadata_directory=str(tmp_path / "meta"))

    # The CMake build goes to the user's cache, not into the checkout.
    assert build_dirs and (tmp_path / "cache") in build_dirs[0].parents
    tag = backend.wheel_tag()
    assert name == f"sumrakit-0.1.0-{tag}.whl"
    packaging_tags = pytest.importorskip("packaging.tags")
    assert tag in {str(t) for t in packaging_tags.sys_tags()}

    dist_info = "sumrakit-0.1.0.dist-info"
    with zipfile.ZipFile(tmp_path / "dist" / name) as wheel:
        names = wheel.namelist()
        files = {n: wheel.read(n) for n in names}
    for required in ("__init__.py", "__main__.py", "_sumrakit.pyi", "py.typed", module.name):
        assert f"sumrakit/{required}" in names
    assert [n for n in names if n.endswith(".so")] == [f"sumrakit/{module.name}"]
    assert not [n for n in names if "__pycache__" in n or n.endswith(".pyc")]
    assert files[f"sumrakit/{module.name}"] == module.read_bytes()

    # RECORD names every other file with its hash and size, and itself without.
    record = [line.split(",") for line in files[f"{dist_info}/RECORD"].decode().splitlines()]
    assert sorted(row[0] for row in record) == sorted(names)
    for path, digest, size in record:
        if path == f"{dist_info}/RECORD":
            assert digest == size == ""
            continue
        expected = base64.urlsafe_b64encode(hashlib.sha256(files[path]).digest()).rstrip(b"=")
        assert (digest, int(size)) == (f"sha256={expected.decode()}", len(files[path]))

    wheel_file = files[f"{dist_info}/WHEEL"].decode()
    assert f"Tag: {tag}\n" in wheel_file and "Root-Is-Purelib: false\n" in wheel_file
    metadata = files[f"{dist_info}/METADATA"].decode()
    for line in ("Name: sumrakit", "Version: 0.1.0", "Requires-Python: >=3.10",
                 "Provides-Extra: repl", 'Requires-Dist: prompt_toolkit>=3; extra == "repl"',
                 "Description-Content-Type: text/markdown"):
        assert f"\n{line}\n" in metadata
    assert metadata.split("\n\n", 1)[1] == (ROOT / "README.md").read_text(encoding="utf-8")
    assert files[f"{dist_info}/entry_points.txt"].decode() == (
        "[console_scripts]\nsumrakit = sumrakit.__main__:main\n\n")
    # What prepare_metadata_for_build_wheel gave pip is what the wheel holds.
    assert prepared == dist_info
    for path in (tmp_path / "meta" / dist_info).iterdir():
        assert path.read_bytes() == files[f"{dist_info}/{path.name}"]

    # The unpacked wheel is a working package, and its console script's target exists.
    site = tmp_path / "site"
    zipfile.ZipFile(tmp_path / "dist" / name).extractall(site)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(PYTHONPATH=str(site), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run(
        [sys.executable, "-c", "import sumrakit, sumrakit.__main__ as m; assert callable(m.main); "
         "print(sumrakit.__file__); print(sumrakit.render('$12.50 * 3'))"],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [str(site / "sumrakit" / "__init__.py"),
                                          "$37.50  (currency)"]


def test_build_directory_is_never_inside_the_checkout(backend, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(ROOT / "build"))
    assert ROOT not in backend.build_directory().parents
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    assert tmp_path in backend.build_directory().parents
    monkeypatch.setenv("SUMRAKIT_BUILD_DIR", str(tmp_path / "here"))
    assert backend.build_directory() == tmp_path / "here"


def test_an_unpacked_sdist_builds_in_a_folder_that_goes_away(backend, tmp_path, monkeypatch):
    module = built_module()
    sdist = tmp_path / "sumrakit-0.1.0"
    sdist.mkdir()
    for name in ("pyproject.toml", "README.md"):
        (sdist / name).write_bytes((ROOT / name).read_bytes())
    (sdist / "PKG-INFO").write_text("Metadata-Version: 2.1\n")
    monkeypatch.setattr(backend, "ROOT", sdist)
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    build_dirs = []

    def fake_build(build_dir):
        assert build_dir.is_dir()
        build_dirs.append(build_dir)
        return module

    monkeypatch.setattr(backend, "build_module", fake_build)
    name = backend.build_wheel(str(tmp_path / "dist"))
    assert (tmp_path / "dist" / name).is_file()
    assert not build_dirs[0].exists() and not (tmp_path / "cache").exists()


def test_sdist_holds_the_sources_and_the_backend_but_no_build_output(backend, tmp_path):
    name = backend.build_sdist(str(tmp_path))
    assert name == "sumrakit-0.1.0.tar.gz"
    with tarfile.open(tmp_path / name) as sdist:
        names = {n.removeprefix("sumrakit-0.1.0/") for n in sdist.getnames()}
    for required in ("PKG-INFO", "pyproject.toml", "CMakeLists.txt", "README.md",
                     "build_backend/sumrakit_build.py", "python/sumrakit/__init__.py",
                     "src/python_bindings/module.cpp"):
        assert required in names
    assert not [n for n in names if n.startswith("build/") or n.endswith((".so", ".pyc"))]


def test_the_fallback_toml_reader_reads_pyproject_as_tomllib_does(backend):
    tomllib = pytest.importorskip("tomllib")
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    assert backend._read_simple_toml(text) == tomllib.loads(text)


# --- ./dev and scripts/install-deps, with stand-ins on PATH ----------------------------------

FAKE_DPKG_QUERY = """#!/bin/sh
# Reports every package installed but those in $FAKE_NOT_INSTALLED (known, not installed) and
# $FAKE_UNKNOWN (no line at all), and counts its calls.
echo call >> "$FAKE_LOG/dpkg-query"
shift 2
for p in "$@"; do
    case " $FAKE_UNKNOWN " in *" $p "*) continue ;; esac
    case " $FAKE_NOT_INSTALLED " in
        *" $p "*) echo "$p not-installed" ;;
        *) echo "$p installed" ;;
    esac
done
"""

RECORDER = """#!/bin/sh
echo "$*" >> "$FAKE_LOG/{name}"
"""


@pytest.fixture
def fake_tools(tmp_path):
    """A bin folder with stand-ins for dpkg-query, apt-get, sudo and cmake; returns the
    environment that puts it first on PATH and a reader of what each was called with."""
    bin_dir, log = tmp_path / "bin", tmp_path / "log"
    bin_dir.mkdir()
    log.mkdir()
    (bin_dir / "dpkg-query").write_text(FAKE_DPKG_QUERY)
    for name in ("apt-get", "cmake"):
        (bin_dir / name).write_text(RECORDER.format(name=name))
    (bin_dir / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
    for path in bin_dir.iterdir():
        path.chmod(0o755)
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_PRELOAD") and not k.endswith("SAN_OPTIONS")}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_LOG=str(log), NO_COLOR="1",
               FAKE_NOT_INSTALLED="", FAKE_UNKNOWN="", PYTHONDONTWRITEBYTECODE="1")

    def calls(name):
        path = log / name
        return path.read_text().splitlines() if path.exists() else []

    return env, calls


@pytest.mark.parametrize("not_installed, unknown", [
    ("", ""),
    ("ccache", "libgtest-dev"),
])
def test_install_deps_checks_with_one_query_and_installs_only_what_is_missing(
        fake_tools, not_installed, unknown):
    env, calls = fake_tools
    env.update(FAKE_NOT_INSTALLED=not_installed, FAKE_UNKNOWN=unknown)
    result = subprocess.run([str(ROOT / "scripts" / "install-deps")], env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert calls("dpkg-query") == ["call"]
    missing = (not_installed + " " + unknown).split()
    if missing:
        assert calls("apt-get") == ["update -qq", f"install -y -qq {' '.join(missing)}"]
    else:
        assert calls("apt-get") == []


def test_dev_repl_builds_only_the_module_and_starts_the_repl(fake_tools):
    # ./dev runs the REPL on Debian's interpreter with the module built in the checkout.
    suffix = subprocess.run(
        ["/usr/bin/python3", "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"],
        capture_output=True, text=True, check=True).stdout.strip()
    if not (ROOT / "python" / "sumrakit" / f"_sumrakit{suffix}").is_file():
        pytest.skip("the checkout's module is not built")
    env, calls = fake_tools
    result = subprocess.run([str(ROOT / "dev"), "repl", "-c", "1 + 1"], env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "2  (int)\n"
    assert calls("dpkg-query") == ["call"] and calls("apt-get") == []
    configure, build = calls("cmake")
    assert configure == "--preset dev"
    assert build.startswith("--build --preset dev") and build.endswith("--target _sumrakit")
