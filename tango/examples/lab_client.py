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

import tango


class Watch:
    """One board's events: data-ready counters, and its state's changes."""

    def __init__(self, proxy):
        self.proxy = proxy
        self.blocks = []
        self.states = []
        self.ended = threading.Event()
        self.lock = threading.Lock()

    def data_ready(self, event):
        if not event.err:
            with self.lock:
                self.blocks.append(event.ctr)

    def state(self, event):
        if event.err:
            return
        with self.lock:
            self.states.append(event.attr_value.value)
            if self.states[-2:] == [tango.DevState.RUNNING, tango.DevState.ON]:
                self.ended.set()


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
    watches = []
    for proxy in chosen.values():
        watch = Watch(proxy)
        watch.subscriptions = [
            proxy.subscribe_event("LastBlock", tango.EventType.DATA_READY_EVENT, watch.data_ready),
            proxy.subscribe_event("State", tango.EventType.CHANGE_EVENT, watch.state),
        ]
        proxy.write_attribute("BlockSize", args.block_size)
        watches.append(watch)
    for watch in watches:
        watch.proxy.StartStream([0, args.blocks])

    failed = False
    for watch in watches:
        proxy = watch.proxy
        if not watch.ended.wait(args.timeout):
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
        for subscription in watch.subscriptions:
            proxy.unsubscribe_event(subscription)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
