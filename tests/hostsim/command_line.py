"""The simulator's command line: asking for help succeeds, a wrong call is refused with the usage.

Usage: command_line.py HOSTSIM [unittest options]
"""
import subprocess
import sys
import unittest

HOSTSIM = None


def run(*arguments):
    return subprocess.run([HOSTSIM, *arguments], capture_output=True, text=True, timeout=60)


class CommandLine(unittest.TestCase):
    def test_help_prints_the_usage_on_standard_output(self):
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                done = run(option)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout.startswith("usage: hostsim "), done.stdout)
                self.assertEqual(done.stderr, "")

    def test_a_wrong_call_prints_the_usage_on_standard_error(self):
        for arguments in ((), ("--bogus", "1", "eval", "1"), ("--plugin",), ("run",), ("run", "a", "b"),
                          ("list",)):
            with self.subTest(arguments=arguments):
                done = run(*arguments)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")
                self.assertIn("usage: hostsim ", done.stderr)


if __name__ == "__main__":
    HOSTSIM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
