#!/usr/bin/python3
"""The TALVEX boards of a lab, through its Tango database: finds the boards
that every host serves, streams from one board of each host, watches their
events, and writes a register of each.

    TANGO_HOST=tango-db.lab:10000 /usr/bin/python3 lab_client.py [--blocks N]

Prints one line per host's board: the blocks streamed, the data-ready
events received, the first words of the last block, and the register
written and read back."""
import argparse
import sys
import threading
import time

import tango


class Watch:
    """One board's events: data-ready counters, and its state's changes."""

    def __init__(self, proxy):
        self.proxy = proxy
        self.blocks = []
        self.states = []
        self.ended = threading.Event()
        self.lock = threading.Lock()
        self.subscriptions = []

    def subscribe(self):
        self.subscriptions = [
            self.proxy.subscribe_event("LastBlock", tango.EventType.DATA_READY_EVENT, self.data_ready),
            self.proxy.subscribe_event("State", tango.EventType.CHANGE_EVENT, self.state),
        ]

    def unsubscribe(self):
        for subscription in self.subscriptions:
            try:
                self.proxy.unsubscribe_event(subscription)
            except tango.DevFailed:
                pass  # the server is gone, and the subscription with it
        self.subscriptions = []

    def data_ready(self, event):
        if not event.err:
            with self.lock:
                self.blocks.append(event.ctr)

    def state(self, event):
        if event.err:
            return
        with self.lock:
            self.states.append(event.attr_value.value)
            if tango.DevState.RUNNING in self.states and self.states[-1] != tango.DevState.RUNNING:
                self.ended.set()  # ON, or FAULT when the stream failed

    def wait_end(self, timeout):
        """Waits for the stream's end: the state's event, or, since Tango can
        drop the events that a server pushes in the moment after a
        subscription, the state read after a second without one (the device
        is RUNNING from StartStream's return until the stream ends)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.ended.wait(min(1.0, deadline - time.monotonic())):
                return True
            if self.proxy.state() != tango.DevState.RUNNING:
                return True
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--blocks", type=int, default=100, help="blocks to stream from each host's board")
    parser.add_argument("--block-size", type=int, default=4096, help="words per block")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for a stream's end")
    args = parser.parse_args()

    names = sorted(tango.Database().get_device_exported_for_class("TalvexBoard"))
    if not names:
        print("no TalvexBoard device is running", file=sys.stderr)
        return 1

    # One board of each host: the devices of one server share its admin device.
    chosen = {}
    for name in names:
        proxy = tango.DeviceProxy(name)
        if proxy.state() == tango.DevState.ON:
            chosen.setdefault(proxy.adm_name(), proxy)
    watches = [Watch(proxy) for proxy in chosen.values()]
    failed = False
    try:
        for watch in watches:
            watch.subscribe()
            watch.proxy.write_attribute("BlockSize", args.block_size)
        for watch in watches:
            watch.proxy.StartStream([0, args.blocks])

        for watch in watches:
            proxy = watch.proxy
            if not watch.wait_end(args.timeout):
                print(f"{proxy.dev_name()}: the stream did not end within {args.timeout} s", file=sys.stderr)
                failed = True
                continue
            first = [f"0x{word:X}" for word in proxy.LastBlock[:4]]
            proxy.WriteRegister([0x04, 0x001])
            written = proxy.ReadRegister(0x04)
            proxy.WriteRegister([0x04, 0x000])
            print(f"{proxy.dev_name()} on {proxy.info().server_host} ({proxy.adm_name()}): "
                  f"{proxy.BlocksMoved} blocks, {len(watch.blocks)} data-ready events, "
                  f"last block {' '.join(first)} ..., InterruptControl written 0x001, read 0x{written:03X}")
    finally:
        # Before the proxies go: a proxy freed while subscribed leaves its
        # callbacks to a client library that may still call them.
        for watch in watches:
            watch.unsubscribe()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
