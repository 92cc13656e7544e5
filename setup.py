"""Builds the _sumrakit extension with the project's own CMake build (the library and the
module only, in Release), for `pip install --no-build-isolation .`; the metadata is in
pyproject.toml."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        target_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DSUMRA_TESTS=OFF", "-DSUMRA_BENCH=OFF", "-DSUMRA_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DSUMRA_MODULE_DIR={target_dir}",
        ]
        # Reuse compiled objects across builds when ccache is there (CI builds twice).
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
            configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        subprocess.run(configure, check=True)
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_sumrakit", "-j", jobs],
                       check=True)


setup(
    ext_modules=[CMakeExtension("sumrakit._sumrakit")],
    cmdclass={"build_ext": CMakeBuild},
    # Out of the way of the CMake presets' build/ folder.
    options={"build": {"build_base": "build-wheel"}},
)
