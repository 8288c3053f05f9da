"""The package's version is the CMake project's: read from ../CMakeLists.txt."""
import re
from pathlib import Path

from setuptools import setup


def project_version():
    cmake_lists = Path(__file__).resolve().parent.parent / "CMakeLists.txt"
    match = re.search(r"project\(talvex\s+VERSION\s+([0-9.]+)", cmake_lists.read_text())
    if not match:
        raise SystemExit(f"no project(talvex VERSION ...) in {cmake_lists}")
    return match.group(1)


setup(version=project_version())
