"""A small lab made of network namespaces on this machine, for the
deployment test: hosts on one bridge, each a namespace of its own with one
address, and the processes that run on them. Everything it makes carries
this run's own prefix (tvx-PID-RANDOM), so that two runs never meet; what
an earlier run left because it was killed is removed when its process is
gone. close() ends every process and removes every namespace, folder and
shared segment, also after a failure.

The addresses are of the benchmark range 198.18.0.0/15, and exist only
inside this run's namespaces.
"""
import os
import re
import secrets
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

NETNS_DIR = Path("/run/netns")
PREFIX_PATTERN = re.compile(r"^tvx-(\d+)-[0-9a-f]+-")
SUBNET = "198.18.27"
DB_PORT = 10000
SERVER_PORT = 45000


def run(*args, check=True, timeout=60, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, args))} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_namespace(name):
    """Ends the processes still in the namespace `name`, then removes it."""
    pids = run("ip", "netns", "pids", name, check=False).stdout.split()
    for pid in pids:
        if pid == str(os.getpid()):
            continue  # a test that moved itself in: it leaves on its own
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    run("ip", "netns", "del", name, check=False)


def remove_stale_namespaces():
    """Namespaces of earlier runs of this test whose process has ended."""
    if not NETNS_DIR.is_dir():
        return
    for entry in NETNS_DIR.iterdir():
        match = PREFIX_PATTERN.match(entry.name)
        if match and not pid_alive(int(match.group(1))):
            remove_namespace(entry.name)


class Lab:
    def __init__(self, hosts):
        """hosts: {name: last byte of its address}."""
        remove_stale_namespaces()
        self.prefix = f"tvx-{os.getpid()}-{secrets.token_hex(3)}-"
        self.folder = Path(tempfile.mkdtemp(prefix=self.prefix))
        self.namespaces = []
        self.processes = []
        self.cleanups = []
        self.hosts = {}
        try:
            self.switch = self._namespace("switch")
            run("ip", "-n", self.switch, "link", "add", "br0", "type", "bridge")
            run("ip", "-n", self.switch, "link", "set", "br0", "up")
            for host, byte in hosts.items():
                self.add_host(host, byte)
        except BaseException:
            self.close()
            raise

    def _namespace(self, name):
        full = self.prefix + name
        run("ip", "netns", "add", full)
        self.namespaces.append(full)
        run("ip", "-n", full, "link", "set", "lo", "up")
        return full

    def add_host(self, host, byte):
        namespace = self._namespace(host)
        port = f"v{len(self.hosts)}"
        run("ip", "-n", self.switch, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", namespace)
        run("ip", "-n", self.switch, "link", "set", port, "master", "br0", "up")
        address = f"{SUBNET}.{byte}"
        run("ip", "-n", namespace, "addr", "add", f"{address}/24", "dev", "eth0")
        run("ip", "-n", namespace, "link", "set", "eth0", "up")
        self.hosts[host] = (namespace, address)

    def namespace(self, host):
        return self.hosts[host][0]

    def address(self, host):
        return self.hosts[host][1]

    def start(self, host, args, env=None, name=None):
        """Starts a program on the host; its output goes to a file of the lab's folder."""
        env = {"ORBclientTransportRule": "* tcp", **(env or {})}
        log = self.folder / f"{name or Path(str(args[0])).name}.{len(self.processes)}.log"
        environment = dict(os.environ)
        environment.update(env or {})
        with open(log, "wb") as output:
            process = subprocess.Popen(["ip", "netns", "exec", self.namespace(host), *map(str, args)],
                                       env=environment, stdout=output, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        process.log = log
        self.processes.append(process)
        return process

    def run_on(self, host, args, env=None, timeout=120, check=True):
        environment = dict(os.environ)
        environment.update(env or {})
        return run("ip", "netns", "exec", self.namespace(host), *args, env=environment, timeout=timeout,
                   check=check)

    @staticmethod
    def wait_output(process, text, timeout=60.0):
        """Waits until the process's log holds `text`; fails when it ends first or the time passes."""
        deadline = time.monotonic() + timeout
        while True:
            if text in process.log.read_text(errors="replace"):
                return
            if process.poll() is not None:
                raise RuntimeError(f"{process.args} ended ({process.returncode}) before '{text}': "
                                   f"{process.log.read_text(errors='replace')[-2000:]}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{process.args} did not say '{text}' within {timeout} s: "
                                   f"{process.log.read_text(errors='replace')[-2000:]}")
            time.sleep(0.05)

    @staticmethod
    def stop(process, sig=signal.SIGTERM, timeout=30):
        if process.poll() is None:
            try:
                os.killpg(process.pid, sig)
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=timeout)
            except ProcessLookupError:
                pass

    def cut(self, host):
        """Drops every packet into and out of the host, as a pulled cable would."""
        self.run_on(host, ["nft", "add table inet tvxcut; "
                                  "add chain inet tvxcut in { type filter hook input priority 0; policy drop; }; "
                                  "add chain inet tvxcut out { type filter hook output priority 0; policy drop; }"])

    def restore(self, host):
        self.run_on(host, ["nft", "delete", "table", "inet", "tvxcut"])

    def close(self):
        for process in reversed(self.processes):
            try:
                self.stop(process, timeout=10)
            except Exception:  # noqa: BLE001 - the rest must still be cleaned
                pass
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception:  # noqa: BLE001
                pass
        for namespace in reversed(self.namespaces):
            remove_namespace(namespace)
        shutil.rmtree(self.folder, ignore_errors=True)
