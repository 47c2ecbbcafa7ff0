#!/usr/bin/python3
# The long history in WebKitGTK, the program's own engine, with real keys: the
# built page in a GTK window with the page checks' fake window-shell bridge
# (scripts/page-harness.mjs), 10,000 and 100,000 entries, End, Home and the
# scroll keys typed through XTest (xdotool). Needs a display; exits non-zero
# when a check fails.
import json
import os
import subprocess
import sys
import threading
import time
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GdkX11, GLib, Gtk, WebKit2  # noqa: E402,F401

here = os.path.dirname(os.path.abspath(__file__))
dist = os.path.normpath(os.path.join(here, "../../dist"))


class Quiet(SimpleHTTPRequestHandler):
    extensions_map = {".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".html": "text/html"}

    def log_message(self, *args):
        pass


def init_script(size):
    # The fake bridge, serialised as the page checks inject it.
    code = (
        "import('./page-harness.mjs').then((m) => process.stdout.write("
        f"`(${{m.fakeShell}})(${{JSON.stringify({{ settings: m.defaultSettings, storagePath: '/tmp/state.json', "
        f"failSnapshot: false, historySize: {size}, variedRows: true }})}})`))"
    )
    return subprocess.run(["node", "--input-type=module", "-e", code], cwd=here, check=True, capture_output=True, text=True).stdout


# In the page: the rows drawn, with their number (from the fixture's time) and offsets.
helpers = r"""
window.__rows = () => [...document.querySelectorAll('.history-panel .history-entry')].map((row) => {
  const box = row.getBoundingClientRect();
  return { number: Number(row.querySelector('time').textContent.split('#')[1]), top: box.top + window.scrollY, bottom: box.bottom + window.scrollY, screenTop: box.top };
});
"""


class Page:
    def __init__(self, size, port):
        self.window = Gtk.Window()
        self.window.set_default_size(1380, 940)
        manager = WebKit2.UserContentManager()
        for source in (init_script(size), helpers):
            manager.add_script(
                WebKit2.UserScript.new(
                    source, WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None
                )
            )
        self.view = WebKit2.WebView.new_with_user_content_manager(manager)
        self.window.add(self.view)
        self.window.show_all()
        self.view.load_uri(f"http://127.0.0.1:{port}/")
        self.wait_for("document.querySelector('.history-panel .history-entry') !== null", 120)
        self.pump(0.5)
        xid = self.window.get_window().get_xid()
        subprocess.run(["xdotool", "mousemove", "--window", str(xid), "200", "900"], check=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(xid)], check=True)
        self.view.grab_focus()

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            Gtk.main_iteration_do(False) or time.sleep(0.005)

    def js(self, script):
        result = {}

        def done(view, task):
            try:
                result["value"] = view.evaluate_javascript_finish(task).to_json(0)
            except GLib.Error as error:
                result["error"] = error.message

        self.view.evaluate_javascript(f"JSON.stringify((() => {{ return {script}; }})())", -1, None, None, None, done)
        while not result:
            Gtk.main_iteration_do(True)
        if "error" in result:
            raise RuntimeError(f"{script}: {result['error']}")
        return None if result["value"] is None else json.loads(json.loads(result["value"]))

    def wait_for(self, condition, seconds):
        end = time.monotonic() + seconds
        while not self.js(condition):
            if time.monotonic() > end:
                raise RuntimeError(f"timed out waiting for {condition}")
            self.pump(0.1)

    def key(self, name):
        subprocess.run(["xdotool", "key", name], check=True)

    def settled(self):
        # The scroll position and the page's height hold still for half a second.
        last, same = None, 0
        while same < 5:
            self.pump(0.1)
            now = self.js("[window.scrollY, document.documentElement.scrollHeight]")
            same = same + 1 if now == last else 0
            last = now

    def measured(self):
        # Every row has been measured once the page's height holds still for two seconds.
        last, since = None, time.monotonic()
        while time.monotonic() - since < 2:
            self.pump(0.2)
            now = self.js("document.documentElement.scrollHeight")
            if now != last:
                last, since = now, time.monotonic()

    def close(self):
        self.window.destroy()
        self.pump(0.2)


results = []


def check(name, body):
    try:
        body()
        results.append(True)
        print(f"ok   - {name}", flush=True)
    except Exception as error:  # noqa: BLE001
        results.append(False)
        print(f"FAIL - {name}\n       {error}", flush=True)


def expect(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def eventually(page, look, expected, what, seconds=15):
    # A key's scroll may wait behind a busy machine: what it shows is awaited, then held for half a second.
    end = time.monotonic() + seconds
    while (seen := look()) != expected and time.monotonic() < end:
        page.pump(0.1)
    if seen == expected:
        page.settled()
        seen = look()
    expect(seen, expected, what)


def at_end(page, size, what):
    look = lambda: page.js(  # noqa: E731
        "(() => { const rows = __rows(); const last = rows.at(-1);"
        " return { end: Math.abs(window.scrollY + innerHeight - document.documentElement.scrollHeight) <= 2,"
        " last: last.number, inView: last.screenTop >= 0 && last.screenTop + (last.bottom - last.top) <= innerHeight + 2 }; })()"
    )
    eventually(page, look, {"end": True, "last": 1, "inView": True}, f"{size} entries, {what}")


def at_top(page, size, what):
    look = lambda: page.js("({ y: window.scrollY, first: __rows()[0].number })")  # noqa: E731
    eventually(page, look, {"y": 0, "first": size}, f"{size} entries, {what}")


def placed(page, size, shape, what, seconds=15):
    # On a busy machine rows above the view may still be waiting for their measuring tasks, and the rows in
    # view move to their true places once those have run: the places are awaited, then held still.
    end = time.monotonic() + seconds
    while True:
        try:
            placed_now(page, size, shape, what)
            return
        except AssertionError:
            if time.monotonic() >= end:
                raise
        page.pump(0.2)
        page.settled()


def placed_now(page, size, shape, what):
    # Every row drawn stands where the fixture's heights put it, in order, and the drawn rows cover the view.
    rows = page.js("__rows()")
    origin = page.js(
        "document.querySelector('.history-panel .history-actions').getBoundingClientRect().bottom + window.scrollY"
    )
    view = page.js("[window.scrollY, innerHeight]")
    numbers = [row["number"] for row in rows]
    if any(b != a - 1 for a, b in zip(numbers, numbers[1:])):
        raise AssertionError(f"{what}: rows out of order: {numbers}")
    pitch = [shape["heights"][n % 7] + shape["gap"] for n in range(7)]
    cycle = sum(pitch)
    for row in rows:
        index = size - row["number"]
        # Rows repeat their heights every seven entries, counted from the newest.
        whole, rest = divmod(index, 7)
        expected = origin + shape["gap"] + whole * cycle + sum(pitch[(size - i) % 7] for i in range(whole * 7, index))
        tolerance = max(1, 2 ** (max(0, int(abs(expected)).bit_length() - 1) - 23))
        if abs(row["top"] - expected) > tolerance + 1:
            raise AssertionError(f"{what}: entry #{row['number']} at {row['top']}, belongs at {expected}")
    if rows[0]["top"] > view[0] + 1 and numbers[0] != size:
        raise AssertionError(f"{what}: the rows drawn start below the view's top")


def shapes(page):
    # The heights of the fixture's seven row shapes and the gap, from the rows at the list's top.
    page.js(
        "window.scrollTo(0, document.querySelector('.history-panel .history-actions').getBoundingClientRect().bottom + window.scrollY)"
    )
    page.settled()
    rows = page.js("__rows()")
    heights = [None] * 7
    for row in rows:
        heights[row["number"] % 7] = row["bottom"] - row["top"]
    if None in heights:
        raise AssertionError(f"too few rows drawn: {len(rows)}")
    return {"heights": heights, "gap": rows[1]["top"] - rows[0]["bottom"]}


def run(size, port):
    started = time.monotonic()
    page = Page(size, port)
    print(f"       {size} entries: first rows drawn after {time.monotonic() - started:.1f} s", flush=True)

    def ends():
        page.key("End")
        at_end(page, size, "End at once")
        began = time.monotonic()
        page.measured()
        print(f"       every row measured {time.monotonic() - began:.1f} s after End", flush=True)
        at_end(page, size, "once measured")
        for step in range(2):
            page.key("Home")
            at_top(page, size, f"Home {step + 1}")
            page.key("End")
            at_end(page, size, f"End {step + 1}")

    check(f"WebKitGTK, {size} entries: End shows the oldest entry at the page's end, Home the newest at the top", ends)

    def scrolls():
        shape = shapes(page)
        for fraction in (0.13, 0.5, 0.999):
            page.js(f"window.scrollTo(0, {fraction} * (document.documentElement.scrollHeight - innerHeight))")
            page.settled()
            placed(page, size, shape, f"at {fraction} of the page")
        for key in ("Next", "Down", "Prior", "Up", "space"):
            before = page.js("window.scrollY")
            page.key(key)
            # The key's scroll may wait behind a busy machine.
            until = time.monotonic() + 15
            while page.js("window.scrollY") == before and time.monotonic() < until:
                page.pump(0.1)
            page.settled()
            if page.js("window.scrollY") == before:
                raise AssertionError(f"{key} did not scroll")
            placed(page, size, shape, f"after {key}")

    check(f"WebKitGTK, {size} entries: the rows drawn after a scroll or a key are the entries at that place", scrolls)

    def event_keeps_place():
        page.js("window.scrollTo(0, 0.4 * (document.documentElement.scrollHeight - innerHeight))")
        page.settled()
        for status, transcript in (("recording", "Short new take."), ("idle", "A new take long enough to wrap over lines. " * 8)):
            before = page.js("(() => { const row = __rows().find((r) => r.screenTop >= 0); return row; })()")
            page.js(
                "(() => { const h = window.__fake.state.transcript_history;"
                f" h.unshift({{ id: 'entry-new-' + h.length, created_at: 'new', mode: 'toggle', duration_ms: 900, transcript: {json.dumps(transcript)}, inserted: true }});"
                f" window.__fake.emit('app-snapshot', {{ status: '{status}', status_message: 'Now {status}.' }}); return true; }})()"
            )
            page.settled()
            after = page.js(f"__rows().find((r) => r.number === {before['number']}) ?? null")
            if after is None:
                raise AssertionError(f"entry #{before['number']} is no longer drawn")
            moved = after["screenTop"] - before["screenTop"]
            if abs(moved) > 1:
                raise AssertionError(f"entry #{before['number']} moved {moved}px on screen after a {status} event")

    check(f"WebKitGTK, {size} entries: an event that adds an entry keeps the row being read in place", event_keeps_place)
    page.close()


def main():
    if not os.path.exists(os.path.join(dist, "index.html")):
        print(f"FAIL - no build in {dist}; run npm run build first")
        return 1
    server = ThreadingHTTPServer(("127.0.0.1", 0), partial(Quiet, directory=dist))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        for size in (10000, 100000):
            run(size, server.server_address[1])
    finally:
        server.shutdown()
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
