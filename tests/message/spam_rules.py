#!/usr/bin/python3
"""Messages of the shapes filters look at, built by the message tool and scored by SpamAssassin's own
rule set (local tests only: no network, no Bayes, no learned lists).

Usage:
  spam_rules.py --tool PATH

Each message must read back as writer_oracle.py reads it, and none of the rules listed for it may
fire: names that need no encoding sent as encoded words, and an HTML part that differs from its text
part or whose image outweighs its words.

Exits 0 when every message passes, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_message import Failures  # noqa: E402
from writer_oracle import Case, report, run_case, value_bytes  # noqa: E402

# What a letter says: enough words that the letterhead's image is not the message.
LETTER = [
    "Dear Ms. Doe,",
    "",
    "thank you for your order of 12 March. The parts you asked for left our warehouse this morning",
    "and should reach you by the end of the week. The invoice is attached to the parcel; you can also",
    "find it in your account on our web site, together with the delivery note and the tracking number.",
    "",
    "Should anything be missing or damaged, please reply to this message and tell us which part it is:",
    "we send a replacement the same day. For questions about the invoice, our accounts team is there",
    "from Monday to Friday between nine and five.",
    "",
    "Kind regards,",
    "Pat \"the cat\" Doe",
]

# The rule set scores encoded words only in the From line (rspamd has the same for To and Subject).
EXCESS_ENCODING = ["FROM_EXCESS_BASE64", "MIME_BASE64_TEXT", "BAD_ENC_HEADER"]
# An HTML part that says what its text part says, with words beside its image. (HTML_IMAGE_ONLY_04 to
# _32 score every HTML part with an image and under 3,200 bytes of words, whatever its form: a
# letterhead's logo above a short letter is one.)
HTML_RULES = ["MPART_ALT_DIFF", "MPART_ALT_DIFF_COUNT", "HTML_MIME_NO_HTML_TAG", "MIME_HTML_ONLY",
              "MIME_HTML_MOSTLY", "HTML_IMAGE_RATIO_02", "HTML_IMAGE_RATIO_04", "HTML_IMAGE_RATIO_06",
              "HTML_IMAGE_RATIO_08", "HTML_SHORT_LINK_IMG_1", "MIME_QP_LONG_LINE"]


class SenderCase(Case):
    """A Case whose sender has a display name too."""

    def __init__(self, name, sender):
        super().__init__(name)
        self.sender = sender

    def description(self, folder):
        quoted = self.sender.replace("\\", "\\\\").replace("\"", "\\\"")
        return super().description(folder).replace(
            b"from: sender@example.com", b"from: \"" + value_bytes(quoted) + b"\" <sender@example.com>", 1)


def cases():
    out = []
    for i, name in enumerate(['Pat "the cat" Doe', "DOMAIN\\pat", "O'Neil, \"Jr.\""]):
        c = SenderCase("quoted names %d" % i, name)
        c.display = name
        c.subject = "Your order"
        c.text = LETTER
        out.append((c, EXCESS_ENCODING))
    for charset in ("ISO-8859-1", "UTF-8"):
        c = Case("letterhead %s" % charset)
        c.charset = charset
        c.subject = "Your order"
        c.html_header = ['<p><img src="logo.gif" alt="Example Parts"></p>']
        c.html_footer = ["<p>Example Parts Ltd, 1 Main Street, Springfield</p>"]
        c.text = LETTER
        c.images = [("logo.gif", b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
                     b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")]
        out.append((c, EXCESS_ENCODING + HTML_RULES))
    return out


def fired_rules(message, home):
    """The names of the rules SpamAssassin's report lists for the message."""
    env = dict(os.environ, HOME=home)
    run = subprocess.run(["spamassassin", "-L", "-t", "--cf=use_bayes 0", "--cf=use_auto_whitelist 0",
                          "--cf=dns_available no"], input=message, capture_output=True, env=env, timeout=300)
    report = run.stdout.decode("utf-8", "replace")
    details = report.split("Content analysis details:", 1)
    if run.returncode not in (0, 1) or len(details) != 2:
        raise RuntimeError("spamassassin exited %d: %s" % (run.returncode, run.stderr.decode("utf-8", "replace")[-2000:]))
    return set(re.findall(r"^\s*-?\d+(?:\.\d+)?\s+([A-Z][A-Z0-9_]+)\s", details[1], re.M))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    args = ap.parse_args()
    if shutil.which("spamassassin") is None:
        print("spamassassin is not installed (scripts/setup installs it)")
        return 1
    work = tempfile.mkdtemp(prefix="spam-rules-")
    failed = 0
    try:
        runs = []
        for case, rules in cases():
            f = Failures()
            _, _, raw, seen = run_case(args.tool, case, work, f)
            runs.append((case, rules, f, seen))
        for case, rules, f, seen in runs:
            if seen is not None:
                # The end line "." and the dot-stuffing are SMTP's: the filter sees the message itself.
                home = tempfile.mkdtemp(dir=work)
                fired = fired_rules(seen[0], home)
                for rule in sorted(fired & set(rules)):
                    f.add("SpamAssassin rule %s fired" % rule)
            if f.items:
                failed += 1
                report(case.name, f)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d of %d messages failed" % (failed, len(runs)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
