#!/usr/bin/python3
"""A dictation through the real program, checked from outside as a user meets it.

Each test gets a private Xvfb, a temporary home with its own data folder, the
real program (linked against the end-to-end project root, whose speech worker
is the fixture worker) and, where text is pasted, a small GTK application with
one text field that reports its text. Keys are pressed with xdotool (XTest);
the checks read the state file, the target's text, the clipboard and the
program's window (its size hints and screenshots read by OCR).

The environment names the pieces: E2E_PROGRAM, E2E_PASTE_TARGET, E2E_DRAG_SOURCE
(a small GTK application to drag a link or a file from), E2E_ROOT (the project
root compiled into the program), E2E_TMP (a folder for scratch files) and
E2E_WORKER_TESTS (the worker's test helpers, whose private sound server plays
the program's tones).
A test's scratch folder (screenshots, logs, the state file) is kept when it fails,
or always with E2E_KEEP=1.
"""

import difflib
import http.server
import json
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

PROGRAM = Path(os.environ["E2E_PROGRAM"])
PASTE_TARGET = Path(os.environ["E2E_PASTE_TARGET"])
DRAG_SOURCE = Path(os.environ.get("E2E_DRAG_SOURCE", "e2e_drag_source"))  # the live suite has none
ROOT = Path(os.environ["E2E_ROOT"])
SCRATCH = Path(os.environ.get("E2E_TMP", tempfile.gettempdir()))
CAPTURES = ROOT / "samples" / "runtime-captures"

HOLD = "ctrl+alt+BackSpace"
TOGGLE = "ctrl+alt+space"
IDLE_MESSAGE = "Idle and ready for local dictation."
HOLD_LIVE = "Hold-to-talk recording is live. Release the hotkey to transcribe."
TOGGLE_LIVE = "Toggle recording is live. Press the toggle hotkey again to finish."
PASTED = "Transcription finished and was pasted into the active app."
AUTO_STOP_PASTED = "Silence auto-stop finished transcription and pasted it into the active app."
TOO_EARLY = re.compile(
    r"Capture finished too early to trust\. Recorded (?P<recorded>\d+\.\d)s from a \d+\.\ds session\. "
    r"Please try again after a brief pause before speaking\.")
# A clip with less audio than this is not transcribed; the fixture daemon may
# close a clip a little after it reads the stop.
SHORTEST_CLIP_SECONDS = 0.25
DAEMON_LAG_SECONDS = 0.05
TAP_ATTEMPTS = 5
CAPTURE_NAME = {"hold_to_talk": re.compile(r"\d{8}-\d{6}-\d{3}-hold\.wav"),
                "toggle": re.compile(r"\d{8}-\d{6}-\d{3}-toggle\.wav")}

DEFAULT_SETTINGS = {
    "hold_to_talk_hotkey": "Ctrl+Alt+Backspace",
    "toggle_hotkey": "Ctrl+Alt+Space",
    "silence_timeout_ms": 1800,
    "play_sounds": True,
    "auto_paste": True,
    "preserve_clipboard": True,
    "engine_name": "faster-whisper",
    "microphone_name": "Default System Microphone",
    "microphone_device_index": None,
    "active_model": "small.en",
    "active_device_backend": "cpu",
    "compute_type": "int8",
    "beam_size": 5,
    "language": "en",
    "cleanup_mode": "light",
    "phrase_hints": "",
}
SNAPSHOT_KEYS = ["product_name", "status", "status_message", "storage_path", "settings",
                 "transcript_history"]
ENTRY_KEYS = ["id", "created_at", "mode", "duration_ms", "transcript", "inserted"]

# What the fixture worker says for every transcription unless a test says otherwise:
# loose white space that the clean-up collapses, and a last letter that earns a full stop.
SPOKEN = "  send the build\n status   update "
CLEANED = "send the build status update."
USER_CLIPBOARD = "the user's own clipboard text"

STARTUP_TIMEOUT = 60  # the program under AddressSanitizer on a busy machine
STEP_TIMEOUT = 30


def wait_for(predicate, what, timeout=STEP_TIMEOUT, describe=None, interval=0.05):
    """Polls predicate until it returns something true and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            detail = f"\n{describe()}" if describe else ""
            raise AssertionError(f"timed out after {timeout}s waiting for {what}{detail}")
        time.sleep(interval)


def normalized_words(text):
    return " ".join(re.findall(r"[a-z0-9]+", text.lower()))


def fuzzy_contains(haystack, needle, threshold=0.9):
    """Whether OCR text holds needle, allowing for a few misread characters."""
    hay, want = normalized_words(haystack), normalized_words(needle)
    if want in hay:
        return True
    size = len(want)
    best = 0.0
    for start in range(0, max(1, len(hay) - size + 1)):
        window = hay[start:start + size]
        best = max(best, difflib.SequenceMatcher(None, window, want).ratio())
        if best >= threshold:
            return True
    return False


class Session:
    """One private desktop: an X server, a home, and every process started on it.

    close() ends every process it started, whatever happened before.
    """

    def __init__(self, name):
        SCRATCH.mkdir(parents=True, exist_ok=True)
        self.dir = Path(tempfile.mkdtemp(prefix=f"e2e-{name}-", dir=SCRATCH))
        self.home = self.dir / "home"
        self.data = self.dir / "data"
        self.runtime = self.dir / "run"
        for folder in (self.home, self.data, self.runtime):
            folder.mkdir()
        self.runtime.chmod(0o700)
        self.state_file = self.data / "com.ornby.quillet" / "quillet" / "state.json"
        self.scenario_file = self.dir / "scenario.json"
        self.worker_log = self.dir / "worker.log"
        self.daemon_log = self.dir / "daemon.log"
        self._daemon_log_read = 0  # bytes of whole lines taken from it
        self._daemon_log_entries = []
        self.program_stderr = self.dir / "program.stderr"
        self.processes = []  # (Popen, kill the whole process group)
        self.program = None
        self.window = None
        self.target = None
        self.shots = 0
        self.display = self._start_xvfb()
        self.env = dict(os.environ)
        for variable in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(variable, None)
        self.env.update({
            "DISPLAY": self.display,
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "VANTELO_FIXTURE_SCENARIO": str(self.scenario_file),
            "E2E_WORKER_LOG": str(self.worker_log),
        })

    # --- processes -------------------------------------------------------

    def _spawn(self, argv, stdout_name, stderr_name, **kwargs):
        """Starts a process whose output streams go to files in the scratch folder."""
        streams = {}
        for stream, name in (("stdout", stdout_name), ("stderr", stderr_name)):
            if name is not None:
                streams[stream] = open(self.dir / name, "wb")
        try:
            return subprocess.Popen(argv, stdin=subprocess.DEVNULL, **streams, **kwargs)
        finally:
            for file in streams.values():
                file.close()

    def _track(self, process, group=False):
        self.processes.append((process, group))
        return process

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        xvfb = self._spawn(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp", "-noreset"],
            "xvfb.stdout", "xvfb.stderr", pass_fds=(write_end,))
        os.close(write_end)
        self._track(xvfb)
        number = b""
        deadline = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
                if not ready:
                    raise AssertionError("Xvfb did not report its display")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise AssertionError("Xvfb ended before reporting its display")
                number += chunk
        finally:
            os.close(read_end)
        return ":" + number.decode().strip()

    def close(self):
        for process, group in reversed(self.processes):
            if process.poll() is None:
                try:
                    if group:
                        os.killpg(process.pid, signal.SIGKILL)
                    else:
                        process.kill()
                except ProcessLookupError:
                    pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            if group:
                # The program's helpers (web processes, recorder daemon) share its group.
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
        self.processes.clear()

    def run(self, *argv, check=True, timeout=20, **kwargs):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=check,
                              timeout=timeout, **kwargs)

    def start_program(self):
        self.program = self._track(self._spawn(
            [str(PROGRAM)], "program.stdout", self.program_stderr.name, env=self.env,
            start_new_session=True), group=True)
        return self.program

    def stderr_text(self):
        try:
            return self.program_stderr.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def describe(self):
        lines = [f"scratch folder: {self.dir}"]
        if self.program is not None:
            lines.append(f"program exit code: {self.program.poll()}")
        lines.append("state: " + json.dumps(self.read_state()))
        lines.append("worker log:\n" + (self.worker_log.read_text() if self.worker_log.exists() else ""))
        lines.append("program stderr (last lines):\n" + "\n".join(self.stderr_text().splitlines()[-30:]))
        return "\n".join(lines)

    def wait_no_capture_files(self, what="no capture file left"):
        # The capture file is removed after the save that the status is read
        # from, so its removal is waited for rather than checked at once.
        self.wait(lambda: capture_files() == [], what)

    def wait(self, predicate, what, timeout=STEP_TIMEOUT):
        def checked():
            value = predicate()
            if not value and self.program is not None and self.program.poll() is not None:
                raise AssertionError(f"the program ended while waiting for {what}\n{self.describe()}")
            return value
        return wait_for(checked, what, timeout, self.describe)

    # --- the program's state file and window ------------------------------

    def read_state(self):
        try:
            return json.loads(self.state_file.read_text(encoding="utf-8"))
        except (FileNotFoundError, ValueError):
            return None  # not written yet, or caught in the middle of a rewrite

    def wait_state(self, predicate, what, timeout=STEP_TIMEOUT):
        def matching():
            state = self.read_state()
            return state if state is not None and predicate(state) else None
        return self.wait(matching, what, timeout)

    def wait_status(self, status, message=None, timeout=STEP_TIMEOUT):
        def matches(state):
            if state["status"] != status:
                return False
            if message is None:
                return True
            if isinstance(message, re.Pattern):
                return message.fullmatch(state["status_message"]) is not None
            return state["status_message"] == message
        return self.wait_state(matches, f"status {status} with message {message!r}", timeout)

    def find_window(self):
        found = self.run("xdotool", "search", "--onlyvisible", "--name", "^Vantelo$", check=False)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def start_and_wait_ready(self):
        """Starts the program and waits until its page shows the start-up state."""
        self.start_program()
        self.window = self.wait(self.find_window, "the program's window", STARTUP_TIMEOUT)
        # The page's listing of input devices is the last command of its load:
        # it runs after the set-up (which the page's commands wait for), and once
        # it has ended the page is listening for snapshots.
        self.wait(lambda: re.search(r"^end list-devices", self.log_text(), re.M),
                  "the page's device listing", STARTUP_TIMEOUT)
        state = self.wait_state(lambda s: True, "the state file")
        self.wait_page(state["status_message"])
        return state

    def screenshot(self, name=None):
        self.shots += 1
        path = self.dir / (name or f"shot-{self.shots:02d}.png")
        self.run("import", "-window", self.window, str(path))
        return path

    def page_text(self):
        """OCR of the hero's status card (the right-hand part of the window's top)."""
        self.shots += 1
        path = self.dir / f"status-{self.shots:02d}.png"
        self.run("import", "-window", self.window, "-crop", "560x620+820+0", "+repage",
                 "-resize", "200%", str(path))
        return self.ocr(str(path), "--psm", "6").stdout

    def scroll_to_find(self, texts, pages=6):
        """Pages down through the window until one screenful shows every text."""
        self.focus(self.window)
        seen = ""
        for _ in range(pages):
            seen = self.ocr(str(self.screenshot()), "--psm", "3").stdout
            if all(fuzzy_contains(seen, text) for text in texts):
                return
            self.key("Next")
        raise AssertionError(f"no screenful of the page shows {texts!r}; the last one read:\n{seen}")

    def ocr(self, image, *options):
        # One thread: OpenMP's spinning workers crawl on a machine busy with other tests.
        return subprocess.run(["tesseract", image, "stdout", *options], capture_output=True, text=True,
                              check=True, timeout=120, env=dict(self.env, OMP_THREAD_LIMIT="1"))

    def wait_page(self, text, timeout=STEP_TIMEOUT):
        seen = []

        def shown():
            seen[:] = [self.page_text()]
            return fuzzy_contains(seen[0], text)
        wait_for(shown, f"the page to show {text!r}", timeout,
                 lambda: f"last OCR text:\n{seen[0] if seen else ''}\n{self.describe()}",
                 interval=0.2)

    # --- keys, the paste target and the clipboard --------------------------

    def keydown(self, keys):
        self.run("xdotool", "keydown", keys)

    def keyup(self, keys):
        self.run("xdotool", "keyup", keys)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "40", *keys)

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", window)
        wait_for(lambda: self.run("xdotool", "getwindowfocus").stdout.strip() == window,
                 f"the focus on window {window}")

    def start_target(self, *args):
        process = self._track(self._spawn(
            [str(PASTE_TARGET), *args], None, "target.stderr", env=self.env,
            stdout=subprocess.PIPE, text=True))
        target = {"process": process, "text": "", "window": None, "grabbed": False}

        def read_reports():
            for line in process.stdout:
                word, _, rest = line.rstrip("\n").partition(" ")
                if word == "TEXT":
                    target["text"] = rest.encode("latin-1", "backslashreplace").decode(
                        "unicode_escape").encode("latin-1").decode("utf-8")
                elif word == "WINDOW":
                    target["window"] = rest
                elif word == "GRABBED":
                    target["grabbed"] = True
        threading.Thread(target=read_reports, daemon=True).start()
        wait_for(lambda: target["window"], "the paste target's window")
        self.target = target
        return target

    def start_focused_target(self):
        target = self.start_target()
        self.focus(str(int(target["window"])))
        return target

    def drag_onto(self, address, x, y):
        """Drags the address from another application and drops it at x, y of the screen.

        Returns what the drag source saw: the targets the drop side asked for,
        its answers (the action a drop would take) and the drag's end."""
        process = self._track(self._spawn(
            [str(DRAG_SOURCE), address], None, "drag-source.stderr", env=self.env,
            stdout=subprocess.PIPE, text=True))
        seen = {"window": None, "provided": [], "actions": [], "end": None}

        def read_reports():
            for line in process.stdout:
                word, _, rest = line.rstrip("\n").partition(" ")
                if word == "WINDOW":
                    seen["window"] = [int(v) for v in rest.split()]
                elif word == "PROVIDE":
                    seen["provided"].append(rest)
                elif word == "ACTION":
                    seen["actions"].append(rest)
                elif word == "END":
                    seen["end"] = rest
        threading.Thread(target=read_reports, daemon=True).start()
        _, left, top, width, height = wait_for(lambda: seen["window"], "the drag source's window")
        start = (left + width // 2, top + height // 2)
        self.run("xdotool", "mousemove", str(start[0]), str(start[1]))
        self.run("xdotool", "mousedown", "1")
        # A person's drag: past the drag threshold, then across to the drop point.
        steps = 12
        for step in range(1, steps + 1):
            self.run("xdotool", "mousemove", str(start[0] + (x - start[0]) * step // steps),
                     str(start[1] + (y - start[1]) * step // steps))
            time.sleep(0.03)
        # The web view answers each motion once its page has looked at the
        # data; the pointer moves on by a pixel until it has.
        wiggle = [0]

        def answered():
            wiggle[0] ^= 1
            self.run("xdotool", "mousemove", str(x + wiggle[0]), str(y))
            return seen["actions"] and seen["actions"][-1] != "none"
        wait_for(answered, f"the window's answer to the drag of {address}",
                 describe=lambda: f"drag source saw {seen}", interval=0.2)
        self.run("xdotool", "mouseup", "1")
        wait_for(lambda: seen["end"], "the end of the drag", describe=lambda: f"drag source saw {seen}")
        return seen

    def set_clipboard(self, text):
        owner = self._track(subprocess.Popen(
            ["xclip", "-selection", "clipboard", "-quiet"], env=self.env, stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_for(lambda: self.clipboard() == text, "the clipboard to hold the user's text")

    def clipboard(self):
        return self.run("xclip", "-selection", "clipboard", "-o", check=False, timeout=10).stdout

    # --- the fixture worker ------------------------------------------------

    def write_scenario(self, scenario):
        # Written whole and renamed, so a worker run never reads half a file.
        partial = self.scenario_file.with_suffix(".partial")
        partial.write_text(json.dumps(scenario))
        partial.replace(self.scenario_file)

    def log_text(self):
        return self.worker_log.read_text() if self.worker_log.exists() else ""

    def runs(self, command):
        return re.findall(rf"^start {command}\b.*$", self.log_text(), re.M)

    def daemon_log_entries(self):
        """The daemons' log lines written so far, parsed. A daemon may be in the
        middle of writing one: only whole lines are taken, and the partial tail
        is read again, grown, next time."""
        try:
            with open(self.daemon_log, "rb") as log:
                log.seek(self._daemon_log_read)
                fresh = log.read()
        except FileNotFoundError:
            return self._daemon_log_entries
        whole = fresh[:fresh.rfind(b"\n") + 1]
        self._daemon_log_read += len(whole)
        self._daemon_log_entries.extend(json.loads(line) for line in whole.split(b"\n")[:-1])
        return self._daemon_log_entries

    def daemon_requests(self):
        """The request lines the recorder daemons read, in order: (daemon run, request)."""
        return [(entry["start"], json.loads(entry["line"])) for entry in self.daemon_log_entries()]

    def capture_spans(self):
        """For each capture the recorder daemons stopped, the seconds from the
        start request they read to the stop request: the audio the clip holds,
        give or take the daemon's own delay in closing it."""
        spans, started = [], None
        for entry in self.daemon_log_entries():
            command = json.loads(entry["line"]).get("command")
            if command == "start":
                started = entry["at"]
            elif command == "stop" and started is not None:
                spans.append(entry["at"] - started)
                started = None
        return spans

    def daemon_pid(self):
        pids = re.findall(r"^start recorder-daemon pid=(\d+)$", self.log_text(), re.M)
        return int(pids[-1]) if pids else None


class ForeignSite:
    """A web site on 127.0.0.1 whose page, wherever it gets to run, tries every
    command of the program's bridge and tells the site what it achieved."""

    PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Foreign page</title></head><body><h1>Foreign page</h1><script>
(async () => {
  const seen = { location: location.href, internals: typeof window.__shell_internals__, calls: {} };
  const shell = window.__shell_internals__;
  const tries = [
    ['get_app_snapshot', {}],
    ['append_demo_transcript', { mode: 'toggle' }],
    ['set_recording_state', { status: 'error' }],
    ['record_and_transcribe_debug_clip', { durationSeconds: 1 }],
    ['plugin:event|emit', { event: 'app-snapshot', payload: {} }],
  ];
  for (const [cmd, args] of tries) {
    try {
      seen.calls[cmd] = shell ? { value: await shell.invoke(cmd, args) } : 'no bridge';
    } catch (error) {
      seen.calls[cmd] = { error: String(error) };
    }
  }
  try {
    const snapshot = await shell.invoke('get_app_snapshot', {});
    snapshot.settings.phrase_hints = 'written by a foreign page';
    seen.calls.save_settings = await shell.invoke('save_settings', { settings: snapshot.settings });
  } catch (error) {
    seen.calls.save_settings = { error: String(error) };
  }
  // Past the bridge, straight to the message handler.
  try {
    const handler = window.webkit.messageHandlers.shell;
    seen.raw = await handler.postMessage(JSON.stringify({ cmd: 'append_demo_transcript', args: { mode: 'toggle' } }));
  } catch (error) {
    seen.raw = { error: String(error) };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(seen) });
})();
</script></body></html>
"""

    def __init__(self):
        self.requests = []
        self.reports = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                body = site.PAGE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                site.requests.append(self.path)
                length = int(self.headers.get("Content-Length", "0"))
                site.reports.append(json.loads(self.rfile.read(length) or b"null"))
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def transcription(text):
    """A successful "transcribe" answer carrying text; it insists on the capture file."""
    reply = {"status": "ok", "backend": "fixture", "model": "small.en", "language": "en",
             "language_probability": 0.99, "duration": 1.0, "text": text}
    return {"stdout": json.dumps(reply), "require_audio": True}


FIXTURE_DEVICES = {"status": "ok", "devices": [
    {"name": "Fixture Microphone", "index": 0, "max_input_channels": 1, "default_samplerate": 16000.0}]}


def scenario(session, transcribe=None, daemon_starts=None, auto_stop_after_ms=None):
    realistic = {"mode": "realistic"}
    if auto_stop_after_ms is not None:
        realistic["auto_stop_after_ms"] = auto_stop_after_ms
    return {
        "transcribe": transcribe or transcription(SPOKEN),
        "list-devices": {"stdout": json.dumps(FIXTURE_DEVICES)},
        "recorder_daemon": {"log": str(session.daemon_log),
                            "starts": daemon_starts or [realistic]},
    }


def capture_files():
    return sorted(p.name for p in CAPTURES.iterdir()) if CAPTURES.exists() else []


def wav_seconds(path):
    """Audio recorded so far in a 16 kHz mono 16-bit capture file."""
    try:
        return max(0, path.stat().st_size - 44) / 32000
    except FileNotFoundError:
        return 0


def setUpModule():
    needed = {"Xvfb": "xvfb", "xdotool": "xdotool", "xclip": "xclip", "xwininfo": "x11-utils",
              "xprop": "x11-utils", "import": "imagemagick", "identify": "imagemagick",
              "tesseract": "tesseract-ocr"}
    missing = sorted({package for tool, package in needed.items() if shutil.which(tool) is None})
    if missing:
        raise RuntimeError("the end-to-end suite needs the Debian packages " + ", ".join(missing))


class EndToEnd(unittest.TestCase):
    def setUp(self):
        # The capture folder belongs to the project root that every test shares.
        shutil.rmtree(ROOT / "samples", ignore_errors=True)
        self.addCleanup(self._discard_scratch_folder)
        self.session = Session(self._testMethodName)
        self.addCleanup(self.session.close)

    def _discard_scratch_folder(self):
        # Kept after a failure, with the screenshots, logs and state file in it.
        result = self._outcome.result
        if os.environ.get("E2E_KEEP") or any(test is self for test, _ in result.failures + result.errors):
            print(f"\nkept {self.session.dir}")
        else:
            shutil.rmtree(self.session.dir, ignore_errors=True)


class StartUp(EndToEnd):
    def test_first_start_writes_the_default_state_and_opens_the_window(self):
        s = self.session
        s.write_scenario(scenario(s))
        state = s.start_and_wait_ready()

        text = s.state_file.read_text(encoding="utf-8")
        self.assertEqual(list(state), SNAPSHOT_KEYS)
        self.assertEqual(text, json.dumps(state, indent=2, ensure_ascii=False),
                         "the state file is the pretty form, without a line feed at its end")
        self.assertEqual(state["product_name"], "Vantelo")
        self.assertEqual((state["status"], state["status_message"]), ("idle", IDLE_MESSAGE))
        self.assertEqual(state["storage_path"], str(s.state_file))
        self.assertEqual(list(state["settings"]), list(DEFAULT_SETTINGS))
        self.assertEqual(state["settings"], DEFAULT_SETTINGS)
        self.assertEqual(state["transcript_history"], [])
        self.assertFalse(CAPTURES.exists(), "no capture folder is made at start-up")
        self.assertEqual(len(s.runs("recorder-daemon")), 1, "one warm-up daemon")

        geometry = s.run("xwininfo", "-id", s.window).stdout
        self.assertRegex(geometry, r"Width: 1380\b")
        self.assertRegex(geometry, r"Height: 940\b")
        hints = s.run("xprop", "-id", s.window, "WM_NORMAL_HINTS", "WM_NAME").stdout
        self.assertIn("minimum size: 1100 by 760", hints)
        self.assertIn('WM_NAME(STRING) = "Vantelo"', hints.replace("UTF8_STRING", "STRING"))

    def test_start_up_cleans_stale_captures_and_replaces_the_last_status(self):
        s = self.session
        CAPTURES.mkdir(parents=True)
        (CAPTURES / "20240101-101010-000-hold.wav").write_bytes(b"RIFF")
        (CAPTURES / "20240101-101011-000-toggle.wav").write_bytes(b"")
        earlier = {"status": "error", "status_message": "Something failed last time.",
                   "storage_path": "/somewhere/else.json",
                   "settings": {"beam_size": 3},
                   "transcript_history": [{"id": "entry-1", "created_at": "2024-01-01 10:10:10",
                                           "mode": "toggle", "duration_ms": 2000,
                                           "transcript": "kept from before", "inserted": True}]}
        s.state_file.parent.mkdir(parents=True)
        s.state_file.write_text(json.dumps(earlier))
        s.write_scenario(scenario(s))
        s.start_and_wait_ready()

        state = s.wait_status("idle", "Cleaned up 2 stale runtime capture file(s) at startup.")
        s.wait_no_capture_files()
        self.assertTrue(CAPTURES.is_dir())
        self.assertEqual(state["storage_path"], str(s.state_file))
        self.assertEqual(state["settings"], dict(DEFAULT_SETTINGS, beam_size=3))
        self.assertEqual(state["transcript_history"], earlier["transcript_history"])

    def test_a_broken_state_file_keeps_the_program_from_starting(self):
        s = self.session
        s.write_scenario(scenario(s))
        cases = [
            (b'{"status": "Idle"}',
             r"unknown variant `Idle`, expected one of `idle`, `recording`, `transcribing`, "
             r"`error` at line 1 column \d+"),
            (b'\xef\xbb\xbf{}', r"expected value at line 1 column 1\b"),
            (b'{"settings": {"beam_size": 5, "beam_size": 6}}',
             r"duplicate field `beam_size` at line 1 column \d+"),
        ]
        s.state_file.parent.mkdir(parents=True)
        for content, message in cases:
            with self.subTest(content=content):
                s.state_file.write_bytes(content)
                program = s.start_program()
                try:
                    code = program.wait(timeout=STARTUP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail(f"the program kept running\n{s.describe()}")
                self.assertNotEqual(code, 0)
                self.assertRegex(s.stderr_text(), message)
                self.assertEqual(s.state_file.read_bytes(), content, "the file is left untouched")
                self.assertEqual(list(s.state_file.parent.iterdir()), [s.state_file])

    def test_a_state_file_that_is_not_a_regular_file_keeps_the_program_from_starting(self):
        s = self.session
        s.write_scenario(scenario(s))
        s.state_file.parent.mkdir(parents=True)
        os.mkfifo(s.state_file)
        program = s.start_program()
        try:
            code = program.wait(timeout=STARTUP_TIMEOUT)
        except subprocess.TimeoutExpired:
            s.state_file.unlink()  # the description reads it
            self.fail(f"the program kept running\n{s.describe()}")
        self.assertNotEqual(code, 0)
        self.assertIn("Invalid argument (os error 22)", s.stderr_text())
        self.assertTrue(stat.S_ISFIFO(os.lstat(s.state_file).st_mode), "the FIFO is left as it was")

    def test_a_hold_key_that_another_program_holds_gives_an_error_status(self):
        s = self.session
        rival = s.start_target("--grab-hold-key")
        wait_for(lambda: rival["grabbed"], "the rival program's grab")
        s.write_scenario(scenario(s))
        s.start_and_wait_ready()

        state = s.read_state()
        self.assertEqual(state["status"], "error")
        self.assertRegex(state["status_message"],
                         r"\AHold-to-talk shortcut Ctrl\+Alt\+Backspace is unavailable: \S.*\Z")
        self.assertNotIn(" | ", state["status_message"], "the toggle key registered")
        self.assertEqual(state["settings"]["hold_to_talk_hotkey"], "Ctrl+Alt+Backspace")
        self.assertEqual(state["settings"]["toggle_hotkey"], "Ctrl+Alt+Space")
        s.wait_page("A local issue interrupted capture. Nothing will be pasted until fixed.")


class Captures(EndToEnd):
    def ready_with_target(self, **scenario_options):
        s = self.session
        s.write_scenario(scenario(s, **scenario_options))
        s.start_and_wait_ready()
        target = s.start_focused_target()
        s.set_clipboard(USER_CLIPBOARD)
        return s, target

    def record_until(self, seconds):
        """Waits while the capture in progress has recorded less than seconds of audio."""
        files = self.session.wait(capture_files, "the capture file")
        path = CAPTURES / files[0]
        self.session.wait(lambda: wav_seconds(path) >= seconds, f"{seconds}s of audio in {path}")
        return files[0]

    def hold_capture(self, seconds=1.0):
        s = self.session
        s.keydown(HOLD)
        s.wait_status("recording", HOLD_LIVE)
        name = self.record_until(seconds)
        s.keyup(HOLD)
        return name

    def assert_pasted_outcome(self, mode, message, entries=1):
        s = self.session
        state = s.wait_state(lambda st: len(st["transcript_history"]) == entries and st["status"] != "transcribing",
                             f"history entry {entries}")
        self.assertEqual((state["status"], state["status_message"]), ("idle", message))
        entry = state["transcript_history"][0]
        self.assertEqual(list(entry), ENTRY_KEYS)
        self.assertEqual(entry["id"], f"entry-{entries}")
        self.assertRegex(entry["created_at"], r"\A\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\Z")
        self.assertEqual((entry["mode"], entry["transcript"], entry["inserted"]), (mode, CLEANED, True))
        wait_for(lambda: s.target["text"].endswith(CLEANED), "the transcript in the focused application",
                 describe=lambda: f"target text: {s.target['text']!r}")
        self.assertEqual(s.clipboard(), USER_CLIPBOARD, "the user's clipboard text is back")
        self.session.wait_no_capture_files("the capture file is removed")
        return state

    def test_hold_to_talk_pastes_the_transcript_into_the_focused_application(self):
        s, target = self.ready_with_target()
        s.keydown(HOLD)
        state = s.wait_status("recording", HOLD_LIVE)
        name = self.record_until(0.3)
        self.assertRegex(name, CAPTURE_NAME["hold_to_talk"])
        s.wait_page(HOLD_LIVE)  # the page follows the capture's snapshots
        # A person lets go of Ctrl and Alt first: that does not end the capture.
        s.keyup("ctrl+alt")
        self.record_until(1.2)
        self.assertEqual(s.read_state()["status"], "recording")
        s.keyup("BackSpace")

        state = self.assert_pasted_outcome("hold_to_talk", PASTED)
        self.assertGreaterEqual(state["transcript_history"][0]["duration_ms"], 1200)
        self.assertEqual(target["text"], CLEANED, "pasted once, as plain Ctrl+V")
        requests = [request for _, request in s.daemon_requests()]
        self.assertEqual([r["command"] for r in requests], ["start", "stop"])
        self.assertEqual(requests[0], {"blocksize": 256, "command": "start", "device": None,
                                       "max_seconds": 90, "output": str(CAPTURES / name),
                                       "samplerate": 16000, "silence_timeout_ms": 0})
        transcribe = s.runs("transcribe")
        self.assertEqual(len(transcribe), 1)
        self.assertIn(f"--audio {CAPTURES / name} --model small.en --device cpu --compute-type int8 "
                      "--language en --beam-size 5", transcribe[0])
        s.wait_page(PASTED)
        s.scroll_to_find(["Local history preview", "Hold mode", CLEANED, "Inserted"])

    def test_short_holds_with_tones_on_through_a_sound_server_are_transcribed(self):
        """Holds of 1.5 s from the key's press, the start and stop tones on and
        sounding through a private PulseAudio, as on most desktops: each tone
        takes about its own length, so the session stays short enough beside
        the clip for the too-early rule."""
        sys.path.insert(0, os.environ["E2E_WORKER_TESTS"])
        import support  # the worker tests' private sound server
        pulse = support.PrivatePulseAudio()
        self.addCleanup(pulse.close)
        for argv in (["pactl", "load-module", "module-null-sink", "sink_name=speakers"],
                     ["pactl", "set-default-sink", "speakers"]):
            subprocess.run(argv, check=True, capture_output=True, env=pulse.env, timeout=20)
        s = self.session
        s.env.update({
            "PULSE_SERVER": "unix:" + os.path.join(pulse.env["XDG_RUNTIME_DIR"], "pulse", "native"),
            "PULSE_COOKIE": os.path.join(pulse.env["HOME"], ".config", "pulse", "cookie"),
        })
        # A microphone's stream takes a while to deliver its first samples:
        # a clip holds a little less than the time it was recorded for.
        s, target = self.ready_with_target(daemon_starts=[{"mode": "realistic", "warm_up_ms": 400}])
        self.assertTrue(s.read_state()["settings"]["play_sounds"])

        for capture in (1, 2):
            # As a person holds the keys: without watching the status.
            s.keydown(HOLD)
            time.sleep(1.5)
            s.keyup(HOLD)
            self.assert_pasted_outcome("hold_to_talk", PASTED, entries=capture)
        self.assertEqual(target["text"], CLEANED * 2)
        # The tones went to the server: the player keeps its stream there between tones.
        streams = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True, check=True,
                                 env=pulse.env, timeout=20).stdout
        self.assertRegex(streams, rf'application\.process\.id = "{s.program.pid}"')

    def texts_of_clips(self):
        """What the transcription of each clip the daemon was asked for, in order, pastes."""
        return [f"take {Path(request['output']).stem}." for _, request in self.session.daemon_requests()
                if request["command"] == "start"]

    def test_a_transcript_due_while_the_next_capture_is_held_is_pasted_once_its_keys_are_up(self):
        s, target = self.ready_with_target(transcribe=dict(transcription(" take {audio} "), delay_ms=1000))
        s.keydown(HOLD)
        s.wait_status("recording", HOLD_LIVE)
        time.sleep(1.2)
        s.keyup(HOLD)
        time.sleep(0.3)
        s.keydown(HOLD)
        time.sleep(2.5)
        self.assertRegex(s.log_text(), re.compile(r"^end transcribe\b.* 0$", re.M),
                         "the first transcript was ready while the second hold went on")
        self.assertEqual(target["text"], "", "nothing is typed while a hot key is held")
        s.keyup(HOLD)

        state = s.wait_state(lambda st: len(st["transcript_history"]) == 2 and st["status"] == "idle",
                             "both outcomes")
        self.assertEqual(state["status_message"], PASTED)
        texts = self.texts_of_clips()
        self.assertEqual(len(texts), 2)
        self.assertEqual([(e["transcript"], e["inserted"]) for e in state["transcript_history"]],
                         [(texts[1], True), (texts[0], True)])
        wait_for(lambda: target["text"] == "".join(texts), "both transcripts, once each and in order",
                 describe=lambda: f"target text: {target['text']!r}")
        self.assertEqual(s.clipboard(), USER_CLIPBOARD, "the user's clipboard text is back")
        s.wait_no_capture_files()

    @unittest.skipUnless(os.environ.get("E2E_BURST"), "a run of its own, e2e_paste_burst, so each keeps its time-out")
    def test_back_to_back_captures_each_paste_once_and_in_order(self):
        s, target = self.ready_with_target(transcribe=transcription(" take {audio} "))
        rounds = 200

        def starts():
            return sum(1 for _, request in s.daemon_requests() if request["command"] == "start")
        for done in range(rounds):
            s.keydown(HOLD)
            s.wait(lambda: starts() > done, f"the start of capture {done + 1}")
            # Short of the session length from which the too-early rule compares it with the audio.
            time.sleep(0.4)
            s.keyup(HOLD)
            time.sleep(0.05)

        texts = self.texts_of_clips()
        self.assertEqual(len(texts), rounds)
        expected = "".join(texts)
        wait_for(lambda: target["text"] == expected, f"{rounds} transcripts, once each and in order",
                 timeout=120, describe=lambda: f"target text: {target['text']!r}\n{s.describe()}")
        state = s.wait_state(lambda st: len(st["transcript_history"]) == rounds and st["status"] == "idle",
                             f"{rounds} outcomes")
        self.assertEqual(state["status_message"], PASTED)
        self.assertEqual([e["inserted"] for e in state["transcript_history"]], [True] * rounds)
        self.assertEqual(s.clipboard(), USER_CLIPBOARD, "the user's clipboard text is back")

    def test_toggle_capture_ends_on_silence(self):
        s, target = self.ready_with_target(auto_stop_after_ms=1300)
        s.key(TOGGLE)
        s.wait_status("recording", TOGGLE_LIVE)
        self.assertRegex(capture_files()[0], CAPTURE_NAME["toggle"])

        state = self.assert_pasted_outcome("toggle", AUTO_STOP_PASTED)
        self.assertGreaterEqual(state["transcript_history"][0]["duration_ms"], 1300)
        commands = [request["command"] for _, request in s.daemon_requests()]
        self.assertEqual(commands[0], "start")
        self.assertEqual(s.daemon_requests()[0][1]["silence_timeout_ms"], 1800)
        self.assertIn("status", commands, "the watcher asked the daemon")
        self.assertEqual(commands[-1], "stop")
        s.wait_page(AUTO_STOP_PASTED)

    def test_toggle_capture_ends_on_a_second_press(self):
        s, target = self.ready_with_target()
        s.key(TOGGLE)
        s.wait_status("recording", TOGGLE_LIVE)
        self.record_until(1.0)
        s.key(TOGGLE)

        self.assert_pasted_outcome("toggle", PASTED)
        self.assertEqual(target["text"], CLEANED)

    def test_a_too_short_capture_is_rejected_and_the_next_one_works(self):
        s, target = self.ready_with_target()
        # Whether a tap makes a clip shorter than the shortest one kept is up to
        # how fast the machine lets the press and release through: a busy one
        # can take longer than that. The daemon's record of the round says
        # which it was; a round it recorded for that long is rightly kept, and
        # the tap is tried again.
        accepted, spans = 0, []
        while True:
            transcribed, text = len(s.runs("transcribe")), target["text"]
            s.key(HOLD)  # pressed and released at once
            state = s.wait_state(lambda st: st["status"] == "error" or len(st["transcript_history"]) > accepted,
                                 "the tap's outcome")
            spans.append(wait_for(lambda: s.capture_spans()[accepted:], "the tap's stop at the daemon")[0])
            if state["status"] == "error":
                break
            self.assertGreater(spans[-1], SHORTEST_CLIP_SECONDS - DAEMON_LAG_SECONDS,
                               f"a clip the daemon recorded for {spans[-1]:.3f}s is kept")
            accepted += 1
            self.assert_pasted_outcome("hold_to_talk", PASTED, entries=accepted)
            if accepted == TAP_ATTEMPTS:
                self.skipTest(f"no tap ended within {SHORTEST_CLIP_SECONDS}s: {spans}")

        recorded = TOO_EARLY.fullmatch(s.wait_status("error", TOO_EARLY)["status_message"])
        self.assertLess(float(recorded["recorded"]), SHORTEST_CLIP_SECONDS)
        s.wait_no_capture_files()
        self.assertEqual(len(s.runs("transcribe")), transcribed, "a rejected clip is not transcribed")
        self.assertEqual(target["text"], text)
        s.wait_page("Capture finished too early to trust.")

        self.hold_capture()
        self.assert_pasted_outcome("hold_to_talk", PASTED, entries=accepted + 1)

    def test_a_failing_worker_gives_its_error_and_the_next_capture_works(self):
        s, target = self.ready_with_target(
            transcribe={"stderr": "Traceback ...\nRuntimeError: model file is damaged\n\n", "exit": 1})
        self.hold_capture()
        state = s.wait_status("error", "Local transcription failed: Traceback ...\n"
                                       "RuntimeError: model file is damaged")
        self.assertEqual(state["transcript_history"], [])
        s.wait_no_capture_files()
        self.assertEqual(target["text"], "")
        self.assertEqual(s.clipboard(), USER_CLIPBOARD)

        s.write_scenario(scenario(s))
        self.hold_capture()
        self.assert_pasted_outcome("hold_to_talk", PASTED)

    def test_a_worker_that_floods_its_streams_fails_with_a_bounded_message(self):
        # 20 MiB of progress lines, then the traceback that names the cause.
        noise = "loading model shard 0001 of 99\n"
        traceback = "Traceback (most recent call last):\nRuntimeError: model file is damaged\n"
        s, target = self.ready_with_target(transcribe={
            "stderr": noise, "stderr_repeat": (20 << 20) // len(noise), "stderr_end": traceback, "exit": 1})
        self.hold_capture()
        state = s.wait_status("error", re.compile(r"Local transcription failed: .*", re.S))
        shortened = "Local transcription failed: [standard error shortened to its last 65536 bytes]\n"
        message = state["status_message"]
        self.assertTrue(message.startswith(shortened), message[:200])
        self.assertIn("\n" + noise, message)
        self.assertTrue(message.endswith(traceback.strip()), message[-200:])
        self.assertLessEqual(len(message.encode()), len(shortened) + 65536)
        self.assertLess(s.state_file.stat().st_size, 100 << 10)
        s.wait_no_capture_files()
        s.wait_page("Local transcription failed: [standard error shortened to its last 65536 bytes]")

        # 64 MiB of standard output is read to its end and refused.
        s.write_scenario(scenario(s, transcribe={"stdout": "x" * (1 << 20), "stdout_repeat": 64}))
        self.hold_capture()
        s.wait_status("error", "Local transcription failed: speech worker wrote a reply longer than 1048576 bytes")
        self.assertEqual(s.read_state()["transcript_history"], [])
        self.assertEqual(target["text"], "")

        s.write_scenario(scenario(s))
        self.hold_capture()
        self.assert_pasted_outcome("hold_to_talk", PASTED)

    def test_a_daemon_that_dies_mid_capture_gives_an_error_and_the_next_capture_works(self):
        start_reply = '{"status":"ok","recording":true}\n'
        s, target = self.ready_with_target(daemon_starts=[
            # The warm-up daemon accepts the start and dies on the stop, without a reply.
            {"replies": [{"lines": [start_reply]}, {"exit": 1}]},
            {"mode": "realistic"}])
        s.keydown(HOLD)
        s.wait_status("recording", HOLD_LIVE)
        s.keyup(HOLD)
        s.wait_status("error", "Recording stopped, but the recorder daemon failed: "
                               "recorder daemon closed before responding")

        # A daemon killed while it records: the stop goes to a new daemon,
        # which has no recording.
        s.keydown(HOLD)
        s.wait_status("recording", HOLD_LIVE)
        self.record_until(0.3)
        os.kill(s.daemon_pid(), signal.SIGKILL)
        s.keyup(HOLD)
        s.wait_status("error", "Recording stopped, but the recorder daemon failed: "
                               "no recording is running")
        s.wait_no_capture_files("the half-written capture file is removed")
        self.assertEqual(len(s.runs("recorder-daemon")), 3)

        self.hold_capture()
        self.assert_pasted_outcome("hold_to_talk", PASTED)
        self.assertEqual(target["text"], CLEANED)


class Page(EndToEnd):
    def test_main_screen_and_a_setting_changed_with_the_keyboard(self):
        s = self.session
        s.write_scenario(scenario(s))
        s.start_and_wait_ready()
        shot = s.screenshot("main-screen.png")
        size = s.run("identify", "-format", "%wx%h", str(shot)).stdout
        self.assertEqual(size, "1380x940")
        text = s.ocr(str(shot), "--psm", "3").stdout
        for shown in ("Vantelo", "IDLE", IDLE_MESSAGE, "Ready to listen the moment you press a hotkey.",
                      "Dictation loop", "V1 settings surface", "Hold-to-talk hotkey"):
            self.assertTrue(fuzzy_contains(text, shown), f"{shown!r} not on the main screen:\n{text}")

        s.focus(s.window)
        # The first stop of the keyboard's tour is "Mock Record", the third "Reset".
        s.key("Tab", "space")
        s.wait_status("recording", "Recording locally. Release or toggle off to stop.")
        s.wait_page("Recording locally. Release or toggle off to stop.")
        s.key("Tab", "Tab", "space")
        s.wait_status("idle", IDLE_MESSAGE)
        # Twelve stops after "Reset": the form's eleven fields, then "Play start and stop sounds".
        s.key(*["Tab"] * 12, "space")
        state = s.wait_state(lambda st: not st["settings"]["play_sounds"], "play_sounds off")
        self.assertEqual(state["settings"], dict(DEFAULT_SETTINGS, play_sounds=False))


class Window(EndToEnd):
    def test_a_dropped_link_or_file_never_replaces_the_page(self):
        s = self.session
        site = ForeignSite()
        self.addCleanup(site.close)
        local_page = s.dir / "dropped.html"
        local_page.write_text(ForeignSite.PAGE.replace("fetch('/report'", f"fetch('{site.url}/report'"))
        s.write_scenario(scenario(s))
        start_state = s.start_and_wait_ready()
        geometry = s.run("xdotool", "getwindowgeometry", "--shell", s.window).stdout
        window = dict(line.split("=") for line in geometry.split())
        # The page's heading, away from every field, where a drop has nothing to edit.
        drop_point = (int(window["X"]) + 200, int(window["Y"]) + 40)

        for address in (f"{site.url}/foreign.html", local_page.as_uri()):
            with self.subTest(address=address):
                drag = s.drag_onto(address, *drop_point)
                # The window took the drop (its files are welcome), and went nowhere.
                self.assertIn("text/uri-list", drag["provided"], f"the web view never saw the drag: {drag}")
                self.assertEqual(drag["end"], "dropped", drag)
                # Given time to load, a page that got in would have reported.
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and not site.requests:
                    time.sleep(0.1)
                self.assertEqual(site.requests, [], f"the window went to the dropped address: {site.reports}")
                self.assertEqual(s.read_state(), start_state, "no command ran")
                self.assertEqual(s.runs("record"), [], "no recording was started")

        # Still the application's own page, and still its bridge: the keyboard's
        # first stop, "Mock Record", reaches the backend.
        s.wait_page(IDLE_MESSAGE)
        s.focus(s.window)
        s.key("Tab", "space")
        s.wait_status("recording", "Recording locally. Release or toggle off to stop.")
        s.wait_page("Recording locally. Release or toggle off to stop.")


if __name__ == "__main__":
    unittest.main(verbosity=2)
