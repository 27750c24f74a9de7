"""The first run: scripts/run without arguments sends a sample message to a local SMTP server.

Usage: first_run.py SOURCE_DIR BUILD_PARENT [unittest options]

BUILD_PARENT is the folder that holds this build tree as "main", passed to scripts/run as
DOVRANE_BUILD_DIR so that it uses this tree. HOME, the XDG folders and TMPDIR point at a sandbox
standing in for the user's own folders, which the run must leave alone.
"""
import email
import email.policy
import glob
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = BUILD_PARENT = None


class FirstRun(unittest.TestCase):
    def test_sends_one_message_without_touching_the_users_folders(self):
        with tempfile.TemporaryDirectory(prefix="dovrane-first-run-") as user:
            folders = {name: os.path.join(user, name) for name in ("home", "data", "config", "run", "tmp")}
            for folder in folders.values():
                os.makedirs(folder, mode=0o700)
            environment = dict(os.environ, HOME=folders["home"], XDG_DATA_HOME=folders["data"],
                               XDG_CONFIG_HOME=folders["config"], XDG_RUNTIME_DIR=folders["run"],
                               TMPDIR=folders["tmp"], DOVRANE_BUILD_DIR=BUILD_PARENT)
            environment.setdefault("DOVRANE_JOBS", "2")
            done = subprocess.run([os.path.join(SOURCE, "scripts", "run")], env=environment, capture_output=True,
                                  text=True, timeout=600)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            left = [os.path.join(where, name) for folder in folders.values()
                    for where, dirs, files in os.walk(folder) for name in dirs + files]
            self.assertEqual(left, [], "the run wrote into the user's folders")

        mail = os.path.join(BUILD_PARENT, "main", "first-run", "mail")
        stored = glob.glob(os.path.join(mail, "*.eml"))
        self.assertEqual(stored, [os.path.join(mail, "msg-1.eml")])
        self.assertIn("Stored in " + stored[0], done.stdout)
        self.assertIn("Parsed without defects.", done.stdout)
        with open(stored[0], "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        self.assertEqual([d for part in message.walk() for d in part.defects], [])
        self.assertEqual(message["Subject"], "Dovrane first run")
        self.assertEqual(message["To"], "you@example.test")
        self.assertIn("through a local SMTP server.", message.get_body(preferencelist=("plain",)).get_content())
        attached = {part.get_filename(): part.get_payload(decode=True) for part in message.iter_attachments()}
        self.assertEqual(list(attached), ["notes.txt"])
        self.assertTrue(attached["notes.txt"].startswith(b"Notes sent by the first run of Dovrane.\n"))


if __name__ == "__main__":
    SOURCE, BUILD_PARENT = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
