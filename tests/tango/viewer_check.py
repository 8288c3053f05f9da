"""A client on a host that access control allows only to read: it reads
every readable attribute of the devices named, receives the data-ready
events of the first (which streams), and tries every command and every
attribute write, each of which must be refused. Prints a JSON report."""
import json
import sys
import threading

import tango

ARGUMENTS = {
    tango.CmdArgType.DevVoid: None,
    tango.CmdArgType.DevULong: 0,
    tango.CmdArgType.DevLong: 0,
    tango.CmdArgType.DevString: "dma0",
    tango.CmdArgType.DevVarULongArray: [4, 1],
}
ALWAYS_ALLOWED = {"State", "Status"}


def bypass(device):
    """A client that skips Tango's access control (SUPER_TANGO=true in its
    environment) on a device whose WriteHosts leaves this host out: the
    server itself refuses every command and write but State and Status."""
    report = {"refused": [], "allowed": [], "errors": []}
    proxy = tango.DeviceProxy(device)
    proxy.set_timeout_millis(5000)
    if proxy.get_access_control() != tango.AccessControlType.ACCESS_WRITE:
        report["errors"].append("the client did not skip Tango's access control")
    proxy.read_attribute("BoardControl")
    attempts = [(c.cmd_name, ARGUMENTS.get(c.in_type)) for c in proxy.command_list_query()
                if c.cmd_name not in ALWAYS_ALLOWED]
    attempts += [(f"write {i.name}", None) for i in proxy.attribute_list_query()
                 if i.writable in (tango.AttrWriteType.WRITE, tango.AttrWriteType.READ_WRITE)]
    for name, argument in attempts:
        try:
            if name.startswith("write "):
                proxy.write_attribute(name[6:], 1)
            elif argument is None:
                proxy.command_inout(name)
            else:
                proxy.command_inout(name, argument)
            report["allowed"].append(name)
        except tango.DevFailed as failed:
            reasons = [error.reason for error in failed.args]
            (report["refused"] if "TALVEX_ReadOnlyHost" in reasons else report["allowed"]).append(
                f"{name}: {reasons[0]}")
    print(json.dumps(report))
    return 0 if not report["errors"] else 1


def main(devices):
    report = {"reads": 0, "events": 0, "refused": [], "allowed": [], "errors": []}
    proxies = [tango.DeviceProxy(name) for name in devices]
    for proxy in proxies:
        proxy.set_timeout_millis(5000)
        if proxy.get_access_control() != tango.AccessControlType.ACCESS_READ:
            report["errors"].append(f"{proxy.dev_name()}: not read-only for this host")
        for info in proxy.attribute_list_query():
            if info.writable != tango.AttrWriteType.WRITE and info.name != "InputData":
                proxy.read_attribute(info.name)
                report["reads"] += 1

    received = threading.Semaphore(0)

    def on_block(event):
        if not event.err:
            received.release()

    subscription = proxies[0].subscribe_event("LastBlock", tango.EventType.DATA_READY_EVENT, on_block)
    try:
        for _ in range(5):
            if not received.acquire(timeout=60):
                report["errors"].append("fewer than 5 data-ready events within a minute")
                break
            report["events"] += 1
    finally:
        # Before the process ends: a subscription left to the interpreter's
        # end may call its callback while Python goes.
        proxies[0].unsubscribe_event(subscription)

    proxy = proxies[-1]
    for command in proxy.command_list_query():
        if command.cmd_name in ALWAYS_ALLOWED:
            continue
        argument = ARGUMENTS.get(command.in_type)
        try:
            proxy.command_inout(command.cmd_name, argument) if argument is not None else proxy.command_inout(
                command.cmd_name)
            report["allowed"].append(command.cmd_name)
        except tango.DevFailed as failed:
            (report["refused"] if failed.args[0].reason == "API_ReadOnlyMode" else report["allowed"]).append(
                f"{command.cmd_name}: {failed.args[0].reason}")
    for info in proxy.attribute_list_query():
        if info.writable in (tango.AttrWriteType.WRITE, tango.AttrWriteType.READ_WRITE):
            try:
                proxy.write_attribute(info.name, 1)
                report["allowed"].append(f"write {info.name}")
            except tango.DevFailed as failed:
                (report["refused"] if failed.args[0].reason == "API_ReadOnlyMode" else report["allowed"]).append(
                    f"write {info.name}: {failed.args[0].reason}")
    print(json.dumps(report))
    return 0 if not report["errors"] else 1


if __name__ == "__main__":
    if sys.argv[1] == "--bypass":
        sys.exit(bypass(sys.argv[2]))
    sys.exit(main(sys.argv[1:]))
