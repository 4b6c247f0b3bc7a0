"""Builds the extension module `tortuosity._tortuosity` with the project's CMake (target
tortuosity_python), for the interpreter that runs this script, and installs it in the package
`tortuosity` (python/tortuosity: __init__.py and the type stubs)."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version of project() in CMakeLists.txt, the project's one version."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*tortuosity\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("no project(tortuosity VERSION ...) in CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = ["cmake", "-S", str(ROOT), "-B", str(build),
                     "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG",
                     "-DTORTUOSITY_BUILD_TESTS=OFF", "-DTORTUOSITY_BUILD_BENCH=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 6)))
        subprocess.run(["cmake", "--build", str(build), "--target", "tortuosity_python",
                        "-j", jobs], check=True)
        folder = build / "python" / "tortuosity"
        built = list(folder.glob("_tortuosity*.so"))
        if len(built) != 1:
            sys.exit(f"expected one built module in {folder}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(version=project_version(), ext_modules=[CMakeExtension("tortuosity._tortuosity")],
      cmdclass={"build_ext": CMakeBuild})
