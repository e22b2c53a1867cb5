"""The wheel of the Python module kelpo.

The extension is built by the project's CMake (python/CMakeLists.txt) in the
build directory that KELPO_BUILD_DIR names (make python gives it), with the
interpreter that runs this script; the wheel takes the package laid out
there. The version is the project's, from cmake/version.cmake.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent


def project_version():
    version = PROJECT / "cmake" / "version.cmake"
    if version.exists():
        return re.search(r"set\(KELPO_VERSION ([0-9.]+)\)", version.read_text()).group(1)
    return re.search(r"project\(kelpo VERSION ([0-9.]+)", (PROJECT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("KELPO_BUILD_DIR", PROJECT / "build-python")).resolve()
        subprocess.check_call(
            ["cmake", "-S", str(PROJECT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DKELPO_PYTHON=ON", f"-DPYTHON_EXECUTABLE={sys.executable}"],
            stdout=subprocess.DEVNULL,
        )
        jobs = os.environ.get("KELPO_JOBS", str(os.cpu_count() or 2))
        subprocess.check_call(["cmake", "--build", str(build), "-j", jobs, "--target", "_kelpo"])
        built = next((build / "python" / "kelpo").glob("_kelpo*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="kelpo",
    version=project_version(),
    description="Read ARC archives: list, test, read, stream and extract their members",
    long_description=(HERE / "README.md").read_text(),
    long_description_content_type="text/markdown",
    license="See LICENSE",
    packages=["kelpo"],
    package_data={"kelpo": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("kelpo._kelpo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.8",
    zip_safe=False,
)
