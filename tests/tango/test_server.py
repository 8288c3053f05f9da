"""TalvexServer without the Tango database: every attribute and command on a
simulated board, with its effect checked on the board itself through the
simulator; the state machine's refusals; the events of a long stream; and
requests that must be refused without harm to the server."""
import os
import re
import subprocess

import pytest
import tango

from conftest import BOARD_1, BOARD_2
from harness import Server, counter_of, state_of, value_of, wait_until

ON, RUNNING, FAULT, DISABLE = tango.DevState.ON, tango.DevState.RUNNING, tango.DevState.FAULT, tango.DevState.DISABLE
BOARD_CONTROL, INTERRUPT_CONTROL, INPUT_DATA, INPUT_BUFFER_CONTROL, OUTPUT_DATA, OUTPUT_BUFFER_CONTROL = (
    0x00, 0x04, 0x08, 0x0C, 0x18, 0x1C)


def refused(call, reason, text=""):
    """The call fails with a Tango exception of `reason` whose description matches `text`."""
    with pytest.raises(tango.DevFailed) as caught:
        call()
    error = caught.value.args[0]
    assert error.reason == reason, (error.reason, error.desc)
    assert re.search(text, error.desc), error.desc
    return error


def stream_blocks(proxy, recorder, blocks, channel=0):
    """Streams `blocks` blocks and waits for the device's own ON event that ends it."""
    ends = len([s for s in recorder.of("state") if s == ON])
    proxy.StartStream([channel, blocks])
    recorder.wait_for(lambda r: len([s for s in r.of("state") if s == ON]) > ends, what="the stream's end")


def test_board_and_state_on_start(server, board):
    assert board.state() == ON
    assert re.fullmatch(r"board 1 \(bus 1, slot 4, SSID 2306, \S+\): open, initialized", board.status())
    second = server.proxy("lab/talvex/2")
    assert second.state() == ON
    assert "board 2 (bus 2, slot 8, SSID 3100," in second.status()


def test_register_attributes_reach_the_board(sim, board):
    board.write_attribute("BoardControl", 0x105)
    assert sim.read_register(BOARD_1, BOARD_CONTROL) == 0x105
    sim.write_register(BOARD_1, BOARD_CONTROL, 0x10F)
    assert board.read_attribute("BoardControl").value == 0x10F
    assert (board.InputMode, board.OutputMode) == (0xF, 1)

    board.write_attribute("InterruptControl", 0x123)
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) == 0x123
    assert board.InterruptControl == 0x123

    sim.push_input(BOARD_1, [0xCAFE, 0xBEEF])
    assert board.InputData == 0xCAFE  # a read takes one word from the input
    assert board.ReadRegister(INPUT_DATA) == 0xBEEF

    board.write_attribute("OutputData", 0x1234)
    assert list(sim.pop_output(BOARD_1, 8)) == [0x1234]

    sim.push_input(BOARD_1, [7, 8, 9])
    board.write_attribute("InputBufferControl", 0x8000)  # the board's own clear
    assert board.InputData == 0  # the sample sequence starts again
    board.write_attribute("OutputData", 1)
    board.write_attribute("OutputBufferControl", 0x8000)
    assert list(sim.pop_output(BOARD_1, 8)) == []
    assert board.InputBufferControl == 0 and board.OutputBufferControl == 0


def test_modes_through_the_library(sim, board):
    sim.write_register(BOARD_1, BOARD_CONTROL, 0x2000 | 0x100)
    board.write_attribute("InputMode", 9)
    assert sim.read_register(BOARD_1, BOARD_CONTROL) & 0x210F == 0x2109  # read-modify-write: bit 13 kept
    board.write_attribute("OutputMode", 0)
    assert sim.read_register(BOARD_1, BOARD_CONTROL) & 0x10F == 0x009
    board.SetModes([3, 1])
    assert sim.read_register(BOARD_1, BOARD_CONTROL) & 0x10F == 0x103
    assert (board.InputMode, board.OutputMode) == (3, 1)


def test_the_largest_modes_are_taken(sim, board):
    board.SetModes([15, 1])
    assert sim.read_register(BOARD_1, BOARD_CONTROL) & 0x10F == 0x10F
    assert (board.InputMode, board.OutputMode) == (15, 1)


@pytest.mark.parametrize("name, writable, description", [
    ("BoardControl", tango.AttrWriteType.READ_WRITE, "modes, calibration and initialization"),
    ("InterruptControl", tango.AttrWriteType.READ_WRITE, "the board's three interrupt source fields"),
    ("InputData", tango.AttrWriteType.READ, "input data port: a read takes one word"),
    ("InputBufferControl", tango.AttrWriteType.READ_WRITE, "the board's input data buffer"),
    ("OutputData", tango.AttrWriteType.WRITE, "output data port: a write gives it one word"),
    ("OutputBufferControl", tango.AttrWriteType.READ_WRITE, "the board's output data buffer"),
])
def test_a_register_attribute_has_the_access_and_meaning_of_its_register(board, name, writable, description):
    config = board.get_attribute_config(name)
    assert (config.writable, config.description) == (writable, description)


def test_register_commands_and_board_control(sim, board):
    board.WriteRegister([INTERRUPT_CONTROL, 0x700])
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) == 0x700
    sim.write_register(BOARD_1, OUTPUT_BUFFER_CONTROL, 0x42)
    assert board.ReadRegister(OUTPUT_BUFFER_CONTROL) == 0x42

    sim.write_register(BOARD_1, BOARD_CONTROL, 0x10F)
    board.InitializeBoard()
    assert sim.read_register(BOARD_1, BOARD_CONTROL) == 0  # the board's reset clears every register

    sim.push_input(BOARD_1, [5, 6])
    board.ClearInputBuffer()
    assert board.ReadRegister(INPUT_DATA) == 0
    board.WriteRegister([OUTPUT_DATA, 11])
    board.ClearOutputBuffer()
    assert list(sim.pop_output(BOARD_1, 8)) == []


def test_autocalibration(sim, board):
    assert (board.AutocalResult, board.AutocalText) == (-1, "not run")
    assert board.Autocalibrate() == 1
    assert (board.AutocalResult, board.AutocalText) == (1, "passed")
    assert 0.0 < board.AutocalElapsed < 10.0
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) & 0xF == 0  # disarmed again


def test_stream_send_and_figures(sim, board, events):
    events.subscribe(board, "State", tango.EventType.CHANGE_EVENT, "state", state_of)
    events.settle()
    words = [0x1000 + i for i in range(64)]
    sim.push_input(BOARD_1, words + words[::-1])
    board.write_attribute("BlockSize", 64)
    assert board.BlockSize == 64
    stream_blocks(board, events, 2)
    assert list(board.LastBlock) == words[::-1]
    assert (board.BlocksMoved, board.WordsMoved) == (2, 128)
    assert board.Throughput > 0.0
    assert board.state() == ON

    assert board.Send([1, 2, 3, 0xFFFFFFFF]) == 4
    assert list(sim.pop_output(BOARD_1, 8)) == [1, 2, 3, 0xFFFFFFFF]


def test_interrupts_are_counted_by_source(sim, board, events):
    events.subscribe(board, "State", tango.EventType.CHANGE_EVENT, "state", state_of)
    events.subscribe(board, "InterruptCount", tango.EventType.CHANGE_EVENT, "count", value_of)
    events.settle()
    board.EnableInterrupt("local")
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) == 0x001
    board.EnableInterrupt("dma1")

    board.WriteRegister([BOARD_CONTROL, 0x2000])  # a calibration, whose end raises the local interrupt
    events.wait_for(lambda r: any(c[0] >= 1 for c in r.of("count")), what="the local interrupt's count")
    board.write_attribute("BlockSize", 16)
    stream_blocks(board, events, 3, channel=1)
    events.wait_for(lambda r: any(c[2] >= 1 for c in r.of("count")), what="DMA channel 1's count")
    counts = tuple(board.InterruptCount)
    assert counts[0] == 1 and counts[1] == 0 and 1 <= counts[2] <= 3  # signals of one source may merge

    # A calibration through the library clears field 0; the server arms it again.
    assert board.Autocalibrate() == 1
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) == 0x001
    events.wait_for(lambda r: any(c[0] >= 2 for c in r.of("count")), what="the calibration's interrupt")
    counts = tuple(board.InterruptCount)
    board.DisableInterrupt("local")
    board.DisableInterrupt("dma1")
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) == 0
    board.WriteRegister([BOARD_CONTROL, 0x2000])
    assert board.Autocalibrate() == 1
    assert tuple(board.InterruptCount)[0] == counts[0]  # no longer counted


def test_a_failing_call_is_a_fault_until_initialized(board, events):
    events.subscribe(board, "State", tango.EventType.CHANGE_EVENT, "state", state_of)
    events.subscribe(board, "StatusWord", tango.EventType.CHANGE_EVENT, "word", value_of)
    events.settle()
    error = refused(lambda: board.ReadRegister(0x400), "TALVEX_STATUS_0x2E4",
                    r"^TALVEX_Read_Local32 failed on board 1: 0x2E4 \(invalid argument\)$")
    assert error.origin == "TALVEX_Read_Local32"
    assert board.state() == FAULT
    assert board.status() == "TALVEX_Read_Local32 failed on board 1: 0x2E4 (invalid argument)"
    assert (board.StatusWord, board.StatusName) == (0x2E4, "invalid argument")
    assert board.ReadRegister(0) == 0  # still served in FAULT
    board.InitializeBoard()
    assert (board.state(), board.StatusWord, board.StatusName) == (ON, 0x200, "success")
    events.wait_for(lambda r: len(r.of("word")) >= 2 and len(r.of("state")) >= 2, what="the fault's events")
    assert events.of("state") == [FAULT, ON]
    assert events.of("word") == [0x2E4, 0x200]


# What each state refuses, as (request, the words of its refusal).
READ, WRITE = "read", "write"
REFUSED_WHILE_RUNNING = [
    ("InitializeBoard", None), ("Autocalibrate", None), ("ClearInputBuffer", None), ("SetModes", [0, 0]),
    ("WriteRegister", [4, 0]), ("StartStream", [0]), ("ReadRegister", INPUT_DATA),
    (READ, "InputData"), (WRITE, ("BoardControl", 0)), (WRITE, ("InputMode", 1)), (WRITE, ("BlockSize", 8)),
]
REFUSED_WHILE_FAULT = [("StartStream", [0]), ("StopStream", None), ("Send", [1])]
REFUSED_WHILE_ON = [("StopStream", None)]


def attempt(proxy, request, argument):
    if request == READ:
        return lambda: proxy.read_attribute(argument)
    if request == WRITE:
        return lambda: proxy.write_attribute(*argument)
    return lambda: proxy.command_inout(request, argument) if argument is not None else proxy.command_inout(request)


def test_state_machine_refusals(sim, board):
    for request, argument in REFUSED_WHILE_ON:
        refused(attempt(board, request, argument), "API_CommandNotAllowed", r"not allowed while the device is ON")

    board.write_attribute("BlockSize", 8)
    board.StartStream([0])  # until stopped
    assert board.state() == RUNNING
    for request, argument in REFUSED_WHILE_RUNNING:
        reason = "API_AttrNotAllowed" if request in (READ, WRITE) else "API_CommandNotAllowed"
        refused(attempt(board, request, argument), reason,
                r"not allowed while the device is RUNNING; StopStream ends the stream")
    # What a running stream allows.
    assert board.ReadRegister(BOARD_CONTROL) == sim.read_register(BOARD_1, BOARD_CONTROL)
    assert board.Send([9]) == 1
    wait_until(lambda: board.BlocksMoved >= 1, "a block of the running stream")
    board.StopStream()
    assert board.state() == ON and board.BlocksMoved >= 1

    refused(lambda: board.ReadRegister(0x1000), "TALVEX_STATUS_0x2E4")
    for request, argument in REFUSED_WHILE_FAULT:
        refused(attempt(board, request, argument), "API_CommandNotAllowed",
                r"not allowed while the device is FAULT; InitializeBoard or Init clears the fault")


def test_events_in_order_and_none_lost_over_10000_blocks(board, events):
    blocks = 10000
    events.subscribe(board, "LastBlock", tango.EventType.DATA_READY_EVENT, "block", counter_of)
    events.subscribe(board, "State", tango.EventType.CHANGE_EVENT, "state", state_of)
    events.subscribe(board, "InterruptCount", tango.EventType.CHANGE_EVENT, "count", value_of)
    events.settle()
    board.EnableInterrupt("dma0")
    board.write_attribute("BlockSize", 64)
    stream_blocks(board, events, blocks)
    events.wait_for(lambda r: len(r.of("block")) >= blocks, what=f"{blocks} data-ready events")

    assert events.of("block") == list(range(1, blocks + 1))
    assert events.of("state") == [RUNNING, ON]
    kinds = [kind for kind, _ in events.items if kind != "count"]
    assert kinds == ["state"] + ["block"] * blocks + ["state"]  # the end comes after the last block
    # The interrupts' notifications come on their own thread, and may still
    # come after the stream's end: wait for the count event of the last one.
    events.wait_for(lambda r: r.of("count") and r.of("count")[-1][1] == tuple(board.InterruptCount)[1] >= 1,
                    what="the last count")
    counts = [c[1] for c in events.of("count")]
    assert counts == sorted(counts) and 1 <= counts[-1] <= blocks
    assert events.errors == []
    board.DisableInterrupt("dma0")


def test_streams_one_after_another_each_end_with_their_events(board, events):
    """Short streams, each started once the last one's end has come: every
    stream's blocks and its end reach the client, in order, none lost."""
    events.subscribe(board, "LastBlock", tango.EventType.DATA_READY_EVENT, "block", counter_of)
    events.subscribe(board, "State", tango.EventType.CHANGE_EVENT, "state", state_of)
    events.settle()
    board.write_attribute("BlockSize", 16)
    lengths = [1 + n % 3 for n in range(40)]
    for blocks in lengths:
        stream_blocks(board, events, blocks)
    expected = []
    for blocks in lengths:
        expected += [("state", RUNNING)] + [("block", n) for n in range(1, blocks + 1)] + [("state", ON)]
    assert events.items == expected
    assert events.errors == []


# Requests that must be refused, each with a clear exception, as
# (what is sent, the exception's reason, words of its description).
def raw(command, kind, value):
    def send(proxy):
        data = tango.DeviceData()
        data.insert(kind, value)
        return proxy.command_inout_raw(command, data)
    return send


def new_configuration(attribute):
    """A new description of an attribute, as a client's set_attribute_config sends it."""
    def send(proxy):
        config = proxy.get_attribute_config(attribute)
        config.description = "changed by a client"
        proxy.set_attribute_config(config)
    return send


BAD_REQUESTS = [
    (lambda d: d.ReadRegister(2), "TALVEX_InvalidArgument", "offset 0x2 is not a multiple of 4"),
    (lambda d: d.ReadRegister(0xFFFFFFFF), "TALVEX_InvalidArgument", "0xFFFFFFFF is not a multiple of 4"),
    (lambda d: d.WriteRegister([6, 1]), "TALVEX_InvalidArgument", "offset 0x6 is not a multiple of 4"),
    (lambda d: d.WriteRegister([4]), "TALVEX_InvalidArgument", r"two numbers, \[offset, value\]; 1 given"),
    (lambda d: d.WriteRegister([4, 1, 2]), "TALVEX_InvalidArgument", "3 given"),
    (lambda d: d.WriteRegister([]), "TALVEX_InvalidArgument", "0 given"),
    (lambda d: d.SetModes([16, 0]), "TALVEX_InvalidArgument", "input mode 16 is out of range"),
    (lambda d: d.SetModes([0, 2]), "TALVEX_InvalidArgument", "output mode 2 is out of range"),
    (lambda d: d.SetModes([1]), "TALVEX_InvalidArgument", "1 given"),
    (lambda d: d.EnableInterrupt("bogus"), "TALVEX_InvalidArgument", "'bogus' is not an interrupt source"),
    (lambda d: d.EnableInterrupt(""), "TALVEX_InvalidArgument", "'' is not an interrupt source"),
    (lambda d: d.EnableInterrupt("x" * 100000), "TALVEX_InvalidArgument", "is not an interrupt source"),
    (lambda d: d.EnableInterrupt("local:"), "TALVEX_InvalidArgument", "'' is not a number"),
    (lambda d: d.EnableInterrupt("local:0x8"), "TALVEX_InvalidArgument", "selection 0x8 is out of range"),
    (lambda d: d.EnableInterrupt("local:4294967296"), "TALVEX_InvalidArgument", "is not a number"),
    (lambda d: d.DisableInterrupt("local:0x1000"), "TALVEX_InvalidArgument", "selection 0x1000 is out of range"),
    (lambda d: d.StartStream([2]), "TALVEX_InvalidArgument", "DMA channel 2 does not exist"),
    (lambda d: d.StartStream([]), "TALVEX_InvalidArgument", "0 numbers given"),
    (lambda d: d.StartStream([0, 1, 2]), "TALVEX_InvalidArgument", "3 numbers given"),
    (lambda d: d.Send([]), "TALVEX_InvalidArgument", "1 to 32768 words; 0 given"),
    (lambda d: d.Send([0] * 32769), "TALVEX_InvalidArgument", "32769 given"),
    (lambda d: d.write_attribute("BlockSize", 0), "API_WAttrOutsideLimit", ""),
    (lambda d: d.write_attribute("BlockSize", 40000), "API_WAttrOutsideLimit", ""),
    (lambda d: d.write_attribute("InputMode", 16), "API_WAttrOutsideLimit", ""),
    (lambda d: d.write_attribute("OutputMode", 2), "API_WAttrOutsideLimit", ""),
    (raw("ReadRegister", tango.DevString, "0x10"), "API_IncompatibleCmdArgumentType", ""),
    (raw("WriteRegister", tango.DevDouble, 1.5), "API_IncompatibleCmdArgumentType", ""),
    (raw("Send", tango.DevVarStringArray, ["a"]), "API_IncompatibleCmdArgumentType", ""),
    (raw("EnableInterrupt", tango.DevLong, 1), "API_IncompatibleCmdArgumentType", ""),
    (lambda d: d.read_attribute("NoSuchRegister"), "API_AttrNotFound", ""),
    (lambda d: d.command_inout("NoSuchCommand"), "API_CommandNotFound", ""),
    (lambda d: d.StopStream(), "API_CommandNotAllowed", "StopStream is not allowed while the device is ON"),
    # Without the database, libtango would store it there, through a null pointer.
    (new_configuration("Throughput"), "TALVEX_NoDatabase", r"runs without one \(-nodb\)"),
    (new_configuration("BoardControl"), "TALVEX_NoDatabase", "kept in the Tango database"),
]


@pytest.mark.parametrize("request_, reason, text", BAD_REQUESTS,
                         ids=[f"{i:02d}-{case[1]}" for i, case in enumerate(BAD_REQUESTS)])
def test_bad_requests_are_refused_and_the_server_serves_on(server, board, request_, reason, text):
    refused(lambda: request_(board), reason, text)
    assert server.alive()
    assert board.state() == ON  # a refused request is no failure of the board
    assert board.ReadRegister(BOARD_CONTROL) == 0


def test_a_board_that_is_not_found_is_disabled(sim):
    with Server(["lab/talvex/3"], instance="nodb3") as missing:
        proxy = missing.proxy()
        assert proxy.state() == DISABLE
        assert proxy.status() == "board 3 not found (2 boards found); run Init once it is there"
        for request, argument in [("InitializeBoard", None), ("ReadRegister", 0), ("StartStream", [0]),
                                  ("Send", [1]), ("EnableInterrupt", "dma0")]:
            refused(attempt(proxy, request, argument), "API_CommandNotAllowed",
                    r"not allowed while the device is DISABLE \(board 3 not found")
        refused(lambda: proxy.read_attribute("BoardControl"), "API_AttrNotAllowed", "DISABLE")
        assert proxy.StatusWord == 0x200 and list(proxy.InterruptCount) == [0, 0, 0]


def test_board_2_through_its_device(sim, server):
    proxy = server.proxy("lab/talvex/2")
    proxy.WriteRegister([INTERRUPT_CONTROL, 0x456])
    assert sim.read_register(BOARD_2, INTERRUPT_CONTROL) == 0x456
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) != 0x456
    proxy.InitializeBoard()


def test_the_cpp_client_example(sim, server, board):
    """tango/examples/board_client.cpp against board 1, as a user runs it."""
    example = subprocess.run([os.environ["TALVEX_TANGO_CLIENT"], server.url("lab/talvex/1")], capture_output=True,
                             text=True, timeout=120)
    assert example.returncode == 0, example.stderr
    printed = re.fullmatch(
        r"\S+: board 1 \(bus 1, slot 4, SSID 2306, \S+\): open, initialized\n"
        r"InterruptControl: 0x001\n"
        r"100 blocks streamed, (\d+) data-ready events \(the last for block (\d+)\), last block of 1024 words\n",
        example.stdout)
    assert printed, example.stdout
    # The example subscribes and streams at once: the events of the stream's
    # start may be pushed before its subscriptions are live, and be lost
    # (then it learns of the end by reading the state). It has at most one
    # event for each block up to the last that it saw, and none after the
    # stream's 100th.
    received, last = int(printed[1]), int(printed[2])
    assert received <= last <= 100 and (received == 0) == (last == 0), example.stdout
    assert sim.read_register(BOARD_1, INTERRUPT_CONTROL) == 0


def test_a_stream_that_fails_is_a_fault_and_init_recovers(sim, server, board, events):
    """The boards taken from under a running stream (the simulator emptied,
    for every process): the stream ends in FAULT with the transfer's status,
    and Init, once the boards are back, finds and opens the board again.
    Last of the module: the boards are made anew here, also when it fails."""
    events.subscribe(board, "State", tango.EventType.CHANGE_EVENT, "state", state_of)
    events.subscribe(board, "StatusWord", tango.EventType.CHANGE_EVENT, "word", value_of)
    events.settle()
    board.write_attribute("BlockSize", 256)
    emptied = False
    try:
        board.StartStream([0])
        events.wait_for(lambda r: RUNNING in r.of("state"), what="the stream's start")
        sim.reset()
        emptied = True
        events.wait_for(lambda r: FAULT in r.of("state"), what="the stream's fault")
        assert events.of("state") == [RUNNING, FAULT]
        status = board.status()
        assert re.fullmatch(r"TALVEX_DMA_FROM_Buffer failed on board 1: 0x[0-9A-F]+ \([^)]+\)", status), status
        events.wait_for(lambda r: len(r.of("word")) >= 1, what="the status word's event")
        assert events.of("word")[-1] == board.StatusWord != 0x200
        refused(lambda: board.StartStream([0]), "API_CommandNotAllowed", "while the device is FAULT")
    finally:
        if emptied:
            for vendor, ssid, bus, slot in [(0x10B5, 0x2306, 1, 4), (0x8086, 0x1533, 1, 5), (0x10B5, 0x3100, 2, 8)]:
                sim.add_device(vendor, ssid, bus, slot)
    for device in ("lab/talvex/1", "lab/talvex/2"):
        proxy = server.proxy(device)
        proxy.Init()
        assert proxy.state() == ON, proxy.status()
    assert board.ReadRegister(BOARD_CONTROL) == 0


def test_properties_from_a_file_database(sim, tmp_path):
    """Properties, as a lab's database gives them (here Tango's file
    database): each is used, a wrong one makes its device FAULT with a text
    that names it, and WriteHosts refuses the hosts it leaves out."""
    resources = tmp_path / "lab.res"
    resources.write_text("TalvexServer/file/DEVICE/TalvexBoard: lab/file/1, lab/file/2, lab/file/3, lab/file/4\n"
                         "lab/file/1->BoardNumber: 3\n"
                         "lab/file/2->BlockSize: abc\n"
                         "lab/file/3->WriteHosts: 10.0.0.300\n"
                         "lab/file/4->BoardNumber: 4\n"
                         "lab/file/4->WriteHosts: 192.0.2.1, 198.51.100.*\n")
    with Server(["lab/file/1"], instance="file", nodb=False, extra=[f"-file={resources}"]) as running:
        expected = {
            "lab/file/1": (DISABLE, "board 3 not found (2 boards found); run Init once it is there"),
            "lab/file/2": (FAULT, "property BlockSize: 'abc' is not a number"),
            "lab/file/3": (FAULT, "property WriteHosts: '10.0.0.300' is not an IPv4 address with * for any part "
                                  "(for example 192.0.2.*)"),
        }
        for device, (state, status) in expected.items():
            proxy = running.proxy(device)
            assert (proxy.state(), proxy.status()) == (state, status)
        guarded = running.proxy("lab/file/4")
        assert guarded.StatusWord == 0x200  # reading is anyone's
        for request, argument in [("ReadRegister", 0), ("WriteRegister", [4, 1]), ("Init", None),
                                  ("StartStream", [0])]:
            refused(attempt(guarded, request, argument), "TALVEX_ReadOnlyHost",
                    rf"^{request} is refused: client host 127\.0\.0\.1 is not one of the device's WriteHosts")
        refused(lambda: guarded.write_attribute("BlockSize", 8), "TALVEX_ReadOnlyHost", "writing BlockSize")
        refused(lambda: new_configuration("BlockSize")(guarded), "TALVEX_ReadOnlyHost",
                "^set_attribute_config is refused: client host 127")
        # With a database (here the file), a client's attribute configuration is kept.
        anyones = running.proxy("lab/file/1")
        new_configuration("Throughput")(anyones)
        assert anyones.get_attribute_config("Throughput").description == "changed by a client"
        assert re.search(r'lab/file/1/Throughput->description: "?changed by a client', resources.read_text())
