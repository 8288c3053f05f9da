"""The floors of the tree, and the check that keeps them (docs/architecture.md).

Each top folder is a room or part of the ground floor. A room's targets
may link, include from and compile what is their own room's or the ground
floor's, and of the other rooms only what ROOM_REACHES allows: a public
library that the room is built on. Everything the codemodel of CMake's file
API says of a target is held against that: the targets it depends on (its
link closure), its include directories and its sources; and every quoted
include of a room's files that names a path is resolved from the file and
held against it too.
"""

import json
import re
from dataclasses import dataclass, field
from pathlib import Path

# The rooms. Every other top folder with code is the ground floor
# (include/, bridge/, platform/, loader/, board/, trace_format/ and the
# internal libraries beside them); NOT_CODE holds no target and no source.
ROOMS = ("src", "sim", "trace", "tools", "tango", "bench", "events", "fuzz", "python", "examples", "tests")
NOT_CODE = ("cmake", "scripts", "packaging", "docs", ".ci")

# The bridge API library that the simulator builds: the library links it
# (in place of the vendor's), and so may those that set up simulated
# boards; the tool and the tracer find theirs at run time.
BRIDGE_LIBRARY = "the bridge library"

# What each room may reach of the other rooms: the library (src), the
# simulator (sim) and its bridge library, the event layer (events), the
# tracer (trace). The ground floor reaches no room.
ROOM_REACHES = {
    "src": {BRIDGE_LIBRARY, "events"},
    "sim": {"events"},
    "trace": {"events"},
    "tools": {"events"},
    "tango": {"src", "events"},  # a service on the boards of its machine: the library at load time
    "events": set(),
    "bench": {"src", "sim", BRIDGE_LIBRARY, "trace", "events"},  # what the benchmarks measure
    "fuzz": {"src", "sim", BRIDGE_LIBRARY, "events"},
    "python": {"src", "sim", BRIDGE_LIBRARY, "events"},
    "examples": {"src", BRIDGE_LIBRARY, "events"},
    "tests": set(ROOMS) | {BRIDGE_LIBRARY},  # the tests reach what they test
}
GROUND = "ground floor"

# Arrows that are on their way out, each with where it is going: a
# (room, what it reaches, target or folder) that is allowed for now. One
# that nothing uses any more is a fault too, so that it goes when its
# arrow has.
MOVING = {}


@dataclass
class Target:
    name: str
    folder: str  # of the CMakeLists.txt that makes it, relative to the source tree
    kind: str  # EXECUTABLE, SHARED_LIBRARY, STATIC_LIBRARY, UTILITY...
    links: list = field(default_factory=list)  # names of the targets it depends on
    includes: list = field(default_factory=list)  # absolute folders
    sources: list = field(default_factory=list)  # absolute files


@dataclass
class Model:
    source: Path
    build: Path
    targets: dict  # name -> Target
    bridge_target: str  # the simulator's bridge library


def load_codemodel(build: Path, bridge_target: str) -> Model:
    """The codemodel that CMake's file API wrote for the client "talvex"."""
    reply = build / ".cmake" / "api" / "v1" / "reply"
    indexes = sorted(reply.glob("index-*.json"))
    if not indexes:
        raise FileNotFoundError(f"no reply of CMake's file API in {reply}")
    index = json.loads(indexes[-1].read_text())
    codemodel = json.loads((reply / index["reply"]["client-talvex"]["codemodel-v2"]["jsonFile"]).read_text())
    source = Path(codemodel["paths"]["source"])
    configuration = codemodel["configurations"][0]
    by_id = {}
    targets = {}
    for entry in configuration["targets"]:
        data = json.loads((reply / entry["jsonFile"]).read_text())
        by_id[data["id"]] = data["name"]
        target = Target(data["name"], data["paths"]["source"], data["type"])
        target.includes = sorted(
            {include["path"] for group in data.get("compileGroups", []) for include in group.get("includes", [])
             if not include.get("isSystem")})
        target.sources = [str(source / s["path"]) if not Path(s["path"]).is_absolute() else s["path"]
                          for s in data.get("sources", [])]
        target.links = [d["id"] for d in data.get("dependencies", [])]
        targets[target.name] = target
    for target in targets.values():
        target.links = [by_id[i] for i in target.links if i in by_id]
    return Model(source, build, targets, bridge_target)


def area_of_folder(folder: str) -> str:
    """The room, or the ground floor, of a folder relative to the source tree."""
    top = Path(folder).parts[0] if folder not in ("", ".") else "."
    return top if top in ROOMS else GROUND


def area_of_path(model: Model, path: str):
    """The room (or the ground floor) that a file or folder of the source or
    build tree belongs to; None for one outside both (the system's)."""
    p = Path(path)
    for root in (model.build, model.source):  # the build tree may lie in the source tree
        try:
            relative = p.relative_to(root)
        except ValueError:
            continue
        return area_of_folder(str(relative)), relative.parts[0] if relative.parts else "."
    return None, None


def area_of_target(model: Model, target: Target) -> str:
    if target.name == model.bridge_target:
        return BRIDGE_LIBRARY
    return area_of_folder(target.folder)


def _reach(room: str, other: str, what: str, used: set):
    """Whether `room` may reach `what` of `other`; notes the MOVING arrow used."""
    if other in (room, GROUND) or other in ROOM_REACHES.get(room, set()):
        return True
    key = (room, other, what)
    if key in MOVING:
        used.add(key)
        return True
    return False


def check_targets(model: Model, moving_used: set) -> list:
    faults = []
    for target in sorted(model.targets.values(), key=lambda t: t.name):
        room = area_of_folder(target.folder)
        for name in target.links:
            other_target = model.targets[name]
            if other_target.kind == "UTILITY" or target.kind == "UTILITY":
                continue  # an order of building, not a link
            other = area_of_target(model, other_target)
            if not _reach(room, other, name, moving_used):
                faults.append(f"{target.name} ({room}) links {name} ({other})")
        for folder in target.includes:
            other, top = area_of_path(model, folder)
            if other is not None and not _reach(room, other, top, moving_used):
                faults.append(f"{target.name} ({room}) includes from {folder} ({other})")
        for source in target.sources:
            other, top = area_of_path(model, source)
            if other is not None and not _reach(room, other, top, moving_used):
                faults.append(f"{target.name} ({room}) compiles {source} ({other})")
    return faults


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
CODE = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc"}


def check_sources(source: Path, files=None) -> list:
    """Quoted includes that name a path, resolved from the including file:
    each must stay in its room or reach the ground floor (or what the room
    may reach). `files` defaults to every file of code in the rooms."""
    faults = []
    source = source.resolve()
    if files is None:
        files = [f for room in ROOMS if (source / room).is_dir() for f in (source / room).rglob("*")
                 if f.suffix in CODE and f.is_file() and "node_modules" not in f.parts]
    for file in files:
        file = Path(file).resolve()
        room = area_of_folder(str(file.relative_to(source)))
        for name in INCLUDE.findall(file.read_text(errors="replace")):
            if "/" not in name and "\\" not in name:
                continue  # beside the file, or through the target's include folders (checked above)
            resolved = (file.parent / name).resolve()
            if not resolved.is_file():
                continue
            try:
                relative = resolved.relative_to(source)
            except ValueError:
                faults.append(f"{file.relative_to(source)} includes \"{name}\", outside the tree")
                continue
            other = area_of_folder(str(relative))
            if not _reach(room, other, relative.parts[0], set()):
                faults.append(f"{file.relative_to(source)} ({room}) includes \"{name}\" ({other})")
    return faults


def check(model: Model) -> list:
    """Every fault of the floors: wrong arrows, and MOVING arrows no longer used."""
    used = set()
    faults = check_targets(model, used) + check_sources(model.source)
    for key, why in MOVING.items():
        if key not in used:
            faults.append(f"{key[0]} no longer reaches {key[2]} of {key[1]} ({why}): remove it from MOVING")
    return faults
