"""Builds rylscene's extension with the project's own CMake build.

pip (or any PEP 517 front end) runs this: CMake configures the whole
project beside the interpreter that runs pip, builds the library, its
helper libraries, the FFmpeg media source and the extension, and installs
them into a staging folder. The wheel then holds the package, with the
extension, and the shared libraries as data files for the environment's
lib/ folder, where the extension's RUNPATH (relative to its own folder)
finds them: the same layout as cmake --install gives.

Set RYLSCENE_CMAKE_ARGS for more CMake options (e.g. "-DCMAKE_BUILD_TYPE=Debug").
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
# Build files go to the project's git-ignored build folder, not beside the
# sources (or to RYLSCENE_BUILD_DIR).
BUILD = Path(os.environ.get("RYLSCENE_BUILD_DIR") or ROOT / "build" / "pip").resolve()
BUILD.mkdir(parents=True, exist_ok=True)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(RylSceneSeqment VERSION ([0-9.]+)", text).group(1)


def run(*command):
    print("+", " ".join(shlex.quote(str(c)) for c in command), flush=True)
    subprocess.run([str(c) for c in command], check=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        work = Path(self.build_temp).resolve()
        build, stage, libs = work / "cmake", work / "stage", work / "libs"
        # The package's place relative to where the environment puts data
        # files: lib/python3.X/site-packages below lib/.
        site = os.path.relpath(sysconfig.get_path("platlib"), sysconfig.get_path("data"))
        configure = [
            "cmake", "-S", ROOT, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DRYL_BUILD_TESTS=OFF",
            "-DRYL_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DRYL_PYTHON_INSTALL_DIR={site}",
            "-DCMAKE_INSTALL_LIBDIR=lib",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("RYLSCENE_CMAKE_ARGS", ""))
        run(*configure)
        run("cmake", "--build", build, "-j", str(os.cpu_count() or 2))
        shutil.rmtree(stage, ignore_errors=True)
        run("cmake", "--install", build, "--prefix", stage)

        native = list((stage / site / "rylscene").glob("_native.*.so"))
        if len(native) != 1:
            sys.exit(f"expected one extension in {stage / site / 'rylscene'}, found {native}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(native[0], target)

        # The shared libraries under the names the loader asks for (their
        # SONAMEs), as real files: a wheel holds no symbolic links.
        shutil.rmtree(libs, ignore_errors=True)
        for folder in sorted({p.parent for p in (stage / "lib").rglob("lib*.so.*")}):
            relative = folder.relative_to(stage)
            files = []
            for soname in sorted(folder.glob("lib*.so.[0-9]")):
                copy = libs / relative / soname.name
                copy.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(soname.resolve(), copy)
                files.append(str(copy))
            if files:
                self.distribution.data_files.append((str(relative), files))


setup(
    version=project_version(),
    ext_modules=[Extension("rylscene._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Filled by the build; install_data reads the same list afterwards.
    data_files=[],
    options={"build": {"build_base": str(BUILD)}, "egg_info": {"egg_base": str(BUILD)}},
)
