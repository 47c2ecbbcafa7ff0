"""Test-only stand-in for the faster_whisper package, backed by pocketsphinx.

It offers the part of faster-whisper's API that the speech worker uses, and it
recognises only the phrases below (a JSGF grammar), so tests can assert the text
exactly. It is put on PYTHONPATH by the tests and never installed.

Like the real engine's native libraries it writes chatter to file descriptor 1, so
a worker that lets library output reach its standard output fails the tests.
"""

import collections
import os
import tempfile
import wave

__version__ = "0.0.0+pocketsphinx-stand-in"

PHRASES = (
    "send the build status update",
    "open the quarterly report",
)

_MODEL_DIR = "/usr/share/pocketsphinx/model/en-us"
_KNOWN_MODELS = ("tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium", "large-v3")

Segment = collections.namedtuple("Segment", "id start end text")
TranscriptionInfo = collections.namedtuple("TranscriptionInfo", "language language_probability duration")


def _chatter(text):
    os.write(1, ("[stand-in] " + text + "\n").encode())


class WhisperModel:
    def __init__(self, model_size_or_path, device="auto", compute_type="default", **_options):
        if model_size_or_path not in _KNOWN_MODELS and not os.path.isdir(model_size_or_path):
            raise ValueError("Invalid model size '%s', expected one of: %s" % (model_size_or_path, ", ".join(_KNOWN_MODELS)))
        if device not in ("auto", "cpu"):
            raise ValueError("unsupported device %s" % device)
        _chatter("loading model %s on %s (%s)" % (model_size_or_path, device, compute_type))
        from pocketsphinx import Decoder

        config = Decoder.default_config()
        config.set_string("-hmm", os.path.join(_MODEL_DIR, "en-us"))
        config.set_string("-dict", os.path.join(_MODEL_DIR, "cmudict-en-us.dict"))
        config.set_string("-logfn", os.devnull)
        with tempfile.NamedTemporaryFile("w", suffix=".jsgf", delete=False) as grammar:
            grammar.write("#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = %s ;\n" % " | ".join(PHRASES))
        try:
            config.set_string("-jsgf", grammar.name)
            self._decoder = Decoder(config)
        finally:
            os.unlink(grammar.name)

    def transcribe(self, audio, language=None, beam_size=5, hotwords=None, **_options):
        with wave.open(audio, "rb") as wav:
            if (wav.getframerate(), wav.getnchannels(), wav.getsampwidth()) != (16000, 1, 2):
                raise ValueError("the stand-in reads 16 kHz mono 16-bit WAV only")
            pcm = wav.readframes(wav.getnframes())
            duration = wav.getnframes() / wav.getframerate()
        info = TranscriptionInfo(language or "en", 1.0, duration)
        if hotwords is not None:
            _chatter("hotwords %r" % hotwords)
        return self._segments(pcm, duration), info

    def _segments(self, pcm, duration):
        # Like the real engine, decoding happens while the segments are iterated.
        _chatter("decoding %.2f s" % duration)
        self._decoder.start_utt()
        self._decoder.process_raw(pcm, False, True)
        self._decoder.end_utt()
        hypothesis = self._decoder.hyp()
        if hypothesis is not None and hypothesis.hypstr:
            yield Segment(0, 0.0, duration, " " + hypothesis.hypstr)
