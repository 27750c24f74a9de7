"""The files a send reads and writes, end to end: the host simulator loads a copy of the plug-in file and
sends through a real SMTP server (aiosmtpd) on loopback that stores what it takes; Python's email package
reads the messages.

Usage: send_files_end_to_end.py HOSTSIM PLUGIN [unittest options]

Each test runs the simulator with HOME, the XDG folders and TMPDIR in a sandbox of its own, and with the
plug-in file copied into the sandbox, so that the plug-in's folder (a place of the debug log) is the
test's own.
"""
import os
import shutil
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mail_sink  # noqa: E402
import send_end_to_end  # noqa: E402
from send_end_to_end import quoted  # noqa: E402

LOG_NAME = "Dovrane Debug Log.txt"
NOBODY = 65534


def win(path):
    """A native absolute path as the plug-in shows it: on drive C, with backslashes."""
    return "C:" + path.replace("/", "\\")


class SendFiles(send_end_to_end.PluginSandbox):
    FOLDERS = send_end_to_end.PluginSandbox.FOLDERS + ("plugin",)

    def setUp(self):
        super().setUp()
        os.chmod(self.root, 0o755)
        self.plugin = self.path("plugin", os.path.basename(send_end_to_end.PLUGIN))
        shutil.copy(send_end_to_end.PLUGIN, self.plugin)

    def settings(self, port, **more):
        return dict({"Host": "127.0.0.1", "Port": port, "From": "pat@example.test", "Timeout": 10}, **more)

    def attachments(self, message):
        return {part.get_filename(): part.get_payload(decode=True) for part in message.iter_attachments()}

    def temporary_files(self):
        return sorted(f for _, _, files in os.walk(self.path("tmp")) for f in files)

    # ---- exported containers ----

    def test_each_record_sends_the_file_exported_for_it(self):
        first = self.write_file("a.bin", b"record A's own bytes")
        second = self.write_file("b.bin", b"record B's own bytes")
        third = self.write_file("c.bin", b"a name with an escaped backslash")
        send = "eval Dovrane_SendMessage(%s; \"File\"; \"See the file.\"; GetField(\"T::File\"))"
        with mail_sink.Server(self.path("mail"), refused=["a@example.test"]) as server:
            answers = self.run_script([
                "set table T",
                # Record A: its send fails after the export, which leaves 50%.txt in the folder.
                "container T::File streams name 50%.txt FILE @" + first,
                send % quoted("a@example.test"),
                # Record B: a name of its own that reads like an escape of record A's name.
                "container T::File streams name 50%25.txt FILE @" + second,
                send % quoted("b@example.test"),
                "container T::File streams name a%5Cb.txt FILE @" + third,
                send % quoted("c@example.test"),
                # A file left by a failed send goes at shutdown, whatever its name.
                "container T::File streams name x%2F.txt FILE @" + third,
                send % quoted("a@example.test"),
            ], self.settings(server.port))
        for failed in (answers[0], answers[3]):
            self.assertTrue(failed.startswith("ERROR: SendMessage: SendOneEmail: "), failed)
        self.assertEqual(answers[1:3], ["Email Sent Successfully."] * 2)
        message, envelope = self.received(1)
        self.assertEqual(envelope["rcpt_tos"], ["b@example.test"])
        self.assertEqual(self.attachments(message), {"50%25.txt": b"record B's own bytes"})
        message, envelope = self.received(2)
        self.assertEqual(envelope["rcpt_tos"], ["c@example.test"])
        self.assertEqual(self.attachments(message), {"a%5Cb.txt": b"a name with an escaped backslash"})
        # Every exported file is gone after the sends and the shutdown, those the failed sends left too.
        self.assertEqual(self.temporary_files(), [])

    # ---- files that are not regular files ----

    def test_a_fifo_as_an_attachment_is_refused_in_time(self):
        pipe = self.path("files", "pipe.txt")
        os.mkfifo(pipe)
        notes = self.write_file("notes.txt", b"plain notes")
        with mail_sink.Server(self.path("mail")) as server:
            started = time.monotonic()
            answers = self.run_script([
                "set table T",
                "container T::Ref ref " + quoted("size:1,1\rfilewin:/C:" + pipe),
                "eval Dovrane_SendMessage(\"to@example.test\"; \"S\"; \"B\"; %s)" % quoted(pipe),
                "eval Dovrane_SendMessage(\"to@example.test\"; \"S\"; \"B\"; GetField(\"T::Ref\"))",
                "eval Dovrane_SendMessage(\"to@example.test\"; \"S\"; \"B\"; %s)" % quoted(notes),
            ], self.settings(server.port), timeout=90)
            elapsed = time.monotonic() - started
        refused = "ERROR: SendMessage: Could not open Attachment (maybe open in another program?): "
        self.assertEqual(answers, [refused + win(pipe), refused + win(pipe), "Email Sent Successfully."])
        # Within the call's own time-out (10 seconds, doubled for the wait): nothing waited for the pipe.
        self.assertLess(elapsed, 20, answers)
        message, _ = self.received(1)
        self.assertEqual(self.attachments(message), {"notes.txt": b"plain notes"})
        self.assertFalse(os.path.exists(self.path("mail", "msg-2.eml")))

    def test_a_pseudo_file_that_reads_as_empty_is_not_sent_empty(self):
        with mail_sink.Server(self.path("mail")) as server:
            answers = self.run_script([
                "eval Dovrane_SendMessage(\"to@example.test\"; \"S\"; \"B\"; \"/proc/self/status\")",
            ], self.settings(server.port))
        self.assertEqual(answers, ["ERROR: SendMessage: Could not open Attachment (maybe open in another "
                                   "program?): C:\\proc\\self\\status"])
        self.assertFalse(os.path.exists(self.path("mail", "msg-1.eml")))

    # ---- the debug log ----

    def log_settings(self, port):
        return self.settings(port, DebugLevel="Info")

    def test_a_fifo_at_the_log_place_is_passed_over(self):
        os.makedirs(self.path("home", "Desktop"), mode=0o700)
        os.mkfifo(self.path("home", "Desktop", LOG_NAME), 0o600)
        with mail_sink.Server(self.path("mail")) as server:
            answers = self.run_script(["eval Dovrane_SendMessage(\"to@example.test\"; \"S\"; \"Body\")"],
                                      self.log_settings(server.port), timeout=60)
        self.assertEqual(answers, ["Email Sent Successfully."])
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("home", "Desktop", LOG_NAME)).st_mode))
        # The plug-in's own folder took the log instead.
        with open(self.path("plugin", LOG_NAME), "rb") as f:
            self.assertIn(b"Info: ", f.read())

    @unittest.skipUnless(os.geteuid() == 0, "a file of another user needs root to make")
    def test_a_log_file_another_user_planted_is_left_alone(self):
        # The simulator runs as an ordinary user (nobody); the plug-in sits in a folder everyone may
        # write to, where root has planted a log file everyone may read and write.
        self.run_as(NOBODY)
        for folder in ("home", "data", "config", "run", "tmp", "mail"):
            os.chown(self.path(folder), NOBODY, NOBODY)
        os.chmod(self.path("plugin"), 0o1777)
        planted = self.path("plugin", LOG_NAME)
        with open(planted, "wb") as f:
            f.write(b"planted\r\n")
        os.chmod(planted, 0o666)
        level = "eval Dovrane_Configure(\"Set\"; \"DebugLevel\"; \"Info\")"
        with mail_sink.Server(self.path("mail")) as server:
            answers = self.run_script([level, "eval Dovrane_SendMessage(\"to@example.test\"; \"S\"; \"Body\")"],
                                      self.settings(server.port))
        own = self.path("data", "QVX", "Dovrane", "1.1", LOG_NAME)
        self.assertEqual(answers, ["Debug Level Set to \"Info\"; File Location=" + win(own),
                                   "Email Sent Successfully."])
        with open(planted, "rb") as f:
            self.assertEqual(f.read(), b"planted\r\n")
        info = os.stat(own)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (NOBODY, 0o600))
        with open(own, "rb") as f:
            self.assertIn(b"Info: ", f.read())

        # No place where only this user could read and write the log: Configure says so. The local
        # application data folder holds a pipe at the log's name, and the temporary folder is shared.
        os.remove(own)
        os.mkfifo(own, 0o600)
        os.chown(self.path("tmp"), 0, 0)
        os.chmod(self.path("tmp"), 0o1777)
        answers = self.run_script([level], {})
        self.assertEqual(answers, ["Debug Level Set to \"Info\"; File Location=(none: no folder where only you can "
                                   "read and write the log)"])
        with open(planted, "rb") as f:
            self.assertEqual(f.read(), b"planted\r\n")

    # ---- merged values ----

    def test_a_merged_value_keeps_its_line_ends(self):
        with mail_sink.Server(self.path("mail")) as server:
            answers = self.run_script([
                "set table T",
                "field T::Value text \"v1\\r\\nv2\"",
                "field T::Body text \"Before\\r<<Value>>\\rAfter\"",
                "eval Dovrane_SendMessage(\"to@example.test\"; \"Re <<Value>> end\"; GetField(\"T::Body\"))",
            ], self.settings(server.port))
        self.assertEqual(answers, ["Email Sent Successfully."])
        message, _ = self.received(1)
        self.assertEqual(message["Subject"], "Re v1 v2 end")
        body = message.get_body(preferencelist=("plain",)).get_content()
        self.assertEqual(body.replace("\r\n", "\n").rstrip("\n"), "Before\nv1\nv2\nAfter")


if __name__ == "__main__":
    send_end_to_end.HOSTSIM, send_end_to_end.PLUGIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
