#!/usr/bin/env python3
"""The page's live view coming back, in headless Chromium against
`talvex panel`:

    reconnect_test.py --tool build/bin/talvex

Eight quick reloads, after which the page is live again at once (each
reload's view frees its slot as its page goes); then every slot of the
panel's live views taken by other clients, so that the page's view is
refused (503) and shows "reconnecting", and live again once they go (the
page retries after any error, with a back-off). Exit 77 (skipped) when the
browser, its driver or selenium is missing, unless CI=true.
"""
import argparse
import os
import re
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test  # noqa: E402  (its Panel, browser and program finding)
from browser_test import WAIT, missing  # noqa: E402

from selenium.common.exceptions import TimeoutException, WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

LIVE_VIEWS = 8  # the panel's slots


def hold_views(port, token, count):
    """Live views of other clients: their sockets, each answered 200."""
    request = ("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Talvex-Token: %s\r\n\r\n" % (port, token)).encode()
    views = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        s.sendall(request)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(4096)
            if not chunk:
                break
            head += chunk
        views.append((s, head))
    return views


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    chromium = browser_test.find_program("TALVEX_CHROMIUM", ["chromium", "chromium-browser"])
    chromedriver = browser_test.find_program("TALVEX_CHROMEDRIVER", ["chromedriver"])
    if chromium is None:
        missing("no Chromium (Debian: chromium; or set TALVEX_CHROMIUM)")
    if chromedriver is None:
        missing("no chromedriver (Debian: chromium-driver; or set TALVEX_CHROMEDRIVER)")

    panel = browser_test.Panel(args.tool)
    found = re.fullmatch(r"http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{64})", panel.address)
    port, token = int(found.group(1)), found.group(2)
    profile = tempfile.mkdtemp(prefix="talvex-panel-reconnect-")
    driver = None
    try:
        try:
            driver = browser_test.browser(chromium, chromedriver, profile)
        except WebDriverException as error:
            raise AssertionError("Chromium did not start: %s" % error)
        run(driver, panel.address, port, token)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        code, out, err = panel.stop()
        print(out, end="")
        print(err, end="", file=sys.stderr)
    assert code == 0, "talvex panel exited with %d:\n%s" % (code, err)
    print("reconnect test: passed")


def run(driver, address, port, token):
    wait = WebDriverWait(driver, WAIT, poll_frequency=0.05)

    def live_text():
        try:
            return driver.find_element(By.ID, "live").text
        except WebDriverException:
            return ""

    def until(what, condition):
        try:
            return wait.until(lambda d: condition())
        except TimeoutException as error:
            raise AssertionError("timed out waiting until %s (live: %r)" % (what, live_text())) from error

    driver.get(address)
    until("the page is live", lambda: live_text() == "live")

    # Quick reloads: each page's view goes with it.
    for _ in range(8):
        driver.execute_script("location.reload()")
        time.sleep(0.15)
    driver.refresh()
    began = time.monotonic()
    until("the page is live after quick reloads", lambda: live_text() == "live")
    print("reconnect test: live %.2f s after the last of 8 quick reloads" % (time.monotonic() - began))
    # Every view of the pages that went has freed its slot: seven more fit.
    others = hold_views(port, token, LIVE_VIEWS - 1)
    assert all(head.startswith(b"HTTP/1.1 200 ") for _, head in others), [h[:40] for _, h in others]

    # The page goes, and its slot is taken by another client as soon as it
    # is free: the page's view, when it comes back, is refused, and the page
    # says so.
    driver.get("about:blank")
    deadline = time.monotonic() + WAIT
    while True:
        view = hold_views(port, token, 1)[0]
        if view[1].startswith(b"HTTP/1.1 200 "):
            others.append(view)
            break
        view[0].close()
        assert time.monotonic() < deadline, "the slot of the page that went was not freed"
        time.sleep(0.05)
    driver.get(address)
    until("the refused page says it is reconnecting", lambda: live_text() == "reconnecting")
    time.sleep(1)  # it has been refused, and retried, at least once
    assert live_text() == "reconnecting"
    # The other clients go: the page comes back by itself.
    for s, _ in others:
        s.close()
    began = time.monotonic()
    until("the page is live again once a slot is free", lambda: live_text() == "live")
    print("reconnect test: live %.2f s after the slots were freed" % (time.monotonic() - began))
    # Nothing stuck: a refused view's slot, and the page's old views, are all free.
    leftover = hold_views(port, token, LIVE_VIEWS - 1)
    assert all(head.startswith(b"HTTP/1.1 200 ") for _, head in leftover), [h[:40] for _, h in leftover]
    for s, _ in leftover:
        s.close()


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print("reconnect test: FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
