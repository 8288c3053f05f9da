"""Configuring on a machine that lacks a dependency: the build stops and
names the Debian package; a dependency of the tests or the benchmarks alone
is not asked for when they are not built. find_package() is told that the
package is absent (CMAKE_DISABLE_FIND_PACKAGE_<name>), as on a machine
without it."""
import os
import re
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


def left_out(result):
    """What the configure said it left out: {reason: [suites]}."""
    said = re.findall(r"^-- Left out of this build, (.*?): (.*)$", result.stdout, re.M)
    return {why: suites.split(", ") for why, suites in said}


NO_TESTS = "as TALVEX_BUILD_TESTS is OFF"
AUTO_BENCHMARKS = "the benchmarks (TALVEX_BUILD_BENCHMARKS=AUTO follows the tests)"
WITHOUT_GTEST_AND_BENCHMARK = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]


def test_the_benchmarks_follow_the_tests_unless_set_on_their_own(tmp_path):
    build = tmp_path / "build"
    first = configure(build)
    assert first.returncode == 0, first.stderr
    assert left_out(first) == {}
    assert "TALVEX_BUILD_BENCHMARKS:STRING=AUTO" in (build / "CMakeCache.txt").read_text()

    # A reconfigure without the tests leaves no benchmark behind: Google
    # Benchmark is not asked for, and the configure says what it left out.
    without = configure(build, "-DTALVEX_BUILD_TESTS=OFF", *WITHOUT_GTEST_AND_BENCHMARK)
    assert without.returncode == 0, without.stderr
    assert left_out(without) == {
        NO_TESTS: [AUTO_BENCHMARKS, "the tests", "the fuzz corpus replay", "the Python package's tests"]}

    # Set on their own, they stay as set, whatever the tests are.
    wanted = configure(build, "-DTALVEX_BUILD_BENCHMARKS=ON", *WITHOUT_GTEST_AND_BENCHMARK)
    assert wanted.returncode != 0
    assert "benchmark was not found" in " ".join(wanted.stderr.split()), wanted.stderr
    unwanted = configure(tmp_path / "unwanted", "-DTALVEX_BUILD_BENCHMARKS=OFF",
                         "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON")
    assert unwanted.returncode == 0, unwanted.stderr
    assert left_out(unwanted) == {}

    refused = configure(tmp_path / "refused", "-DTALVEX_BUILD_BENCHMARKS=sometimes")
    assert refused.returncode != 0
    assert 'TALVEX_BUILD_BENCHMARKS is "sometimes": give ON, OFF, or AUTO' in " ".join(refused.stderr.split())


def test_a_cache_of_the_earlier_option_follows_the_tests(tmp_path):
    # The option as earlier versions kept it: ON, from the tests' ON at the
    # first configure; then a reconfigure without the tests.
    earlier = tmp_path / "earlier.cmake"
    earlier.write_text('set(TALVEX_BUILD_BENCHMARKS ON CACHE BOOL "Build the benchmark suite (Google Benchmark)")\n')
    result = configure(tmp_path / "build", "-C", str(earlier), "-DTALVEX_BUILD_TESTS=OFF", *WITHOUT_GTEST_AND_BENCHMARK)
    assert result.returncode == 0, result.stderr
    assert AUTO_BENCHMARKS in left_out(result)[NO_TESTS]
    assert "TALVEX_BUILD_BENCHMARKS:STRING=AUTO" in (tmp_path / "build" / "CMakeCache.txt").read_text()


def test_the_vendors_library_says_which_suites_it_leaves_out(tmp_path):
    vendor = tmp_path / "libPlxApi_5.22_64.so"
    vendor.write_bytes(b"")
    result = configure(tmp_path / "build", f"-DTALVEX_PLXAPI_LIBRARY={vendor}", "-DTALVEX_FUZZER=ON")
    assert result.returncode == 0, result.stderr
    said = left_out(result)
    assert list(said) == ["as TALVEX_PLXAPI_LIBRARY links the vendor's bridge library in place of the simulator, "
                          "which they run on"]
    assert sorted(next(iter(said.values()))) == sorted([
        "the tests", "the fuzz corpus replay", "the fuzzer", "the benchmarks", "the Python package's tests",
        "the platform wheel"])

    # Without the tests, what they would have brought is not said twice.
    without = configure(tmp_path / "without", f"-DTALVEX_PLXAPI_LIBRARY={vendor}", "-DTALVEX_BUILD_TESTS=OFF")
    assert without.returncode == 0, without.stderr
    assert left_out(without) == {
        NO_TESTS: [AUTO_BENCHMARKS, "the tests", "the fuzz corpus replay", "the Python package's tests"],
        "as TALVEX_PLXAPI_LIBRARY links the vendor's bridge library in place of the simulator, which they run on":
            ["the platform wheel"]}

    # The Debian packages, the simulator's among them, are refused with it.
    debian = configure(tmp_path / "debian", f"-DTALVEX_PLXAPI_LIBRARY={vendor}", "-DTALVEX_DEBIAN_PACKAGES=ON",
                       "-DTALVEX_BUILD_TESTS=OFF")
    assert debian.returncode != 0
    assert "TALVEX_DEBIAN_PACKAGES makes the talvex-plxsim package beside the others, and so needs the simulator" \
        in " ".join(debian.stderr.split()), debian.stderr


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
