"""Recording from a live microphone: a private PulseAudio whose default input is fed by paplay."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import support

START = {"blocksize": 256, "command": "start", "device": None, "max_seconds": 90, "samplerate": 16000}


class LiveAudioTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vantelo-live-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.speech = support.make_speech(support.PHRASES[0], Path(cls.dir, "speech.wav"))
        cls.speech_seconds = support.wav_facts(cls.speech)[3] / 16000
        cls.pulse = support.PrivatePulseAudio()
        cls.addClassCleanup(cls.pulse.close)
        cls.daemons = []
        cls.addClassCleanup(lambda: [daemon.kill() for daemon in cls.daemons])

    def daemon(self):
        """A recorder daemon that has written its ready line; killed with the class at the latest."""
        daemon = support.Daemon(self, self.pulse.env)
        self.daemons.append(daemon)
        self.addCleanup(daemon.kill)
        ready = daemon.read_reply()
        self.assertEqual((ready["status"], ready["event"]), ("ok", "ready"))
        return daemon

    def output(self, name):
        return os.path.join(self.dir, name)

    def assert_transcript(self, path, expected):
        result = support.run_worker(*support.transcribe_args(path), stand_in=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(support.parse_one_json(self, result.stdout)["text"], expected)

    def assert_complete_wav(self, path, frames):
        self.assertEqual(support.wav_facts(path), (16000, 1, 2, frames))

    def start(self, daemon, output, **keys):
        reply = daemon.request(dict(START, output=output, **keys))
        self.assertEqual((reply["status"], reply["event"], reply["recording"]), ("ok", "started", True), reply)
        return reply

    @staticmethod
    def ended(daemon):
        reply = daemon.request({"command": "status"})
        return None if reply["recording"] else reply

    def test_list_devices_lists_inputs(self):
        result = support.run_worker("list-devices", env=self.pulse.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        reply = support.parse_one_json(self, result.stdout)
        support.assert_record(self, reply, {"status": str, "devices": list})
        self.assertTrue(reply["devices"])
        for device in reply["devices"]:
            support.assert_record(self, device, support.DEVICE_KEYS)
            self.assertGreater(device["max_input_channels"], 0)
        self.assertEqual(len({device["index"] for device in reply["devices"]}), len(reply["devices"]))

    def test_record_writes_a_clip_that_transcribes(self):
        output = self.output("record.wav")
        seconds = round(self.speech_seconds + 2)
        record = subprocess.Popen(
            [support.PYTHON, str(support.WORKER), "record", "--output", output, "--duration", str(seconds),
             "--samplerate", "16000"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.pulse.env,
        )
        self.addCleanup(support.stop_process, record)
        support.wait_until(self.pulse.recording_streams, 15, "record to open its stream")
        self.pulse.play(self.speech)
        stdout, stderr = record.communicate(timeout=60)
        self.assertEqual(record.returncode, 0, stderr)
        reply = support.parse_one_json(self, stdout)
        support.assert_record(self, reply, support.RECORDING_KEYS)
        self.assertEqual((reply["status"], reply["output"], reply["duration"], reply["samplerate"]),
                         ("ok", output, float(seconds), 16000))
        self.assert_complete_wav(output, seconds * 16000)
        self.assert_transcript(output, support.PHRASES[0])

    def test_toggle_capture_stops_itself_after_silence(self):
        daemon = self.daemon()
        output = self.output("toggle.wav")
        self.start(daemon, output, silence_timeout_ms=1500)
        self.pulse.play(self.speech)
        polled = []

        def auto_stopped():
            polled.append(daemon.request({"command": "status"}))
            return polled[-1]["auto_stopped"]

        support.wait_until(auto_stopped, 30, "the silence auto-stop", interval=0.25)
        self.assertTrue(polled[0]["recording"])
        status = polled[-1]
        self.assertEqual((status["status"], status["recording"]), ("ok", False))
        self.assertGreaterEqual(status["silence_ms"], 1500)

        stop = daemon.request({"command": "stop"})
        self.assertEqual((stop["status"], stop["event"], stop["auto_stopped"]), ("ok", "stopped", True), stop)
        self.assertEqual(stop["written_frames"], status["written_frames"])
        self.assertEqual(stop["duration_seconds"], stop["written_frames"] / 16000)
        self.assertGreater(stop["duration_seconds"], self.speech_seconds - 0.5)
        self.assert_complete_wav(output, stop["written_frames"])
        self.assert_transcript(output, support.PHRASES[0])

        again = daemon.request({"command": "stop"})
        self.assertEqual((again["status"], again["error"]), ("error", "no recording in progress"))
        daemon.finish()

    def test_hold_capture_records_until_stop(self):
        listing = support.run_worker("list-devices", env=self.pulse.env)
        device = str(support.parse_one_json(self, listing.stdout)["devices"][0]["index"])
        daemon = self.daemon()
        output = self.output("hold.wav")
        self.start(daemon, output, device=device, silence_timeout_ms=0)
        busy = daemon.request(dict(START, output=self.output("other.wav")))
        self.assertEqual((busy["status"], busy["recording"]), ("error", True))
        self.assertIn("already in progress", busy["error"])

        self.pulse.play(self.speech)
        support.wait_until(lambda: daemon.request({"command": "status"})["duration_seconds"] > self.speech_seconds + 2,
                           30, "the speech and two seconds of silence to be recorded", interval=0.25)
        stop = daemon.request({"command": "stop"})
        self.assertEqual((stop["status"], stop["auto_stopped"], stop["recording"]), ("ok", False, False), stop)
        self.assertFalse(os.path.exists(self.output("other.wav")))
        self.assert_complete_wav(output, stop["written_frames"])
        self.assert_transcript(output, support.PHRASES[0])
        daemon.finish()

    def test_maximum_length_ends_the_recording(self):
        # Only a capture that has a silence stop reports the maximum as an auto-stop:
        # its watcher learns of the end through that flag alone.
        daemon = self.daemon()
        for silence_timeout_ms, auto_stopped in ((0, False), (60000, True)):
            with self.subTest(silence_timeout_ms=silence_timeout_ms):
                output = self.output("max%d.wav" % silence_timeout_ms)
                self.start(daemon, output, max_seconds=1, silence_timeout_ms=silence_timeout_ms)
                status = support.wait_until(lambda: self.ended(daemon), 20, "the one-second maximum")
                self.assertEqual((status["written_frames"], status["auto_stopped"]), (16000, auto_stopped))
                stop = daemon.request({"command": "stop"})
                self.assertEqual((stop["status"], stop["auto_stopped"], stop["duration_seconds"]),
                                 ("ok", auto_stopped, 1.0))
                self.assert_complete_wav(output, 16000)
        daemon.finish()

    def test_end_of_input_finishes_the_recording_and_exits(self):
        daemon = self.daemon()
        output = self.output("eof.wav")
        self.start(daemon, output, silence_timeout_ms=0)
        support.wait_until(lambda: daemon.request({"command": "status"})["written_frames"] > 0, 20, "recorded audio")
        daemon.finish()
        self.assertGreater(support.wav_facts(output)[3], 0)

    def test_each_bad_request_gets_one_error_line(self):
        daemon = self.daemon()
        bad_requests = [
            ("", "invalid request"),
            ("not json", "invalid request"),
            (b"\xff\xfe", "invalid request"),
            ("[1]", "invalid request: expected a JSON object"),
            ({"command": "dance"}, 'unknown command: "dance"'),
            ({"command": "stop"}, "no recording in progress"),
            ({"command": "start"}, "output must be"),
            (dict(START, output=self.output("a.wav"), samplerate=16000.5), "samplerate must be an integer"),
            (dict(START, output=self.output("a.wav"), silence_timeout_ms=-1), "silence_timeout_ms must be"),
            (dict(START, output=self.output("a.wav"), device="-1"), "device must be"),
            (dict(START, output=self.output("a.wav"), device="99"), "could not open input device 99"),
            (dict(START, output=self.output("missing-dir/a.wav")), "could not create " + self.output("missing-dir/a.wav")),
        ]
        for request, message in bad_requests:
            with self.subTest(request=request):
                reply = daemon.request(request)
                self.assertEqual((reply["status"], reply["recording"]), ("error", False), reply)
                self.assertIn(message, reply["error"])
        status = daemon.request({"command": "status"})
        self.assertEqual((status["status"], status["recording"], status["written_frames"]), ("ok", False, 0))
        self.assertFalse(os.path.exists(self.output("a.wav")))
        support.wait_until(lambda: not self.pulse.recording_streams(), 10, "every input stream to close")
        daemon.finish()


if __name__ == "__main__":
    unittest.main()
