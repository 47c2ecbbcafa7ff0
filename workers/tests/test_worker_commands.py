"""The one-shot runs that need no microphone: transcribe, healthcheck, argument errors, venv set-up."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import support


class OneShotRunTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vantelo-worker-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.speech = [support.make_speech(phrase, Path(cls.dir, "phrase%d.wav" % i)) for i, phrase in enumerate(support.PHRASES)]

    def test_speech_is_transcribed_exactly_into_one_reply(self):
        silence = support.make_silence(Path(self.dir, "silence.wav"), 1.5)
        cases = [(path, phrase, None) for path, phrase in zip(self.speech, support.PHRASES)]
        # Phrase hints reach the engine whole, even when they look like options.
        cases += [(self.speech[0], support.PHRASES[0], hotwords) for hotwords in ("build, status", "-ish", "--", "--model")]
        cases += [(silence, "", None)]
        for audio, expected, hotwords in cases:
            with self.subTest(audio=audio.name, hotwords=hotwords):
                # The stand-in engine writes chatter to descriptor 1 while loading and decoding.
                result = support.run_worker(*support.transcribe_args(audio, hotwords), stand_in=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"[stand-in]", result.stderr)
                if hotwords is not None:
                    self.assertIn(("[stand-in] hotwords %r\n" % hotwords).encode(), result.stderr)
                reply = support.parse_one_json(self, result.stdout)
                support.assert_record(self, reply, support.TRANSCRIPTION_KEYS)
                self.assertEqual(reply["text"], expected)
                self.assertEqual((reply["status"], reply["backend"], reply["model"], reply["language"]),
                                 ("ok", "faster-whisper", "base.en", "en"))
                frames = support.wav_facts(audio)[3]
                self.assertAlmostEqual(reply["duration"], frames / 16000, places=3)

    def test_failures_exit_non_zero_with_a_message_and_no_reply(self):
        missing = os.path.join(self.dir, "missing.wav")
        cases = [
            ("audio file missing", support.transcribe_args(missing), True, "audio file not found: " + missing),
            ("engine not installed", support.transcribe_args(self.speech[0]), False, "faster-whisper is not installed"),
            ("unknown model", ["transcribe", "--audio", self.speech[0], "--model", "no-such-model", "--device", "cpu",
                               "--compute-type", "int8", "--language", "en", "--beam-size", "5"], True,
             "could not load model no-such-model: Invalid model size"),
            ("option missing", ["transcribe", "--audio", self.speech[0]], True, "the following arguments are required"),
            ("duration not positive", ["record", "--output", os.path.join(self.dir, "r.wav"), "--duration", "-1",
                                       "--samplerate", "16000"], False, "--duration must be a positive number"),
            ("device not an index", ["record", "--output", os.path.join(self.dir, "r.wav"), "--duration", "1",
                                     "--samplerate", "16000", "--device", "mic"], False, "invalid int value"),
        ]
        for name, args, stand_in, message in cases:
            with self.subTest(name):
                result = support.run_worker(*args, stand_in=stand_in)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message, result.stderr.decode())


class RecorderDaemonRequestTests(unittest.TestCase):
    def test_a_command_that_is_not_a_string_gets_an_error_and_the_daemon_goes_on(self):
        daemon = support.Daemon(self, support.worker_env())
        self.addCleanup(daemon.kill)
        self.assertEqual(daemon.read_reply()["event"], "ready")
        for command in (["stop"], {"name": "status"}, 7, True, None):
            with self.subTest(command=command):
                reply = daemon.request({"command": command})
                self.assertEqual((reply["status"], reply["recording"]), ("error", False), reply)
                self.assertTrue(reply["error"].startswith("unknown command: "), reply)
        self.assertEqual(daemon.request({"command": "status"})["status"], "ok")
        daemon.finish()


class HealthcheckTests(unittest.TestCase):
    def test_reports_interpreter_worker_and_engine_version(self):
        result = support.run_worker("healthcheck", stand_in=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        reply = support.parse_one_json(self, result.stdout)
        support.assert_record(self, reply, support.HEALTH_KEYS)
        self.assertEqual(reply["python"], support.PYTHON)
        self.assertEqual(reply["worker"], str(support.WORKER))
        self.assertEqual(reply["version"], support.STAND_IN.__version__)
        self.assertIn(support.STAND_IN.__version__, reply["note"])

    def test_missing_engine_names_the_package_and_the_fix(self):
        result = support.run_worker("healthcheck")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        message = result.stderr.decode().strip()
        self.assertTrue(message.startswith("faster-whisper is not installed in /usr;"), message)
        self.assertIn("scripts/setup-venv.sh", message)
        self.assertIn("pip install faster-whisper", message)


class SetupVenvTests(unittest.TestCase):
    def test_offline_set_up_makes_a_venv_that_sees_system_packages(self):
        root = Path(tempfile.mkdtemp(prefix="vantelo-root-"))
        self.addCleanup(shutil.rmtree, root, True)
        (root / "scripts").mkdir()
        (root / "workers").mkdir()
        shutil.copy(support.PROJECT_ROOT / "scripts" / "setup-venv.sh", root / "scripts")
        shutil.copy(support.WORKER, root / "workers")
        env = support.worker_env()
        env.pop("PIP_FIND_LINKS", None)
        env["PIP_INDEX_URL"] = "http://127.0.0.1:9/simple/"  # nothing listens there: an unreachable index

        for run in ("first", "again"):
            with self.subTest(run):
                result = subprocess.run(["bash", str(root / "scripts" / "setup-venv.sh")], capture_output=True,
                                        env=env, timeout=120, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("package index not reachable", lines[0])

        python = root / ".venv" / "bin" / "python"
        self.assertEqual(subprocess.run([str(python), "-c", "import pyaudio"], env=env).returncode, 0)
        health = subprocess.run([str(python), str(root / "workers" / "faster_whisper_worker.py"), "healthcheck"],
                                capture_output=True, env=env, stdin=subprocess.DEVNULL)
        self.assertEqual(health.returncode, 1)
        self.assertIn("faster-whisper is not installed in " + str(root / ".venv"), health.stderr.decode())


if __name__ == "__main__":
    unittest.main()
