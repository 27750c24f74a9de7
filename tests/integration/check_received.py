"""Checks a message that the test SMTP server received, with Python's email package as the oracle.

Usage: check_received.py FILE.eml [--subject S] [--body-line L]... [--attachment NAME=MD5HEX]... [--summary]
Exits 0 when the message parses without defects and holds what is asked; otherwise prints why. With
--summary it prints "Subject: " and the message's subject when all is well.
"""
import argparse
import email
import email.policy
import hashlib
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--subject")
    parser.add_argument("--body-line", action="append", default=[])
    parser.add_argument("--attachment", action="append", default=[])
    parser.add_argument("--summary", action="store_true")
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    problems = []
    if b"\x00" in raw:
        problems.append("a 0 byte in the message")
    for part in message.walk():
        for defect in part.defects:
            problems.append("defect: %r" % defect)
        if not part.keys():
            problems.append("a part without header lines")
    if args.subject is not None and message["subject"] != args.subject:
        problems.append("subject %r" % message["subject"])
    body = message.get_body(preferencelist=("plain",))
    text = body.get_content() if body is not None else ""
    lines = text.splitlines()
    for line in args.body_line:
        if line not in lines:
            problems.append("body line %r missing from %r" % (line, lines))
    found = {}
    for part in message.iter_attachments():
        found[part.get_filename()] = hashlib.md5(part.get_payload(decode=True)).hexdigest()
    for item in args.attachment:
        name, digest = item.split("=", 1)
        if found.get(name) != digest:
            problems.append("attachment %s: %r" % (name, found.get(name)))
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    if args.summary:
        print("Subject: %s" % message["subject"], end="")


if __name__ == "__main__":
    main()
