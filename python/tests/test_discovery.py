"""Discovery: find_boards() parses the report into records; python3 -m
talvex scan prints the report."""
import os

import pytest
from conftest import run_python

import talvex
from talvex import BoardInfo
from talvex import sim as simulator

PLX, OTHER = simulator.VENDOR_PLX, 0x8086


@pytest.mark.parametrize(
    "devices, boards",
    [
        (
            [(PLX, 0x2306, 1, 4), (OTHER, 0x1533, 1, 5), (PLX, 0x3100, 2, 8)],
            [BoardInfo(1, 1, 4, 0x2306, "TALVEX-DIO32"), BoardInfo(2, 2, 8, 0x3100, "TALVEX-HSI32")],
        ),
        ([(PLX, 0x0042, 0x0A, 0x1F)], [BoardInfo(1, 10, 31, 0x42, "Unknown")]),
        ([(PLX, 0xA002, 0xFF, 0x00)], [BoardInfo(1, 255, 0, 0xA002, "TALVEX-DEVKIT")]),
        ([(OTHER, 0x2306, 1, 4)], []),
        ([], []),
        (
            [(PLX, 0x2306, 3, slot) for slot in range(11)],
            [BoardInfo(n, 3, n - 1, 0x2306, "TALVEX-DIO32") for n in range(1, 11)],
        ),
    ],
)
def test_find_boards_gives_a_record_per_board(sim, devices, boards):
    for device in devices:
        sim.add_device(*device)
    assert talvex.find_boards() == boards


@pytest.mark.parametrize(
    "text",
    [
        "Board # - 1 : Bus - 1 : Slot - 4\n",
        "No Devices Available\nBoard 1\n",
        "board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - X\n",
    ],
)
def test_a_report_of_another_form_is_refused(text):
    with pytest.raises(ValueError, match="not a line of the discovery report"):
        talvex.parse_report(text)


@pytest.mark.parametrize(
    "devices, report",
    [
        (
            "10B5:2306@01.04,8086:1533@01.05,10B5:0042@0A.1F",
            "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n"
            "Board # - 2 : Bus - A : Slot - 1F : SSID - 0042 : Type - Unknown\n",
        ),
        ("", "No Devices Available\n"),
    ],
)
def test_the_scan_command_prints_the_report(devices, report):
    result = run_python("-m", "talvex", "scan", env={**os.environ, "PLXSIM_DEVICES": devices})
    assert (result.returncode, result.stdout, result.stderr) == (0, report, "")


@pytest.mark.parametrize("args", [[], ["frobnicate"]])
def test_the_command_refuses_bad_usage(args):
    result = run_python("-m", "talvex", *args)
    assert result.returncode == 2
    assert "usage:" in result.stderr
