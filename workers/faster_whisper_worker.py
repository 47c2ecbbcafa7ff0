#!/usr/bin/env python3
"""Vantelo's speech worker: transcription with faster-whisper, recording with PortAudio.

One-shot sub-commands ("transcribe", "healthcheck", "list-devices", "record") write
exactly one JSON document to standard output and exit 0, or describe the failure on
standard error and exit non-zero. "recorder-daemon" writes a ready line, then answers
each request line on standard input with exactly one reply line.

The backend reads standard output as replies and nothing else, so the real standard
output is set aside at start-up and file descriptor 1 is pointed at standard error:
whatever the audio and speech libraries print (from Python or from C) lands there.
"""

import array
import ctypes
import json
import math
import os
import sys
import threading
import types
import wave

BACKEND_NAME = "faster-whisper"

# Input quieter than this RMS level (16-bit samples, about -41 dBFS) counts as silence.
SILENCE_RMS_THRESHOLD = 300

# A blocking read returns within one block, so this only bounds a device that hangs.
STOP_WAIT_SECONDS = 5.0

# Used for keys a start request leaves out; the backend sends all of them.
DEFAULT_BLOCKSIZE = 256
DEFAULT_MAX_SECONDS = 90
DEFAULT_SAMPLERATE = 16000

# Block size of the one-shot "record", which has no option for it.
RECORD_BLOCKSIZE = 1024


class WorkerError(Exception):
    """A failure whose text is meant for the user as it stands."""


# ---------------------------------------------------------------------------
# Standard output

_reply_fd = None


def _set_aside_stdout():
    global _reply_fd
    _reply_fd = os.dup(1)
    os.dup2(2, 1)


def _write_reply(record):
    data = (json.dumps(_finite(record), ensure_ascii=False, separators=(",", ":"), allow_nan=False) + "\n").encode("utf-8")
    view = memoryview(data)
    while view:
        written = os.write(_reply_fd, view)
        view = view[written:]


def _finite(record):
    # JSON has no NaN or infinity; a reader of the reply would fail on them.
    return {
        key: (0.0 if isinstance(value, float) and not math.isfinite(value) else value)
        for key, value in record.items()
    }


def _fail(message):
    sys.stderr.write(message.rstrip() + "\n")
    sys.stderr.flush()
    return 1


# ---------------------------------------------------------------------------
# faster-whisper


def _missing_engine_message():
    return (
        "faster-whisper is not installed in " + sys.prefix + "; run scripts/setup-venv.sh "
        "where the Python package index is reachable, or run '" + sys.executable
        + " -m pip install faster-whisper'"
    )


def _import_faster_whisper():
    try:
        import faster_whisper
    except ModuleNotFoundError as error:
        if error.name == "faster_whisper":
            raise WorkerError(_missing_engine_message()) from None
        raise WorkerError("faster-whisper could not be loaded: " + str(error)) from None
    except Exception as error:  # a broken dependency of the engine
        raise WorkerError("faster-whisper could not be loaded: " + str(error)) from None
    return faster_whisper


def _engine_version(module):
    version = getattr(module, "__version__", None)
    if version:
        return str(version)
    try:
        from importlib import metadata

        return metadata.version("faster-whisper")
    except Exception:
        return "unknown"


def command_transcribe(args):
    if not os.path.isfile(args.audio):
        raise WorkerError("audio file not found: " + args.audio)
    faster_whisper = _import_faster_whisper()
    options = {"beam_size": args.beam_size, "language": args.language}
    if args.hotwords is not None:
        options["hotwords"] = args.hotwords
    try:
        model = faster_whisper.WhisperModel(args.model, device=args.device, compute_type=args.compute_type)
    except Exception as error:
        raise WorkerError("could not load model " + args.model + ": " + _describe(error)) from None
    try:
        segments, info = model.transcribe(args.audio, **options)
        # Segments are decoded lazily, while they are iterated.
        text = "".join(segment.text for segment in segments).strip()
    except Exception as error:
        raise WorkerError("transcription of " + args.audio + " failed: " + _describe(error)) from None
    return {
        "status": "ok",
        "backend": BACKEND_NAME,
        "model": args.model,
        "language": str(info.language or ""),
        "language_probability": float(info.language_probability or 0.0),
        "duration": float(info.duration or 0.0),
        "text": text,
    }


def command_healthcheck(_args):
    faster_whisper = _import_faster_whisper()
    version = _engine_version(faster_whisper)
    note = "faster-whisper " + version + " is ready; the model loads on the first transcription"
    try:
        import pyaudio

        note += "; recording through PyAudio " + str(getattr(pyaudio, "__version__", "")).strip()
    except Exception:
        note += "; PyAudio is missing, so recording is unavailable (install python3-pyaudio)"
    return {
        "status": "ok",
        "backend": BACKEND_NAME,
        "python": sys.executable,
        "worker": os.path.abspath(__file__),
        "version": version,
        "note": note,
    }


def _describe(error):
    text = str(error).strip()
    return text if text else type(error).__name__


# ---------------------------------------------------------------------------
# PortAudio

_quiet_handlers = []


def _quiet_sound_libraries():
    """Silence the ALSA and JACK probing chatter that PortAudio triggers on every start.

    Those lines would otherwise bury a failure's message on standard error; PortAudio's
    own errors still come back as exceptions.
    """
    if _quiet_handlers:
        return
    try:
        alsa_handler = ctypes.CFUNCTYPE(
            None, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p
        )(lambda *_: None)
        ctypes.CDLL("libasound.so.2").snd_lib_error_set_handler(alsa_handler)
        _quiet_handlers.append(alsa_handler)
    except (OSError, AttributeError):
        pass
    try:
        jack_handler = ctypes.CFUNCTYPE(None, ctypes.c_char_p)(lambda _: None)
        jack = ctypes.CDLL("libjack.so.0")
        jack.jack_set_error_function(jack_handler)
        jack.jack_set_info_function(jack_handler)
        _quiet_handlers.append(jack_handler)
    except (OSError, AttributeError):
        pass
    _quiet_handlers.append(None)


def _open_portaudio():
    try:
        import pyaudio
    except ImportError:
        raise WorkerError("PyAudio is not available to " + sys.executable + "; install python3-pyaudio") from None
    _quiet_sound_libraries()
    try:
        return pyaudio, pyaudio.PyAudio()
    except Exception as error:
        raise WorkerError("PortAudio could not be initialised: " + _describe(error)) from None


def command_list_devices(_args):
    _pyaudio, audio = _open_portaudio()
    try:
        devices = []
        for index in range(audio.get_device_count()):
            info = audio.get_device_info_by_index(index)
            channels = int(info.get("maxInputChannels", 0))
            if channels <= 0:
                continue
            devices.append(
                {
                    "name": str(info.get("name", "")),
                    "index": int(info.get("index", index)),
                    "max_input_channels": channels,
                    "default_samplerate": float(info.get("defaultSampleRate", 0.0)),
                }
            )
    finally:
        audio.terminate()
    return {"status": "ok", "devices": devices}


class InputStream:
    """A 16-bit mono PortAudio input stream with its own PortAudio session."""

    def __init__(self, samplerate, blocksize, device_index):
        pyaudio, self._audio = _open_portaudio()
        try:
            if device_index is None:
                info = self._audio.get_default_input_device_info()
            else:
                info = self._audio.get_device_info_by_index(device_index)
            self.device_name = str(info.get("name", ""))
            self._stream = self._audio.open(
                format=pyaudio.paInt16,
                channels=1,
                rate=samplerate,
                input=True,
                input_device_index=device_index,
                frames_per_buffer=blocksize,
            )
        except Exception as error:
            self._audio.terminate()
            which = "the default input device" if device_index is None else "input device " + str(device_index)
            raise WorkerError("could not open " + which + ": " + _describe(error)) from None
        self.blocksize = blocksize

    def read(self):
        return self._stream.read(self.blocksize, exception_on_overflow=False)

    def close(self):
        try:
            self._stream.stop_stream()
            self._stream.close()
        finally:
            self._audio.terminate()


class WavWriter:
    """A 16-bit mono WAV file; its header describes the data once close returns."""

    def __init__(self, path, samplerate):
        try:
            # Opened here rather than by wave.open, which leaves a half-made object
            # behind when the path cannot be created.
            self._file = open(path, "wb")
        except OSError as error:
            raise WorkerError("could not create " + path + ": " + (error.strerror or _describe(error))) from None
        try:
            self._wav = wave.open(self._file, "wb")
            self._wav.setnchannels(1)
            self._wav.setsampwidth(2)
            self._wav.setframerate(samplerate)
        except Exception:
            self._file.close()
            raise

    def writeframes(self, data):
        self._wav.writeframes(data)

    def close(self):
        try:
            self._wav.close()
        finally:
            self._file.close()


def _block_level(data):
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 2 * 2])
    if not samples:
        return 0.0
    return math.sqrt(sum(sample * sample for sample in samples) / len(samples))


def command_record(args):
    if not (math.isfinite(args.duration) and args.duration > 0):
        raise WorkerError("--duration must be a positive number of seconds")
    if args.samplerate <= 0:
        raise WorkerError("--samplerate must be a positive number of samples per second")
    if args.device is not None and args.device < 0:
        raise WorkerError("--device must be a device index (0 or more)")
    total_frames = max(1, round(args.duration * args.samplerate))
    stream = InputStream(args.samplerate, RECORD_BLOCKSIZE, args.device)
    written = 0
    try:
        wav = WavWriter(args.output, args.samplerate)
        try:
            while written < total_frames:
                data = stream.read()[: (total_frames - written) * 2]
                wav.writeframes(data)
                written += len(data) // 2
        finally:
            wav.close()
    except WorkerError:
        raise
    except Exception as error:
        raise WorkerError("recording into " + args.output + " failed: " + _describe(error)) from None
    finally:
        stream.close()
    return {
        "status": "ok",
        "output": args.output,
        "duration": written / args.samplerate,
        "samplerate": args.samplerate,
        "device": stream.device_name or None,
    }


# ---------------------------------------------------------------------------
# Recorder daemon


class Recording:
    """One capture: its stream and WAV file, filled by its own thread."""

    def __init__(self, output, samplerate, blocksize, device_index, max_seconds, silence_timeout_ms):
        self.output = output
        self.samplerate = samplerate
        self._silence_timeout_ms = silence_timeout_ms
        self._silence_limit = math.ceil(silence_timeout_ms * samplerate / 1000)
        self._max_frames = max(1, math.floor(max_seconds * samplerate))
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._finished = threading.Event()
        self._written = 0
        self._silent = 0
        self._auto_stopped = False
        self._error = None
        self._stream = InputStream(samplerate, blocksize, device_index)
        self.device = self._stream.device_name
        try:
            self._wav = WavWriter(output, samplerate)
        except Exception:
            self._stream.close()
            raise
        self._thread = threading.Thread(target=self._run, name="recorder", daemon=True)
        self._thread.start()

    def _run(self):
        error = None
        auto_stopped = False
        try:
            while not self._stop.is_set():
                data = self._stream.read()
                with self._lock:
                    room = self._max_frames - self._written
                data = data[: room * 2]
                self._wav.writeframes(data)
                frames = len(data) // 2
                quiet = _block_level(data) < SILENCE_RMS_THRESHOLD
                with self._lock:
                    self._written += frames
                    self._silent = self._silent + frames if quiet else 0
                    silence_stop = self._silence_limit > 0 and self._silent >= self._silence_limit
                    at_maximum = self._written >= self._max_frames
                # A toggle capture is also ended at the maximum by its silence watcher,
                # which learns of it only through auto_stopped.
                if silence_stop or (at_maximum and self._silence_timeout_ms > 0):
                    auto_stopped = True
                if silence_stop or at_maximum:
                    break
        except Exception as error_raised:
            error = "recording into " + self.output + " failed: " + _describe(error_raised)
        finally:
            for close in (self._stream.close, self._wav.close):
                try:
                    close()
                except Exception as error_raised:
                    error = error or "finishing " + self.output + " failed: " + _describe(error_raised)
            with self._lock:
                self._error = error
                self._auto_stopped = auto_stopped and error is None
            # Set last: a finished recording has a complete, closed WAV file.
            self._finished.set()

    def stop(self):
        self._stop.set()
        return self._finished.wait(STOP_WAIT_SECONDS)

    @property
    def finished(self):
        return self._finished.is_set()

    def error(self):
        with self._lock:
            return self._error if self._finished.is_set() else None

    def fields(self):
        finished = self._finished.is_set()
        with self._lock:
            return {
                "recording": not finished,
                "auto_stopped": self._auto_stopped if finished else False,
                "output": self.output,
                "samplerate": self.samplerate,
                "device": self.device,
                "duration_seconds": self._written / self.samplerate,
                "written_frames": self._written,
                "silence_ms": self._silent * 1000 // self.samplerate,
            }


IDLE_FIELDS = {
    "recording": False,
    "auto_stopped": False,
    "output": None,
    "samplerate": None,
    "device": None,
    "duration_seconds": 0.0,
    "written_frames": 0,
    "silence_ms": 0,
}


def _ok(event, fields):
    return dict({"status": "ok", "event": event}, **fields)


def _error(event, text, recording=False):
    return {"status": "error", "event": event, "recording": recording, "error": text}


def _integer(request, key, default, minimum):
    value = request.get(key, default)
    if value is None:
        value = default
    if isinstance(value, bool) or not isinstance(value, int) or value < minimum:
        raise WorkerError(key + " must be an integer of at least " + str(minimum))
    return value


def _device_index(request):
    value = request.get("device")
    if value is None:
        return None
    if isinstance(value, int) and not isinstance(value, bool) and value >= 0:
        return value
    if isinstance(value, str) and value.isascii() and value.isdigit():
        return int(value)
    raise WorkerError("device must be null or the decimal index of an input device")


class RecorderDaemon:
    def __init__(self):
        self._recording = None

    def _busy(self):
        return self._recording is not None and not self._recording.finished

    def handle_line(self, line):
        try:
            request = json.loads(line)
        except (ValueError, UnicodeDecodeError) as error:
            return _error("error", "invalid request: " + str(error), self._busy())
        if not isinstance(request, dict):
            return _error("error", "invalid request: expected a JSON object", self._busy())
        command = request.get("command")
        handlers = {"start": self._start, "stop": self._stop, "status": self._status}
        # Any JSON value may stand there; only a string can name a command.
        handler = handlers.get(command) if isinstance(command, str) else None
        if handler is None:
            return _error("error", "unknown command: " + json.dumps(command), self._busy())
        try:
            return handler(request)
        except WorkerError as error:
            return _error(command, str(error), self._busy())

    def _start(self, request):
        if self._busy():
            raise WorkerError("a recording is already in progress into " + self._recording.output)
        output = request.get("output")
        if not isinstance(output, str) or not output:
            raise WorkerError("output must be the path of the WAV file to write")
        samplerate = _integer(request, "samplerate", DEFAULT_SAMPLERATE, 1)
        blocksize = _integer(request, "blocksize", DEFAULT_BLOCKSIZE, 1)
        silence_timeout_ms = _integer(request, "silence_timeout_ms", 0, 0)
        max_seconds = request.get("max_seconds", DEFAULT_MAX_SECONDS)
        if max_seconds is None:
            max_seconds = DEFAULT_MAX_SECONDS
        if (
            isinstance(max_seconds, bool)
            or not isinstance(max_seconds, (int, float))
            or not (math.isfinite(max_seconds) and max_seconds > 0)
        ):
            raise WorkerError("max_seconds must be a positive number")
        device_index = _device_index(request)
        # A finished recording that was never collected with stop is simply replaced.
        self._recording = Recording(output, samplerate, blocksize, device_index, max_seconds, silence_timeout_ms)
        return _ok("started", self._recording.fields())

    def _stop(self, _request):
        recording = self._recording
        if recording is None:
            raise WorkerError("no recording in progress")
        if not recording.stop():
            raise WorkerError(
                "the input device did not stop within " + str(int(STOP_WAIT_SECONDS)) + " seconds"
            )
        self._recording = None
        if recording.error():
            raise WorkerError(recording.error())
        return _ok("stopped", recording.fields())

    def _status(self, _request):
        recording = self._recording
        if recording is None:
            return _ok("status", IDLE_FIELDS)
        if recording.error():
            raise WorkerError(recording.error())
        return _ok("status", recording.fields())

    def close(self):
        if self._recording is not None:
            self._recording.stop()
            self._recording = None


def command_recorder_daemon(_args):
    daemon = RecorderDaemon()
    try:
        _write_reply(_ok("ready", IDLE_FIELDS))
        stdin = sys.stdin.buffer
        while True:
            line = stdin.readline()
            if not line:
                break
            _write_reply(daemon.handle_line(line))
    except BrokenPipeError:
        pass
    finally:
        daemon.close()
    return None


# ---------------------------------------------------------------------------


# The options of each sub-command: every one takes one value, the argument after it.
OPTIONS = {
    "transcribe": (
        ("--audio", str, True),
        ("--model", str, True),
        ("--device", str, True),
        ("--compute-type", str, True),
        ("--language", str, True),
        ("--beam-size", int, True),
        ("--hotwords", str, False),
    ),
    "healthcheck": (),
    "list-devices": (),
    "record": (
        ("--output", str, True),
        ("--duration", float, True),
        ("--samplerate", int, True),
        ("--device", int, False),
    ),
    "recorder-daemon": (),
}

COMMANDS = {
    "transcribe": command_transcribe,
    "healthcheck": command_healthcheck,
    "list-devices": command_list_devices,
    "record": command_record,
    "recorder-daemon": command_recorder_daemon,
}


class UsageError(Exception):
    """A command line that names no sub-command or does not fit its options."""


def parse_command_line(argv):
    """The sub-command and its option values.

    Each option's value is the argument after it, taken whole: phrase hints such
    as "-ish" or "--" are values, not options (a general option parser would
    refuse them and fail every transcription).
    """
    if not argv:
        raise UsageError("the following arguments are required: command")
    name = argv[0]
    if name not in OPTIONS:
        raise UsageError("argument command: invalid choice: %r (choose from %s)"
                         % (name, ", ".join(repr(known) for known in OPTIONS)))
    options = {option: (convert, required) for option, convert, required in OPTIONS[name]}
    values = {}
    index = 1
    while index < len(argv):
        option, separator, value = argv[index].partition("=")
        if option not in options or not option.startswith("--"):
            raise UsageError("unrecognized arguments: " + " ".join(argv[index:]))
        if not separator:
            if index + 1 == len(argv):
                raise UsageError("argument %s: expected one argument" % option)
            value = argv[index + 1]
            index += 1
        index += 1
        convert = options[option][0]
        try:
            values[option] = convert(value)
        except ValueError:
            raise UsageError("argument %s: invalid %s value: %r" % (option, convert.__name__, value)) from None
    missing = [option for option, (_convert, required) in options.items() if required and option not in values]
    if missing:
        raise UsageError("the following arguments are required: " + ", ".join(missing))
    args = {option[2:].replace("-", "_"): values.get(option) for option in options}
    return types.SimpleNamespace(command=name, run=COMMANDS[name], **args)


def _usage_failure(message):
    sys.stderr.write("usage: faster_whisper_worker.py {%s} [--option value ...]\n" % ",".join(OPTIONS))
    sys.stderr.write("faster_whisper_worker.py: error: " + message + "\n")
    sys.stderr.flush()
    return 2


def main(argv=None):
    try:
        _set_aside_stdout()
    except OSError as error:
        return _fail("standard output is unavailable: " + _describe(error))
    try:
        args = parse_command_line(sys.argv[1:] if argv is None else argv)
    except UsageError as error:
        return _usage_failure(str(error))
    try:
        reply = args.run(args)
    except WorkerError as error:
        return _fail(str(error))
    except KeyboardInterrupt:
        return _fail("interrupted")
    if reply is not None:
        try:
            _write_reply(reply)
        except OSError as error:
            return _fail("could not write the reply: " + _describe(error))
    return 0


if __name__ == "__main__":
    sys.exit(main())
