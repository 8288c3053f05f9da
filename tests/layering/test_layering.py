"""The floors of this tree hold (layering.py), and the check catches an arrow
that runs the wrong way: a link, an include folder, a source or a relative
include into another room.

The tree's codemodel comes from a configure of its own, with CMake's file
API asked for it, in TALVEX_LAYERING_WORK; TALVEX_LAYERING_CONFIGURE holds
the build's options for it ("|"-separated).
"""

import copy
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import layering

SOURCE = Path(os.environ.get("TALVEX_SOURCE_DIR", Path(__file__).resolve().parents[2]))


@pytest.fixture(scope="module")
def tree():
    work = Path(os.environ["TALVEX_LAYERING_WORK"])
    shutil.rmtree(work, ignore_errors=True)
    query = work / ".cmake" / "api" / "v1" / "query" / "client-talvex"
    query.mkdir(parents=True)
    (query / "codemodel-v2").touch()
    options = [o for o in os.environ.get("TALVEX_LAYERING_CONFIGURE", "").split("|") if o]
    configure = subprocess.run([os.environ.get("TALVEX_CMAKE", "cmake"), "-S", str(SOURCE), "-B", str(work), *options],
                               capture_output=True, text=True)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    yield layering.load_codemodel(work, os.environ["TALVEX_BRIDGE_TARGET"])
    shutil.rmtree(work, ignore_errors=True)


def test_the_tree_keeps_its_floors(tree):
    # The targets that the check is about are there to be checked.
    for name in ("talvex_tool", "talvex_cli", "talvex_bridge_trace", "talvex_platform", "talvex_loader",
                 os.environ["TALVEX_BRIDGE_TARGET"]):
        assert name in tree.targets
    faults = layering.check(tree)
    assert faults == [], "\n".join(faults)


# A link that runs the wrong way, added to the tree's codemodel: what the
# check must say.
WRONG_LINKS = [
    ("talvex_cli", "TALVEX_LIBRARY", "talvex_cli (tools) links TALVEX_LIBRARY (src)"),
    ("talvex_tool", "BRIDGE", "talvex_tool (tools) links BRIDGE (the bridge library)"),
    ("talvex_bridge_trace", "BRIDGE", "talvex_bridge_trace (trace) links BRIDGE (the bridge library)"),
    ("BRIDGE", "TALVEX_LIBRARY", "BRIDGE (sim) links TALVEX_LIBRARY (src)"),
    ("talvex_cli", "talvex_trace_output", "talvex_cli (tools) links talvex_trace_output (trace)"),
    ("talvex_platform", "talvex_cli", "talvex_platform (ground floor) links talvex_cli (tools)"),
    ("talvex_events", "talvex_platform", None),  # a room on the ground floor: allowed
]


def library_names(tree):
    names = {"BRIDGE": tree.bridge_target}
    names["TALVEX_LIBRARY"] = next(n for n, t in tree.targets.items() if t.folder == "src" and
                                   t.kind == "SHARED_LIBRARY")
    return names


@pytest.mark.parametrize("target,link,fault", WRONG_LINKS)
def test_a_link_into_another_room_is_a_fault(tree, target, link, fault):
    names = library_names(tree)
    target, link = names.get(target, target), names.get(link, link)
    model = copy.deepcopy(tree)
    model.targets[target].links.append(link)
    used = set()
    faults = layering.check_targets(model, used)
    if fault is None:
        assert faults == []
    else:
        for placeholder, name in names.items():
            fault = fault.replace(placeholder, name)
        assert faults == [fault]


def test_an_include_folder_of_another_room_is_a_fault(tree):
    model = copy.deepcopy(tree)
    model.targets["talvex_cli"].includes.append(str(SOURCE / "sim"))
    model.targets["talvex_tool_tests"].includes.append(str(SOURCE / "sim"))  # the tests may
    assert layering.check_targets(model, set()) == [f"talvex_cli (tools) includes from {SOURCE / 'sim'} (sim)"]


def test_a_source_of_another_room_is_a_fault(tree):
    model = copy.deepcopy(tree)
    model.targets["talvex_bridge_trace"].sources.append(str(SOURCE / "sim" / "board.cpp"))
    assert layering.check_targets(model, set()) == [
        f"talvex_bridge_trace (trace) compiles {SOURCE / 'sim' / 'board.cpp'} (sim)"]


# An arrow on its way out, as MOVING lists one: the tool's link of the
# tracer's output library, planted in the tree's codemodel.
PLANTED_ARROW = ("tools", "trace", "talvex_trace_output")


def test_a_moving_arrow_is_allowed_while_it_is_used(tree, monkeypatch):
    monkeypatch.setattr(layering, "MOVING", {PLANTED_ARROW: "planted"})
    model = copy.deepcopy(tree)
    model.targets["talvex_cli"].links.append("talvex_trace_output")
    assert layering.check(model) == []


def test_a_moving_arrow_that_nothing_uses_is_a_fault(tree, monkeypatch):
    monkeypatch.setattr(layering, "MOVING", {PLANTED_ARROW: "planted"})
    faults = layering.check(copy.deepcopy(tree))
    assert faults == ["tools no longer reaches talvex_trace_output of trace (planted): remove it from MOVING"]


def test_a_relative_include_into_another_room_is_a_fault(tmp_path):
    files = {
        "sim/device.h": "",
        "include/talvex.h": "",
        "tools/talvex/wrong.cpp": '#include "../../sim/device.h"\n',
        "tools/talvex/right.cpp": '#include "../../include/talvex.h"\n#include "wrong.h"\n',
        "tools/talvex/wrong.h": "",
        "tests/tool/reaches.cpp": '#include "../../sim/device.h"\n',
        "sim/own.cpp": '  #  include "./device.h"\n',
    }
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    assert layering.check_sources(tmp_path) == ['tools/talvex/wrong.cpp (tools) includes "../../sim/device.h" (sim)']
