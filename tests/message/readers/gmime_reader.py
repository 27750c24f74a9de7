#!/usr/bin/python3
"""Reads messages with GMime 3 (through GObject introspection) and prints, for each file named on the
command line, one JSON line of what a GMime reader shows: the first To address's name, the Subject,
the file name of every part that has a disposition, and the text of the first text/plain part
without one."""

import json
import sys

import gi

gi.require_version("GMime", "3.0")
from gi.repository import GMime  # noqa: E402


def leaves(part):
    if isinstance(part, GMime.Multipart):
        for i in range(part.get_count()):
            yield from leaves(part.get_part(i))
    elif part is not None:
        yield part


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    parser = GMime.Parser.new_with_stream(GMime.StreamMem.new_with_buffer(data))
    msg = parser.construct_message(None)
    out = {"subject": None, "to": None, "files": [], "text": None, "errors": []}
    if msg is None:
        out["errors"].append("no message")
        return out
    out["subject"] = msg.get_subject()
    to = msg.get_to()
    if to is not None and to.length() > 0:
        out["to"] = to.get_address(0).get_name()
    for part in leaves(msg.get_mime_part()):
        if part.get_disposition() is not None:
            out["files"].append(part.get_filename())
        elif isinstance(part, GMime.TextPart) and out["text"] is None and \
                part.get_content_type().get_mime_type() == "text/plain":
            out["text"] = part.get_text()
    return out


def main():
    GMime.init()
    for path in sys.argv[1:]:
        try:
            result = read(path)
        except Exception as e:  # a reader's failure is reported with the message's check
            result = {"errors": ["%s: %s" % (type(e).__name__, e)]}
        print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
