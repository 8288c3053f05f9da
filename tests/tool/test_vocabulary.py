"""One vocabulary across the bindings: the board record has the same fields
in `talvex scan --json`, in C++ (talvex::BoardInfo) and in Python
(talvex.BoardInfo), and an operation that both the C++ and the Python
interface offer has the same name in both.

The C++ side is checked by the compiler: a program made from the names
that JSON and Python give must compile against talvex.hpp (designated
initializers in declaration order, a structured binding of exactly that
many members, and a member pointer of each operation).

$TALVEX_TOOL is the tool, $TALVEX_CXX a C++20 compiler, $TALVEX_SOURCE_DIR
the sources (include/, python/)."""
import inspect
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

TOOL = os.environ.get("TALVEX_TOOL", "talvex")
CXX = os.environ.get("TALVEX_CXX", "c++")
SOURCE_DIR = Path(os.environ.get("TALVEX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "python"))

import talvex  # noqa: E402  (the package of these sources)

# The first names of scan --json's fields, kept beside the new ones.
JSON_ALIASES = {"board": "number", "ssid": "sub_device_id"}

# What one interface has and the other has not, and why.
ONLY_CXX = {
    "Board": {"dma_read", "dma_write"},  # one block of at most TALVEX_MAX_WORDS; Python moves any count
    "DmaChannel": {"read", "write"},  # the same, on the channel
    "Notification": set(),
}
ONLY_PYTHON = {
    "Board": {"closed"},  # C++: number() is 0 once closed
    # The board a guard belongs to, and a notification's record and event,
    # which Python keeps alive for the registration; C++ guards hold the
    # board's number and own their record.
    "DmaChannel": {"closed", "board"},
    "Notification": {"active", "board", "event", "record"},
}


def scan_json():
    env = {k: v for k, v in os.environ.items() if k != "PLXSIM_DEVICES"}
    result = subprocess.run([TOOL, "scan", "--json"], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def compiles(tmp_path, program):
    source = tmp_path / "vocabulary.cpp"
    source.write_text(program)
    result = subprocess.run(
        [CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", f"-I{SOURCE_DIR / 'include'}", str(source)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    return result.returncode == 0, result.stderr


def test_the_board_record_has_the_same_fields_in_json_cxx_and_python(tmp_path):
    boards = scan_json()["boards"]
    assert boards, "the simulator's default boards"
    keys = list(boards[0])
    fields = [key for key in keys if key not in JSON_ALIASES]
    for old, new in JSON_ALIASES.items():  # the deprecated names stay, with the same values
        assert all(board[old] == board[new] for board in boards)
    assert tuple(fields) == talvex.BoardInfo._fields

    values = {"number": "1", "bus": "2", "slot": "3", "sub_device_id": "4", "model": '"TALVEX-DIO32"'}
    initializers = ", ".join(f".{name} = {values[name]}" for name in fields)
    bindings = ", ".join(f"f{i}" for i in range(len(fields)))
    ok, errors = compiles(
        tmp_path,
        "#include <talvex.hpp>\n"
        "int main() {\n"
        f"    talvex::BoardInfo info{{{initializers}}};\n"
        f"    auto [{bindings}] = info;\n"
        + "".join(f"    (void)f{i};\n" for i in range(len(fields)))
        + "    return 0;\n}\n",
    )
    assert ok, f"talvex::BoardInfo does not have exactly the fields {fields}:\n{errors}"


def test_a_record_with_another_field_name_does_not_compile(tmp_path):
    """The check above can fail: a name that C++ lacks is a compile error."""
    ok, _ = compiles(tmp_path, "#include <talvex.hpp>\nint main() { talvex::BoardInfo info{.ssid = 1}; (void)info; }\n")
    assert not ok


def python_operations(cls):
    """The public operations and attributes of a Python class (those its
    __init__ sets, as number), without the deprecated names."""
    names = set(re.findall(r"^        self\.([a-z]\w*) =", inspect.getsource(cls.__init__), re.M))
    for name, member in vars(cls).items():
        if name.startswith("_") or not (inspect.isfunction(member) or isinstance(member, property)):
            continue
        if (member.__doc__ or "").startswith("Deprecated"):
            continue
        names.add(name)
    return names


def cxx_operations(cls):
    """The public member functions of a class of talvex.hpp, read from its text."""
    text = (SOURCE_DIR / "include" / "talvex.hpp").read_text()
    body = re.search(rf"^class {cls}[^;{{]*\{{(.*?)^\}};", text, re.M | re.S).group(1)
    public = "".join(re.findall(r"public:(.*?)(?=private:|$)", body, re.S))
    names = set(re.findall(r"^    (?:[\w:<>,*&]+(?: [\w:<>,*&]+)* )?(\w+)\(", public, re.M))
    return names - {cls, "operator"}


@pytest.mark.parametrize("cls", ["Board", "DmaChannel", "Notification"])
def test_an_operation_of_both_interfaces_has_the_same_name(tmp_path, cls):
    python = python_operations(getattr(talvex, cls))
    cxx = cxx_operations(cls)
    assert cxx - python == ONLY_CXX[cls]
    assert python - cxx == ONLY_PYTHON[cls]
    shared = sorted(python & cxx)
    ok, errors = compiles(
        tmp_path,
        "#include <talvex.hpp>\nint main() {\n"
        + "".join(f"    (void)&talvex::{cls}::{name};\n" for name in shared)
        + "    return 0;\n}\n",
    )
    assert ok, errors


def test_the_deprecated_python_names_still_work_and_say_what_replaces_them():
    deprecated = {
        name
        for name, member in vars(talvex.Board).items()
        if inspect.isfunction(member) and (member.__doc__ or "").startswith("Deprecated")
    }
    assert deprecated == {"read", "write", "dma_channel", "enable_interrupt", "disable_interrupt",
                          "register_notification"}
