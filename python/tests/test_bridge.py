"""The bridge API library that the talvex library binds to: the one the
dynamic loader finds for it, or the file named by TALVEX_BRIDGE_LIBRARY
(use_bridge_library), which is then the only copy in the process."""
import ctypes
import os
import shutil
import sys

import pytest
from conftest import run_python

from talvex import _api, _loader
from talvex._loader import ENV_BRIDGE

BRIDGE_FILE = _loader.file_name(_api.BRIDGE_NAME)

pytestmark = pytest.mark.skipif(sys.platform != "linux", reason="reads the process's mappings (Linux)")

# Prints the discovery's models, the bridge library files mapped into the
# process, and where talvex.sim's simulator came from.
PROBE = f"""
import talvex, talvex.sim
from talvex import _loader
print([board.model for board in talvex.find_boards()])
print(sorted(_loader.mapped_files({BRIDGE_FILE!r})))
print(talvex.sim.simulator()._name)
"""


@pytest.fixture
def built_dir():
    directory = _api.load_library(_api.LIBRARY_NAME, _api.FUNCTIONS)[1]
    if directory is None or not (directory / BRIDGE_FILE).is_file():
        pytest.skip("the library and the simulator do not come from a build tree here")
    return directory


@pytest.fixture
def vendor_copy(tmp_path, built_dir):
    """A copy of the simulator elsewhere, standing in for the vendor's
    library: same file name and soname, another file."""
    (tmp_path / "vendor").mkdir()
    return shutil.copy(built_dir / BRIDGE_FILE, tmp_path / "vendor" / BRIDGE_FILE)


# A bridge library that is not the simulator, as the vendor's is not: the
# simulator's sources with only the operations exported (tests/trace builds
# it; the test run names it).
VENDOR_STANDIN = os.environ.get("TALVEX_TEST_VENDOR_STANDIN")

# What a refused register read raises, as the bridge library tells it.
NAMES = """
import talvex
talvex.find_boards()
with talvex.Board(1) as board:
    try:
        board.read(2)
    except talvex.TalvexError as error:
        print(talvex.bridge_is_simulator(), error.name, error, sep="\\n")
"""


def probe(env_bridge=None, code=PROBE):
    env = {k: v for k, v in os.environ.items() if k not in (ENV_BRIDGE, "PLXSIM_DEVICES")}
    if env_bridge is not None:
        env[ENV_BRIDGE] = str(env_bridge)
    return run_python("-c", code, env=env)


def test_by_default_the_library_binds_to_the_bridge_library_beside_it(built_dir):
    result = probe()
    assert result.returncode == 0, result.stderr
    models, mapped, simulator = result.stdout.splitlines()
    assert models == "['TALVEX-DIO32', 'TALVEX-HSI32']"
    assert mapped == str([str((built_dir / BRIDGE_FILE).resolve())])
    assert simulator == str(built_dir / BRIDGE_FILE)


@pytest.mark.parametrize("how", ["environment", "argument"])
def test_a_named_bridge_library_is_the_only_one_in_the_process(vendor_copy, how):
    if how == "environment":
        result = probe(vendor_copy)
    else:
        result = probe(code=f"import talvex\ntalvex.use_bridge_library({str(vendor_copy)!r})\n{PROBE}")
    assert result.returncode == 0, result.stderr
    models, mapped, simulator = result.stdout.splitlines()
    assert models == "['TALVEX-DIO32', 'TALVEX-HSI32']"
    assert mapped == str([str(vendor_copy.resolve())])
    assert simulator == str(vendor_copy)


@pytest.mark.parametrize("content", [None, b"not a shared library"])
def test_a_named_bridge_library_that_does_not_load_is_reported(tmp_path, content):
    named = tmp_path / BRIDGE_FILE
    reason = "no such file"
    if content is not None:
        named.write_bytes(content)
        with pytest.raises(OSError) as direct:
            ctypes.CDLL(str(named))
        reason = str(direct.value)
    result = probe(named, "import talvex; talvex.find_boards()")
    assert result.returncode == 1
    assert f"LibraryNotFound: the {_api.BRIDGE_NAME} library could not be loaded" in result.stderr
    assert f"{ENV_BRIDGE} ({named}): {reason}\n" in result.stderr
    assert f"{ENV_BRIDGE} must name the file of a bridge API library whose soname is {BRIDGE_FILE}" in result.stderr


def test_a_named_file_that_the_library_does_not_bind_to_is_refused(built_dir):
    # A library of another soname: the talvex library then takes the
    # simulator beside it, which is reported instead of being used quietly.
    other = built_dir / _loader.file_name("talvex_events")
    result = probe(other, "import talvex; talvex.find_boards()")
    assert result.returncode == 1
    assert f"{ENV_BRIDGE} ({other}): {_api.LIBRARY_NAME} bound to {(built_dir / BRIDGE_FILE).resolve()}" in result.stderr


def test_the_bridge_library_is_named_before_the_first_use():
    result = run_python("-c", "import talvex; talvex.find_boards(); talvex.use_bridge_library('/x')")
    assert result.returncode == 1
    assert "RuntimeError: talvex_" in result.stderr and "before its first use" in result.stderr


@pytest.mark.parametrize(
    "bridge, kind, name, text",
    [
        ("simulator", "True", "invalid argument", "0x2E4 (invalid argument)"),
        ("vendor", "False", "bridge API status", "bridge API status 0x2E4"),
    ],
)
def test_the_simulators_statuses_are_named_only_in_front_of_the_simulator(built_dir, bridge, kind, name, text):
    if bridge == "vendor" and not VENDOR_STANDIN:
        pytest.skip("TALVEX_TEST_VENDOR_STANDIN names no stand-in for the vendor's library")
    result = probe(VENDOR_STANDIN if bridge == "vendor" else None, code=NAMES)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [kind, name, f"TALVEX_Read_Local32 failed: {text}"]
