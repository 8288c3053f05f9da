"""Finding and loading the library: the order of the places, and a clear
message naming each place and why it failed."""
import ctypes
import ctypes.util

import pytest
from conftest import run_python

from talvex import _api, _events, _loader
from talvex._loader import ENV_DIR, LibraryNotFound

NAME = _api.LIBRARY_NAME
FILE = _loader.file_name(NAME)


@pytest.fixture
def built_dir():
    """The directory the tests' talvex library came from."""
    directory = _api.load_library(NAME, _api.FUNCTIONS)[1]
    if directory is None:
        pytest.skip("the library came from the system's search path")
    return directory


def test_the_places_come_in_order(tmp_path):
    package = tmp_path / "lib" / "python" / "talvex"
    places = _loader.search_directories({ENV_DIR: "/opt/talvex/lib"}, package, installed=("../..",))
    assert places == [
        ("beside the package", package),
        ("in the installed tree", tmp_path / "lib"),
        (ENV_DIR, _loader.Path("/opt/talvex/lib")),
    ]


@pytest.mark.parametrize("where", ["package", "environment"])
def test_the_first_place_holding_the_library_wins(tmp_path, built_dir, where):
    package, other = tmp_path / "package", tmp_path / "other"
    for directory in (package, other):
        directory.mkdir()
    (package if where == "package" else other).joinpath(FILE).symlink_to(built_dir / FILE)
    library, directory = _loader.load(NAME, _loader.search_directories({ENV_DIR: str(other)}, package))
    assert directory == (package if where == "package" else other)
    assert hasattr(library, "TALVEX_FindBoards")


@pytest.mark.parametrize(
    "environment, content, reason",
    [
        (None, None, "not set"),
        ("missing", None, "no such file"),
        ("broken", b"not a shared library", "loader"),
    ],
)
def test_a_library_not_found_names_every_place_and_why(tmp_path, environment, content, reason):
    package = tmp_path / "package"
    package.mkdir()
    environ = {}
    if environment:
        environ[ENV_DIR] = str(tmp_path / environment)
        if content is not None:
            (tmp_path / environment).mkdir()
            (tmp_path / environment / FILE).write_bytes(content)
    with pytest.raises(LibraryNotFound) as caught:
        _loader.load(NAME, _loader.search_directories(environ, package), system=False)
    error = caught.value
    assert isinstance(error, OSError)
    assert error.attempts[0] == (f"beside the package ({package / FILE})", "no such file")
    place, why = error.attempts[1]
    assert place.startswith(ENV_DIR)
    if reason == "loader":
        with pytest.raises(OSError) as direct:
            ctypes.CDLL(str(tmp_path / environment / FILE))
        assert why == str(direct.value)
    else:
        assert why == reason
    for place, why in error.attempts:
        assert f"{place}: {why}" in str(error)


@pytest.mark.skipif(
    ctypes.util.find_library(NAME) is not None, reason=f"{NAME} is installed on this system's search path"
)
def test_without_the_library_the_package_imports_and_its_first_use_explains(tmp_path):
    env = {"PATH": "/usr/bin:/bin", ENV_DIR: str(tmp_path / "nowhere")}
    result = run_python("-c", "import talvex; talvex.find_boards()", env=env)
    assert result.returncode == 1
    assert f"talvex._loader.LibraryNotFound: the {NAME} library could not be loaded" in result.stderr
    assert f"{ENV_DIR} ({tmp_path / 'nowhere' / FILE}): no such file" in result.stderr
    assert "the system's search path" in result.stderr
    scan = run_python("-m", "talvex", "scan", env=env)
    assert (scan.returncode, scan.stdout) == (1, "")
    assert scan.stderr.startswith(f"talvex: the {NAME} library could not be loaded")


@pytest.mark.parametrize(
    "platform, name",
    [("linux", "libtalvex_64.so"), ("win32", "talvex_64.dll"), ("darwin", "libtalvex_64.dylib")],
)
def test_file_names_by_platform(platform, name):
    assert _loader.file_name("talvex_64", platform) == name


@pytest.mark.parametrize(
    "handle, pointer_size, value",
    [
        (0x1234, 8, 0x1234),
        (0x7FFFFFFF, 4, 0x7FFFFFFF),
        (0x80001234, 4, 0xFFFFFFFF80001234),
        (0x80001234, 8, 0x80001234),
    ],
)
def test_a_32_bit_process_widens_its_event_handle_with_its_sign(handle, pointer_size, value):
    assert _events.notify_value(handle, pointer_size) == value
