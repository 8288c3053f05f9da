"""TalvexServer as a lab deploys it, in network namespaces made here: one
host runs MariaDB and the Tango database, two hosts each run TalvexServer
over their own simulated boards, and the clients run on a fourth (this
test's own process, moved into that host's namespace) and a fifth, which
access control allows only to read.

The client finds both hosts' boards through the database, drives and
streams them; then the faults: a server killed and restarted, the link to a
host cut and restored, the database restarted; then access control."""
import ctypes
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from harness import SERVER, Recorder, counter_of, state_of
from lab import DB_PORT, SERVER_PORT, Lab

HERE = Path(__file__).resolve().parent
TANGO_LIB = Path("/usr/lib/tango")
SCHEMA = Path("/usr/share/dbconfig-common/data/tango-db/install/mysql")
HOSTS = {"db": 10, "hosta": 11, "hostb": 12, "client": 20, "viewer": 30}
BOARDS = "10B5:2306@01.04,10B5:3100@02.08"
CLONE_NEWNET = 0x40000000

if os.geteuid() != 0:
    pytest.skip("the deployment test makes network namespaces: it runs as root", allow_module_level=True)
for needed in [TANGO_LIB / "DataBaseds", TANGO_LIB / "TangoAccessControl", SCHEMA, Path("/usr/sbin/mariadbd"),
               Path("/usr/sbin/nft")]:
    if not needed.exists():
        pytest.fail(f"{needed} is missing: bash scripts/setup.sh tests installs it", pytrace=False)

import tango  # noqa: E402

ON, RUNNING = tango.DevState.ON, tango.DevState.RUNNING


class Database:
    """MariaDB with the tango schema, and DataBaseds in front of it, on the db host."""

    def __init__(self, lab):
        self.lab = lab
        self.data = lab.folder / "mariadb"
        self.socket = lab.folder / "mariadb.sock"
        # A throwaway password, made for this run; it reaches DataBaseds through its environment.
        self.password = secrets.token_hex(16)
        self.host = f"{lab.address('db')}:{DB_PORT}"
        subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={self.data}", "--user=root",
                        "--skip-test-db", "--auth-root-authentication-method=socket"],
                       check=True, capture_output=True, timeout=120)
        self.start_mariadb()
        self.sql("CREATE DATABASE tango; "
                 f"CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY '{self.password}'; "
                 "GRANT ALL ON tango.* TO 'tango'@'127.0.0.1';")
        with open(SCHEMA, "rb") as schema:
            subprocess.run(self.client(), stdin=schema, cwd="/usr/share/tango-db", check=True, capture_output=True,
                           timeout=120)
        self.start_databaseds()

    def client(self, *args):
        return ["mariadb", "--no-defaults", f"--socket={self.socket}", "-uroot", *args, "tango"]

    def sql(self, statements):
        command = ["mariadb", "--no-defaults", f"--socket={self.socket}", "-uroot", "-e", statements]
        subprocess.run(command, check=True, capture_output=True, timeout=60)

    def start_mariadb(self):
        self.mariadb = self.lab.start("db", ["mariadbd", "--no-defaults", f"--datadir={self.data}",
                                             f"--socket={self.socket}", "--port=3306", "--bind-address=127.0.0.1",
                                             "--user=root", "--skip-name-resolve",
                                             # The Tango database's statements predate strict mode.
                                             "--sql-mode=NO_ENGINE_SUBSTITUTION",
                                             f"--pid-file={self.lab.folder / 'mariadb.pid'}"], name="mariadbd")
        Lab.wait_output(self.mariadb, "ready for connections", timeout=120)

    def environment(self):
        return {"MYSQL_HOST": "127.0.0.1", "MYSQL_USER": "tango", "MYSQL_PASSWORD": self.password,
                "MYSQL_DATABASE": "tango", "TANGO_HOST": self.host}

    def start_databaseds(self):
        self.databaseds = self.lab.start("db", [TANGO_LIB / "DataBaseds", "2", "-ORBendPoint",
                                                f"giop:tcp:{self.host}"], env=self.environment())
        Lab.wait_output(self.databaseds, "Ready to accept request", timeout=120)

    def restart(self):
        Lab.stop(self.databaseds)
        Lab.stop(self.mariadb)
        self.start_mariadb()
        self.start_databaseds()

    def start_access_control(self):
        self.access = self.lab.start("db", [TANGO_LIB / "TangoAccessControl", "1"], env=self.environment())
        Lab.wait_output(self.access, "Ready to accept request", timeout=120)


def enter_namespace(path):
    """Moves this thread, and every thread it makes afterwards, into the network namespace at `path`."""
    libc = ctypes.CDLL(None, use_errno=True)
    with open(path) as handle:
        if libc.setns(handle.fileno(), CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns into {path}")


@pytest.fixture
def recorder(lab):
    """The test's events; its subscriptions end before the lab goes (a
    subscription left to a process that ends, or to servers that go, is
    left to the client library's keep-alive thread, which rebuilds it with
    the database, and crashes when it cannot)."""
    made = Recorder()
    yield made
    made.close()


@pytest.fixture(scope="module")
def lab():
    home = os.open("/proc/self/ns/net", os.O_RDONLY)
    made = Lab(HOSTS)
    try:
        made.db = Database(made)
        for host, devices in [("hosta", "lab/hosta/1,lab/hosta/2"), ("hostb", "lab/hostb/1")]:
            made.run_on("db", ["tango_admin", "--add-server", f"TalvexServer/{host}", "TalvexBoard", devices],
                        env={"TANGO_HOST": made.db.host})
        # Streams paced, as a board's own rate would: a client of 2 cores keeps up with them.
        for device, name, value in [("lab/hosta/1", "MaxBlockRate", 200), ("lab/hostb/1", "MaxBlockRate", 200),
                                    ("lab/hostb/1", "DataReadyEvery", 2),
                                    # Host A's second board: only the client host may change it, as the server checks.
                                    ("lab/hosta/2", "WriteHosts", made.address("client"))]:
            made.run_on("db", ["tango_admin", "--add-property", device, name, str(value)],
                        env={"TANGO_HOST": made.db.host})
        made.shared = {host: made.prefix + host for host in ("hosta", "hostb")}
        made.cleanups.append(lambda: [remove_shared(name) for name in made.shared.values()])
        made.servers = {host: start_server(made, host) for host in ("hosta", "hostb")}
        yield made
    finally:
        enter_namespace(f"/proc/self/fd/{home}")  # back home, before the lab goes
        os.close(home)
        made.close()


def server_environment(lab, host):
    return {"TANGO_HOST": lab.db.host, "PLXSIM_SHARED": lab.shared[host], "PLXSIM_DEVICES": BOARDS}


def start_server(lab, host):
    process = lab.start(host, [SERVER, host, "-ORBendPoint", f"giop:tcp:{lab.address(host)}:{SERVER_PORT}"],
                        env=server_environment(lab, host), name=f"TalvexServer-{host}")
    Lab.wait_output(process, "Ready to accept request", timeout=120)
    return process


def python_helper(code, env):
    """Runs code in the system's Python with the project's package, in the root namespace's view of /dev/shm."""
    environment = dict(os.environ)
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True,
                          timeout=60, check=True).stdout


def remove_shared(name):
    python_helper(f"from talvex import sim; sim.remove_shared({name!r})", {"PLXSIM_SHARED": name})


def board_register(name, device, offset):
    """A register of a host's board, as the simulator holds it."""
    return int(python_helper(f"from talvex import sim; print(sim.read_register({device}, {offset}))",
                             {"PLXSIM_SHARED": name, "PLXSIM_DEVICES": BOARDS}))


def until(predicate, timeout, what):
    """Waits for a condition that the test cannot subscribe to (a reconnection), polling it."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            if predicate():
                return
        except tango.DevFailed as failed:
            last = failed.args[0].desc
        time.sleep(0.2)
    raise AssertionError(f"timed out after {timeout} s waiting for {what} (last error: {last})")


def blocks_of(recorder, device):
    return recorder.of(device)


# The hosts of this lab share one machine's name and files: without this
# rule omniORB would reach a server through its Unix socket, past the network.
CLIENT_ENVIRONMENT = {"ORBclientTransportRule": "* tcp"}


def test_a_lab_of_two_hosts(lab, recorder):
    os.environ["TANGO_HOST"] = lab.db.host
    os.environ.update(CLIENT_ENVIRONMENT)
    enter_namespace(f"/run/netns/{lab.namespace('client')}")
    database = tango.Database()

    # The boards of both hosts, found through the database.
    exported = sorted(database.get_device_exported_for_class("TalvexBoard"))
    assert exported == ["lab/hosta/1", "lab/hosta/2", "lab/hostb/1"]
    proxies = {name: tango.DeviceProxy(name) for name in exported}
    for name, proxy in proxies.items():
        proxy.set_timeout_millis(3000)
        assert proxy.state() == ON, proxy.status()
    a, a2, b = proxies["lab/hosta/1"], proxies["lab/hosta/2"], proxies["lab/hostb/1"]
    assert "board 2 (bus 2, slot 8, SSID 3100" in a2.status()

    # The PyTango example of the lab page: one board of each host streamed, watched and written.
    example = lab.run_on("client", [sys.executable, os.path.join(os.environ["TALVEX_TANGO_EXAMPLES"], "lab_client.py"),
                                    "--blocks", "50"], env={"TANGO_HOST": lab.db.host, **CLIENT_ENVIRONMENT},
                         check=False, timeout=180)
    assert example.returncode == 0, example.stdout + example.stderr
    lines = example.stdout.splitlines()
    assert [line.split(" ")[0] for line in lines] == ["lab/hosta/1", "lab/hostb/1"], example.stdout
    for line in lines:
        assert re.search(r": 50 blocks, \d+ data-ready events, last block 0x\S+ 0x\S+ 0x\S+ 0x\S+ \.\.\., "
                         r"InterruptControl written 0x001, read 0x001$", line), line

    # Driven: a register written on each, and seen on the board itself.
    for index, (name, proxy) in enumerate(proxies.items()):
        proxy.WriteRegister([0x04, 0x100 + index])
        assert proxy.ReadRegister(0x04) == 0x100 + index
    assert board_register(lab.shared["hosta"], 1, 0x04) == 0x101  # board 2 of host A is simulator device 1
    assert board_register(lab.shared["hostb"], 0, 0x04) == 0x102

    # Streamed: both hosts' first boards, with their data-ready events.
    for name in ("lab/hosta/1", "lab/hostb/1"):
        proxies[name].write_attribute("BlockSize", 1024)
        recorder.subscribe(proxies[name], "LastBlock", tango.EventType.DATA_READY_EVENT, name, counter_of)
        proxies[name].StartStream([0])
    recorder.wait_for(lambda r: len(r.of("lab/hosta/1")) >= 20 and len(r.of("lab/hostb/1")) >= 20,
                      what="both streams' events")
    # Host B's device: one event every 2 blocks. (The first may be lost: the
    # stream starts right after the subscription.)
    counters = recorder.of("lab/hostb/1")
    assert counters[0] % 2 == 0 and counters == list(range(counters[0], counters[0] + 2 * len(counters), 2))

    # Fault 1: the database restarted; the running servers serve on. First of
    # the faults, while every event channel is sound: the client library
    # rebuilds a channel that missed its heartbeats (as the faults below
    # make it) with a new proxy of the server's admin device, which needs
    # the database, and crashes on its next attempt when that failed.
    Lab.stop(lab.db.databaseds)
    Lab.stop(lab.db.mariadb)
    a_count, b_count = len(recorder.of("lab/hosta/1")), len(recorder.of("lab/hostb/1"))
    assert a.ReadRegister(0x04) == 0x100 and b.ReadRegister(0x04) == 0x102
    a2.WriteRegister([0x04, 0x333])
    recorder.wait_for(lambda r: len(r.of("lab/hosta/1")) > a_count + 10 and len(r.of("lab/hostb/1")) > b_count + 10,
                      what="events while the database is down")
    lab.db.start_mariadb()
    lab.db.start_databaseds()
    until(lambda: sorted(tango.Database().get_device_exported_for_class("TalvexBoard")) == exported, 60,
          "the database back")

    # Fault 2: host A's server killed and restarted. Host B streams on meanwhile.
    recorder.subscribe(a, "State", tango.EventType.CHANGE_EVENT, "state a", state_of)
    recorder.wait_for(lambda r: r.of("state a") == [RUNNING], what="host A's state")
    Lab.stop(lab.servers["hosta"], signal.SIGKILL)
    b_before = len(recorder.of("lab/hostb/1"))
    lab.servers["hosta"] = start_server(lab, "hosta")
    until(lambda: a.state() == ON, 60, "host A's device, restarted, to answer its proxy")
    assert b.state() == RUNNING
    recorder.wait_for(lambda r: len(r.of("lab/hostb/1")) > b_before + 20, what="host B's events during the restart")
    # The subscriptions resume on their own: the state anew, then the events of a new stream, from block 1.
    recorder.wait_for(lambda r: r.of("state a")[1:] == [ON], timeout=90, what="host A's subscriptions to resume")
    # A subscription resumed reaches the server a moment after its first
    # event: single blocks until one's event comes back, then the stream.
    a.write_attribute("BlockSize", 1024)

    def one_block_seen():
        seen = len(recorder.of("lab/hosta/1"))
        a.StartStream([0, 1])
        try:
            recorder.wait_for(lambda r: len(r.of("lab/hosta/1")) > seen, timeout=2, what="one block")
            return True
        except AssertionError:
            return False

    until(one_block_seen, 60, "host A's data-ready events to come back")
    recorder.wait_for(lambda r: r.of("state a")[-1:] == [ON], what="the single block's end")
    a_before = len(recorder.of("lab/hosta/1"))
    a.StartStream([0])
    recorder.wait_for(lambda r: len(r.of("lab/hosta/1")) >= a_before + 10, what="host A's events after its restart")
    resumed = recorder.of("lab/hosta/1")[a_before:]
    assert resumed == list(range(1, len(resumed) + 1))
    assert a2.state() == ON and a2.ReadRegister(0x04) == 0x333  # the board kept its registers

    # Fault 3: host B's link cut: its requests time out naming the device; host A serves on.
    lab.cut("hostb")
    try:
        with pytest.raises(tango.DevFailed) as caught:
            b.read_attribute("BlocksMoved")
        assert any("lab/hostb/1" in error.desc for error in caught.value.args), caught.value
        assert a.state() == RUNNING
    finally:
        lab.restore("hostb")
    until(lambda: b.read_attribute("BlocksMoved").value > 0, 60, "host B's device after its link came back")
    assert b.state() == RUNNING

    # Access control: only this host may write; the viewer host reads and receives events.
    lab.db.start_access_control()
    control = tango.DeviceProxy("sys/access_control/1")
    control.RegisterService()
    control.AddAddressForUser(["*", lab.address("client")])
    control.RemoveAddressForUser(["*", "*.*.*.*"])
    writer = tango.DeviceProxy("lab/hosta/2")  # a new proxy asks for its rights
    assert writer.get_access_control() == tango.AccessControlType.ACCESS_WRITE
    writer.WriteRegister([0x04, 0x444])
    viewer = lab.run_on("viewer", [sys.executable, str(HERE / "viewer_check.py"), *exported],
                        env={"TANGO_HOST": lab.db.host, **CLIENT_ENVIRONMENT}, check=False, timeout=180)
    assert viewer.returncode == 0, viewer.stdout + viewer.stderr
    report = json.loads(viewer.stdout)
    assert report["refused"] and not report["allowed"], report
    assert report["events"] >= 5 and report["reads"] > 0, report
    assert writer.ReadRegister(0x04) == 0x444  # nothing the viewer tried reached the board

    # A client that skips Tango's access control: the server refuses it all the same where WriteHosts says so.
    bypass = lab.run_on("viewer", [sys.executable, str(HERE / "viewer_check.py"), "--bypass", "lab/hosta/2"],
                        env={"TANGO_HOST": lab.db.host, "SUPER_TANGO": "true", **CLIENT_ENVIRONMENT},
                        check=False, timeout=180)
    assert bypass.returncode == 0, bypass.stdout + bypass.stderr
    report = json.loads(bypass.stdout)
    assert not report["allowed"] and any(r.startswith("Init:") for r in report["refused"]), report
    assert writer.ReadRegister(0x04) == 0x444 and writer.state() == ON

    for proxy in (a, b):
        proxy.StopStream()
        assert proxy.state() == ON
