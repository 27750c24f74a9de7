"""Real faults in the loaded plug-in: what the faulted call held is given back and the next call works.

Usage: fault_recovery.py FAULT_HOST PLUGIN [unittest options]

Each case runs the host program faulthost/FaultHost.cpp (FAULT_HOST) once, in a sandbox of its own,
against aiosmtpd on loopback (tests/integration/mail_sink.py); Python's email package reads what the
server took. A case that hangs fails on its time limit.
"""
import email
import email.policy
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import mail_sink  # noqa: E402

FAULT_HOST = PLUGIN = None

FUNCTION_CRASH = "ERROR: PluginFunctionCallback: Crash Log Generated: "
# A fault in a save's file work is caught on the preference store's own thread: the call answers that
# nothing was stored, and the report names the store.
SAVE_BROKEN = ("ERROR: Configure: Could not Set Preference: The save was broken off by an error "
               "(see the crash report); nothing was stored.")
SENT = "Email Sent Successfully."


class FaultRecovery(unittest.TestCase):
    def run_host(self, scenario, hold_first=False):
        """Runs the scenario in a fresh sandbox; answers the finished process and the plug-in's answers
        after its set-up."""
        folder = tempfile.TemporaryDirectory(prefix="dovrane-faults-")
        self.addCleanup(folder.cleanup)
        self.root = r = folder.name
        for name in ("home/Desktop", "data", "config", "run", "tmp", "mail"):
            os.makedirs(os.path.join(r, name), mode=0o700)
        environment = dict(os.environ, HOME=r + "/home", XDG_DATA_HOME=r + "/data", XDG_CONFIG_HOME=r + "/config",
                           XDG_RUNTIME_DIR=r + "/run", TMPDIR=r + "/tmp")
        with mail_sink.Server(os.path.join(r, "mail"), hold_first=hold_first) as server:
            done = subprocess.run([FAULT_HOST, PLUGIN, scenario, str(server.port), os.path.join(r, "mail")],
                                  env=environment, capture_output=True, text=True, timeout=90)
        answers = [line[len("answer: "):] for line in done.stdout.splitlines() if line.startswith("answer: ")]
        self.assertEqual(answers[:4], ["Preference Set."] * 4, done.stdout + done.stderr)
        return done, answers[4:]

    def read(self, path):
        with open(os.path.join(self.root, path), "rb") as f:
            return f.read().decode("utf-8")

    def crash_log(self):
        return self.read("home/Desktop/Dovrane Crash Log.txt")

    def crash_log_if_any(self):
        try:
            return self.crash_log()
        except FileNotFoundError:
            return ""

    def delivered(self):
        """The subjects of the messages the server took, in order."""
        subjects = []
        for n in range(1, 10):
            path = os.path.join(self.root, "mail", "msg-%d.eml" % n)
            if not os.path.exists(path):
                break
            with open(path, "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            self.assertEqual([d for part in message.walk() for d in part.defects], [])
            subjects.append(message["Subject"])
        return subjects

    def test_the_call_after_a_fault_works(self):
        cases = [
            # scenario, server holds its first message, answers after the set-up, label of the report,
            # subjects delivered
            ("preference-save", False, [SAVE_BROKEN, SENT], "Preferences", ["After a fault in a save"]),
            ("send-signal", True, [FUNCTION_CRASH, SENT], "SendMessage", ["After a fault in a send"]),
            # The log's lines are written by a thread of the log's own: a fault in a line is reported
            # there, the line is dropped, and the call that asked for it answers as usual.
            ("log-line", False, ["Debug Level Set to \"Full\"", "Preference Set.", "Preference Set.", "Second"],
             "WriteDebugLog", []),
            # The abandoned value is not kept in memory: Get answers the file's value, and the next
            # save does not write it.
            ("save-then-get", False, ["Preference Set.", SAVE_BROKEN, "Saved", "Preference Set."],
             "Preferences", []),
            # A fault that jumps over a nested call's leaving (a merge field's function) to the send's
            # guard: the next send is not refused as if that call still ran.
            ("nested-call-leaving", False, ["Debug Level Set to \"Full\"", FUNCTION_CRASH, SENT, "127.0.0.1"],
             "SendMessage", ["After a fault leaving a nested call"]),
        ]
        for scenario, hold_first, expected, label, subjects in cases:
            with self.subTest(scenario):
                done, answers = self.run_host(scenario, hold_first)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(len(answers), len(expected), answers)
                for answer, start in zip(answers, expected):
                    self.assertTrue(answer.startswith(start), (answer, start))
                self.assertEqual(self.crash_log().count("CrashingFunction: %s\r\n" % label), 1)
                self.assertEqual(self.delivered(), subjects)
                if scenario == "save-then-get":
                    prefs = self.read("data/QVX/Dovrane/1.1/Dovrane Prefs")
                    self.assertIn('Subject="Saved"', prefs)
                    self.assertNotIn("Abandoned", prefs)
                    self.assertIn('Other="Later"', prefs)
                if scenario == "nested-call-leaving":
                    self.assertIn("registered after shutdown: no\n", done.stdout)
                    # The fault was made while the host's thread made the nested call's leaving line,
                    # the next after its result.
                    log = self.read("home/Desktop/Dovrane Debug Log.txt")
                    self.assertIn("VersionCallback: Dovrane v.", log)
                    self.assertNotIn("<<== VersionCallback", log)
                if scenario == "log-line":
                    self.assertIn("Second", self.read("data/QVX/Dovrane/1.1/Dovrane Prefs"))
                    # The log goes on after the faulted line: the next save writes its own.
                    log = self.read("home/Desktop/Dovrane Debug Log.txt")
                    second_save = log[log.find('"Second"'):]
                    self.assertIn("==>> SavePrefs\r\n", second_save, log[-3000:])
                    self.assertIn("<<== SavePrefs\r\n", second_save)

    def test_a_fault_on_a_host_thread_outside_the_plug_ins_calls_is_the_host_s(self):
        # The faulting thread may not allocate (what the plug-in's own threads do meanwhile is theirs):
        # the handler passes the fault on without the heap, and writes no report.
        done, _ = self.run_host("unguarded-thread")
        if done.returncode == 77:
            self.skipTest("the sanitizers own the allocator in this build")
        self.assertNotIn("heap allocation", done.stderr)
        self.assertEqual(done.returncode, -signal.SIGSEGV, done.stdout + done.stderr)
        self.assertNotIn("unguarded fault", self.crash_log_if_any())

    def test_a_fault_outside_the_plug_ins_calls_leaves_its_handler_for_the_next_call(self):
        done, _ = self.run_host("host-handler")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("host faults: 1\n", done.stdout)
        text = self.crash_log()
        self.assertEqual(text.count("CrashingFunction: unguarded fault\r\n"), 0)
        self.assertEqual(text.count("CrashingFunction: kFMXT_Idle\r\n"), 1)

    def test_a_host_handler_that_returns_gets_every_repeat_of_its_fault_unreported(self):
        done, _ = self.run_host("host-handler-returns")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("host faults: 3\n", done.stdout)
        self.assertEqual(self.crash_log_if_any(), "")

    def test_a_plug_in_unloaded_inside_its_own_call_ends_that_call_and_loads_again(self):
        done, answers = self.run_host("unload-during-send")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(answers, [SENT, SENT])
        self.assertEqual(self.delivered(), ["Outer unloaded", "After a reload"])


if __name__ == "__main__":
    FAULT_HOST, PLUGIN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
