#!/usr/bin/python3
"""Builds one message with the message tool and checks it with Python's email package.

Usage:
  check_message.py --tool PATH --shape SHAPE --charset CHARSET [--keep DIR]

The checker writes a description file and the files it names into a private working folder, runs
the tool there with HOME, TMPDIR and XDG_* pointing into that folder, and checks what the tool
printed (the lines as they go to DATA, each followed by CR LF):

  * every physical line ends in CR LF, no bare CR or LF, no 0 byte, none longer than 998 octets;
  * the last line is "." and no other line is "." (a body line that began with "." is doubled);
  * no line begins with "From ", which mailbox stores would change;
  * after the dots are un-stuffed, email.policy.default parses the message without a defect, and
    every part carries its own header lines;
  * every encoded word is at most 75 characters and decodes in its charset on its own;
  * the MIME structure is the one the shape expects, the headers carry the texts they were given,
    text and HTML bodies decode to their sources, attachments and images to their files;
  * every "cid:" reference of the HTML has exactly one part with that Content-ID.

The shape "senders" runs the tool once per row of a table of senders instead: each must be refused
with its error text, or be read back as exactly one address with the display name it was given.
The shape "display-names" does the same for names with parentheses and quotes, each given as a
recipient and as the "From" preference; "raw-addresses" for addresses with validation switched off.
The shape "charsets" runs one message per row of a table of CharSet values and texts (the --charset
argument plays no part): every text must decode to what was given, every part and word must be
labelled with a charset that decodes its bytes, and the text parts with the charset the row expects.

Standard library only; exits 0 when every check passes, 1 with the list of failures otherwise.
"""

import argparse
import email
import email.header
import email.policy
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Sample texts per charset: each is representable in its charset.
SAMPLES = {
    "ISO-8859-1": {
        "name": "Jürgen Müller",
        "subject": "Grüße aus Köln – café" .replace("–", "-"),
        "text": ["Grüße aus Köln!", "Ein café, eine Crème brûlée und ein Brötchen."],
        "file": "Résumé März.bin",
    },
    "UTF-8": {
        "name": "Zoë Ελένη 山田",
        "subject": "Привет ✓ 日本語のテキスト – ünïcödé",
        "text": ["Grüße ✓ Привет 日本語", "Second line with ünïcödé and 𝄞 music."],
        "file": "Отчёт №1.bin",
    },
    "ISO-2022-JP": {
        "name": "山田 太郎",
        "subject": "日本語の件名です：テスト",
        "text": ["こんにちは、世界。", "これはテストのメールです。"],
        "file": "報告書.bin",
    },
    "WINDOWS-1251": {
        "name": "Иван Петров",
        "subject": "Привет, мир – тема письма".replace("–", "-"),
        "text": ["Здравствуйте!", "Это проверка кодировки Windows-1251."],
        "file": "Отчёт.bin",
    },
}

# The MIME tree each shape must give.
SHAPES = {
    "nothing": "text/plain",
    "text": "text/plain",
    "html": "text/html",
    "attachment": "application/octet-stream",
    "two-attachments": "multipart/mixed(application/octet-stream,image/png)",
    "text-html": "multipart/alternative(text/plain,text/html)",
    "text-images": "multipart/related(text/plain,image/png,image/gif)",
    "everything": "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),"
                  "image/png,image/gif),application/octet-stream,image/png)",
    # Control characters, U+0000 included, in the body and the subject.
    "controls": "multipart/alternative(text/plain,text/html)",
    # A 2,500-character word: plain (no format=flowed), flowed, and quoted-printable text.
    "long-plain": "multipart/alternative(text/plain,text/html)",
    "long-flowed": "multipart/alternative(text/plain,text/html)",
    "long-qp": "multipart/alternative(text/plain,text/html)",
    # An inline image of a type no table knows, and an empty ContentTypes entry.
    "unknown-image": "multipart/related(text/html,image/png,application/octet-stream)",
    # Specials in display names, encoded-word look-alikes, no To address.
    "headers": "text/plain",
    "senders": None,
    # A body that arrives as one host text with CR LF, CR and LF line ends; Mime-Version entries.
    "crlf-body": "text/plain",
    "mime-version": "text/plain",
    "display-names": None,
    "raw-addresses": None,
    "charsets": None,
}

# What the tool writes for text it does not take: the control characters a header cannot hold.
CONTROLS = "nul\x00here, form\x0cfeed, tab\tin, bell\x07 del\x7f vt\x0b end"
LONG_WORD = "".join(chr(ord("a") + i % 26) for i in range(2500))

ORIGINAL_SHAPES = ("nothing", "text", "html", "attachment", "two-attachments", "text-html", "text-images",
                   "everything")

ENCODED_WORD = re.compile(rb"=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=")


class Failures:
    def __init__(self):
        self.items = []

    def add(self, text):
        self.items.append(text)

    def check(self, condition, text):
        if not condition:
            self.add(text)
        return condition


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def escaped(text):
    """A description value: backslashes, line breaks and control characters written as escapes."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ord(ch) < 32 or ord(ch) == 127:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def make_extra_case(shape, charset, work, lines, exp):
    """The shapes that check one fault each; fills the description lines and the expectations."""
    sample = SAMPLES[charset]
    files = os.path.join(work, "files")
    lines += ["charset: " + charset, "linebreak: 76", "localhost: mail.example.test",
              "to: first@example.com", "to: second@example.org"]
    exp.update(subject="Subject", from_name="Pat Doe", to=["first@example.com", "second@example.org"])
    if shape != "headers":
        lines += ["from: Pat Doe <sender@example.com>", "subject: Subject"]
    if shape == "controls":
        text = [CONTROLS, "form feed at the end\x0c", sample["text"][0] + " \x00 " + sample["text"][1], ""]
        html = ["<p>" + CONTROLS + "</p>", "<p>" + sample["text"][0] + "\x00</p>"]
        lines[lines.index("subject: Subject")] = "subject: " + escaped("a\x00b\x0cc =?x")
        exp["subject"] = "a b c =?x"
        exp["text"], exp["html"] = text, html
    elif shape.startswith("long-"):
        text = ["before " + LONG_WORD + " after", LONG_WORD, "short line"]
        if shape == "long-plain":
            lines.append("preflist: EmailHeaders=Text-Content-Type=text/plain; charset=[[charset]]")
        elif shape == "long-qp":
            lines.append("preflist: EmailHeaders=Text-Content-Transfer-Encoding=Quoted-Printable")
            text.insert(0, sample["text"][1])
        exp["text"] = text
        exp["html"] = ["<p>" + LONG_WORD + "</p>", "<b>" + LONG_WORD + "</b> " + LONG_WORD]
    elif shape == "unknown-image":
        png = b"\x89PNG\r\n\x1a\n" + bytes(range(256))
        bmp = b"BM" + bytes((i * 13) % 256 for i in range(700))
        write(os.path.join(files, "logo.png"), png)
        write(os.path.join(files, "pic.bmp"), bmp)
        lines += ["image: " + os.path.join(files, "logo.png"), "image: " + os.path.join(files, "pic.bmp"),
                  "preflist: ContentTypes=.png=", "preflist: ContentTypes=.gif=image/gif"]
        exp["html"] = ["<p><img src='logo.png'> <img src=\"pics/pic.bmp\"></p>"]
        exp["images"] = [("logo.png", png), ("pic.bmp", bmp)]
    elif shape == "crlf-body":
        lines.append("hostbody: " + escaped("one\r\ntwo\rthree\nfour\r\n\r\nsix\r\n"))
        exp["text"] = ["one", "two", "three", "four", "", "six"]
    elif shape == "mime-version":
        lines += ["header: Mime-Version=1.0", "preflist: EmailHeaders=MIME-Version=1.0",
                  "preflist: EmailHeaders=X-Note=kept"]
        exp["note"] = "kept"
        exp["text"] = ["body"]
    elif shape == "headers":
        # The cleaner quotes the name; the writer turns it into one proper quoted-string.
        lines.remove("to: first@example.com")
        lines.remove("to: second@example.org")
        lines += ["cc: copy@example.net",
                  "from: Doe, Pat <sender@example.com>",
                  "replyto: Pat \"The Boss\" Doe <boss@example.com>",
                  "subject: Re: =?utf-8?q?not_encoded?= as written",
                  "header: X-Note=see =?iso-8859-1?b?Zm9v?= here"]
        exp.update(subject="Re: =?utf-8?q?not_encoded?= as written", from_name="Doe, Pat", to=[],
                   reply_name='Pat "The Boss" Doe', note="see =?iso-8859-1?b?Zm9v?= here")
        exp["text"] = ["body", "page one\x0cpage two: a form feed goes as it is in 7bit"]
    if exp["text"] is not None and shape != "crlf-body":
        lines += ["text: " + escaped(l) for l in exp["text"]]
    if exp["html"] is not None:
        lines += ["html: " + escaped(l) for l in exp["html"]]


SENDERS = [
    # (from, reply-to, expected display name and address, or the start of the error text)
    ("Pat Doe <sender@example.com>", "", ("Pat Doe", "sender@example.com")),
    ("Doe, Pat <sender@example.com>", "", ("Doe, Pat", "sender@example.com")),
    ("\"Doe; (Pat) @ Home\" <sender@example.com>", "", ("Doe; (Pat) @ Home", "sender@example.com")),
    ("sample <sender@example.com>", "", ("sample", "sender@example.com")),
    ("sender@example.com", "", ("", "sender@example.com")),
    ("sender@example.com\r\nRCPT TO:<evil@example.net>", "",
     "The From Email Address you specified appears to be invalid: "),
    ("Pat <sender@example.com>\nBcc: evil@example.net", "",
     "The From Email Address you specified appears to be invalid: "),
    ("first@example.com, second@example.com", "", "The From Email Address you specified appears to be invalid: "),
    ("Pat Doe <sender@example.com>", "boss@example.com\rCc: evil@example.net",
     "The Reply-To Email Address you specified appears to be invalid: "),
    ("", "", None),
]


def run_row(tool, env, work, number, lines):
    """Runs the tool on one row's description lines."""
    desc = os.path.join(work, "row-%d.txt" % number)
    write(desc, ("\n".join(lines) + "\n").encode("utf-8"))
    return subprocess.run([tool, desc], capture_output=True, env=env, timeout=120)


def refused_or_message(run, want, row, f):
    """When `want` is a text, the run must be refused with an error text that begins with it (None
    is answered); otherwise the message it printed, as row_message gives it."""
    if not isinstance(want, str):
        return row_message(run, row, f)
    f.check(run.returncode == 2 and run.stderr.decode("utf-8").startswith(want),
            row + "not refused: %d %r" % (run.returncode, run.stderr))
    f.check(run.stdout == b"", row + "a message was written")
    return None


def row_message(run, row, f):
    """The message a row's run printed, parsed (its bytes as raw_bytes), with its defects reported;
    None when there is none."""
    if not f.check(run.returncode == 0, row + "tool exited %d: %r" % (run.returncode, run.stderr)):
        return None
    msg_bytes = check_wire(run.stdout, f)
    if msg_bytes is None:
        return None
    check_encoded_words(msg_bytes, f)
    msg = email.message_from_bytes(msg_bytes, policy=email.policy.default)
    msg.raw_bytes = msg_bytes
    for part in msg.walk():
        for d in defects_of(part):
            f.add(row + "defect in %s: %r" % (part.get_content_type(), d))
    return msg


def addresses(msg, name):
    header = msg[name]
    return [] if header is None else [(a.display_name, a.addr_spec) for a in header.addresses]


def check_senders(tool, charset, env, work, f):
    for number, (sender, reply, want) in enumerate(SENDERS):
        sender = sender.replace("sample", SAMPLES[charset]["name"])
        if isinstance(want, tuple) and want[0] == "sample":
            want = (SAMPLES[charset]["name"], want[1])
        lines = ["charset: " + charset, "to: first@example.com", "text: body", "pref: From=",
                 "from: " + escaped(sender), "localhost: mail.example.test"]
        if reply:
            lines.append("replyto: " + escaped(reply))
        row = "sender %r / %r: " % (sender, reply)
        msg = refused_or_message(run_row(tool, env, work, number, lines), want, row, f)
        if msg is None:
            continue
        if want is None:
            f.check(msg["From"] is None, row + "a From header was written: %r" % str(msg["From"]))
            continue
        got = addresses(msg, "From")
        f.check(got == [want], row + "read back as %r" % got)


# Display names with parentheses and quotes, as written and as a reader must show them.
DISPLAY_NAMES = [
    ("Pat (the boss)", "Pat (the boss)"),
    ("(c) Pat", "(c) Pat"),
    ("Pat (x) Doe (y)", "Pat (x) Doe (y)"),
    ("\"Pat (\"", "Pat ("),
    ("\"Pat (the boss)\"", "Pat (the boss)"),
    ("sample (Chef)", "sample (Chef)"),
]


def check_display_names(tool, charset, env, work, f):
    """Each name as a recipient (cleaned as the e-mail functions clean one) and as the "From"
    preference (cleaned by the message's check before the send)."""
    name = SAMPLES[charset]["name"]
    for number, (written, shown) in enumerate(DISPLAY_NAMES):
        written, shown = written.replace("sample", name), shown.replace("sample", name)
        lines = ["charset: " + charset, "localhost: mail.example.test", "text: body",
                 "to: " + written + " <first@example.com>", "pref: From=" + written + " <sender@example.com>"]
        row = "name %r: " % written
        msg = row_message(run_row(tool, env, work, number, lines), row, f)
        if msg is None:
            continue
        for header, address in (("To", "first@example.com"), ("From", "sender@example.com")):
            got = addresses(msg, header)
            f.check(got == [(shown, address)], row + "%s read back as %r" % (header, got))


# With validation switched off: (To, From, the start of the error text, or the two display names).
RAW_ADDRESSES = [
    ("jürgen@example.com", "Pat <sender@example.com>", "invalid address: "),
    ("first@exämple.com", "Pat <sender@example.com>", "invalid address: "),
    # The comment beside the address is no part of the envelope.
    ("first@example.com (Jürgen)", "Pat <sender@example.com>", ("", "Pat")),
    ("first@example.com", "Pat <pät@example.com>",
     "The From Email Address you specified appears to be invalid: "),
    ("Jürgen <first@example.com>", "Zoë <sender@example.com>", ("Jürgen", "Zoë")),
    ("first@example.com", "sender@example.com", ("", "")),
]


def check_raw_addresses(tool, charset, env, work, f):
    for number, (to, sender, want) in enumerate(RAW_ADDRESSES):
        lines = ["pref: DisableEmailValidation=true", "charset: " + charset, "localhost: mail.example.test",
                 "text: body", "to: " + to, "from: " + sender]
        row = "unchecked %r / %r: " % (to, sender)
        msg = refused_or_message(run_row(tool, env, work, number, lines), want, row, f)
        if msg is None:
            continue
        got = (addresses(msg, "To"), addresses(msg, "From"))
        f.check(got == ([(want[0], "first@example.com")], [(want[1], "sender@example.com")]),
                row + "read back as %r" % (got,))


MIXED_TEXT = "Grüße € ñ 😀"
# (CharSet value or None, the text, the charset its text parts and words must be labelled with)
CHARSET_ROWS = [
    (None, MIXED_TEXT, "utf-8"),
    ("utf8", MIXED_TEXT, "utf-8"),
    ("us-ascii", MIXED_TEXT, "utf-8"),
    ("latin1", MIXED_TEXT, "utf-8"),
    ("UTF-16", MIXED_TEXT, "utf-8"),
    ("x-unknown", MIXED_TEXT, "utf-8"),
    ("ISO-8859-1", MIXED_TEXT, "utf-8"),
    ("KOI8-R", MIXED_TEXT, "utf-8"),
    ("ISO-2022-JP", "日本語 " + MIXED_TEXT, "utf-8"),
    # Texts their charset holds keep it.
    (None, "Grüße ñ", "iso-8859-1"),
    ("latin1", "Grüße ñ", "iso-8859-1"),
    ("cp1252", "Grüße € ñ", "windows-1252"),
    ("us-ascii", "Gruesse", "us-ascii"),
    ("x-unknown", "Grüße", "iso-8859-1"),
    ("KOI8-R", "Привет", "koi8-r"),
    ("iso-2022-jp", "日本語", "iso-2022-jp"),
]


def check_charsets(tool, env, work, f):
    files = os.path.join(work, "files")
    os.makedirs(files, exist_ok=True)
    data = bytes(range(256)) * 4
    write(os.path.join(files, "data.bin"), data)
    for number, (charset, text, label) in enumerate(CHARSET_ROWS):
        lines = ["linebreak: 76", "localhost: mail.example.test", "from: " + text + " <sender@example.com>",
                 "to: " + text + " <first@example.com>", "subject: " + text, "text: " + text, "text: and more",
                 "html: <p>" + text + "</p>", "attach: " + text + ".bin=" + os.path.join(files, "data.bin")]
        if charset is not None:
            lines.insert(0, "charset: " + charset)
        row = "charset %r, text %r: " % (charset, text)
        try:
            check_charset_row(run_row(tool, env, work, number, lines), text, label, data, row, f)
        except (UnicodeError, LookupError) as e:
            # A label Python cannot read the bytes with can fail the parser itself.
            f.add(row + "unreadable (%s: %s)" % (type(e).__name__, e))


def check_charset_row(run, text, label, data, row, f):
    """One message of the charset table: texts as given, labels that name the bytes."""
    msg = row_message(run, row, f)
    if msg is None:
        return
    # A Content-Type's name= carries the file name in UTF-8, as its filename* does, whatever the charset.
    names = [m.span() for m in re.finditer(rb'name="[^"]*"', msg.raw_bytes)]
    for word in ENCODED_WORD.finditer(msg.raw_bytes):
        if any(start <= word.start() < end for start, end in names):
            f.check(word.group(1).decode("ascii").lower() == "utf-8", row + "name word labelled %r" % word.group(0))
            continue
        f.check(word.group(1).decode("ascii").lower() == label, row + "word labelled %r" % word.group(0))
    f.check(str(msg["Subject"]) == text, row + "subject %r" % str(msg["Subject"]))
    for header, address in (("To", "first@example.com"), ("From", "sender@example.com")):
        got = addresses(msg, header)
        f.check(got == [(text, address)], row + "%s read back as %r" % (header, got))
    for ctype, want in (("text/plain", [text, "and more"]), ("text/html", ["<p>" + text + "</p>"])):
        parts = [p for p in msg.walk() if p.get_content_type() == ctype]
        if not f.check(len(parts) == 1, row + "%d %s parts" % (len(parts), ctype)):
            continue
        part = parts[0]
        got_label = str(part.get_param("charset", "")).lower()
        f.check(got_label == label, row + "%s labelled %r" % (ctype, got_label))
        try:
            body = part.get_payload(decode=True).decode(got_label, errors="strict")
        except (UnicodeDecodeError, LookupError) as e:
            f.add(row + "%s does not decode in its label (%s)" % (ctype, e))
            continue
        if ctype == "text/plain":
            flowed = str(part.get_param("format", "")).lower() == "flowed"
            got = trimmed(unflow(body, flowed))
            while got and got[-1] == "":
                got.pop()
        else:
            got = [normalise_html(body)]
        f.check(got == want, row + "%s reads %r" % (ctype, got))
    attached = [p for p in msg.walk() if p.get_content_disposition() == "attachment"]
    if f.check(len(attached) == 1, row + "%d attachments" % len(attached)):
        f.check(attached[0].get_filename() == text + ".bin",
                row + "attachment name %r" % attached[0].get_filename())
        f.check(attached[0].get_content() == data, row + "attachment does not decode to its file")
        for param in ("name", "filename"):
            value = attached[0].get_param(param, header="content-type" if param == "name"
                                          else "content-disposition")
            if isinstance(value, tuple):
                f.check(str(value[0]).lower() == label, row + "%s labelled %r" % (param, value[0]))


def make_case(shape, charset, work):
    """Writes the description and its files; returns the expectations."""
    sample = SAMPLES[charset]
    files = os.path.join(work, "files")
    os.makedirs(files)
    lines = []
    exp = {"shape": SHAPES[shape], "text": None, "html": None, "attachments": [], "images": []}
    if shape not in ORIGINAL_SHAPES:
        make_extra_case(shape, charset, work, lines, exp)
        desc = os.path.join(work, "message.txt")
        write(desc, ("\n".join(lines) + "\n").encode("utf-8"))
        return desc, exp

    long_subject = (sample["subject"] + " ") * 12
    lines += [
        "charset: " + (charset if charset != "WINDOWS-1251" else "Windows-1251"),
        "linebreak: 76",
        "from: " + sample["name"] + " <sender@example.com>",
        "to: " + sample["name"] + " <first@example.com>",
        "to: second@example.org",
        "to: ",
        "cc: Plain Name <copy@example.net>",
        "bcc: hidden@example.net",
        "subject: " + long_subject.strip(),
        "header: X-Note=line one\\r\\nInjected: yes",
        "localhost: mail.example.test",
    ]
    exp["subject"] = long_subject.strip()
    exp["from_name"] = sample["name"]
    exp["to"] = ["first@example.com", "second@example.org"]
    exp["note"] = "line one  Injected: yes"

    want_text = shape in ("text", "text-html", "text-images", "everything")
    want_html = shape in ("html", "text-html", "everything")
    want_images = shape in ("text-images", "everything")
    attachments = {"attachment": 1, "two-attachments": 2, "everything": 2}.get(shape, 0)

    if want_text:
        body = list(sample["text"]) + [
            "",
            ".a line that starts with a dot",
            ".",
            "word " * 60,
            "x" * 1200,
            "-- ",
            "signature",
        ]
        lines += ["text: " + l for l in body]
        lines += ["textheader: Header line " + sample["text"][0]]
        lines += ["textfooter: Footer line"]
        exp["text"] = ["Header line " + sample["text"][0]] + body + ["Footer line"]
    if want_html:
        html = [
            "<html><body>",
            "<p>" + sample["text"][0] + "</p>",
            "<img src='images/Logo.PNG' alt=x> and <img",
            " src=other/dot.gif>" if want_images else " src=none.gif>",
            "<table background=CID:PART2><tr><td>.</td></tr></table>",
            ".leading dot " + "y" * 300,
            "</body></html>",
        ]
        lines += ["html: " + l for l in html]
        exp["html"] = html
    if want_images:
        png = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 3
        gif = b"GIF89a" + bytes((i * 7) % 256 for i in range(1000))
        write(os.path.join(files, "logo.png"), png)
        write(os.path.join(files, "dot.gif"), gif)
        lines += ["image: " + os.path.join(files, "logo.png"), "image: " + os.path.join(files, "dot.gif")]
        exp["images"] = [("logo.png", png), ("dot.gif", gif)]
    if attachments >= 1:
        data = bytes((i * 31 + 7) % 256 for i in range(100000))
        write(os.path.join(files, "data.bin"), data)
        lines += ["attach: " + sample["file"] + "=" + os.path.join(files, "data.bin")]
        exp["attachments"].append((sample["file"], data))
    if attachments >= 2:
        data = b"\x89PNG\r\n\x1a\n" + b"\x00\xff" * 23
        name = 'Quote " and back\\slash.png'
        write(os.path.join(files, "second.png"), data)
        lines += ["attach: " + name.replace("\\", "\\\\") + "=" + os.path.join(files, "second.png")]
        exp["attachments"].append((name, data))
    desc = os.path.join(work, "message.txt")
    write(desc, ("\n".join(lines) + "\n").encode("utf-8"))
    return desc, exp


def check_wire(raw, f):
    """Line ends, lengths and the end line; returns the un-stuffed message bytes."""
    if not f.check(raw.endswith(b"\r\n"), "output does not end with CR LF"):
        return None
    lines = raw[:-2].split(b"\r\n")
    for i, line in enumerate(lines):
        f.check(b"\r" not in line and b"\n" not in line, "bare CR or LF in line %d" % (i + 1))
        f.check(b"\x00" not in line, "a 0 byte in line %d" % (i + 1))
        f.check(len(line) <= 998, "line %d has %d octets" % (i + 1, len(line)))
        # Mailbox stores turn such a line into ">From ", which no reader takes back.
        f.check(not line.startswith(b"From "), "line %d begins with 'From '" % (i + 1))
    f.check(lines[-1] == b".", "the last line is not '.'")
    out = []
    for i, line in enumerate(lines[:-1]):
        if line.startswith(b"."):
            if not f.check(line.startswith(b".."), "line %d begins with a single dot" % (i + 1)):
                continue
            line = line[1:]
        out.append(line)
    return b"\r\n".join(out) + b"\r\n"


def check_encoded_words(msg_bytes, f):
    head_end = msg_bytes.find(b"\r\n\r\n")
    blocks = [msg_bytes]
    for block in blocks:
        for m in ENCODED_WORD.finditer(block):
            word = m.group(0)
            f.check(len(word) <= 75, "encoded word of %d characters: %r" % (len(word), word[:80]))
            cs = m.group(1).decode("ascii").lower()
            try:
                data = email.header.decode_header(word.decode("ascii"))[0][0]
                if isinstance(data, str):
                    data = data.encode("ascii")
                data.decode(cs, errors="strict")
                if cs == "iso-2022-jp":
                    last = data.rfind(b"\x1b")
                    f.check(last < 0 or data[last:last + 3] in (b"\x1b(B", b"\x1b(J"),
                            "ISO-2022-JP word does not end in ASCII: %r" % word)
            except (UnicodeDecodeError, LookupError, ValueError) as e:
                f.add("encoded word does not decode on its own (%s): %r" % (e, word))
    return head_end


def tree(part):
    ct = part.get_content_type()
    if part.is_multipart():
        return ct + "(" + ",".join(tree(p) for p in part.iter_parts()) + ")"
    return ct


def normalise_html(text):
    """HTML as a reader sees it: picture values left out, every run of white space one blank."""
    text = re.sub(r"""(?i)(src|background)\s*=\s*("[^"]*"|'[^']*'|[^\s>]*)""", r"\1=X", text)
    return re.sub(r"\s+", " ", text).strip()


def unflow(text, flowed):
    """The lines of a text body; format=flowed lines joined again (a trailing space is a soft break,
    the space-stuffing of a line is removed)."""
    out = []
    joined = False
    for line in text.split("\r\n") if "\r\n" in text else text.split("\n"):
        if flowed and line.startswith(" "):
            line = line[1:]
        if joined:
            out[-1] += line
        else:
            out.append(line)
        last = out[-1]
        joined = flowed and last.endswith(" ") and last != "-- "
    return out


def trimmed(lines):
    return [l if l == "-- " else l.rstrip(" \t") for l in lines]


# What Python's reader notes about a Content-Type's name= of quoted encoded words, the form that
# readers without RFC 2231 read (the file name itself goes in the Disposition's filename*).
# A msg-id of dot-atoms, as a Content-ID must be.
ATEXT = r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+"
MSG_ID = r"<%s(?:\.%s)*@%s(?:\.%s)*>" % (ATEXT, ATEXT, ATEXT, ATEXT)
NAME_WORD_DEFECTS = ("encoded word inside quoted string", "missing trailing whitespace after encoded-word")


def type_name(part):
    """The Content-Type's name= as a reader of RFC 2047 shows it: unfolded, unquoted, decoded."""
    raw = next((str(v) for k, v in part.raw_items() if k.lower() == "content-type"), "")
    raw = re.sub(r"\r?\n(?=[ \t])", "", raw)
    found = re.search(r';\s*name="((?:[^"\\]|\\.)*)"', raw)
    if found is None:
        return None
    value = found.group(1)
    if "=?" not in value:
        return value
    return str(email.header.make_header(email.header.decode_header(value)))


def defects_of(part):
    found = list(part.defects)
    # Every part, the message's own body part too, carries its Content-Type.
    if not part.is_multipart() and part["Content-Type"] is None:
        found.append("a part without a Content-Type")
    for name, value in part.items():
        quoted_words = name.lower() == "content-type" and any(
            re.search(r'name="=\?', str(v)) for k, v in part.raw_items() if k.lower() == "content-type")
        found += [(name, d) for d in getattr(value, "defects", ())
                  if not (quoted_words and str(d) in NAME_WORD_DEFECTS)]
    if not part.keys():
        found.append("a part without header lines")
    return found


def check_message(raw, exp, charset, f):
    msg_bytes = check_wire(raw, f)
    if msg_bytes is None:
        return
    f.check(b"\r\n\r\n" in msg_bytes, "no empty line ends the header")
    check_encoded_words(msg_bytes, f)
    msg = email.message_from_bytes(msg_bytes, policy=email.policy.default)
    for part in msg.walk():
        for d in defects_of(part):
            f.add("defect in %s: %r" % (part.get_content_type(), d))

    f.check(tree(msg) == exp["shape"], "structure %s, expected %s" % (tree(msg), exp["shape"]))
    f.check(str(msg["Subject"]) == exp["subject"], "subject %r" % str(msg["Subject"]))
    f.check(len(msg["From"].addresses) == 1 and msg["From"].addresses[0].display_name == exp["from_name"],
            "from %r" % str(msg["From"]))
    to = [a.addr_spec for a in msg["To"].addresses]
    f.check(to == exp["to"], "to %r" % to)
    if not exp["to"]:
        groups = msg["To"].groups
        f.check(len(groups) == 1 and groups[0].display_name == "undisclosed recipients",
                "To is not the empty group: %r" % str(msg["To"]))
    if "reply_name" in exp:
        got = [a.display_name for a in msg["Reply-To"].addresses]
        f.check(got == [exp["reply_name"]], "reply-to %r" % got)
    f.check(msg["Bcc"] is None, "a Bcc header was written")
    f.check(len(msg.get_all("Mime-Version") or []) == 1, "%d Mime-Version headers" %
            len(msg.get_all("Mime-Version") or []))
    if "note" in exp:
        f.check(msg["Injected"] is None and str(msg["X-Note"]) == exp["note"],
                "extra header %r" % str(msg["X-Note"]))
    date = msg["Date"]
    f.check(date is not None and date.datetime is not None and date.datetime.tzinfo is not None,
            "no usable Date")
    mid = str(msg["Message-ID"])
    f.check(re.fullmatch(r"<\d{14}\.\d{6}@mail\.example\.test>", mid) is not None, "Message-ID %r" % mid)

    texts = [p for p in msg.walk() if p.get_content_type() == "text/plain" and not p.is_multipart()]
    htmls = [p for p in msg.walk() if p.get_content_type() == "text/html"]
    if exp["text"] is not None:
        if f.check(len(texts) == 1, "%d text parts" % len(texts)):
            flowed = texts[0]["Content-Type"].params.get("format", "").lower() == "flowed"
            got = unflow(texts[0].get_content(), flowed)
            want = trimmed(exp["text"])
            while got and got[-1] == "" and len(got) > len(want):
                got.pop()
            f.check(got == want, "text body differs:\n%r\n%r" % (got, want))
    if exp["html"] is not None:
        if f.check(len(htmls) == 1, "%d HTML parts" % len(htmls)):
            got = normalise_html(htmls[0].get_content())
            want = normalise_html("\n".join(exp["html"]))
            f.check(got == want, "HTML body differs:\n%r\n%r" % (got, want))

    ids = {}
    for part in msg.walk():
        cid = part["Content-ID"]
        if cid is not None:
            key = str(cid).strip().strip("<>")
            ids[key] = ids.get(key, 0) + 1
    for h in htmls:
        for ref in re.findall(r"""cid:([^"'\s>]+)""", h.get_content()):
            f.check(ids.get(ref) == 1, "cid:%s has %d matching Content-IDs" % (ref, ids.get(ref, 0)))
    if exp["images"] and htmls:
        refs = set(re.findall(r"""cid:([^"'\s>]+)""", htmls[0].get_content()))
        f.check(len(refs) == len(exp["images"]), "HTML refers to %d images" % len(refs))
        # Every image part is labelled with the Content-ID the HTML names.
        f.check(len(ids) == len(exp["images"]), "%d Content-IDs for %d images" % (len(ids), len(exp["images"])))

    attached = [p for p in msg.walk() if p.get_content_disposition() == "attachment"]
    f.check(len(attached) == len(exp["attachments"]), "%d attachment parts" % len(attached))
    for part, (name, data) in zip(attached, exp["attachments"]):
        f.check(part.get_filename() == name, "attachment name %r, expected %r" % (part.get_filename(), name))
        f.check(type_name(part) == name or len(name.encode("utf-8", "replace")) > 600,
                "attachment's Content-Type name %r, expected %r" % (type_name(part), name))
        f.check(part.get_content() == data, "attachment %r does not decode to its file" % name)
    inline = [p for p in msg.walk() if p.get_content_disposition() == "inline"]
    f.check(len(inline) == len(exp["images"]), "%d inline parts" % len(inline))
    for part, (name, data) in zip(inline, exp["images"]):
        f.check(part.get_filename() == name, "image name %r" % part.get_filename())
        f.check(type_name(part) == name or len(name.encode("utf-8", "replace")) > 600,
                "image's Content-Type name %r, expected %r" % (type_name(part), name))
        f.check(re.fullmatch(MSG_ID, str(part.get("Content-ID", "")).strip()) is not None,
                "image Content-ID %r is no msg-id" % str(part.get("Content-ID")))
        f.check(part.get_content() == data, "image %r does not decode to its file" % name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--shape", required=True, choices=sorted(SHAPES))
    ap.add_argument("--charset", required=True, choices=sorted(SAMPLES))
    ap.add_argument("--keep", help="write the message and its description here")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="msgcheck-")
    try:
        desc, exp = make_case(args.shape, args.charset, work)
        env = dict(os.environ)
        for key in ("HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                    "XDG_CACHE_HOME"):
            env[key] = os.path.join(work, key.lower())
            os.makedirs(env[key], mode=0o700)
        f = Failures()
        if args.shape in ("senders", "display-names", "raw-addresses", "charsets"):
            if args.shape == "senders":
                check_senders(args.tool, args.charset, env, work, f)
            elif args.shape == "display-names":
                check_display_names(args.tool, args.charset, env, work, f)
            elif args.shape == "raw-addresses":
                check_raw_addresses(args.tool, args.charset, env, work, f)
            else:
                check_charsets(args.tool, env, work, f)
            run = None
        else:
            run = subprocess.run([args.tool, desc], capture_output=True, env=env, timeout=120)
        if run is None:
            pass
        elif run.returncode != 0:
            f.add("tool exited %d: %s" % (run.returncode, run.stderr.decode("utf-8", "replace")))
        else:
            check_message(run.stdout, exp, args.charset, f)
        if args.keep and run is not None:
            os.makedirs(args.keep, exist_ok=True)
            shutil.copy(desc, args.keep)
            write(os.path.join(args.keep, "message.eml"), run.stdout)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if f.items:
        print("%s / %s: %d failure(s)" % (args.shape, args.charset, len(f.items)))
        for item in f.items:
            print("  - " + item)
        return 1
    print("%s / %s: ok" % (args.shape, args.charset))
    return 0


if __name__ == "__main__":
    sys.exit(main())
