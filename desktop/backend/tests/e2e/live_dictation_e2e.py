#!/usr/bin/python3
"""A live dictation: spoken words in, the typed phrase out.

The program runs with the real speech worker (its engine a small recogniser
that knows a few test phrases, put on PYTHONPATH), on a private Xvfb, with a
private PulseAudio whose default input is fed by paplay. The hold key is held
while the phrase plays; the cleaned phrase must arrive in the focused
application and in the history.

The environment names the pieces as for the other end-to-end tests, plus
E2E_STAND_IN (the folder holding the stand-in engine) and E2E_WORKER_TESTS (the
worker's test helpers: speech synthesis and the private sound server).
"""

import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.environ["E2E_WORKER_TESTS"])
sys.path.insert(0, str(Path(__file__).resolve().parent))

import dictation_e2e as e2e  # noqa: E402
import support  # noqa: E402

PHRASE = support.PHRASES[0]  # one the stand-in engine knows
CLEANED = PHRASE + "."
PASTED = "Transcription finished and was pasted into the active app."


def recorder_daemon_running(program):
    """Whether a recorder daemon runs in the program's session (the program leads its own)."""
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            argv = (proc / "cmdline").read_bytes().split(b"\0")
            session = int((proc / "stat").read_text().rpartition(")")[2].split()[3])
        except (OSError, ValueError, IndexError):
            continue
        if session == program.pid and b"recorder-daemon" in argv:
            return True
    return False


class LiveDictation(e2e.EndToEnd):
    def setUp(self):
        super().setUp()
        s = self.session
        self.speech = support.make_speech(PHRASE, s.dir / "speech.wav")
        self.speech_seconds = support.wav_facts(self.speech)[3] / 16000

        pulse = support.PrivatePulseAudio()
        self.addCleanup(pulse.close)
        self.pulse = pulse
        # The program's tones go to speakers of their own, not into the microphone.
        for argv in (["pactl", "load-module", "module-null-sink", "sink_name=speakers"],
                     ["pactl", "set-default-sink", "speakers"]):
            subprocess.run(argv, check=True, capture_output=True, env=pulse.env, timeout=20)
        s.env.update({
            "PULSE_SERVER": "unix:" + os.path.join(pulse.env["XDG_RUNTIME_DIR"], "pulse", "native"),
            "PULSE_COOKIE": os.path.join(pulse.env["HOME"], ".config", "pulse", "cookie"),
            "PYTHONPATH": os.environ["E2E_STAND_IN"],
        })
        s.env.pop("PYTHONHOME", None)

    def test_held_key_and_spoken_phrase_paste_the_phrase(self):
        s = self.session
        program = s.start_program()
        s.window = s.wait(s.find_window, "the program's window", e2e.STARTUP_TIMEOUT)
        s.wait_status("idle", timeout=e2e.STARTUP_TIMEOUT)
        s.wait(lambda: recorder_daemon_running(program), "the warm-up recorder daemon", e2e.STARTUP_TIMEOUT)
        target = s.start_focused_target()

        s.keydown(e2e.HOLD)
        s.wait_status("recording", e2e.HOLD_LIVE)
        capture = e2e.CAPTURES / s.wait(e2e.capture_files, "the capture file")[0]
        s.wait(lambda: e2e.wav_seconds(capture) >= 0.3, "the recorder to be live")
        before = e2e.wav_seconds(capture)
        self.pulse.play(self.speech)
        # The null sink hands audio over in bursts: wait until all of it is in the file.
        s.wait(lambda: e2e.wav_seconds(capture) >= before + self.speech_seconds + 0.5,
               "the phrase to be recorded")
        s.keyup(e2e.HOLD)

        state = s.wait_state(lambda st: st["transcript_history"] and st["status"] != "transcribing",
                             "the history entry", timeout=120)
        self.assertEqual((state["status"], state["status_message"]), ("idle", PASTED), s.describe())
        entry = state["transcript_history"][0]
        self.assertEqual((entry["mode"], entry["transcript"], entry["inserted"]),
                         ("hold_to_talk", CLEANED, True))
        e2e.wait_for(lambda: target["text"] == CLEANED, "the phrase in the focused application",
                     describe=lambda: f"target text: {target['text']!r}")
        # The capture file goes right after the save that the state file shows.
        e2e.wait_for(lambda: not e2e.capture_files(), "the capture file to be removed",
                     describe=lambda: f"capture files: {e2e.capture_files()}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
