"""The JSON that the tool and the tracer print, against the schemas that
docs/json.md documents (docs/schemas/): `talvex scan --json` with boards,
without, and traced; the --json of read, write, init, mode, clear and
autocal, succeeding and failing; record's summary; and every line of
`talvex trace --json --summary` of programs that make failing calls and get
notifications (monitor's lines are checked by the tool's own tests, which
raise the simulator's interrupts in their process). A field that the
tool prints and the schema does not list fails, and so does one that the
schema requires and the tool does not print.

$TALVEX_TOOL is the tool, $TALVEX_PROGRAM a program of the build to trace,
$TALVEX_SOURCE_DIR the sources."""
import json
import os
import subprocess
from pathlib import Path

import pytest

try:
    import jsonschema
except ImportError:  # said once, as a failure: the check must not pass unseen
    jsonschema = None

TOOL = os.environ.get("TALVEX_TOOL", "talvex")
PROGRAM = os.environ.get("TALVEX_PROGRAM", "")
SOURCE_DIR = Path(os.environ.get("TALVEX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SCHEMAS = SOURCE_DIR / "docs" / "schemas"


def validator(name):
    if jsonschema is None:
        pytest.fail("python3-jsonschema is not installed (bash scripts/setup.sh tests)")
    schema = json.loads((SCHEMAS / name).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def run(*args, devices=None, code=0, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "PLXSIM_DEVICES"}
    if devices is not None:
        env["PLXSIM_DEVICES"] = devices
    result = subprocess.run([TOOL, *args], capture_output=True, text=True, env=env, timeout=120, cwd=cwd)
    assert result.returncode == code, result.stderr
    return result.stdout


def errors(check, document):
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in check.iter_errors(document)]


@pytest.mark.parametrize(
    "args, devices, boards, traced",
    [
        (["scan", "--json"], None, 2, False),
        (["scan", "--json"], "", 0, False),
        (["scan", "--json"], "10B5:2306@01.04,10B5:4242@0A.1F", 2, False),
        (["trace", "--out", os.devnull, "--", TOOL, "scan", "--json"], None, 2, True),
    ],
    ids=["default", "none", "unknown_model", "traced"],
)
def test_scan_json_is_what_its_schema_says(args, devices, boards, traced):
    document = json.loads(run(*args, devices=devices))
    assert errors(validator("scan.schema.json"), document) == []
    assert len(document["boards"]) == boards
    assert ("traced_by" in document["bridge"]) == traced


@pytest.mark.parametrize(
    "args, code, status",
    [
        (["read", "0x4"], 0, 512),
        (["read", "0x40"], 0, 512),  # an offset that the map does not name
        (["read", "2"], 1, 0x2E4),
        (["read", "0", "--board", "3"], 1, 512),
        (["write", "0x40", "7"], 0, 512),
        (["write", "0x100", "1"], 1, 0x2E4),
        (["init"], 0, 512),
        (["mode", "--input", "3"], 0, 512),
        (["mode", "--input", "3", "--output", "1"], 0, 512),
        (["clear", "output"], 0, 512),
        (["autocal"], 0, 512),
    ],
    ids=lambda case: " ".join(case) if isinstance(case, list) else str(case),
)
def test_board_commands_json_is_what_its_schema_says(args, code, status):
    out = run(*args, "--json", code=code)
    assert out.count("\n") == 1
    document = json.loads(out)
    assert errors(validator("board-command.schema.json"), document) == []
    assert document["command"] == args[0] and document["status"] == status
    assert (document["failure"] is None) == (code == 0)


@pytest.mark.parametrize("args", [["regs", "--json"], ["regs", "--json", "--read-ports"]], ids=" ".join)
def test_regs_json_is_what_its_schema_says(args):
    document = json.loads(run(*args))
    assert errors(validator("regs.schema.json"), document) == []
    ports = [r for r in document["registers"] if r["port"] == "input"]
    assert ports and all(r["read"] == ("--read-ports" in args) for r in ports)


def test_record_json_is_what_its_schema_says(tmp_path):
    for fmt, extra in (("csv", ["--words", "70000"]), ("bin", ["--duration", "20ms"]), ("bin", ["--max-size", "8K"])):
        document = json.loads(run("record", "-O", f"r.{fmt}", *extra, "--json", cwd=tmp_path))
        assert errors(validator("record.schema.json"), document) == []


def trace_lines(*program):
    out = run("trace", "--json", "--summary", "--out", "-", "--", *program)
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def test_every_trace_line_is_what_its_schema_says():
    assert PROGRAM, "TALVEX_PROGRAM names a program that waits for a DMA interrupt"
    lines = trace_lines(PROGRAM)
    check = validator("trace-line.schema.json")
    kinds = set()
    for line in lines:
        assert errors(check, line) == [], line
        kinds.add("notification" if "notification" in line else "summary" if "summary" in line else "call")
    assert kinds == {"call", "notification", "summary"}
    assert any(line.get("status", 512) != 512 for line in lines)  # the discovery's last find fails
    assert any("out" in line for line in lines) and any("call" in line and "out" not in line for line in lines)


@pytest.mark.parametrize(
    "schema, document",
    [
        ("scan.schema.json", {"boards": [], "bridge": {"library": "x", "simulator": True}, "extra": 1}),
        ("scan.schema.json", {"boards": [{"number": 1, "bus": 1, "slot": 4, "model": "m", "board": 1, "ssid": 1}],
                              "bridge": {"library": "x", "simulator": True}}),
        ("trace-line.schema.json", {"time_ns": 1, "process": 1, "thread": 1, "call": "PlxPci_DeviceClose",
                                    "args": {}, "status": 512, "status_name": "success", "duration_ns": 1,
                                    "elapsed": 3}),
        ("trace-line.schema.json", {"summary": {"calls": 1, "failed": 0}}),
        ("board-command.schema.json", {"command": "read", "board": 1, "offset": 0, "register": None,
                                       "status": 512, "status_name": "success", "failure": None, "input_mode": 1}),
        ("board-command.schema.json", {"command": "write", "board": 1, "offset": 0, "status": 512,
                                       "status_name": "success", "failure": None}),
        ("record.schema.json", {"file": "x", "format": "hdf5", "board": 1}),
        ("monitor-line.schema.json", {"time": "now", "elapsed_s": 0, "board": 1, "source": "dma0", "count": 1}),
    ],
    ids=["unknown_field", "missing_field", "unknown_call_field", "short_summary", "read_with_a_mode",
         "write_without_value", "short_record", "monitor_time_not_iso"],
)
def test_the_schemas_refuse_what_they_do_not_describe(schema, document):
    assert errors(validator(schema), document) != []
