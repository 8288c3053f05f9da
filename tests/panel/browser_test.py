#!/usr/bin/env python3
"""The panel in a real browser: headless Chromium, driven through
chromium-driver with selenium, against `talvex panel` on the simulator's
two default boards.

    browser_test.py --tool build/bin/talvex --screenshot build/panel.png

It finds the two boards, sees a closed board's sections say so and opens
board 1 from there, calibrates, writes and reads registers with Enter in
their fields and sees the decoded fields change, sees a refused read's
status word name its call and clears it, streams input until the plot has
filled and the sample-sequence check has passed, saves the last block,
triggers the scope on a bit's rising edge, freezes it, zooms and pans both
plots together by dragging and by the buttons, saves the visible frame as a
picture and as CSV, records the stream to a file, counts the signals of a
notification on DMA channel 0's interrupt, sends a pattern while the stream
runs and sees it arrive at the simulated board's output port, streams board
2 beside it, and leaves screenshots: the whole page (--screenshot), the
scopes at 1280x800, and the page on a phone at 390x844 in dark colours
(beside it, with -1280x800 and -390x844 in their names), with no sideways
scrolling at 390 and 360 px wide. Then, on a bridge without boards, it sees
"No boards found." with the tool's hint. Exit 77 (skipped) when the
browser, its driver or selenium is missing, unless CI=true.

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
import urllib.parse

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
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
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

    def __init__(self, tool, devices=None):
        env = dict(os.environ)
        env.pop("PLXSIM_DEVICES", None)  # the simulator's default boards
        if devices is not None:
            env["PLXSIM_DEVICES"] = devices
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
    files = tempfile.mkdtemp(prefix="talvex-panel-files-")  # downloads and recordings
    driver = None
    try:
        try:
            driver = browser(chromium, chromedriver, profile)
        except WebDriverException as error:
            raise AssertionError("Chromium did not start: %s" % error)
        run(driver, panel, args.screenshot, files)
        no_boards(driver, args.tool)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(files, ignore_errors=True)
        code, out, err = panel.stop()
        print(out, end="")
        print(err, end="", file=sys.stderr)
    assert code == 0, "talvex panel exited with %d:\n%s" % (code, err)
    assert "talvex panel: board 1 closed\n" in out and "talvex panel: board 2 closed\n" in out, out
    print("browser test: passed")


class Page:
    """What the test does on the page: find, read, click and wait, where the
    page may rebuild an element between the finding and the using."""

    def __init__(self, driver):
        self.driver = driver
        self.wait = WebDriverWait(driver, WAIT, poll_frequency=0.1,
                                  ignored_exceptions=(NoSuchElementException, StaleElementReferenceException))

    def again(self, work, what):
        for _ in range(100):
            try:
                return work()
            except StaleElementReferenceException:
                continue
        raise AssertionError("%s keeps being replaced" % what)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def text(self, css):
        return self.again(lambda: self.find(css).text, css)

    def attribute(self, css, name):
        return self.again(lambda: self.find(css).get_attribute(name), css)

    def click(self, css):
        return self.again(lambda: self.find(css).click(), css)

    def fill(self, css, value, enter=False):
        field = self.find(css)
        field.clear()
        field.send_keys(value + (Keys.ENTER if enter else ""))

    def choose(self, css, value):
        Select(self.find(css)).select_by_value(value)

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def fetch(self, path):
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(r => r.text()).then(done, e => done('failed: ' + e));", path)

    def until(self, what, condition):
        try:
            return self.wait.until(lambda d: condition())
        except TimeoutException as error:
            raise AssertionError("timed out waiting until %s (message line: %r)" % (what, self.text("#message"))) from error

    def number(self, css):
        digits = self.text(css).replace(",", "")
        return int(digits) if digits.isdigit() else -1

    def viewport(self, width, height, mobile=False, dark=False):
        """The page as a screen of that size (a phone's when mobile), in
        dark colours when asked, once it has been laid out again."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                    {"features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
        size = "%dx%d" % (width, height)
        self.until("the page has been laid out for %s" % size,
                   lambda: self.attribute("body", "data-laid-out") == size)

    def no_horizontal_scroll(self, width):
        sizes = self.script("const e = document.documentElement; return [e.scrollWidth, e.clientWidth];")
        assert sizes[0] <= sizes[1], "at %d px the page is %d px wide: it scrolls sideways" % (width, sizes[0])
        wide = self.script("""
            const view = document.documentElement.clientWidth;
            return [...document.querySelectorAll('body *')].filter(e => {
              const r = e.getBoundingClientRect();
              // A closed <details> keeps its content's boxes as they were laid out last.
              return r.width > 0 && r.right > view + 1 && !e.closest('.table-scroll, .log-scroll')
                && !e.closest('details:not([open]) > :not(summary)');
            }).slice(0, 5).map(e => e.tagName + '#' + e.id + '.' + e.className);""")
        assert not wide, "at %d px these stick out on the right: %s" % (width, wide)


def downloaded(files, name):
    """The file that the browser downloaded, once it is all there."""
    path = os.path.join(files, name)
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if os.path.exists(path) and not os.path.exists(path + ".crdownload") and os.path.getsize(path) > 0:
            with open(path, "rb") as f:
                return f.read()
        time.sleep(0.1)
    raise AssertionError("the browser downloaded no %s (there: %s)" % (name, os.listdir(files)))


def csv_rows(text):
    lines = [line for line in text.split("\n") if line]
    assert lines[0] == "sample,word", lines[:2]
    return [tuple(int(v) for v in line.split(",")) for line in lines[1:]]


def run(driver, panel, screenshot, files):
    page = Page(driver)
    text, click, fill, until = page.text, page.click, page.fill, page.until
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": files})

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
    assert not page.find("#no-boards-hint").is_displayed()

    # A closed board's sections say so, and open it from there.
    until("the registers say that board 1 is closed",
          lambda: text("#registers-card .closed-note").startswith("Board 1 is not open: open it first to use its registers."))
    assert text("#input-card .closed-note").startswith("Board 1 is not open: open it first to use its input stream.")
    click('#registers-card .closed-note button[data-open-note="1"]')
    until("board 1 is open",
          lambda: "open" in page.attribute('tr[data-row="1"]', "class"))
    assert not page.find("#registers-card .closed-note").is_displayed()
    until("the status word reads success", lambda: text("#status-word") == "0x200 (success)")
    until("BoardControl has been read", lambda: text("#reg-value-0") == "0x00000000")

    # Autocalibration.
    click("#autocal")
    until("the calibration has passed", lambda: text("#autocal-result") == "passed")
    until("BoardControl shows the calibration's result bit", lambda: text("#field-0-AutocalResult .v") == "1")
    assert text("#field-0-InputMode .v") == "0" and text("#field-0-OutputMode .v") == "0"

    # Enter in the register fields: in the value field it writes, and the
    # decoded fields follow; in the offset field it reads.
    fill("#reg-offset", "0x00")
    fill("#reg-value", "0x105", enter=True)
    until("the decoded fields show the value written",
          lambda: text("#reg-value-0") == "0x00000105" and text("#field-0-InputMode .v") == "5"
          and text("#field-0-OutputMode .v") == "1" and text("#field-0-AutocalResult .v") == "0")
    assert "TALVEX_Write_Local32(1, &status, 0x00, 0x00000105)" in text("#log-table")
    fill("#reg-offset", "0x1C", enter=True)
    until("Enter in the offset field has read it",
          lambda: text("#message") == "offset 0x1C reads 0x00000000" and text("#reg-last") == "0x1C = 0x00000000")
    # A refused read: the status word says which call set it, and is cleared.
    fill("#reg-offset", "0x101", enter=True)
    until("the status word shows the refused read", lambda: "success" not in text("#status-word"))
    assert text("#status-call").startswith("set by TALVEX_Read_Local32(1, &status, 0x101) at "), text("#status-call")
    assert "the board's registers are 32 bits wide" in text("#message"), text("#message")
    click("#status-reset")
    until("the status word is cleared", lambda: text("#status-word") == "0x200 (success)" and text("#status-call") == "")

    # Stream input at full rate: the scope fills and the check passes.
    fill("#stream-words", "32768", enter=True)
    until("the plot has points", lambda: int(page.attribute("#plot-words-1", "data-points")) > 100)
    until("a million words have moved", lambda: page.number("#stream-moved") >= 1_000_000)
    until("the sample-sequence check has passed",
          lambda: re.match(r"all [0-9]+ words match the sample sequence 0 to [0-9]+$", text("#stream-check")))
    assert driver.find_elements(By.CSS_SELECTOR, "#plot-words-1 canvas"), "uPlot drew no canvas"
    assert int(page.attribute("#plot-words-1", "data-points")) <= 4096
    assert text("#stream-rate").endswith("MB/s")

    # The last block, as the page saves it: consecutive words of the sample sequence.
    saved = page.fetch(page.attribute("#save-csv", "href"))
    words = [int(line) for line in saved.split("\n") if line]
    assert len(words) == 32768 and all(b - a == 1 for a, b in zip(words, words[1:])), saved[:200]

    # A trigger on a rising edge of bit 12, a quarter into the frame: the
    # frame's trigger word is where bit 12 goes from 0 to 1 (after the clear,
    # word n is sample n, to 32 bits: at 4096 + 8192k).
    page.choose("#trigger-mode", "normal")
    page.choose("#trigger-on", "bit")
    page.choose("#trigger-bit", "12")
    page.choose("#trigger-type", "rising")
    fill("#trigger-position", "25", enter=True)
    until("the scope waits for or shows its trigger", lambda: "normal trigger on bit 12 rising, at 25% of the frame"
          in text("#scope-what-1"))

    def trigger_sample():
        sample = page.attribute("#scope-1", "data-trigger-sample")
        return int(sample) if sample else None

    until("a frame is triggered", lambda: trigger_sample() is not None)
    assert trigger_sample() % 8192 == 4096, trigger_sample()

    # Frozen: no new frames while the stream runs on; its CSV is its words.
    click('#scope-1 [data-scope="freeze"]')
    until("the scope is frozen", lambda: text('#scope-1 [data-scope="freeze"]') == "Continue")
    frozen_frame = page.attribute("#scope-1", "data-frame")
    frozen_at = trigger_sample()
    moved = page.number("#stream-moved")
    until("the stream goes on", lambda: page.number("#stream-moved") > moved + 2_000_000)
    assert page.attribute("#scope-1", "data-frame") == frozen_frame and trigger_sample() == frozen_at
    rows = csv_rows(page.fetch(page.attribute('#scope-1 [data-scope="csv"]', "href")))
    assert len(rows) == 32768 and rows[8192][0] == frozen_at, (len(rows), rows[8192])
    assert rows[8192][1] & 0x1000 and not rows[8191][1] & 0x1000, rows[8191:8193]
    assert all(word == sample % 2**32 for sample, word in rows), "the frame's words are not its samples"

    # Zoom by dragging across the value plot: both plots show the same part,
    # at full detail; pan and reset move both alike.
    def x_range(plot):
        return (int(page.attribute(plot, "data-x-min")), int(page.attribute(plot, "data-x-max")))

    whole = x_range("#plot-words-1")
    assert whole == x_range("#plot-lanes-1") and whole == (-8192, 32767 - 8192), whole
    over = page.find("#plot-words-1 .u-over")
    width = over.size["width"]
    ActionChains(driver).move_to_element_with_offset(over, int(-width * 0.02), 0).click_and_hold() \
        .move_by_offset(int(width * 0.01), 0).move_by_offset(int(width * 0.01), 0).release().perform()
    until("both plots have zoomed together",
          lambda: x_range("#plot-words-1") == x_range("#plot-lanes-1") and x_range("#plot-words-1")[1] - x_range("#plot-words-1")[0] < 2000)
    zoomed = x_range("#plot-words-1")
    until("the zoomed part comes at full detail",
          lambda: int(page.attribute("#plot-words-1", "data-points")) == zoomed[1] - zoomed[0] + 1)
    assert "zoomed:" in text("#scope-zoomed-1")
    click('#scope-1 [data-scope="left"]')
    until("both plots have panned", lambda: x_range("#plot-words-1")[0] < zoomed[0]
          and x_range("#plot-words-1") == x_range("#plot-lanes-1"))
    panned = x_range("#plot-words-1")
    until("the panned part comes from the panel",
          lambda: int(page.attribute("#plot-words-1", "data-first-sample")) == frozen_at + panned[0])
    rows = csv_rows(page.fetch(page.attribute('#scope-1 [data-scope="csv"]', "href")))
    assert len(rows) == panned[1] - panned[0] + 1 and rows[0][0] == frozen_at + panned[0], (len(rows), rows[0], panned)
    click('#scope-1 [data-scope="reset"]')
    until("both plots show the whole frame again",
          lambda: x_range("#plot-words-1") == whole and x_range("#plot-lanes-1") == whole and text("#scope-zoomed-1") == "")

    # The visible frame as a picture.
    click('#scope-1 [data-scope="png"]')
    picture = downloaded(files, "board1-frame.png")
    assert picture.startswith(b"\x89PNG\r\n\x1a\n") and len(picture) > 5000, len(picture)

    # Going on: new frames, each at a trigger.
    click('#scope-1 [data-scope="freeze"]')
    until("new frames come", lambda: trigger_sample() is not None and trigger_sample() > frozen_at)
    assert trigger_sample() % 8192 == 4096

    # Board 2 streams too: the two scopes side by side.
    click('button[data-open="2"]')
    until("board 2 is open", lambda: "open" in page.attribute('tr[data-row="2"]', "class"))
    click('tr[data-row="2"]')
    until("board 2 is the one worked on", lambda: text("#status-board") == "board 2")
    fill("#stream-words", "64", enter=True)  # small blocks: a slower stream, to record
    until("board 2's scope has points", lambda: int(page.attribute("#plot-words-2", "data-points") or 0) == 64)

    # Record board 2's stream to a file on this machine (Enter in the path
    # field starts it), as talvex record writes it: HDF5 read back with h5py
    # where it is there, else bin.
    try:
        import h5py  # noqa: F401 - Debian: python3-h5py
        name = "run1.h5"
    except ImportError:
        if os.environ.get("CI") == "true":
            raise AssertionError("h5py is not installed (Debian: python3-h5py)")
        name = "run1.bin"
    # The refusals of talvex record: a folder.
    fill("#record-path", files, enter=True)
    until("a folder is refused", lambda: text("#message") == files + " is a directory")
    path = os.path.join(files, name)
    fill("#record-path", path, enter=True)
    until("the recording runs", lambda: text("#record-state").startswith("recording into " + path))
    until("blocks are recorded", lambda: re.search(r": ([0-9]{4,}) words", text("#record-state")))
    click("#record-stop")
    until("the recording has stopped", lambda: text("#record-state").startswith("recording stopped (stopped): kept "))
    kept = re.search(r"kept ([0-9]+) words \(([0-9]+) blocks\) in (.*) \((hdf5|bin)\)$", text("#record-state"))
    assert kept and kept.group(3) == path, text("#record-state")
    words, blocks = int(kept.group(1)), int(kept.group(2))
    assert words == blocks * 64 and words > 0, (words, blocks)
    if name.endswith(".h5"):
        with h5py.File(path, "r") as f:
            data = f["words"][:]
            attributes = dict(f["words"].attrs)
        assert len(data) == words, (len(data), words)
        assert all(int(b) == (int(a) + 1) % 2**32 for a, b in zip(data[:100000], data[1:100000])), data[:8]
        assert (int(data[-1]) - int(data[0])) % 2**32 == words - 1, "the words are not consecutive"
        expected = {"board", "model", "bus", "slot", "channel", "input_mode", "output_mode", "autocal", "autocal_bit",
                    "start_time", "library_version", "library", "bridge_library", "block_words", "words", "blocks",
                    "overruns", "format_version", "stopped_by"}
        assert expected <= set(attributes), sorted(expected - set(attributes))
        assert attributes["board"] == 2 and attributes["block_words"] == 64 and attributes["words"] == words
        assert attributes["model"] in ("TALVEX-HSI32", b"TALVEX-HSI32") and attributes["slot"] == 8, attributes
        assert attributes["autocal"] in ("not run", b"not run") and attributes["input_mode"] == 0, attributes
        assert attributes["stopped_by"] in ("stopped", b"stopped"), attributes["stopped_by"]
    else:
        assert os.path.getsize(path) == 4 * words
    assert not [n for n in os.listdir(files) if n not in (name, "board1-frame.png")], os.listdir(files)

    click("#scope-1 .title")
    until("board 1 is the one worked on again", lambda: text("#status-board") == "board 1")

    # A notification on DMA channel 0's interrupt counts the stream's blocks, live.
    click('button[data-irq-dma="0"][data-irq="enable"]')
    until("the DMA channel 0 interrupt is enabled",
          lambda: "TALVEX_EnableInterrupt(1, 0x000, 1, &status)" in text("#log-table"))
    click('#notifications tr[data-source="dma0"] button[data-notify="register"]')
    until("the notification has seen signals", lambda: page.number("#signals-dma0") > 0)
    seen = page.number("#signals-dma0")
    until("the count goes on rising", lambda: page.number("#signals-dma0") > seen)

    # Send a pattern while the stream runs (Enter in its fields sends it);
    # the simulated board's output port receives it.
    page.choose("#send-pattern", "counter")
    fill("#send-words", "5000")
    page.choose("#send-channel", "1")
    fill("#send-start", "100", enter=True)
    until("the output port has received the pattern",
          lambda: text("#output-result") == "received 5000 words: all match the 5000 words sent")
    assert text("#output-head").startswith("first words: 100, 101, 102"), text("#output-head")

    # Screenshots for docs/panel.md: the scopes on a wide screen, and the
    # page on a phone in dark colours; neither scrolls sideways, nor does
    # the narrowest phone's.
    base = os.path.splitext(os.path.abspath(screenshot))[0]
    os.makedirs(os.path.dirname(base), exist_ok=True)
    page.viewport(1280, 800)
    page.no_horizontal_scroll(1280)
    one, two = page.find("#scope-1").rect, page.find("#scope-2").rect
    assert one["y"] == two["y"] and one["x"] + one["width"] <= two["x"], ("not side by side", one, two)
    page.script("document.getElementById('input-card').scrollIntoView()")
    assert driver.save_screenshot(base + "-1280x800.png"), "no screenshot saved"
    for width, height in ((390, 844), (360, 740)):
        page.viewport(width, height, mobile=True, dark=True)
        page.no_horizontal_scroll(width)
    one, two = page.find("#scope-1").rect, page.find("#scope-2").rect
    assert one["y"] + one["height"] <= two["y"], ("not one above the other", one, two)
    background = page.script("return getComputedStyle(document.documentElement).backgroundColor")
    assert background == "rgb(17, 22, 28)", "not the dark colours: %s" % background
    page.viewport(390, 844, mobile=True, dark=True)
    page.script("window.scrollTo(0, 0)")
    assert driver.save_screenshot(base + "-390x844.png"), "no screenshot saved"

    # And the whole page, as before.
    page.viewport(1440, 1000)
    height = page.script("return document.documentElement.scrollHeight")
    page.viewport(1440, height)
    page.script("window.scrollTo(0, 0)")
    assert driver.save_screenshot(screenshot), "no screenshot saved"
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    click('#notifications tr[data-source="dma0"] button[data-notify="cancel"]')
    until("the notification is cancelled", lambda: text("#signals-dma0") == "not registered")
    click("#stream-stop")
    until("the stream has stopped", lambda: text("#stream-state") == "stopped")
    assert re.match(r"all [0-9]+ words match the sample sequence", text("#stream-check")), text("#stream-check")

    # The page ran without a script error or a refused resource, but for
    # the folder refused as a recording's file.
    refused = "/api/boards/2/record/start?path=" + urllib.parse.quote(files, safe="") + "&format= - "
    errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"
              and not (refused in entry["message"] and "status of 400" in entry["message"])]
    assert not errors, errors


def no_boards(driver, tool):
    """A panel on a simulated bridge with no boards: the page says so with
    the hint that the tool gives."""
    env = dict(os.environ, PLXSIM_DEVICES="")
    scan = subprocess.run([tool, "scan"], env=env, capture_output=True, text=True, timeout=WAIT)
    hints = [line for line in scan.stderr.splitlines() if line.startswith("talvex: hint: ")]
    assert len(hints) == 1, scan.stderr
    empty = Panel(tool, devices="")
    try:
        page = Page(driver)
        driver.get(empty.address)
        page.until("no boards are listed", lambda: page.text("#boards-table tbody") == "No boards found.")
        page.until("the tool's hint is shown", lambda: page.text("#no-boards-hint") == hints[0][len("talvex: "):])
        assert page.text("#registers-card .closed-note") == "No board to work on: find boards first (see Boards)."
    finally:
        code, out, err = empty.stop()
    assert code == 0, "talvex panel without boards exited with %d:\n%s" % (code, err)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print("browser test: FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
