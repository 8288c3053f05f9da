"""The ctypes declarations against the C headers: every function with its
exact types, the constants and the records' layout."""
import ctypes
import re
from ctypes import POINTER, c_char_p, c_int, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

import pytest
import generate_notify_event
import generate_operations
import generate_status_names
from conftest import PYTHON_DIR, SOURCE_DIR

import talvex
from talvex import _api, _events, sim

INCLUDE = SOURCE_DIR / "include"
BRIDGE = SOURCE_DIR / "include"

C_TYPES = {
    "void": None,
    "int": c_int,
    "int32_t": c_int32,
    "uint32_t": c_uint32,
    "uint64_t": c_uint64,
    "uint16_t": c_uint16,
    "uint8_t": c_uint8,
    "size_t": c_size_t,
    "char *": c_char_p,
    "void *": c_void_p,
    "int32_t *": POINTER(c_int32),
    "uint32_t *": POINTER(c_uint32),
    "uint64_t *": POINTER(c_uint64),
    "HostBuffer *": POINTER(_api.HostBuffer),
    "NotifyObject *": POINTER(_api.NotifyObject),
}


def c_type(text):
    text = re.sub(r"\bconst\b", "", text)
    text = re.sub(r"\s*\*\s*", " *", " ".join(text.split())).strip()
    return C_TYPES[text]


def declarations(header, pattern):
    """name: (restype, argtypes) of each prototype in `header` that `pattern` finds."""
    found = {}
    for restype, name, params in re.findall(pattern, (INCLUDE / header).read_text(), re.M):
        params = [p.strip() for p in params.split(",")]
        argtypes = [] if params == ["void"] else [c_type(re.sub(r"\w+$", "", p)) for p in params]
        found[name] = (c_type(restype), argtypes)
    return found


TABLES = {
    "talvex.h": (r"^TALVEX_API\s+([\w\s*]+?)\s*TALVEX_CALL\s+(\w+)\(([^)]*)\)", _api.FUNCTIONS),
    "plxsim.h": (r"^PLXSIM_API\s+([\w\s*]+?)\s*PLXSIM_CALL\s+(\w+)\(([^)]*)\)", sim.FUNCTIONS),
    "talvex_events.h": (
        r"^TALVEX_EVENTS_API\s+([\w\s]+?[\s*])(\w+)\(([^)]*)\)",
        {**_events.FUNCTIONS, **_events.TEST_FUNCTIONS},
    ),
}


@pytest.mark.parametrize("header", TABLES)
def test_every_function_is_declared_with_the_headers_types(header):
    pattern, table = TABLES[header]
    assert table == declarations(header, pattern)


def test_the_table_holds_the_21_exported_functions():
    exports = [
        line
        for line in (SOURCE_DIR / "src" / "exports.txt").read_text().split()
        if line.startswith("TALVEX_")
    ]
    assert len(exports) == 21
    assert sorted(_api.FUNCTIONS) == sorted(exports)


def define(header, prefix, name):
    """The value of macro prefix+name in `header`, its macros expanded."""
    raw = dict(re.findall(r"^#\s*define\s+(\w+)[ \t]+([^/\n]+)", (INCLUDE / header).read_text(), re.M))
    expression = re.sub(r"\b(0x[0-9A-Fa-f]+|\d+)u\b", r"\1", raw[prefix + name].strip())
    return eval(
        re.sub(rf"\b{prefix}([A-Za-z_]\w*)", lambda m: str(define(header, prefix, m.group(1))), expression)
    )


@pytest.mark.parametrize(
    "header, prefix, name, value",
    [
        ("talvex.h", "TALVEX_", "STATUS_SUCCESS", talvex.STATUS_SUCCESS),
        ("talvex.h", "TALVEX_", "MAX_BOARDS", talvex.MAX_BOARDS),
        ("talvex.h", "TALVEX_", "MAX_WORDS", talvex.MAX_WORDS),
        ("talvex.h", "TALVEX_", "HOST_BUFFER_SIZE", talvex.HOST_BUFFER_SIZE),
        ("talvex.h", "TALVEX_", "REPORT_SIZE", talvex.REPORT_SIZE),
        ("talvex.h", "TALVEX_", "STATUS_NO_RESOURCE", _api.STATUS_NO_RESOURCE),
        ("talvex.h", "TALVEX_", "AUTOCAL_TIMED_OUT", talvex.AutocalResult.TIMED_OUT),
        ("talvex.h", "TALVEX_", "AUTOCAL_NO_EVENT", talvex.AutocalResult.NO_EVENT),
        ("talvex.h", "TALVEX_", "INTERRUPT_LOCAL", talvex.InterruptSource.LOCAL),
        ("talvex.h", "TALVEX_", "INTERRUPT_DMA", talvex.InterruptSource.DMA),
        ("talvex.h", "TALVEX_", "NOTIFY_LOCAL", talvex.NOTIFY_LOCAL),
        ("talvex.h", "TALVEX_", "NOTIFY_DMA", talvex.NOTIFY_DMA),
        ("talvex.h", "TALVEX_", "DMA_CHANNEL_0", talvex.DMA_CHANNEL_0),
        ("talvex.h", "TALVEX_", "DMA_CHANNEL_1", talvex.DMA_CHANNEL_1),
        ("talvex.h", "TALVEX_", "VERSION_STRING", talvex.__version__),
        ("plxsim.h", "PLXSIM_", "MAX_DEVICES", sim.MAX_DEVICES),
        ("plxsim.h", "PLXSIM_", "STATUS_FAILED", sim.STATUS_FAILED),
        ("plxsim.h", "PLXSIM_", "STATUS_CHANNEL", sim.STATUS_CHANNEL),
        ("plxsim.h", "PLXSIM_", "STATUS_BAD_ADDRESS", sim.STATUS_BAD_ADDRESS),
        ("plxsim.h", "PLXSIM_", "STATUS_TIMED_OUT", sim.STATUS_TIMED_OUT),
        ("plxsim.h", "PLXSIM_", "STATUS_HELD", sim.STATUS_HELD),
        ("plxsim.h", "PLXSIM_", "DEFAULT_OUTPUT_DEPTH", sim.DEFAULT_OUTPUT_DEPTH),
        ("plxsim.h", "PLXSIM_", "MAX_OUTPUT_DEPTH", sim.MAX_OUTPUT_DEPTH),
        ("plxsim.h", "PLXSIM_", "INPUT_DEPTH", sim.INPUT_DEPTH),
        ("talvex_events.h", "", "WAIT_OBJECT_0", _events.WAIT_OBJECT_0),
        ("talvex_events.h", "", "WAIT_TIMEOUT", _events.WAIT_TIMEOUT),
        ("talvex_events.h", "", "WAIT_FAILED", _events.WAIT_FAILED),
        ("talvex_events.h", "", "INFINITE", _events.INFINITE),
    ],
)
def test_constants_match_the_headers(header, prefix, name, value):
    assert define(header, prefix, name) == value


@pytest.mark.parametrize("record", [talvex.HostBuffer, talvex.NotifyObject])
def test_records_have_the_headers_layout(record):
    text = (INCLUDE / "talvex_records.h").read_text()
    name = record.__name__
    (size,) = re.findall(rf"sizeof\({name}\) == (\d+)", text)
    offsets = {field: int(at) for field, at in re.findall(rf"offsetof\({name}, (\w+)\) == (\d+)", text)}
    assert ctypes.sizeof(record) == int(size)
    assert offsets and {field: getattr(record, field).offset for field in offsets} == offsets


def test_the_status_names_are_the_headers_table():
    assert (
        generate_status_names.render(*generate_status_names.header_tables(INCLUDE))
        == (PYTHON_DIR / "talvex" / "_status_names.py").read_text()
    )


def test_the_event_handle_rule_is_the_headers():
    assert generate_notify_event.header_rule(INCLUDE) == ["intptr_t", "int64_t", "uint64_t"]
    assert (
        generate_notify_event.render(generate_notify_event.header_rule(INCLUDE))
        == (PYTHON_DIR / "talvex" / "_notify_event.py").read_text()
    )


def test_a_rule_that_widens_without_the_sign_is_told_apart(tmp_path):
    header = (INCLUDE / generate_notify_event.HEADER).read_text()
    changed = header.replace("FROM_BITS((intptr_t)(handle))", "FROM_BITS((uintptr_t)(handle))")
    assert changed != header
    (tmp_path / generate_notify_event.HEADER).write_text(changed)
    stale = generate_notify_event.render(generate_notify_event.header_rule(tmp_path))
    assert stale != (PYTHON_DIR / "talvex" / "_notify_event.py").read_text()
    namespace = {}
    exec(stale, namespace)
    assert namespace["notify_value"](0x80001234, 4) == 0x80001234  # the copy follows the changed rule

    assert (
        generate_operations.render(generate_operations.header_operations(BRIDGE))
        == (PYTHON_DIR / "talvex" / "_operations.py").read_text()
    )
    assert sim.OPERATIONS == tuple(generate_operations.header_operations(BRIDGE))


def test_plxsim_hs_list_is_the_bridges():
    assert re.search(r"^#define PLXSIM_OPERATIONS\(X\) TALVEX_BRIDGE_OPERATIONS\(X\)$",
                     (INCLUDE / "plxsim.h").read_text(), re.M)


def test_a_list_that_lost_an_operation_is_told_apart(tmp_path):
    header = (BRIDGE / generate_operations.HEADER).read_text().replace("    X(PlxPci_DmaChannelClose)", "")
    (tmp_path / generate_operations.HEADER).write_text(header)
    stale = generate_operations.render(generate_operations.header_operations(tmp_path))
    assert stale != (PYTHON_DIR / "talvex" / "_operations.py").read_text()
    assert "PlxPci_DmaChannelClose" not in stale


@pytest.mark.parametrize(
    "header, prefix, table",
    [("talvex.h", "TALVEX_STATUS_", "TALVEX_LIBRARY_STATUSES"), ("plxsim.h", "PLXSIM_STATUS_", "TALVEX_SIMULATOR_STATUSES")],
)
def test_every_status_of_the_headers_has_its_name_in_the_table(header, prefix, table):
    defined = {
        name: int(value, 0)
        for name, value in re.findall(
            rf"^#define\s+({prefix}\w+)\s+(0x[0-9A-Fa-f]+|\d+)", (INCLUDE / header).read_text(), re.M
        )
    }
    tables, _ = generate_status_names.header_tables(INCLUDE)
    assert defined and {macro: value for value, macro, _ in tables[table]} == defined
