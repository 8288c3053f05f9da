"""The wheel: pure Python, the CMake project's version, and it works where installed."""
import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest
from conftest import PYTHON_DIR, SOURCE_DIR


def cmake_version():
    return re.search(
        r"project\(talvex\s+VERSION\s+([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text()
    ).group(1)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    pytest.importorskip("pip")
    pytest.importorskip("wheel")
    tree = tmp_path_factory.mktemp("tree")
    # A copy of the package's sources: the build writes beside them.
    shutil.copy(SOURCE_DIR / "CMakeLists.txt", tree)
    shutil.copytree(
        PYTHON_DIR,
        tree / "python",
        ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"),
    )
    dist = tree / "dist"
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "wheel",
            "--no-deps",
            "--no-build-isolation",
            "--no-index",
            "--no-cache-dir",
            "--disable-pip-version-check",
            "-w",
            str(dist),
            str(tree / "python"),
        ],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    (built,) = dist.glob("*.whl")
    return built


def test_the_wheel_is_pure_python_with_the_projects_version(wheel):
    assert wheel.name == f"talvex-{cmake_version()}-py3-none-any.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        metadata = archive.read(f"talvex-{cmake_version()}.dist-info/WHEEL").decode()
    package = sorted(n for n in names if not n.startswith("talvex-"))
    assert package == sorted(f"talvex/{p.name}" for p in (PYTHON_DIR / "talvex").glob("*.py"))
    assert "Root-Is-Purelib: true" in metadata


def test_the_unpacked_wheel_finds_the_boards(wheel, tmp_path):
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(tmp_path)
    env = {k: v for k, v in os.environ.items() if k != "PLXSIM_DEVICES"}
    env["PYTHONPATH"] = str(tmp_path)
    result = subprocess.run(
        [
            sys.executable,
            "-c",
            "import talvex; print(talvex.__file__); print([b.model for b in talvex.find_boards()])",
        ],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{tmp_path / 'talvex' / '__init__.py'}\n['TALVEX-DIO32', 'TALVEX-HSI32']\n"


def test_the_package_has_the_projects_version():
    import talvex

    assert talvex.__version__ == cmake_version()
