"""Configuring on a machine that lacks a dependency: the build stops and
names the Debian package; a dependency of the tests or the benchmarks alone
is not asked for when they are not built. find_package() is told that the
package is absent (CMAKE_DISABLE_FIND_PACKAGE_<name>), as on a machine
without it."""
import os
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def configure(build, *options, **environment):
    return subprocess.run(["cmake", "-S", str(REPO), "-B", str(build), "-Wno-dev", *options],
                          capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="1", **environment))


@pytest.mark.parametrize(
    "absent, options, debian_package, set_name",
    [
        ("CLI11", ["-DTALVEX_BUILD_TESTS=OFF"], "libcli11-dev", "main"),
        ("GTest", [], "libgtest-dev", "tests"),
        ("benchmark", [], "libbenchmark-dev", "tests"),
        ("benchmark", ["-DTALVEX_BUILD_TESTS=OFF", "-DTALVEX_BUILD_BENCHMARKS=ON"], "libbenchmark-dev", "tests"),
    ],
)
def test_a_missing_dependency_names_its_debian_package(tmp_path, absent, options, debian_package, set_name):
    result = configure(tmp_path, f"-DCMAKE_DISABLE_FIND_PACKAGE_{absent}=ON", *options)
    assert result.returncode != 0
    message = " ".join(result.stderr.split())
    assert f"{absent} was not found. On Debian it is the package {debian_package}" in message, result.stderr
    assert f"bash scripts/setup.sh {set_name}" in message


def test_without_the_tests_neither_googletest_nor_google_benchmark_is_needed(tmp_path):
    result = configure(tmp_path, "-DTALVEX_BUILD_TESTS=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                       "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON")
    assert result.returncode == 0, result.stderr


def test_without_cpp_httplib_the_panel_names_its_debian_package(tmp_path):
    # pkg-config that looks only into an empty directory finds no cpp-httplib.
    empty = tmp_path / "pkgconfig"
    empty.mkdir()
    result = configure(tmp_path / "build", "-DTALVEX_BUILD_TESTS=OFF", PKG_CONFIG_LIBDIR=str(empty),
                       PKG_CONFIG_PATH="")
    assert result.returncode != 0
    message = " ".join(result.stderr.split())
    assert "cpp-httplib, the web server of talvex panel, was not found" in message, result.stderr
    assert "libcpp-httplib-dev" in message and "bash scripts/setup.sh main" in message
    assert "-DTALVEX_PANEL=OFF" in message

    without_panel = configure(tmp_path / "without", "-DTALVEX_BUILD_TESTS=OFF", "-DTALVEX_PANEL=OFF",
                              PKG_CONFIG_LIBDIR=str(empty), PKG_CONFIG_PATH="")
    assert without_panel.returncode == 0, without_panel.stderr


def test_without_its_plotting_library_the_panel_names_the_setup_step(tmp_path):
    empty = tmp_path / "node_modules"
    empty.mkdir()
    result = configure(tmp_path / "build", "-DTALVEX_BUILD_TESTS=OFF", f"-DTALVEX_PANEL_NODE_MODULES={empty}")
    assert result.returncode != 0
    message = " ".join(result.stderr.split())
    assert f"the plotting library of talvex panel, is not installed in {empty}" in message, result.stderr
    assert "bash scripts/setup.sh main installs it" in message


def test_a_plotting_library_of_another_version_is_refused(tmp_path):
    modules = tmp_path / "node_modules"
    (modules / "uplot").mkdir(parents=True)
    (modules / "uplot" / "package.json").write_text('{"name": "uplot", "version": "0.0.1"}\n')
    result = configure(tmp_path / "build", "-DTALVEX_BUILD_TESTS=OFF", f"-DTALVEX_PANEL_NODE_MODULES={modules}")
    assert result.returncode != 0
    message = " ".join(result.stderr.split())
    assert f"in {modules} is version 0.0.1" in message, result.stderr
