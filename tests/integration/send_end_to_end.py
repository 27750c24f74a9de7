"""SendMessage end to end: the host simulator loads the plug-in file and sends through a real SMTP
server (aiosmtpd) on loopback; Python's email package checks what the server received.

Usage: send_end_to_end.py HOSTSIM PLUGIN [unittest options]

Each test runs the simulator with HOME, the XDG folders and TMPDIR in a sandbox of its own; the
preferences are set through Dovrane_Configure and so land in the sandbox's per-user folder.
"""
import email
import email.policy
import hashlib
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mail_sink  # noqa: E402

HOSTSIM = PLUGIN = None

HOST_ERROR = ("ERROR: SendMessage: Missing or Invalid SMTP Host. (Please use Dovrane's Configuration "
              "Dialog to define a Host.)")
FROM_ERROR = ("ERROR: SendMessage: Missing or Invalid From Email Address. (Please use Dovrane's "
              "Configuration Dialog to defina a From Email Address.)")


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "\\r") + '"'


class PluginSandbox(unittest.TestCase):
    """A test's own folders (HOME, the XDG folders, TMPDIR, the server's mail and the test's files) and
    the simulator run in them. Holds no tests."""

    FOLDERS = ("home", "data", "config", "run", "tmp", "mail", "files")

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="dovrane-send-")
        self.root = self._folder.name
        for name in self.FOLDERS:
            os.makedirs(os.path.join(self.root, name), mode=0o700)
        self.plugin = PLUGIN  # the plug-in file the simulator loads
        self.simulator = HOSTSIM  # the simulator program
        self.library_path = None  # where the simulator's own libraries are, when not beside its build
        self.user = None  # a uid to run the simulator as

    def tearDown(self):
        self._folder.cleanup()

    def path(self, *names):
        return os.path.join(self.root, *names)

    def run_as(self, uid):
        """Runs the simulator as the user uid from here on: the simulator and the libraries beside it are
        copied into the sandbox, since the build folder may be one that only its owner can reach. Skips
        the test when the sandbox itself cannot be reached by another user."""
        folder = os.path.realpath(self.root)
        while True:
            if not os.stat(folder).st_mode & stat.S_IXOTH:
                self.skipTest("another user cannot reach the sandbox: %s is closed to others" % folder)
            if folder == os.path.dirname(folder):
                break
            folder = os.path.dirname(folder)
        bin_folder = self.path("bin")
        os.makedirs(bin_folder)
        built = os.path.dirname(HOSTSIM)
        for name in os.listdir(built):
            if ".so" in name and os.path.isfile(os.path.join(built, name)):
                shutil.copy(os.path.join(built, name), bin_folder)
        self.simulator = shutil.copy(HOSTSIM, bin_folder)
        for name in os.listdir(bin_folder):
            os.chmod(os.path.join(bin_folder, name), 0o755)
        os.chmod(bin_folder, 0o755)
        self.library_path = bin_folder
        self.user = uid

    def run_script(self, lines, settings=None, timeout=180):
        """Runs the lines after setting the preferences; answers the text results of the evals (one a line
        of the output: a line separator inside a result, U+2028 say, does not end it)."""
        script = ["set api 57", "init"]
        for key, value in (settings or {}).items():
            script.append("eval Dovrane_Configure(\"Set\"; %s; %s)" % (quoted(key), quoted(str(value))))
        script += lines + ["shutdown"]
        path = self.path("send.hss")
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        os.chmod(path, 0o644)
        r = self.root
        environment = dict(os.environ, HOME=r + "/home", XDG_DATA_HOME=r + "/data", XDG_CONFIG_HOME=r + "/config",
                           XDG_RUNTIME_DIR=r + "/run", TMPDIR=r + "/tmp")
        if self.library_path is not None:
            environment["LD_LIBRARY_PATH"] = self.library_path
        user = self.user

        def become_user():
            if user is not None:
                os.setgid(user)
                os.setuid(user)

        done = subprocess.run([self.simulator, "--plugin", self.plugin, "run", path], env=environment, capture_output=True,
                              text=True, timeout=timeout, preexec_fn=become_user, cwd=r)
        self.assertEqual(done.returncode, 0, done.stderr)
        answers = [line[len("text: "):] for line in done.stdout.split("\n") if line.startswith("text: ")]
        return answers[len(settings or {}):]

    def write_file(self, name, data):
        path = self.path("files", name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def received(self, n=1):
        base = self.path("mail", "msg-%d" % n)
        with open(base + ".eml", "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        with open(base + ".json") as f:
            envelope = json.load(f)
        return message, envelope


class SendEndToEnd(PluginSandbox):

    def settings(self, port):
        return {"Host": "127.0.0.1", "Port": port, "From": "Pat Doe <pat@example.test>", "Timeout": 10}

    def test_sends_the_message_with_a_file_and_a_container_attached(self):
        notes = bytes(range(256)) * 40
        report = b"%PDF-1.4\n" + bytes((i * 7) & 0xFF for i in range(5000))
        notes_path = self.write_file("notes.bin", notes)
        report_path = self.write_file("report.pdf", report)
        with mail_sink.Server(os.path.join(self.root, "mail")) as server:
            answers = self.run_script([
                "set table T",
                "field T::Name text Ann",
                "field T::Body text \"Dear <<Name>>,\\rThe report is attached.\"",
                "container T::Report file " + report_path,
                "eval Dovrane_SendMessage(\"to@example.test\"; \"Report for <<T::Name>>\"; GetField(\"T::Body\"); "
                + quoted(notes_path) + "; GetField(\"T::Report\"))",
                "eval Dovrane_GetDialogValue(\"To\")",
                "eval Dovrane_GetDialogValue(\"Subject\")",
            ], self.settings(server.port))
        self.assertEqual(answers, ["Email Sent Successfully.", "to@example.test", "Report for Ann"])

        message, envelope = self.received()
        self.assertEqual(envelope, {"mail_from": "pat@example.test", "rcpt_tos": ["to@example.test"]})
        defects = [d for part in message.walk() for d in part.defects]
        self.assertEqual(defects, [])
        self.assertEqual(message["Subject"], "Report for Ann")
        self.assertEqual(message["From"], "Pat Doe <pat@example.test>")
        self.assertEqual(message["To"], "to@example.test")
        self.assertEqual(message["X-Mailer"], "Dovrane (WIN 1.1.4)")
        body = message.get_body(preferencelist=("plain",)).get_content().splitlines()
        self.assertIn("Dear Ann,", body)
        self.assertIn("The report is attached.", body)
        attached = {part.get_filename(): hashlib.md5(part.get_payload(decode=True)).hexdigest()
                    for part in message.iter_attachments()}
        self.assertEqual(attached, {"notes.bin": hashlib.md5(notes).hexdigest(),
                                    "report.pdf": hashlib.md5(report).hexdigest()})
        # The container's temporary copy is gone after the send.
        left = [f for _, _, files in os.walk(os.path.join(self.root, "tmp")) for f in files]
        self.assertEqual(left, [])

    def test_a_refused_recipient_fails_the_send(self):
        with mail_sink.Server(os.path.join(self.root, "mail"), refused=["to@example.test"]) as server:
            answers = self.run_script([
                "eval Dovrane_SendMessage(\"to@example.test\"; \"Subject\"; \"Body\")",
                "eval Dovrane_GetDialogValue(\"To\")",
            ], self.settings(server.port))
        self.assertTrue(answers[0].startswith("ERROR: SendMessage: SendOneEmail: "), answers[0])
        self.assertIn("Mailbox unavailable", answers[0])
        self.assertEqual(answers[1], "")
        self.assertFalse(os.path.exists(os.path.join(self.root, "mail", "msg-1.eml")))

    def test_ports_and_timeouts_are_read_as_whole_numbers(self):
        send = "eval Dovrane_SendMessage(\"to@example.test\"; \"Subject\"; \"Body\")"
        with mail_sink.Server(os.path.join(self.root, "mail")) as server:
            # Long time-outs wait as long as they say (the server answers at once); none wraps around.
            for timeout in ("2147484", "2147483647", "0", "-5"):
                settings = dict(self.settings(server.port), Timeout=timeout)
                self.assertEqual(self.run_script([send], settings), ["Email Sent Successfully."], timeout)
            # A port that does not fit is refused as a port beyond 65535 is, and never read as another.
            for port in ("97461", "4294999222", str(2 ** 32 + server.port), "-4294967295"):
                answer = self.run_script([send], dict(self.settings(server.port), Port=port))[0]
                self.assertTrue(answer.startswith("ERROR: SendMessage: Connect: There was an error connecting to "
                                                  "'127.0.0.1:%s'" % port), answer)
                self.assertIn("invalid port '%s'" % port, answer)
            too_long = self.run_script([send], dict(self.settings(server.port), Timeout="4294967296"))[0]
            self.assertEqual(too_long, "ERROR: SendMessage: Invalid Timeout: '4294967296' is not a number of "
                                       "seconds that can be waited.")
        self.assertEqual(len([f for f in os.listdir(os.path.join(self.root, "mail")) if f.endswith(".eml")]), 4)

    def test_a_server_that_is_down(self):
        answers = self.run_script(["eval Dovrane_SendMessage(\"to@example.test\"; \"Subject\"; \"Body\")"],
                                  self.settings(closed_port()))
        self.assertTrue(answers[0].startswith("ERROR: SendMessage: Connect: "), answers[0])

    def test_the_sender_is_one_clean_address_or_nothing_is_sent(self):
        send = "eval Dovrane_SendMessage(\"to@example.test\"; \"Subject\"; \"Body\")"
        with mail_sink.Server(os.path.join(self.root, "mail")) as server:
            # The line break reaches the preference through a field: a calculation text cannot hold one.
            injected = self.run_script([
                "set table T",
                "field T::From text \"pat@example.test\\rRCPT TO:<evil@example.test>\"",
                "eval Dovrane_Configure(\"Set\"; \"From\"; GetField(\"T::From\"))",
                send,
            ], self.settings(server.port))
            self.assertEqual(injected[1:], ["ERROR: SendMessage: The From Email Address you specified appears to be "
                                            "invalid: pat@example.test RCPT TO:<evil@example.test>"])
            self.assertFalse(os.path.exists(os.path.join(self.root, "mail", "msg-1.eml")))
            specials = dict(self.settings(server.port), From="Doe, Pat <pat@example.test>")
            self.assertEqual(self.run_script([send], specials), ["Email Sent Successfully."])
        message, envelope = self.received()
        self.assertEqual(envelope["mail_from"], "pat@example.test")
        self.assertEqual([(a.display_name, a.addr_spec) for a in message["From"].addresses],
                         [("Doe, Pat", "pat@example.test")])

    def test_placeholder_settings(self):
        send = "eval Dovrane_SendMessage(\"to@example.test\"; \"Subject\"; \"Body\")"
        self.assertEqual(self.run_script([send]), [HOST_ERROR])
        self.assertEqual(self.run_script([send], {"Host": "MAIL.YOURSERVER.COM"}), [HOST_ERROR])
        self.assertEqual(self.run_script([send], {"Host": "127.0.0.1", "From": "yourname@yourserver.com"}),
                         [FROM_ERROR])
        # The sender is compared by its address: the unchanged default names a placeholder too.
        self.assertEqual(self.run_script([send], {"Host": "127.0.0.1"}), [FROM_ERROR])


if __name__ == "__main__":
    HOSTSIM, PLUGIN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
