"""Finding and loading the project's shared libraries.

A library is looked for, in this order: beside the package (the package's
own directory, then the library directory of the installed tree the package
belongs to, see _layout), in the directory named by TALVEX_LIBRARY_DIR, and
on the system's search path. The first that loads is used; when none does,
LibraryNotFound names every place and why it failed there.

The bridge API library behind the talvex library is the one the dynamic
loader finds for it (in a wheel: the simulator beside it), unless
TALVEX_BRIDGE_LIBRARY names a file: that one is then loaded first, and the
talvex library binds to it (see bridge_override).
"""
import ctypes
import ctypes.util
import os
import sys
from pathlib import Path

from . import _layout

ENV_DIR = "TALVEX_LIBRARY_DIR"
ENV_BRIDGE = "TALVEX_BRIDGE_LIBRARY"
POINTER_BITS = ctypes.sizeof(ctypes.c_void_p) * 8
PACKAGE_DIR = Path(__file__).resolve().parent
# The bridge API library behind the talvex library: the vendor's, or the
# project's simulator of the same name.
BRIDGE_NAME = f"PlxApi_5.22_{POINTER_BITS}"


class LibraryNotFound(OSError):
    """A library of the project was not found or did not load.

    `attempts` holds (place, reason) pairs, in the order tried;
    `bridge_missing` is true when a copy of the library was there but the
    bridge API library that it needs was not."""

    def __init__(self, name, attempts, advice=None, bridge_missing=False):
        self.library = name
        self.attempts = list(attempts)
        self.bridge_missing = bridge_missing
        lines = [f"the {name} library could not be loaded; looked:"]
        lines += [f"  - {place}: {reason}" for place, reason in self.attempts]
        lines.append(advice or f"build the project and set {ENV_DIR} to its library directory, or install it")
        super().__init__("\n".join(lines))


def file_name(name, platform=sys.platform):
    """The library's file name on `platform`: libNAME.so, NAME.dll or libNAME.dylib."""
    if platform == "win32":
        return name + ".dll"
    if platform == "darwin":
        return "lib" + name + ".dylib"
    return "lib" + name + ".so"


def search_directories(environ=None, package_dir=PACKAGE_DIR, installed=None):
    """The directories to look in, in order, as (description, Path or None) pairs."""
    environ = os.environ if environ is None else environ
    installed = _layout.INSTALLED_LIBRARY_DIRS if installed is None else installed
    places = [("beside the package", package_dir)]
    places += [("in the installed tree", (package_dir / rel).resolve()) for rel in installed]
    value = environ.get(ENV_DIR)
    places.append((ENV_DIR, Path(value) if value else None))
    return places


def bridge_override(environ=None):
    """The bridge API library file named by TALVEX_BRIDGE_LIBRARY, or None."""
    environ = os.environ if environ is None else environ
    value = environ.get(ENV_BRIDGE)
    return Path(value) if value else None


def load_file(name, path, description, advice=None, loader=ctypes.CDLL):
    """Loads library `name` from the file `path` alone; LibraryNotFound says
    why it did not load."""
    if not Path(path).is_file():
        raise LibraryNotFound(name, [(f"{description} ({path})", "no such file")], advice)
    library, error = _open(path, loader)
    if library is None:
        raise LibraryNotFound(name, [(f"{description} ({path})", error)], advice)
    return library


def mapped_files(name, maps="/proc/self/maps"):
    """The real paths of the files named `name` (the file name of a library)
    that this process has mapped, where the system tells (Linux); else None."""
    try:
        with open(maps) as lines:
            paths = {line.split(None, 5)[5].strip() for line in lines if len(line.split(None, 5)) == 6}
    except OSError:
        return None
    return {os.path.realpath(path) for path in paths if os.path.basename(path) == name}


def _open(path, loader):
    try:
        return loader(str(path)), None
    except OSError as error:
        return None, str(error) or type(error).__name__


def bridge_missing_advice(directories):
    """What to do when the talvex library was found but its bridge API
    library was not: the vendor's library, or the simulated boards, named
    where the simulator lies beside a directory that was tried."""
    bridge = file_name(BRIDGE_NAME)
    simulators = []
    for _description, directory in directories:
        if directory is not None:
            candidate = Path(directory) / "talvex" / "plxsim" / bridge
            if candidate.is_file() and str(candidate) not in simulators:
                simulators.append(str(candidate))
    simulator = simulators[0] if simulators else f"<prefix>/lib/talvex/plxsim/{bridge}"
    return (
        f"the bridge API library {bridge}, which the talvex library needs, was not found. On a machine with "
        f"boards, install the vendor's {bridge} where the dynamic loader finds it (or name it: "
        f"{ENV_BRIDGE}=/path/to/{bridge}); without boards, run on the simulated boards: "
        f"plxsim-run python3 ..., or {ENV_BRIDGE}={simulator}"
    )


def _names_the_bridge(reason):
    return file_name(BRIDGE_NAME) in reason


def load(name, directories, system=True, loader=ctypes.CDLL):
    """Loads library `name` (without prefix or suffix) from the first of
    `directories` (see search_directories) that holds a loadable copy, else
    from the system's search path. Returns the library and the directory it
    came from (None for the system's search path)."""
    attempts = []
    wanted = file_name(name)
    for description, directory in directories:
        if directory is None:
            attempts.append((description, "not set"))
            continue
        path = Path(directory) / wanted
        place = f"{description} ({path})"
        if not path.is_file():
            attempts.append((place, "no such file"))
            continue
        library, error = _open(path, loader)
        if library is not None:
            return library, Path(directory)
        attempts.append((place, error))
    if system:
        found = ctypes.util.find_library(name)
        library, error = _open(found or wanted, loader)
        if library is not None:
            return library, None
        attempts.append((f"the system's search path ({found or wanted})", error))
    if name != BRIDGE_NAME and any(_names_the_bridge(reason or "") for _place, reason in attempts):
        raise LibraryNotFound(name, attempts, bridge_missing_advice(directories), bridge_missing=True)
    raise LibraryNotFound(name, attempts)
