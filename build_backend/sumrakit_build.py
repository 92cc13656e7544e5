"""The build backend pip uses for sumrakit (PEP 517, named in pyproject.toml).

It builds the _sumrakit extension with the project's own CMake build, for the interpreter that
runs it, and writes the wheel itself: the package's Python files, the stub and py.typed, the
module, and the .dist-info (METADATA, WHEEL, entry_points.txt, RECORD). It needs nothing beyond
the standard library, CMake and a C++ toolchain, so `pip install .` works offline with or without
build isolation and with any interpreter that has pip and venv.

The CMake build lives outside the checkout, in the user's cache folder
($XDG_CACHE_HOME/sumrakit/build/KEY, one per checkout and interpreter, so a later install only
rebuilds what changed; an unpacked sdist builds in a temporary folder instead), or in
$SUMRAKIT_BUILD_DIR when that is set. Progress goes to stderr: pip shows it with
`pip install -v`.
"""

from __future__ import annotations

import ast
import base64
import contextlib
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "sumrakit"
PACKAGE_DIR = ROOT / "python" / PACKAGE
MODULE = "_sumrakit"
# Fixed timestamps make the same inputs give the same archive.
_ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def _log(message: str) -> None:
    print(f"sumrakit-build: {message}", file=sys.stderr, flush=True)


# --- project metadata ------------------------------------------------------------------------


def _read_simple_toml(text: str) -> dict:
    """Reads the plain subset of TOML that pyproject.toml uses (tables, and keys whose values are
    strings, numbers, booleans or arrays of those on one line), for interpreters older than 3.11
    that have no tomllib."""
    data: dict = {}
    table = data
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            table = data
            for part in _split_key(line[1:-1]):
                table = table.setdefault(part, {})
            continue
        key, sep, value = line.partition("=")
        if not sep:
            raise ValueError(f"pyproject.toml: cannot read {raw!r}")
        value = value.strip()
        booleans = {"true": True, "false": False}
        table[_split_key(key)[-1]] = booleans[value] if value in booleans else ast.literal_eval(value)
    return data


def _split_key(key: str) -> list[str]:
    return [part.strip().strip('"') for part in key.split(".")]


def _pyproject() -> dict:
    path = ROOT / "pyproject.toml"
    try:
        import tomllib
    except ModuleNotFoundError:
        return _read_simple_toml(path.read_text(encoding="utf-8"))
    with open(path, "rb") as handle:
        return tomllib.load(handle)


def _project() -> dict:
    return _pyproject()["project"]


def _dist_name(project: dict) -> str:
    return re.sub(r"[-_.]+", "_", project["name"]).lower()


def _dist_info(project: dict) -> str:
    return f"{_dist_name(project)}-{project['version']}.dist-info"


def metadata_text(project: dict) -> str:
    """The METADATA file (core metadata 2.1) of the project table of pyproject.toml."""
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}"]
    if project.get("description"):
        lines.append(f"Summary: {project['description']}")
    if project.get("requires-python"):
        lines.append(f"Requires-Python: {project['requires-python']}")
    for requirement in project.get("dependencies", []):
        lines.append(f"Requires-Dist: {requirement}")
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        for requirement in requirements:
            requirement, _, marker = requirement.partition(";")
            condition = f'extra == "{extra}"'
            if marker.strip():
                condition = f"({marker.strip()}) and {condition}"
            lines.append(f"Requires-Dist: {requirement.strip()}; {condition}")
    body = ""
    readme = project.get("readme")
    if isinstance(readme, str):
        types = {".md": "text/markdown", ".rst": "text/x-rst"}
        lines.append(f"Description-Content-Type: {types.get(Path(readme).suffix, 'text/plain')}")
        body = (ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + body


def entry_points_text(project: dict) -> str:
    groups = {}
    if project.get("scripts"):
        groups["console_scripts"] = project["scripts"]
    if project.get("gui-scripts"):
        groups["gui_scripts"] = project["gui-scripts"]
    groups.update(project.get("entry-points", {}))
    return "".join(
        f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in entries.items()) + "\n"
        for group, entries in groups.items()
    )


def wheel_tag() -> str:
    """The tag of a wheel holding an extension module for the running interpreter."""
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    implementation = sys.implementation.name
    if implementation == "cpython":
        interpreter, abi = f"cp{version}", f"cp{version}{getattr(sys, 'abiflags', '')}"
    else:
        interpreter = {"pypy": "pp"}.get(implementation, implementation) + version
        soabi = sysconfig.get_config_var("SOABI") or "none"
        abi = "_".join(soabi.split("-")[:2]).replace(".", "_")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if platform == "linux_x86_64" and sys.maxsize <= 2**32:
        platform = "linux_i686"  # a 32-bit interpreter on a 64-bit kernel
    return f"{interpreter}-{abi}-{platform}"


def wheel_text() -> str:
    return (
        "Wheel-Version: 1.0\n"
        "Generator: sumrakit build_backend\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {wheel_tag()}\n"
    )


def _dist_info_files(project: dict) -> dict[str, bytes]:
    files = {
        "METADATA": metadata_text(project).encode(),
        "WHEEL": wheel_text().encode(),
    }
    entry_points = entry_points_text(project)
    if entry_points:
        files["entry_points.txt"] = entry_points.encode()
    return files


# --- the extension module --------------------------------------------------------------------


def _base_interpreter() -> Path:
    """The interpreter a venv was made from: the module depends only on its headers and ABI, so
    every venv of one interpreter shares one build."""
    return Path(getattr(sys, "_base_executable", None) or sys.executable).resolve()


def build_directory() -> Path:
    """Where CMake builds: $SUMRAKIT_BUILD_DIR, or a folder of the user's cache per checkout and
    interpreter; never inside the checkout."""
    if os.environ.get("SUMRAKIT_BUILD_DIR"):
        return Path(os.environ["SUMRAKIT_BUILD_DIR"]).resolve()
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    key = hashlib.sha256(
        f"{ROOT}\0{_base_interpreter()}\0{sysconfig.get_config_var('EXT_SUFFIX')}".encode()
    ).hexdigest()[:16]
    folder = Path(cache).resolve() / "sumrakit" / "build" / key
    if folder == ROOT or ROOT in folder.parents or not os.path.isabs(cache):
        folder = Path(tempfile.gettempdir()) / f"sumrakit-build-{os.getuid()}" / key
    return folder


@contextlib.contextmanager
def _locked(folder: Path):
    """One build at a time in a folder (two installs at once from one checkout share it)."""
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / ".lock", "w") as handle:
        try:
            import fcntl
        except ImportError:
            yield
            return
        fcntl.flock(handle, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(handle, fcntl.LOCK_UN)


def _run(command: list[str]) -> None:
    # The child writes to stderr too, so stdout stays free for the front end.
    try:
        stdout = sys.stderr.fileno()
    except (AttributeError, io.UnsupportedOperation):
        stdout = None
    subprocess.run(command, check=True, stdout=stdout)


def build_module(build_dir: Path) -> Path:
    """Configures and builds the library and the _sumrakit target (no tests, no benchmarks) in
    BUILD_DIR for the running interpreter; returns the module's path."""
    module_dir = build_dir / "module"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build_dir),
        "-DCMAKE_BUILD_TYPE=Release",
        "-DSUMRA_TESTS=OFF", "-DSUMRA_BENCH=OFF", "-DSUMRA_PYTHON=ON",
        f"-DPython_EXECUTABLE={_base_interpreter()}",
        f"-DSUMRA_MODULE_DIR={module_dir}",
    ]
    if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]  # the generator is chosen once, at the first configure
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _log(f"building {MODULE} for {sys.executable} (Python {sys.version.split()[0]}) in {build_dir}")
    with _locked(build_dir):
        started = time.monotonic()
        if (build_dir / "CMakeCache.txt").exists():
            _log("rebuilding what changed since the last build there")
        else:
            _log("a first build compiles the whole engine: several minutes on two cores "
                 "(less when ccache has the objects)")
        _run(configure)
        _run(["cmake", "--build", str(build_dir), "--target", MODULE, "--parallel", jobs])
    module = module_dir / f"{MODULE}{suffix}"
    if not module.is_file():
        raise RuntimeError(f"the build did not produce {module}")
    _log(f"built {module.name} in {time.monotonic() - started:.0f} s")
    return module


# --- archives --------------------------------------------------------------------------------


def package_files() -> list[Path]:
    """The package's own files: its Python sources, the stub and py.typed (not a module built in
    the checkout, nor caches)."""
    return sorted(
        path for path in PACKAGE_DIR.iterdir()
        if path.is_file() and (path.suffix in (".py", ".pyi") or path.name == "py.typed")
    )


def _record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}"


def write_wheel(wheel_directory: Path, module: Path) -> str:
    """Writes the wheel of the package with MODULE as its extension; returns its file name."""
    project = _project()
    dist_info = _dist_info(project)
    entries: list[tuple[str, bytes, int]] = []
    for path in package_files():
        entries.append((f"{PACKAGE}/{path.name}", path.read_bytes(), 0o644))
    entries.append((f"{PACKAGE}/{module.name}", module.read_bytes(), 0o755))
    for name, data in _dist_info_files(project).items():
        entries.append((f"{dist_info}/{name}", data, 0o644))
    record = io.StringIO()
    for name, data, _ in entries:
        record.write(f"{name},{_record_hash(data)},{len(data)}\n")
    record.write(f"{dist_info}/RECORD,,\n")
    entries.append((f"{dist_info}/RECORD", record.getvalue().encode(), 0o644))

    filename = f"{_dist_name(project)}-{project['version']}-{wheel_tag()}.whl"
    wheel_directory.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(wheel_directory / filename, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, _ZIP_TIME)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return filename


def _source_files() -> list[str]:
    """The files of an sdist: what git tracks or would track (tracked and untracked, less what
    .gitignore names), or, outside a git checkout, every file but build folders and caches."""
    if (ROOT / ".git").exists() and shutil.which("git"):
        listing = subprocess.run(
            ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            cwd=ROOT, check=True, capture_output=True,
        ).stdout.decode()
        names = {name for name in listing.split("\0") if name}
        return sorted(name for name in names if (ROOT / name).is_file())
    files = []
    for folder, subfolders, names in os.walk(ROOT):
        relative = Path(folder).relative_to(ROOT)
        subfolders[:] = [
            name for name in subfolders
            if not name.startswith(".") and name != "__pycache__"
            and not (relative == Path(".") and name.startswith("build") and name != "build_backend")
        ]
        files += [
            str(relative / name) for name in names
            if not name.endswith((".so", ".pyc")) and name != "PKG-INFO"
        ]
    return sorted(files)


# --- the PEP 517 hooks -----------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project = _project()
    folder = Path(metadata_directory) / _dist_info(project)
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in _dist_info_files(project).items():
        (folder / name).write_bytes(data)
    return folder.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    if os.environ.get("SUMRAKIT_BUILD_DIR") or not (ROOT / "PKG-INFO").exists():
        return write_wheel(Path(wheel_directory), build_module(build_directory()))
    # An unpacked sdist sits in a throwaway folder of pip's: its build goes with it.
    with tempfile.TemporaryDirectory(prefix="sumrakit-build-") as folder:
        return write_wheel(Path(wheel_directory), build_module(Path(folder)))


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{_dist_name(project)}-{project['version']}"
    filename = f"{base}.tar.gz"
    Path(sdist_directory).mkdir(parents=True, exist_ok=True)
    with tarfile.open(Path(sdist_directory) / filename, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name in _source_files():
            info = tar.gettarinfo(ROOT / name, arcname=f"{base}/{name}")
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            with open(ROOT / name, "rb") as handle:
                tar.addfile(info, handle)
        pkg_info = metadata_text(project).encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size, info.mode = len(pkg_info), 0o644
        tar.addfile(info, io.BytesIO(pkg_info))
    return filename
