"""Helpers for the speech worker tests: running the worker, making speech, a private sound server."""

import importlib.util
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import wave
from pathlib import Path

PYTHON = "/usr/bin/python3"
TESTS_DIR = Path(__file__).resolve().parent
PROJECT_ROOT = TESTS_DIR.parent.parent
WORKER = PROJECT_ROOT / "workers" / "faster_whisper_worker.py"
STAND_IN_DIR = TESTS_DIR / "stand_in"


def _load_stand_in():
    location = importlib.util.spec_from_file_location("stand_in_faster_whisper", STAND_IN_DIR / "faster_whisper" / "__init__.py")
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


STAND_IN = _load_stand_in()
PHRASES = STAND_IN.PHRASES

TRANSCRIPTION_KEYS = {
    "status": str,
    "backend": str,
    "model": str,
    "language": str,
    "language_probability": float,
    "duration": float,
    "text": str,
}
HEALTH_KEYS = {key: str for key in ("status", "backend", "python", "worker", "version", "note")}
DEVICE_KEYS = {"name": str, "index": int, "max_input_channels": int, "default_samplerate": float}
RECORDING_KEYS = {"status": str, "output": str, "duration": float, "samplerate": int, "device": (str, type(None))}
DAEMON_KEYS = {
    "status": str,
    "event": str,
    "recording": bool,
    "auto_stopped": bool,
    "output": str,
    "samplerate": int,
    "device": str,
    "duration_seconds": float,
    "written_frames": int,
    "silence_ms": int,
    "error": str,
}


def worker_env(stand_in=False, base=None):
    env = dict(os.environ if base is None else base)
    env.pop("PYTHONHOME", None)
    env.pop("PYTHONPATH", None)
    if stand_in:
        env["PYTHONPATH"] = str(STAND_IN_DIR)
    return env


def run_worker(*args, stand_in=False, env=None, timeout=120):
    return subprocess.run(
        [PYTHON, str(WORKER), *map(str, args)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        env=worker_env(stand_in, env),
        timeout=timeout,
    )


def transcribe_args(audio, hotwords=None):
    args = ["transcribe", "--audio", audio, "--model", "base.en", "--device", "cpu",
            "--compute-type", "int8", "--language", "en", "--beam-size", "5"]
    if hotwords is not None:
        args += ["--hotwords", hotwords]
    return args


def _reject_constant(name):
    raise ValueError("not JSON: " + name)


def parse_one_json(test, data):
    """The whole output must be one JSON object, with nothing but white space around it."""
    text = data.decode("utf-8") if isinstance(data, bytes) else data
    try:
        value = json.loads(text, parse_constant=_reject_constant)
    except ValueError as error:
        test.fail("output is not exactly one JSON document (%s): %r" % (error, text))
    test.assertIsInstance(value, dict, text)
    return value


def assert_record(test, record, keys, optional=()):
    """Keys in declared order, each of its JSON type; keys in `optional` may be left out."""
    present = [key for key in keys if key in record]
    test.assertEqual(list(record), present, "unexpected or reordered keys")
    for key in keys:
        if key not in optional:
            test.assertIn(key, record)
    for key in present:
        if key in optional and record[key] is None:
            continue
        test.assertIsInstance(record[key], keys[key], key)
        if keys[key] is int:
            test.assertNotIsInstance(record[key], bool, key)
            test.assertGreaterEqual(record[key], 0, key)


def make_speech(phrase, path):
    raw = str(path) + ".raw.wav"
    subprocess.run(["espeak-ng", "-v", "en-us+m1", "-s", "170", "-w", raw, phrase], check=True, capture_output=True)
    subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", str(path), "pad", "0.5", "0.5"],
                   check=True, capture_output=True)
    os.unlink(raw)
    return path


def make_silence(path, seconds):
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", str(path), "trim", "0", str(seconds)],
                   check=True, capture_output=True)
    return path


def wav_facts(path):
    """(sample rate, channels, sample width, frames) of a WAV file whose header matches its size."""
    with wave.open(str(path), "rb") as wav:
        facts = (wav.getframerate(), wav.getnchannels(), wav.getsampwidth(), wav.getnframes())
    if os.path.getsize(path) != 44 + facts[1] * facts[2] * facts[3]:
        raise AssertionError("WAV header of %s does not describe its data" % path)
    return facts


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PrivatePulseAudio:
    """A PulseAudio of the test's own with a null sink whose monitor is the default input."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vantelo-pulse-")
        run_dir = os.path.join(self.dir, "run")
        home = os.path.join(self.dir, "home")
        os.makedirs(run_dir, mode=0o700)
        os.makedirs(home)
        self.env = worker_env(base=dict(os.environ, XDG_RUNTIME_DIR=run_dir, HOME=home))
        for key in ("PULSE_SERVER", "PULSE_SOURCE", "PULSE_SINK"):
            self.env.pop(key, None)
        self._log = open(os.path.join(self.dir, "pulseaudio.log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "-L", "module-native-protocol-unix", "-L", "module-always-sink",
             "-L", "module-null-sink sink_name=vmic_sink rate=16000 channels=1 format=s16le",
             "-L", "module-remap-source source_name=vmic master=vmic_sink.monitor"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log, env=self.env,
        )
        wait_until(self._ready, 15, "the private PulseAudio")

    def _ready(self):
        if self.process.poll() is not None:
            raise AssertionError("pulseaudio exited: " + Path(self._log.name).read_text(errors="replace"))
        info = subprocess.run(["pactl", "info"], capture_output=True, text=True, env=self.env)
        return info.returncode == 0 and "Default Source: vmic\n" in info.stdout

    def recording_streams(self):
        """The input streams of clients; the remapped source's own reader is not one."""
        listing = subprocess.run(["pactl", "list", "short", "source-outputs"], capture_output=True, text=True, env=self.env)
        return [line for line in listing.stdout.splitlines() if "module-remap-source" not in line]

    def play(self, path):
        subprocess.run(["paplay", "-d", "vmic_sink", str(path)], check=True, env=self.env, timeout=60)

    def close(self):
        stop_process(self.process)
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Daemon:
    """A recorder daemon child; its output lines are collected by a thread so reads can time out."""

    def __init__(self, test, env):
        self._test = test
        self.process = subprocess.Popen(
            [PYTHON, str(WORKER), "recorder-daemon"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
        )
        self._lines = queue.Queue()
        self._stderr = []
        threading.Thread(target=self._collect, args=(self.process.stdout, self._lines.put), daemon=True).start()
        threading.Thread(target=self._collect, args=(self.process.stderr, self._stderr.append), daemon=True).start()

    @staticmethod
    def _collect(stream, put):
        for line in iter(stream.readline, b""):
            put(line)
        put(None)

    def read_reply(self, timeout=20):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            self._test.fail("no reply line within %s s; stderr: %s" % (timeout, self.stderr()))
        if line is None:
            self._test.fail("daemon closed its output; stderr: " + self.stderr())
        self._test.assertTrue(line.endswith(b"\n"))
        reply = parse_one_json(self._test, line)
        assert_record(self._test, reply, DAEMON_KEYS, optional=set(DAEMON_KEYS) - {"status"})
        return reply

    def request(self, request):
        line = request if isinstance(request, (str, bytes)) else json.dumps(request, separators=(",", ":"))
        self.process.stdin.write((line.encode() if isinstance(line, str) else line) + b"\n")
        self.process.stdin.flush()
        return self.read_reply()

    def finish(self):
        """End the input; the daemon must exit 0 without writing another line."""
        self.process.stdin.close()
        self._test.assertEqual(self.process.wait(20), 0, self.stderr())
        self._test.assertIsNone(self._lines.get(timeout=5), "extra output line")

    def stderr(self):
        return b"".join(line for line in self._stderr if line).decode(errors="replace")

    def kill(self):
        stop_process(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass
