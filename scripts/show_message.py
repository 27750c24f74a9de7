"""Prints a short summary of a message that the local SMTP server stored: where it is, its envelope,
its main headers and its MIME tree with the type and size of each part, read with Python's email
package. Exits 1 when the message does not parse cleanly (the defects are listed).

Usage: show_message.py MESSAGE.eml [ENVELOPE.json]
"""
import email
import email.policy
import json
import os
import sys

HEADERS = ("From", "To", "Cc", "Subject", "Date", "Message-ID", "MIME-Version", "X-Mailer")


def tree(part, depth, lines, defects):
    for defect in part.defects:
        defects.append("%s: %s" % (part.get_content_type(), defect.__class__.__name__))
    description = part.get_content_type()
    if part.is_multipart():
        children = part.get_payload()
        description += ", %d part%s" % (len(children), "" if len(children) == 1 else "s")
    else:
        description += ", %d bytes" % len(part.get_payload(decode=True) or b"")
        encoding = part.get("Content-Transfer-Encoding")
        if encoding:
            description += " (%s)" % encoding.lower()
        if part.get_filename():
            description += ", file %s" % part.get_filename()
    lines.append("  " * depth + "- " + description)
    if part.is_multipart():
        for child in part.get_payload():
            tree(child, depth + 1, lines, defects)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    print("Stored in %s (%d bytes)" % (path, os.path.getsize(path)))
    if len(sys.argv) == 3:
        with open(sys.argv[2]) as f:
            envelope = json.load(f)
        print("Envelope: MAIL FROM:<%s> RCPT TO:%s" % (
            envelope["mail_from"], ", ".join("<%s>" % address for address in envelope["rcpt_tos"])))
    print("Headers:")
    for name in HEADERS:
        if name in message:
            print("  %s: %s" % (name, message[name]))
    print("MIME tree:")
    lines, defects = [], []
    tree(message, 1, lines, defects)
    print("\n".join(lines))
    if defects:
        print("Defects found while parsing:\n  " + "\n  ".join(defects))
        return 1
    print("Parsed without defects.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
