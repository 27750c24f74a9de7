"""Addresses, names and texts arrive as they were written: SendMessage through the host simulator and the
plug-in file to a storing SMTP server (aiosmtpd) on loopback, every message read back with Python's
email package.

Usage: arrives_as_written.py HOSTSIM PLUGIN [unittest options]
"""
import email
import email.policy
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mail_sink  # noqa: E402
import send_end_to_end  # noqa: E402
from send_end_to_end import quoted  # noqa: E402

SENT = "Email Sent Successfully."
TO_INVALID = "ERROR: SendMessage: The To Email Address you specified appears to be invalid: "
FROM_INVALID = "ERROR: SendMessage: The From Email Address you specified appears to be invalid: "
REPLY_TO_INVALID = "ERROR: SendMessage: The Reply-To Email Address you specified appears to be invalid: "


def refused(to):
    """A case whose To is refused with the invalid-address error naming it."""
    return {"to": to, "answer": TO_INVALID + to}


def unflowed(text):
    """The text of a format=flowed body (DelSp=no) as its writer typed it; None when a line is quoted."""
    lines, paragraph = [], None
    for line in text.split("\n"):
        if line.startswith(">"):
            return None
        if line.startswith(" "):
            line = line[1:]
        paragraph = line if paragraph is None else paragraph + line
        if line.endswith(" ") and line != "-- ":
            continue
        lines.append(paragraph)
        paragraph = None
    if paragraph is not None:
        lines.append(paragraph)
    return "\n".join(lines).rstrip("\n")


class ArrivesAsWritten(send_end_to_end.SendEndToEnd):
    """One script sends every case in turn; each case's settings stay until a later case changes them."""

    def send_all(self, cases):
        with mail_sink.Server(os.path.join(self.root, "mail")) as server:
            lines = ["set table T"]
            for number, case in enumerate(cases):
                for key, value in case.get("settings", {}).items():
                    lines.append("field T::Setting text %s" % quoted(value))
                    lines.append("eval Dovrane_Configure(\"Set\"; %s; GetField(\"T::Setting\"))" % quoted(key))
                # Through fields, so that a return in them reaches the plug-in as one.
                lines.append("field T::To text %s" % quoted(case["to"]))
                lines.append("field T::Body text %s" % quoted(case.get("body", "Body")))
                lines.append("eval Dovrane_SendMessage(GetField(\"T::To\"); %s; GetField(\"T::Body\"))"
                             % quoted("case %d" % number))
            answers = self.run_script(lines, self.settings(server.port))
        # Only the send results: the settings answer first, one line each.
        results = []
        for case in cases:
            answers = answers[len(case.get("settings", {})):]
            results.append(answers.pop(0))
        stored = {}
        for name in sorted(os.listdir(os.path.join(self.root, "mail"))):
            if name.endswith(".eml"):
                base = os.path.join(self.root, "mail", name[:-4])
                with open(base + ".eml", "rb") as f:
                    message = email.message_from_binary_file(f, policy=email.policy.default)
                with open(base + ".json") as f:
                    envelope = json.load(f)
                stored[str(message["Subject"])] = (message, envelope)
        return results, stored

    def delivered(self, cases):
        """Sends the cases; checks each answer, and that a refused case stored nothing and a sent one
        went to its "rcpt" alone. Yields each sent case with its message and envelope."""
        results, stored = self.send_all(cases)
        for number, case in enumerate(cases):
            with self.subTest(case=number, to=case["to"]):
                self.assertEqual(results[number], case.get("answer", SENT))
                if "rcpt" not in case:
                    self.assertNotIn("case %d" % number, stored)
                    continue
                message, envelope = stored["case %d" % number]
                self.assertEqual(envelope["rcpt_tos"], [case["rcpt"]])
                yield case, message, envelope

    def logo(self):
        """A small image file for a letterhead; its path."""
        path = os.path.join(self.root, "logo.gif")
        with open(path, "wb") as f:
            f.write(b"GIF89a\x01\x00\x01\x00\x00\x00\x00;")
        return path

    def test_addresses_names_and_texts(self):
        flowed_body = "\r".join([
            "a" * 76 + " > the rest of this line, not a quotation",
            "> a line of the user's own that begins with the sign",
            " a line that begins with a blank",
            "From the start of a line",
        ])
        cases = [
            # The address is the angle address outside quotes and comments.
            {"to": "\"a <b@x.org> c\" <c1@example.test>", "rcpt": "c1@example.test", "name": "a <b@x.org> c"},
            {"to": "\"Pat <>\" <c3@example.test>", "rcpt": "c3@example.test", "name": "Pat <>"},
            {"to": "\"Doe <Pat>\" <c5@example.test>", "rcpt": "c5@example.test", "name": "Doe <Pat>"},
            {"to": "(Pat <b@x.org>) <c4@example.test>", "rcpt": "c4@example.test", "name": ""},
            # An address that is only inside a quoted name is none: refused, not sent there.
            refused("\"Pat <b@x.org>\" Sales"),
            # The sender of the preference, in the envelope and the header.
            {"settings": {"From": "\"Sales <boss@example.org>\" <f1@example.test>"}, "to": "c8@example.test",
             "rcpt": "c8@example.test", "name": "", "from": ("Sales <boss@example.org>", "f1@example.test")},
            # Names whose characters hold the byte 0x5C in the charset.
            {"settings": {"CharSet": "BIG5", "From": "Pat Doe <pat@example.test>"},
             "to": "\u8a31\u529f\u84cb <c2@example.test>", "rcpt": "c2@example.test", "name": "\u8a31\u529f\u84cb"},
            {"settings": {"CharSet": "ISO-2022-JP", "From": "\u8868\u793a <pat@example.test>"},
             "to": "\"\u30bd\u30d5\u30c8\" <c6@example.test>", "rcpt": "c6@example.test", "name": "\u30bd\u30d5\u30c8",
             "from": ("\u8868\u793a", "pat@example.test")},
            # A flowed line cut before ">", and lines that begin with ">", a blank or "From ".
            {"settings": {"CharSet": "UTF-8", "From": "pat@example.test"}, "to": "c9@example.test",
             "rcpt": "c9@example.test", "name": "", "body": flowed_body, "flowed": True},
            # ISO-2022-JP under a quoted-printable override: JIS bytes, labelled as they are.
            {"settings": {"CharSet": "ISO-2022-JP",
                          "EmailHeaders": "Text-Content-Transfer-Encoding=quoted-printable\rX-Case=jis"},
             "to": "c10@example.test", "rcpt": "c10@example.test", "name": "",
             "body": "x=41 \u30bd\u30d5\u30c8=\u8868\u793a", "encoding": "7bit"},
            # A name with quotes, as a quoted-string; text that is not flowed with a line that begins
            # "From ", quoted-printable so that no mailbox store changes it.
            {"settings": {"CharSet": "ISO-8859-1", "EmailHeaders": "Text-Content-Type=text/plain; charset=[[charset]]"},
             "to": "\"Pat \\\"the cat\\\" Doe\" <c11@example.test>", "rcpt": "c11@example.test",
             "name": "Pat \"the cat\" Doe", "body": "Dear Pat,\rFrom the start of a line\rend",
             "encoding": "quoted-printable"},
            # A letterhead of the preferences with its logo: the text whole, and inside the letterhead.
            {"settings": {"HTMLHeader": "<p><img src=\"logo.gif\">Letterhead</p>",
                          "HTMLImages": "logo.gif=" + self.logo()},
             "to": "c12@example.test", "rcpt": "c12@example.test", "name": "",
             "body": "Dear <Pat> & co,\rFrom the start of a line", "letterhead": True},
        ]
        for case, message, envelope in self.delivered(cases):
            with self.subTest(to=case["to"]):
                self.assertEqual([(a.display_name, a.addr_spec) for a in message["To"].addresses],
                                 [(case["name"], case["rcpt"])])
                senders = [(a.display_name, a.addr_spec) for a in message["From"].addresses]
                self.assertEqual([address for _, address in senders], [envelope["mail_from"]])
                if "from" in case:
                    self.assertEqual(senders, [case["from"]])
                self.assertEqual([d for part in message.walk() for d in part.defects], [])
                text = message.get_body(preferencelist=("plain",))
                body = case.get("body", "Body").replace("\r", "\n")
                if case.get("flowed"):
                    self.assertEqual(text.get_param("format"), "flowed")
                    self.assertEqual(unflowed(text.get_content()), body)
                else:
                    self.assertEqual(text.get_content().rstrip("\n"), body)
                if "encoding" in case:
                    self.assertEqual(text["Content-Transfer-Encoding"], case["encoding"])
                if case.get("letterhead"):
                    html = message.get_body(preferencelist=("html",)).get_content()
                    logo = [p for p in message.walk() if p.get_content_disposition() == "inline"]
                    self.assertEqual(len(logo), 1)
                    self.assertIn('<img src="cid:%s">Letterhead</p>' % str(logo[0]["Content-ID"]).strip("<>"),
                                  html)
                    self.assertIn('<pre style="white-space: pre-wrap; font-family: inherit">\nDear &lt;Pat&gt; &amp; co,\n'
                                  "From the start of a line</pre>", html.replace("\r\n", "\n"))

    def test_one_mailbox_or_an_error(self):
        """A text that names more than one mailbox is refused; an address inside a quoted string or a
        comment, closed or left open to the end, is never the one the mail goes to."""
        nested = "(" * 40
        cases = [
            # Lists, written any way, name more than one mailbox.
            refused("a@x.org, Jo <b@y.org>"),
            refused("<a@x.org>, <b@y.org>"),
            refused("<a@x.org>;;b@y.org"),
            # A comment or quote left open runs to the end: what it holds is no address.
            {"to": "<good@y.org> (x <evil@z.org>", "rcpt": "good@y.org"},
            {"to": "<good@y.org> \"x <evil@z.org>", "rcpt": "good@y.org"},
            {"to": "Pat <good@y.org> (see <evil@z.org>", "rcpt": "good@y.org", "name": "Pat"},
            {"to": "good@y.org (x <evil@z.org>", "rcpt": "good@y.org"},
            {"to": "<good@y.org> " + nested + "x <evil@z.org>", "rcpt": "good@y.org"},
            refused(nested + "x) <evil@z.org> (y) <good@y.org>"),
            # Forms that keep working.
            {"to": "Pat <good@y.org> (see <evil@z.org>)", "rcpt": "good@y.org", "name": "Pat"},
            {"to": "good@y.org (x <evil@z.org>)", "rcpt": "good@y.org"},
            {"to": "Smith, John <j@x.org>", "rcpt": "j@x.org", "name": "Smith, John"},
            {"to": "\"pat@home\" <p@x.org>", "rcpt": "p@x.org", "name": "pat@home"},
            {"to": "\"a (b\" <x@example.test>", "rcpt": "x@example.test", "name": "a (b"},
            {"to": "bare@example.test", "rcpt": "bare@example.test", "name": ""},
            # The sender and the reply address are read the same way.
            {"settings": {"From": "<f1@example.test> (Sales <boss@example.org>"}, "to": "c1@example.test",
             "rcpt": "c1@example.test", "mail_from": "f1@example.test"},
            {"settings": {"From": "a@x.org, b@y.org"}, "to": "c2@example.test",
             "answer": FROM_INVALID + "a@x.org, b@y.org"},
            {"settings": {"From": "pat@example.test", "ReplyTo": "<r1@x.org>, <r2@y.org>"}, "to": "c3@example.test",
             "answer": REPLY_TO_INVALID + "<r1@x.org>, <r2@y.org>"},
            {"settings": {"ReplyTo": "Desk <r1@x.org> (<r2@y.org>"}, "to": "c4@example.test",
             "rcpt": "c4@example.test", "reply_to": "r1@x.org"},
            # Unchecked, the header and the envelope still name the same mailbox.
            {"settings": {"ReplyTo": "", "DisableEmailValidation": "true"}, "to": "good@y.org (<evil@z.org>)",
             "rcpt": "good@y.org"},
            # Unchecked is not unread: a list is refused, not sent to its first mailbox alone.
            refused("\"x <evil@z.org>\" <good@y.org> <other@z.org>"),
            refused("a@x.org, b@y.org"),
            refused("a@x.org;postmaster"),
            # One recipient a line: a second line is refused, a blank one is not.
            {"to": "a@x.org\rb@y.org\r", "answer": TO_INVALID + "a@x.org, b@y.org"},
            {"to": "c5@example.test\r \r", "rcpt": "c5@example.test"},
            # An address literal keeps its brackets; a name with a comma is one mailbox.
            {"to": "a@[127.0.0.1]", "rcpt": "a@[127.0.0.1]"},
            {"to": "Smith, John <j@x.org>", "rcpt": "j@x.org", "name": "Smith, John"},
        ]
        for case, message, envelope in self.delivered(cases):
            with self.subTest(to=case["to"]):
                to = message["To"].addresses
                self.assertEqual([a.addr_spec for a in to], [case["rcpt"]])
                if "name" in case:
                    self.assertEqual(to[0].display_name, case["name"])
                self.assertEqual([a.addr_spec for a in message["From"].addresses], [envelope["mail_from"]])
                if "mail_from" in case:
                    self.assertEqual(envelope["mail_from"], case["mail_from"])
                if "reply_to" in case:
                    self.assertEqual([a.addr_spec for a in message["Reply-To"].addresses], [case["reply_to"]])


    def test_an_address_is_read_whole(self):
        """An address goes out whole or not at all: no line separator, blank, comment or separator ends
        it early, the path sent names the mailbox of the header, and it keeps to the lengths of SMTP."""
        long_local = "l" * 64
        unchecked = {"DisableEmailValidation": "true"}
        cases = [
            # Checked: the whole text must be the address.
            refused("a@x.org\u2028junk"),
            refused("a@evil\u2028x.org"),
            refused("a\u0085b@x.org"),
            refused("first. last@x.org"),
            refused("a . b@x.org"),
            refused("a.(c)b@x.org"),
            refused("jo@company.co,uk"),
            refused("jo@mail.example,com"),
            refused(long_local + "l@x.org"),
            {"to": long_local + "@example.test", "rcpt": long_local + "@example.test", "name": ""},
            # Forms that keep working; blank lines before the recipient are skipped.
            {"to": "Pat Smith <pat@example.test>", "rcpt": "pat@example.test", "name": "Pat Smith"},
            {"to": "pat@example.test (Pat)", "rcpt": "pat@example.test", "name": ""},
            {"to": "\"Smith, Pat\" <pat@example.test>", "rcpt": "pat@example.test", "name": "Smith, Pat"},
            {"to": "\r \rc1@example.test", "rcpt": "c1@example.test", "name": ""},
            # Unchecked: the path sent is one path naming the header's mailbox, or the text is refused.
            dict(refused("a(c)@x.org"), settings=unchecked),
            refused("a@x(c).org"),
            refused("a@x .org"),
            refused("Pat (c <a@x.org>"),
            refused("G:a@x.org;"),
            refused("Pat:a@x.org"),
            refused("a:b@x.org"),
            refused(",a@x.org"),
            refused("<a@x.org, b@y.org"),
            refused("<a@x.org (> SIZE=9)>"),
            refused("first. last@x.org"),
            {"to": "postmaster", "rcpt": "postmaster"},
            {"to": "Pat <c2@example.test>", "rcpt": "c2@example.test", "name": "Pat"},
            {"settings": {"From": ">a@x.org"}, "to": "c3@example.test",
             "answer": FROM_INVALID + ">a@x.org"},
            # A sender that is still the placeholder, however it is written, is no sender.
            {"settings": {"DisableEmailValidation": "false", "From": "Your Name <YourName@yourserver.com>"},
             "to": "c4@example.test", "answer": send_end_to_end.FROM_ERROR},
        ]
        for case, message, envelope in self.delivered(cases):
            with self.subTest(to=case["to"]):
                to = message["To"].addresses
                self.assertEqual([a.username + ("@" + a.domain if a.domain else "") for a in to], [case["rcpt"]])
                if "name" in case:
                    self.assertEqual(to[0].display_name, case["name"])
                self.assertEqual([a.addr_spec for a in message["From"].addresses], [envelope["mail_from"]])


if __name__ == "__main__":
    send_end_to_end.HOSTSIM, send_end_to_end.PLUGIN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2,
                  defaultTest=["ArrivesAsWritten.test_addresses_names_and_texts",
                               "ArrivesAsWritten.test_one_mailbox_or_an_error",
                               "ArrivesAsWritten.test_an_address_is_read_whole"])
