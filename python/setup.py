"""The package's version is the CMake project's: read from ../CMakeLists.txt.

With TALVEX_WHEEL_PLATFORM set (python/make_wheel.cmake sets it), the wheel
is a platform wheel, py3-none-<platform>, that carries the libraries placed
beside the package's modules (the library, the event layer and the
simulator); otherwise it is the pure-Python wheel."""
import os
import re
from pathlib import Path

from setuptools import setup


def project_version():
    cmake_lists = Path(__file__).resolve().parent.parent / "CMakeLists.txt"
    match = re.search(r"project\(talvex\s+VERSION\s+([0-9.]+)", cmake_lists.read_text())
    if not match:
        raise SystemExit(f"no project(talvex VERSION ...) in {cmake_lists}")
    return match.group(1)


options = {}
platform = os.environ.get("TALVEX_WHEEL_PLATFORM")
if platform:
    try:
        from setuptools.command.bdist_wheel import bdist_wheel
    except ImportError:
        from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        """Any Python 3 of that platform: the libraries are loaded with ctypes."""

        def finalize_options(self):
            self.plat_name = platform
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return "py3", "none", platform

    options = {
        "cmdclass": {"bdist_wheel": PlatformWheel},
        "package_data": {"talvex": ["*.so", "*.dll"]},
    }

setup(version=project_version(), **options)
