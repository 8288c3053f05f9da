#!/usr/bin/env python3
"""The panel in a real browser: headless Chromium, driven through
chromium-driver with selenium, against `talvex panel` on the simulator's
two default boards.

    browser_test.py --tool build/bin/talvex --screenshot build/panel.png

It finds the two boards, opens board 1, calibrates, writes BoardControl and
sees the decoded fields change, streams input until the plot has filled and
the sample-sequence check has passed, sends a pattern while the stream runs
and sees it arrive at the simulated board's output port, counts the signals of a
notification on DMA channel 0's interrupt, saves the last block, and leaves
a screenshot. Exit 77 (skipped) when the browser, its
driver or selenium is missing, unless CI=true.

Chromium: TALVEX_CHROMIUM and TALVEX_CHROMEDRIVER, or chromium and
chromedriver on PATH.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
WAIT = 60  # seconds for any one condition: CI may be a loaded 2-core machine


def missing(what):
    print("browser test: " + what, file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") == "true" else SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                            TimeoutException, WebDriverException)
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as error:  # pragma: no cover - depends on the machine
    missing("selenium is not installed (Debian: python3-selenium): %s" % error)


def find_program(setting, names):
    chosen = os.environ.get(setting)
    if chosen:
        return chosen if os.access(chosen, os.X_OK) else None
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


class Panel:
    """`talvex panel` in a process of its own, its stdout read by a thread."""

    def __init__(self, tool):
        env = dict(os.environ)
        env.pop("PLXSIM_DEVICES", None)  # the simulator's default boards
        self.process = subprocess.Popen([tool, "panel", "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        self.lines = []
        self.errors = []
        self.address = None
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        self.reading_errors = threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True)
        self.reading_errors.start()
        if not self.ready.wait(WAIT) or self.address is None:
            code, out, err = self.stop()
            raise AssertionError("talvex panel printed no address (exit %s):\n%s%s" % (code, out, err))

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)
            if re.fullmatch(r"http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}\n", line):
                self.address = line.strip()
                self.ready.set()
        self.ready.set()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("talvex panel did not stop on SIGINT")
        self.reading_errors.join(WAIT)
        return code, "".join(self.lines), "".join(self.errors)


def browser(chromium, chromedriver, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1440,1000", "--hide-scrollbars"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(chromedriver), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()

    chromium = find_program("TALVEX_CHROMIUM", ["chromium", "chromium-browser"])
    chromedriver = find_program("TALVEX_CHROMEDRIVER", ["chromedriver"])
    if chromium is None:
        missing("no Chromium (Debian: chromium; or set TALVEX_CHROMIUM)")
    if chromedriver is None:
        missing("no chromedriver (Debian: chromium-driver; or set TALVEX_CHROMEDRIVER)")

    panel = Panel(args.tool)
    profile = tempfile.mkdtemp(prefix="talvex-panel-browser-")
    driver = None
    try:
        try:
            driver = browser(chromium, chromedriver, profile)
        except WebDriverException as error:
            raise AssertionError("Chromium did not start: %s" % error)
        run(driver, panel, args.screenshot)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        code, out, err = panel.stop()
        print(out, end="")
        print(err, end="", file=sys.stderr)
    assert code == 0, "talvex panel exited with %d:\n%s" % (code, err)
    assert "talvex panel: board 1 closed\n" in out, out
    print("browser test: passed")


def run(driver, panel, screenshot):
    # The page rebuilds some of its elements with each state it is sent: an
    # element found a moment ago may be gone, and is then looked up again.
    wait = WebDriverWait(driver, WAIT, poll_frequency=0.1,
                         ignored_exceptions=(NoSuchElementException, StaleElementReferenceException))

    def text(css):
        for _ in range(100):
            try:
                return driver.find_element(By.CSS_SELECTOR, css).text
            except StaleElementReferenceException:
                continue
        raise AssertionError("%s keeps being replaced" % css)

    def until(what, condition):
        try:
            return wait.until(lambda d: condition())
        except TimeoutException as error:
            raise AssertionError("timed out waiting until %s (message line: %r)" % (what, text("#message"))) from error

    def fill(css, value):
        field = driver.find_element(By.CSS_SELECTOR, css)
        field.clear()
        field.send_keys(value)

    def click(css):
        for _ in range(100):
            try:
                return driver.find_element(By.CSS_SELECTOR, css).click()
            except StaleElementReferenceException:
                continue
        raise AssertionError("%s keeps being replaced" % css)

    driver.get(panel.address)
    # The token went into a cookie; the address bar shows the bare address.
    until("the page has loaded without the token in its address",
          lambda: driver.current_url.endswith("/") and "token" not in driver.current_url)
    until("the live updates are connected", lambda: text("#live") == "live")

    # The two boards of the simulator, and the bridge library in use.
    until("two boards are listed", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#boards-table tr[data-row]")) == 2)
    rows = [text('#boards-table tr[data-row="%d"]' % n) for n in (1, 2)]
    assert rows[0].startswith("1 1 4 2306 TALVEX-DIO32"), rows
    assert rows[1].startswith("2 2 8 3100"), rows
    assert "PlxApi_5.22" in text("#bridge-path") and text("#bridge-kind") == "simulator"

    # Open board 1: its status word reads success and its registers are read.
    click('button[data-open="1"]')
    until("board 1 is open",
          lambda: "open" in driver.find_element(By.CSS_SELECTOR, 'tr[data-row="1"]').get_attribute("class"))
    until("the status word reads success", lambda: text("#status-word") == "0x200 (success)")
    until("BoardControl has been read", lambda: text("#reg-value-0") == "0x00000000")

    # Autocalibration.
    click("#autocal")
    until("the calibration has passed", lambda: text("#autocal-result") == "passed")
    until("BoardControl shows the calibration's result bit", lambda: text("#field-0-AutocalResult .v") == "1")
    assert text("#field-0-InputMode .v") == "0" and text("#field-0-OutputMode .v") == "0"

    # Write BoardControl; the decoded fields follow.
    fill("#reg-offset", "0x00")
    fill("#reg-value", "0x105")
    click("#reg-write")
    until("the decoded fields show the value written",
          lambda: text("#reg-value-0") == "0x00000105" and text("#field-0-InputMode .v") == "5"
          and text("#field-0-OutputMode .v") == "1" and text("#field-0-AutocalResult .v") == "0")
    assert "TALVEX_Write_Local32(1, &status, 0x00, 0x00000105)" in text("#log-table")

    # Stream input at full rate: the plot fills and the check passes.
    fill("#stream-words", "32768")
    click("#stream-start")
    until("the plot has points", lambda: int(driver.find_element(By.ID, "plot-words-1").get_attribute("data-points")) > 100)
    until("a million words have moved", lambda: int(text("#stream-moved").replace(",", "")) >= 1_000_000)
    until("the sample-sequence check has passed",
          lambda: re.match(r"all [0-9]+ words match the sample sequence 0 to [0-9]+$", text("#stream-check")))
    assert driver.find_elements(By.CSS_SELECTOR, "#plot-words-1 canvas"), "uPlot drew no canvas"
    assert int(driver.find_element(By.ID, "plot-words-1").get_attribute("data-points")) <= 4096
    assert text("#stream-rate").endswith("MB/s")

    # The last block, as the page saves it: consecutive words of the sample sequence.
    saved = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch(document.getElementById('save-csv').href).then(r => r.text()).then(done, e => done('failed: ' + e));")
    words = [int(line) for line in saved.split("\n") if line]
    assert len(words) == 32768 and all(b - a == 1 for a, b in zip(words, words[1:])), saved[:200]

    # A notification on DMA channel 0's interrupt counts the stream's blocks, live.
    def signals():
        count = text("#signals-dma0").replace(",", "")
        return int(count) if count.isdigit() else -1

    click('button[data-irq-dma="0"][data-irq="enable"]')
    until("the DMA channel 0 interrupt is enabled",
          lambda: "TALVEX_EnableInterrupt(1, 0x000, 1, &status)" in text("#log-table"))
    click('#notifications tr[data-source="dma0"] button[data-notify="register"]')
    until("the notification has seen signals", lambda: signals() > 0)
    seen = signals()
    until("the count goes on rising", lambda: signals() > seen)

    # Send a pattern while the stream runs; the simulated board's output port receives it.
    Select(driver.find_element(By.ID, "send-pattern")).select_by_value("counter")
    fill("#send-words", "5000")
    fill("#send-start", "100")
    Select(driver.find_element(By.ID, "send-channel")).select_by_value("1")
    click("#send")
    until("the output port has received the pattern",
          lambda: text("#output-result") == "received 5000 words: all match the 5000 words sent")
    assert text("#output-head").startswith("first words: 100, 101, 102"), text("#output-head")

    # A whole-page screenshot for docs/panel.md, with the stream still live.
    def laid_out():
        size = driver.execute_script("return window.innerWidth + 'x' + window.innerHeight")
        until("the page has been laid out for %s" % size,
              lambda: driver.find_element(By.TAG_NAME, "body").get_attribute("data-laid-out") == size)
        return size

    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1440, "height": height, "deviceScaleFactor": 1, "mobile": False})
    assert laid_out() == "1440x%d" % height
    driver.execute_script("window.scrollTo(0, 0)")
    os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
    assert driver.save_screenshot(screenshot), "no screenshot saved"
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    until("the window has its own size again",
          lambda: driver.execute_script("return window.innerHeight") != height)
    laid_out()

    click('#notifications tr[data-source="dma0"] button[data-notify="cancel"]')
    until("the notification is cancelled", lambda: text("#signals-dma0") == "not registered")
    click("#stream-stop")
    until("the stream has stopped", lambda: text("#stream-state") == "stopped")
    assert re.match(r"all [0-9]+ words match the sample sequence", text("#stream-check")), text("#stream-check")

    # The page ran without a script error or a refused resource.
    errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    assert not errors, errors


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print("browser test: FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
