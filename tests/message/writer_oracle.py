#!/usr/bin/python3
"""Messages of random or chosen texts, built by the message tool and read back with Python's email.

Usage:
  writer_oracle.py --tool PATH --table
  writer_oracle.py --tool PATH --random [--seed N] [--count N] [--keep DIR]

--table runs a fixed table of texts that hold what the writer itself writes (its unique-id marker,
its boundary texts, "From " and "-- " lines, code-page extension characters, lone surrogates, long
names) in every field the caller fills. --random draws such messages: charsets (every Japanese one
among them), LineBreak values from 1 to 10000 (most near 76-80, 985-1000 and above), texts made of
words and long paragraphs with and without spaces, the writer's own marker and boundary texts,
code-page extension characters and lone surrogates, display names with specials and long runs of
words, text-content-type overrides that are not flowed, inline images and
attachments, messages generated once or twice, messages without any body, file names that look
like encoded words or hold quotes and backslashes, display names with a TAB, and Subjects, extra
headers and display names with a run of hundreds or thousands of blanks. The seed is printed;
DOVRANE_WRITER_SEED and DOVRANE_WRITER_COUNT set them when --seed and --count are not given; without
either, the seed is a fixed one (the same messages every run), and DOVRANE_WRITER_SEED=random draws a
new one.

Every message must hold: CR LF line ends, no line over 998 octets, "." only at the end; no byte of
128 or more in a header or in a part labelled 7bit; no defect in Python's reading; the subject, the
display name, the extra header, the text and HTML bodies (image references aside) as they were given
(a lone surrogate reads back as U+FFFD); every attachment and image with its name and bytes; every
"cid:" reference with exactly one part of that Content-ID, and the Message-ID's unique id in every
boundary and Content-ID, also when the message was generated more than once; exactly the parts that
were asked for; a message without any body has one empty text part. Display names are read by
Python's address parser; where two encoded words meet, as RFC 2047 reads them.

Every message is then read by five more readers, each in its own process over all messages: Python's
compat32 policy (email.header, email.utils), GMime 3 through GObject introspection
(readers/gmime_reader.py), Perl's MIME-tools with MailTools (readers/mimetools_reader.pl), Ruby's
mail gem (readers/mail_reader.rb) and Go's net/mail, mime and mime/multipart
(readers/netmail.go, built here with the go command). Each must show the display name, the Subject,
the file names and the text part that were asked for, apart from the readers' own bugs that
compare_reading names. scripts/setup installs them.

Exits 0 when every message passes, 1 otherwise (with the failing
descriptions kept under --keep when given).
"""

import argparse
import email
import email.header
import email.policy
import email.utils
import html
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_message import Failures, check_encoded_words, check_wire, defects_of, type_name, unflow  # noqa: E402

MARKER = "[[Tuvell_Unique_ID___________]]"
BOUNDARIES = ["--= Multipart Mixed Boundary ", "--= Multipart Related Boundary ",
              "--= Multipart Alternative Boundary ", "= Multipart Mixed Boundary "]
# Windows code page 932 extensions (NEC row 13, IBM and NEC-selected IBM rows) and the characters
# the code page writes with the code of another.
CP932_EXTENSIONS = ["髙", "﨑", "ⅰ", "①", "㈱", "№", "∵", "纊", "～", "¥", "‾", "—", "∥", "－", "￢", "ｶﾞ"]
WORDS = ["alpha", "Bravo", "charlie", "delta", "x", "a=b", "?", "_", "<b>", "&amp;", "\"quoted\"", "'s",
         "Grüße", "café", "Привет", "日本語", "かな", "テスト", "Ελένη", "€5", "𝄞", "✓", "=?utf-8?q?x?=",
         "cid:logo.gif", "a>b", "::", "--", "."]
NAME_WORDS = ["Ann", "Lee", "Grüße", "Иван", "山田", "髙橋", "①", "山田太郎山田太郎山田太郎山田太郎", "Ünïcödé-Ünïcödé-Ünïcödé",
              "[[x]]", "Boundary", "--=", "\"q\"", "O'Neil", "a,b", "J.", "(c)", "<x>", ";", "\\", "=?utf-8?q?x?=",
              "x?=", MARKER, "x" * 90, "Ann\tDoe", "Dr.", "\"Q\""]
CHARSETS = ["ISO-8859-1", "UTF-8", "ISO-2022-JP", "iso-2022-jp", "EUC-JP", "SHIFT_JIS", "WINDOWS-1252",
            "WINDOWS-1251", "KOI8-R", "ISO-8859-15", "BIG5", "GB2312", "KS_C_5601-1987"]
FILE_NAMES = ["=?utf-8?B?aW52b2ljZS5wZGY=?=", "=?iso-8859-1?q?Gr=FC=DFe?=", "Quote \" and back\\slash", "x =?y?= z",
              "Grüße =?utf-8?q?x?=", "two  blanks"]
LONE = ["\ud800", "\udfff", "\udc00x", "\ud83d"]

TOOL_CLEAN_ENV = ("HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME")


def blank(lines):
    """A list is blank when it has no item or one empty item."""
    return not lines or (len(lines) == 1 and lines[0] == "")


def readable(text):
    """What the reader must see of a text: lone surrogates as U+FFFD, pairs as their character."""
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def text_lines(items):
    """The lines a reader shows of text items: a line break inside an item (CR LF, or CR or LF alone)
    starts a line."""
    return re.split(r"\r\n|\r|\n", "\r\n".join(readable(t) for t in items))


def value_bytes(text):
    out = text.encode("utf-8", "surrogatepass")
    return out.replace(b"\\", b"\\\\").replace(b"\r", b"\\r").replace(b"\n", b"\\n")


class Case:
    """One message: what the description asks for, and what must be read back."""

    def __init__(self, name):
        self.name = name
        self.charset = "UTF-8"
        self.linebreak = None
        self.subject = "subject"
        self.display = "Reader"
        self.header = None
        self.text = []
        self.html = []
        self.html_header = []
        self.html_footer = []
        self.text_type = None
        self.text_encoding = None
        self.attachments = []  # (name, bytes)
        self.images = []  # (name, bytes)
        # Generations of the same message: the one printed is the last, made with a new unique id.
        self.repeat = 1

    def shown_display(self):
        """The display name a reader must show: a TAB inside the quoted name goes as a blank."""
        return readable(self.display).replace("\t", " ")

    def letterhead(self):
        """A text body with inline images and an HTML header or footer but no HTML body: the HTML part
        shows the text between them."""
        return not blank(self.text) and blank(self.html) and bool(self.images) and \
            not (blank(self.html_header) and blank(self.html_footer))

    def empty(self):
        """A message without any body, image or file: one empty text part."""
        return blank(self.text) and blank(self.html) and not self.images and not self.attachments

    def description(self, folder):
        lines = [b"from: sender@example.com", b"localhost: mail.example.test",
                 b"charset: " + value_bytes(self.charset),
                 b"to: \"" + value_bytes(self.display.replace("\\", "\\\\").replace("\"", "\\\"")) +
                 b"\" <reader@example.com>"]
        if self.linebreak is not None:
            lines.append(b"linebreak: %d" % self.linebreak)
        if self.repeat > 1:
            lines.append(b"repeat: %d" % self.repeat)
        if self.subject:
            lines.append(b"subject: " + value_bytes(self.subject))
        if self.header is not None:
            lines.append(b"header: X-Test=" + value_bytes(self.header))
        if self.text_type is not None:
            lines.append(b"preflist: EmailHeaders=Text-Content-Type=" + value_bytes(self.text_type))
        if self.text_encoding is not None:
            lines.append(b"preflist: EmailHeaders=Text-Content-Transfer-Encoding=" + value_bytes(self.text_encoding))
        lines += [b"text: " + value_bytes(t) for t in self.text]
        lines += [b"html: " + value_bytes(t) for t in self.html]
        lines += [b"htmlheader: " + value_bytes(t) for t in self.html_header]
        lines += [b"htmlfooter: " + value_bytes(t) for t in self.html_footer]
        for kind, items in (("attach", self.attachments), ("image", self.images)):
            for i, (name, data) in enumerate(items):
                if kind == "attach" and ("=" in name or name.startswith(" ") or name.endswith(" ")):
                    # A name a "name=path" line cannot give is the file's own name.
                    path = os.path.join(folder, "named%d" % i)
                    os.makedirs(path)
                    path = os.path.join(path, name)
                    with open(path, "wb") as out:
                        out.write(data)
                    lines.append(kind.encode() + b": " + value_bytes(path))
                    continue
                path = os.path.join(folder, "%s%d%s" % (kind, i, os.path.splitext(name)[1][:5]))
                with open(path, "wb") as out:
                    out.write(data)
                lines.append(kind.encode() + b": " + value_bytes(name) + b"=" + value_bytes(path))
        return b"\n".join(lines) + b"\n"


PHRASE_TOKEN = re.compile(r'(\s+)|("(?:\\.|[^"\\])*")|(=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=)|([^\s"]+)')


def display_name_rfc2047(to_header):
    """The display name of a To line holding one "phrase <address>", read as RFC 2047 reads it: the
    whitespace between two adjacent encoded words is no part of the text. (Python's address parser
    reads a blank there, CPython gh-128110; its reading is the one checked where no two meet.)"""
    phrase = re.sub(r"\r\n(?=[ \t])", "", to_header).rsplit("<", 1)[0].strip()
    out, last, gap = [], None, ""
    for space, quoted, word, atom in PHRASE_TOKEN.findall(phrase):
        if space:
            gap = " "
            continue
        kind = "ew" if word else "text"
        if out and not (kind == "ew" and last == "ew"):
            out.append(gap)
        gap = ""
        if word:
            text = "".join(b.decode(c or "ascii") if isinstance(b, bytes) else b
                           for b, c in email.header.decode_header(word))
            out.append(text)
        else:
            out.append(re.sub(r"\\(.)", r"\1", quoted[1:-1]) if quoted else atom)
        last = kind

    return "".join(out)


def check(case, raw, f):
    """Checks the message with Python's email; returns its bytes and what every reader must show of
    it (None when the message cannot be read)."""
    msg_bytes = check_wire(raw, f)
    if msg_bytes is None:
        return None
    check_encoded_words(msg_bytes, f)
    msg = email.message_from_bytes(msg_bytes, policy=email.policy.default)
    # Header blocks are ASCII; so is every part labelled 7bit.
    head = msg_bytes[:msg_bytes.find(b"\r\n\r\n")]
    f.check(max(head, default=0) < 128, "8-bit byte in the header block")
    for part in msg.walk():
        for d in defects_of(part):
            f.add("defect in %s: %r" % (part.get_content_type(), d))
        if part.is_multipart():
            continue
        cte = str(part.get("Content-Transfer-Encoding", "7bit")).strip().lower()
        payload = part.get_payload(decode=False)
        if isinstance(payload, str):
            payload = payload.encode("utf-8", "surrogateescape")
        f.check(cte != "7bit" or max(payload, default=0) < 128,
                "8-bit byte in a 7bit %s part" % part.get_content_type())

    if case.subject.strip():
        f.check(str(msg["Subject"]) == readable(case.subject),
                "subject %r, expected %r" % (str(msg["Subject"]), readable(case.subject)))
    to = msg["To"].addresses
    raw_to = re.search(rb"\r\nTo: (.*?)\r\n(?![ \t])", b"\r\n" + head + b"\r\n", re.S).group(1).decode("ascii")
    name = to[0].display_name if len(to) == 1 else None
    if name != case.shown_display() and re.search(r"\?=\s+=\?", raw_to):
        name = display_name_rfc2047(raw_to)
    f.check(len(to) == 1 and name == case.shown_display() and to[0].addr_spec == "reader@example.com",
            "To %r read as %r" % (raw_to, name))
    # An ASCII name that fits its line goes as atoms or one quoted-string, quotes and backslashes as
    # quoted-pairs: encoded words of ASCII are what filters score.
    shown = case.shown_display()
    if all(" " <= ch <= "~" for ch in shown) and "=?" not in shown and len(shown) < 200:
        f.check("=?" not in raw_to, "the ASCII name %r went as encoded words: %r" % (shown, raw_to))
    if case.header is not None:
        f.check(str(msg["X-Test"]) == readable(case.header), "X-Test %r" % str(msg["X-Test"]))

    leaves = [p for p in msg.walk() if not p.is_multipart()]
    attached = [p for p in leaves if p.get_content_disposition() == "attachment"]
    inline = [p for p in leaves if p.get_content_disposition() == "inline"]
    texts = [p for p in leaves if p.get_content_type() == "text/plain" and p.get_content_disposition() is None
             and p["Content-Type"] is not None]
    htmls = [p for p in leaves if p.get_content_type() == "text/html" and p.get_content_disposition() is None]
    has_text = not blank(case.text)
    has_html = not blank(case.html)
    # Inline images go with an HTML part (fed by the HTML header when there is no body), unless a text
    # body stands in for it; a text body with an HTML header or footer goes in that HTML part too.
    html_part = has_html or (bool(case.images) and not has_text) or case.letterhead()
    f.check(len(texts) == (1 if has_text or case.empty() else 0), "%d text parts" % len(texts))
    if case.empty() and len(texts) == 1:
        f.check(texts[0].get_content().strip("\r\n") == "", "the empty message's text part holds text")
    f.check(len(htmls) == (1 if html_part else 0), "%d HTML parts" % len(htmls))
    if texts and has_text:
        flowed = texts[0]["Content-Type"].params.get("format", "").lower() == "flowed"
        got = unflow(texts[0].get_content(), flowed)
        want = text_lines(case.text)
        while got and got[-1] == "" and len(got) > len(want):
            got.pop()
        f.check(got == want, "text body differs:\n  %r\n  %r" % (got, want))
    ids = {}
    for part in leaves:
        cid = part["Content-ID"]
        if cid is not None:
            key = str(cid).strip().strip("<>")
            ids[key] = ids.get(key, 0) + 1
    # One message, one id: the Message-ID's stands in every boundary and every Content-ID (and so in
    # every "cid:" reference that finds its part), however often the message was generated.
    uid = str(msg["Message-ID"]).strip().strip("<>").split("@")[0][:21]
    f.check(re.fullmatch(r"\d{14}\.\d{6}", uid) is not None, "Message-ID %r" % str(msg["Message-ID"]))
    for part in msg.walk():
        if part.is_multipart():
            f.check(part.get_boundary("").endswith(" " + uid), "boundary %r without the id" % part.get_boundary())
    for key in ids:
        f.check(key.startswith(uid + "."), "Content-ID %r without the id %s" % (key, uid))
    if htmls and html_part:
        content = htmls[0].get_content()
        for ref in re.findall(r'"cid:([^"]+)"', content):
            f.check(ids.get(ref) == 1, "cid:%s has %d matching Content-IDs" % (ref, ids.get(ref, 0)))
        got = re.sub(r'"cid:[^"]+"', '"CID"', content).replace("\r\n", "\n").split("\n")
        while got and got[-1] == "" and len(got) > 1:
            got.pop()
        if case.letterhead():
            # The header, the text as HTML shows it, and the footer: the text reads back exactly (a
            # line break right after <pre> is no part of the block's text).
            head = [expected_html(readable(l)).rstrip(" \t") for l in case.html_header]
            foot = [expected_html(readable(l)).rstrip(" \t") for l in case.html_footer]
            middle = "\n".join(got[len(head):len(got) - len(foot)])
            shown = re.fullmatch(r'<pre style="white-space: pre-wrap; font-family: inherit">\n(.*)</pre>', middle, re.S)
            f.check(got[:len(head)] == head and got[len(got) - len(foot):] == foot and shown is not None and
                    html.unescape(shown.group(1)) == "\n".join(text_lines(case.text)),
                    "HTML letterhead differs:\n  %r" % got)
        else:
            # A blank body between a header and a footer is one empty line.
            body = case.html if not blank(case.html) else [""]
            want = [expected_html(readable(l)).rstrip(" \t") for l in case.html_header + body + case.html_footer]
            while want and want[-1] == "" and len(want) > 1:
                want.pop()
            while len(got) > len(want) and got[-1] == "":
                got.pop()
            f.check(got == want, "HTML body differs:\n  %r\n  %r" % (got, want))
    f.check(len(attached) == len(case.attachments), "%d attachment parts for %d" %
            (len(attached), len(case.attachments)))
    for part, (name, data) in zip(attached, case.attachments):
        f.check(part.get_filename() == readable(name), "attachment name %r, expected %r" %
                (part.get_filename(), readable(name)))
        f.check(type_name(part) == readable(name) or len(name.encode("utf-8", "surrogatepass")) > 600,
                "attachment's Content-Type name %r, expected %r" % (type_name(part), readable(name)))
        f.check(part.get_content() == data, "attachment %r does not decode to its file" % name)
    f.check(len(inline) == len(case.images), "%d inline parts for %d images" % (len(inline), len(case.images)))
    for part, (name, data) in zip(inline, case.images):
        f.check(part.get_filename() == readable(name), "image name %r" % part.get_filename())
        f.check(part.get_content() == data, "image %r does not decode to its file" % name)
    return msg_bytes, {
        "to": case.shown_display(),
        "subject": readable(case.subject) if case.subject.strip() else None,
        "files": sorted(readable(name) for name, _ in case.attachments + case.images),
        # The text part's text as Python reads it (checked above against what was asked).
        "text": texts[0].get_content() if len(texts) == 1 else None,
    }


def html_line(text, image=None):
    """An HTML line that shows `text`; with an image name, an IMG tag whose quoted alt holds ">"."""
    line = "<p>" + text + "</p>"
    if image is not None:
        line += '<img alt="a > b" src="' + image + '" title=\'x\'>'
    return line


def expected_html(line):
    return re.sub(r'src="[^"]*"', 'src="CID"', line)


def table():
    cases = []
    fields = [MARKER, BOUNDARIES[0] + MARKER, BOUNDARIES[1] + "20261213105500.000042", "x " + MARKER + " y"]
    for i, text in enumerate(fields):
        for charset in ("ISO-8859-1", "ISO-2022-JP"):
            c = Case("marker %d %s" % (i, charset))
            c.charset = charset
            c.subject = text
            c.display = "Name " + text.strip()
            c.header = text
            c.text = [text, "before", text.strip(), "after"]
            c.html = [html_line(text)]
            c.attachments = [("file " + text.replace("=", "") + ".pdf", b"%PDF-1.4\n" + bytes(range(256)))]
            cases.append(c)
    # The marker through a merge field's record data: the line as the merge leaves it.
    c = Case("merged record data")
    c.text = ["Dear customer,", BOUNDARIES[0] + MARKER, "Content-Type: application/pdf; name=invoice.pdf",
              "", "JVBERi0xLjQK", BOUNDARIES[0] + MARKER + "--"]
    c.attachments = [("real.txt", b"real")]
    cases.append(c)
    for ch in CP932_EXTENSIONS:
        for charset in ("ISO-2022-JP", "EUC-JP"):
            c = Case("extension %s %s" % (ch, charset))
            c.charset = charset
            c.subject = "件名 " + ch
            c.display = "山田 " + ch
            c.text = ["本文 " + ch + " \\ ~ back\\slash after 日本"]
            c.html = [html_line("本文 " + ch)]
            c.attachments = [(ch + "報告.txt", b"data")]
            cases.append(c)
    for lb in range(20, 81, 3):
        c = Case("cid at LineBreak %d" % lb)
        c.linebreak = lb
        c.html = [html_line("picture", "pic.gif")]
        c.images = [("pic.gif", b"GIF89a\x01\x00\x01\x00")]
        cases.append(c)
    # Narrow LineBreak values leave less room on a line than "-- " needs.
    for lb in (None, 1, 4, 5, 6, 7, 40, 80, 200):
        for charset in ("ISO-8859-1", "ISO-2022-JP"):
            c = Case("signature look-alike LineBreak %s %s" % (lb, charset))
            c.linebreak = lb
            c.charset = charset
            c.text = ["-- " + "w" * 120, "-- ", "text", "a -- " + "v" * 100, "From the start",
                      "x " * 60 + "From here on"]
            cases.append(c)
    for i, text in enumerate(([" ".join(["word"] * 60), "short"],
                              [" ".join(["word"] * 60), "From " + "y" * 30, "x" * 1200, " ".join(["z"] * 600)])):
        for charset in ("ISO-8859-1", "ISO-2022-JP"):
            c = Case("not flowed %d %s" % (i, charset))
            c.charset = charset
            c.text_type = "text/plain; charset=\"[[charset]]\""
            c.text = text
            cases.append(c)
    for charset in ("UTF-8", "ISO-8859-1"):
        c = Case("1,200-character names %s" % charset)
        c.charset = charset
        name = ("Ünïcode name " * 100)[:1200]
        c.subject = name
        c.header = name
        c.attachments = [(name + ".bin", b"x" * 100)]
        c.images = [(("Picture" * 200)[:1200] + ".gif", b"GIF89a")]
        c.html = [html_line("see", ("Picture" * 200)[:1200] + ".gif")]
        cases.append(c)
    for lone in LONE:
        for charset in ("UTF-8", "ISO-8859-1", "ISO-2022-JP"):
            c = Case("lone surrogate %r %s" % (lone, charset))
            c.charset = charset
            c.subject = "s " + lone + " t"
            c.display = "n " + lone
            c.header = "h " + lone
            c.text = ["a " + lone + " b"]
            c.html = [html_line(lone)]
            c.attachments = [("f" + lone + ".txt", b"1")]
            cases.append(c)
    # ISO-2022-JP HTML lines that go out whole: near the limit before their image references grow.
    for n in (900, 940, 960, 990):
        for body in ("x" * n, "x " * (n // 2), "日本" * (n // 4)):
            c = Case("ISO-2022-JP HTML line of %d %r with an image" % (n, body[:2]))
            c.charset = "ISO-2022-JP"
            c.html = ['<img src="pic.gif">' + body, '<img alt=x src="' + "P" * 150 + '.gif">' + body[:n - 200]]
            c.images = [("pic.gif", b"GIF89a"), ("P" * 150 + ".gif", b"GIF89a")]
            cases.append(c)
    # Image names whose double-byte characters have a second byte of a letter or of "\" (0x5C).
    for charset in ("ISO-2022-JP", "BIG5", "EUC-JP"):
        for name in ("アイ.gif", "能.gif", "功能.gif", "写真.gif"):
            for ref in (name, "CID:PART1", "c:\\pics\\" + name):
                c = Case("image name %s %s %s" % (name, ref, charset))
                c.charset = charset
                c.html = [html_line("x", ref)]
                c.images = [(name, b"GIF89a")]
                cases.append(c)
    # Display names whose words need encoded words beside words with specials, long runs of both.
    names = ["Grüße --= Multipart Mixed Boundary " + MARKER, "Müller, Hans (Sales)", "a \"b\" ü \\ c", "Ann  Lee",
             "=?utf-8?q?x?= ü <x@y>", "山田 太郎 [[x]] 髙橋", "ü " + "x" * 300, "ü " + "long, words " * 60,
             "Ünïcode name " * 20, "山田太郎" * 12 + " J. Doe"]
    for i, name in enumerate(names):
        for charset in ("UTF-8", "ISO-8859-1", "ISO-2022-JP", "BIG5"):
            c = Case("display name %d %s" % (i, charset))
            c.charset = charset
            c.display = name
            cases.append(c)
    # Names as mail clients write them: quotes and backslashes as quoted-pairs.
    for i, name in enumerate(['Pat "the cat" Doe', "Domain\\pat", '"quoted"', 'a\\"b', "O'Neil, \"Jr.\"",
                              '"', "back\\", "\\", '\\"', "   ", 'Zoë "Z" Smith', 'Doe; "J" <x@y> (z), w',
                              'a "' + "x" * 880 + '"', '"' * 450, "a\\" + "y" * 895]):
        for charset in ("UTF-8", "ISO-2022-JP"):
            c = Case("ASCII display name with quotes %d %s" % (i, charset))
            c.charset = charset
            c.display = name
            cases.append(c)
    # "From " at the start of a line of text that goes out whole, and a file named like an encoded word.
    for charset in ("ISO-8859-1", "ISO-2022-JP", "UTF-8"):
        c = Case("not flowed, From lines %s" % charset)
        c.charset = charset
        c.text_type = "text/plain; charset=\"[[charset]]\""
        c.text = ["From the start", "plain", "From ", ">From quoted", "From", "a\r\nFrom b", "c\rFrom d"]
        c.attachments = [("=?ISO-8859-1?Q?a?= b.txt", b"a")]
        cases.append(c)
    # The same lines flowed or not, under every transfer-encoding override.
    for charset in ("ISO-8859-1", "ISO-2022-JP", "UTF-8"):
        for flowed in (False, True):
            for encoding in ("7bit", "8bit", "quoted-printable", "base64"):
                c = Case("%s From lines %s %s" % ("flowed" if flowed else "not flowed", encoding, charset))
                c.charset = charset
                c.text_type = "text/plain; charset=\"[[charset]]\"" + ("; format=flowed" if flowed else "")
                c.text_encoding = encoding
                c.text = ["From the start", "From", ">From", "x\r\nFrom y", "From " + "z" * 100, "Grüße x=y"]
                cases.append(c)
    # A letterhead with a logo and a text body: the text as itself and inside the letterhead.
    for charset in ("ISO-8859-1", "ISO-2022-JP", "UTF-8"):
        for attach in (False, True):
            c = Case("letterhead and text %s%s" % (charset, " and a file" if attach else ""))
            c.charset = charset
            c.html_header = ['<p><img src="logo.gif">Letterhead &amp; Co.</p>']
            c.html_footer = ["<p>Footer</p>"]
            c.text = ["Dear <customer> & \"friend\",", "", "  two  blanks", "From the start", ".dot",
                      "\tTAB", "Grüße 日本"]
            c.images = [("logo.gif", b"GIF89a")]
            if attach:
                c.attachments = [("doc.pdf", b"%PDF")]
            cases.append(c)
    # Text that goes out whole keeps the blanks at its lines' ends; so does the HTML that shows it.
    c = Case("letterhead and text not flowed")
    c.text_type = "text/plain; charset=\"[[charset]]\""
    c.html_header = ['<p><img src="logo.gif"></p>']
    c.text = ["trailing blanks  ", "trailing TAB\t", "a & b < c"]
    c.images = [("logo.gif", b"GIF89a")]
    cases.append(c)
    # Text that reads as markup or as the writer's own lines, inside a letterhead that holds them too.
    for i, text in enumerate([["</pre>", "]]>", "<!-- x", "&amp; &#32;", "a\rb", "c\r\nd"],
                              ["\x01 ctl \x7f", " ", "  "], [" ", ""],
                              [MARKER, BOUNDARIES[1] + MARKER, "--=", "From " + MARKER]]):
        for charset in ("UTF-8", "ISO-2022-JP"):
            c = Case("letterhead with text that reads as markup %d %s" % (i, charset))
            c.charset = charset
            c.html_header = ['<p><img src="logo.gif"> ' + MARKER + "</p>", "<pre>"]
            c.html_footer = ["</pre>", BOUNDARIES[1] + MARKER]
            c.text = text
            if i in (1, 2):
                # Blanks alone on a line: flowed text has no form for them.
                c.text_type = "text/plain; charset=\"[[charset]]\""
            c.images = [("logo.gif", b"GIF89a")]
            c.repeat = 2
            cases.append(c)
    c = Case("letterhead footer only")
    c.html_footer = ['<p><img src="logo.gif"></p>']
    c.text = ["", "one line after an empty one"]
    c.images = [("logo.gif", b"GIF89a")]
    cases.append(c)
    c = Case("empty body, HTML header, image, one attachment")
    c.subject = "only these"
    c.html_header = [html_line("header", "pic.gif")]
    c.images = [("pic.gif", b"GIF89a")]
    c.attachments = [("doc.pdf", b"%PDF")]
    cases.append(c)
    return cases


def word(rnd):
    pick = rnd.random()
    if pick < 0.08:
        return MARKER
    if pick < 0.14:
        return rnd.choice(BOUNDARIES).strip() + rnd.choice(["", MARKER, "20261213105500.0%05d" % rnd.randrange(32768)])
    if pick < 0.24:
        return rnd.choice(CP932_EXTENSIONS)
    if pick < 0.27:
        return rnd.choice(LONE)
    if pick < 0.31:
        return "".join(rnd.choice("abcdefghij") for _ in range(rnd.choice([30, 200, 989, 995, 1500])))
    return rnd.choice(WORDS)


def phrase(rnd, count):
    return " ".join(word(rnd) for _ in range(count)).strip()


def linebreak(rnd):
    """A LineBreak value from 1 to 10000, most near the default, near the longest line a transport
    takes and above it; sometimes none (the default)."""
    pick = rnd.random()
    if pick < 0.1:
        return None
    if pick < 0.3:
        return rnd.randint(1, 200)
    if pick < 0.45:
        return rnd.randint(76, 80)
    if pick < 0.7:
        return rnd.randint(985, 1000)
    if pick < 0.85:
        return rnd.randint(1001, 10000)
    return rnd.randint(1, 10000)


def paragraph(rnd, spaced=False):
    """A long source line: words of every length between single spaces (so that a space falls at every
    column), a run without any space, or a long phrase; Latin, Cyrillic and Japanese letters mixed.
    With `spaced`, only the first kind."""
    letters = ["abcdefghij", "äöüßé", "абвгд", "日本語かなテスト", "ｶﾞｷﾞ"]
    pick = 0 if spaced else rnd.random()
    if pick < 0.5:
        alphabet = "".join(rnd.sample(letters, rnd.randint(1, 3)))
        return " ".join("".join(rnd.choice(alphabet) for _ in range(rnd.randint(1, 14)))
                        for _ in range(rnd.randint(60, 400)))
    if pick < 0.7:
        alphabet = "".join(rnd.sample(letters, rnd.randint(1, 2)))
        return "".join(rnd.choice(alphabet) for _ in range(rnd.choice([rnd.randint(300, 1200), rnd.randint(1200, 3000)])))
    return phrase(rnd, rnd.randint(60, 250))


def random_case(rnd, n):
    c = Case("random %d" % n)
    # ISO-2022-JP, whose lines are cut by a wrapper of their own, in four messages of ten.
    c.charset = rnd.choice(CHARSETS) if rnd.random() < 0.6 else rnd.choice(["ISO-2022-JP", "iso-2022-jp"])
    c.linebreak = linebreak(rnd)
    c.subject = phrase(rnd, rnd.randint(0, 6))
    c.display = " ".join(rnd.choice(NAME_WORDS) for _ in range(rnd.randint(1, 4))).strip() or "Reader"
    if rnd.random() < 0.6:
        c.header = phrase(rnd, rnd.randint(1, 5)) or "v"
    starts = ["", "", "", "From ", ".", "-- ", "> ", " "]
    if rnd.random() < 0.35:
        # Paragraphs of plain words only: text that no line makes quoted-printable, cut by the wrappers.
        c.text = [(rnd.choice(starts) + paragraph(rnd, True)).rstrip(" ") for _ in range(rnd.randint(1, 3))]
    else:
        c.text = [(rnd.choice(starts) + phrase(rnd, rnd.randint(0, 12))).rstrip(" ")
                  for _ in range(rnd.choice([0, 1, 2, 4]))]
        for _ in range(rnd.choice([0, 0, 1, 2])):
            c.text.insert(rnd.randint(0, len(c.text)), (rnd.choice(starts) + paragraph(rnd)).rstrip(" "))
    if c.text and rnd.random() < 0.2:
        c.text.append("-- ")
    if rnd.random() < 0.2:
        c.text_type = "text/plain; charset=\"[[charset]]\""
    for i in range(rnd.choice([0, 0, 1, 2])):
        name = rnd.choice(["pic%d.gif" % i, "Bild %d ü.png" % i, "写真%d.jpg" % i, "アイ能%d.gif" % i,
                           "P" * 300 + "%d.gif" % i])
        c.images.append((name, b"GIF89a" + bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 200)))))
    for _ in range(rnd.choice([0, 1, 2, 3])):
        line = phrase(rnd, rnd.randint(0, 8))
        image = rnd.choice(c.images)[0] if c.images and rnd.random() < 0.5 else None
        c.html.append(html_line(line, image).rstrip(" "))
    if rnd.random() < 0.2:
        c.html.insert(rnd.randint(0, len(c.html)), html_line(paragraph(rnd)))
    # A letterhead: an HTML header or footer, which shows the text when there is no HTML body.
    if c.images and rnd.random() < 0.4:
        target = c.html_header if rnd.random() < 0.6 else c.html_footer
        target.append(html_line(phrase(rnd, rnd.randint(0, 4)), rnd.choice(c.images)[0]).rstrip(" "))
    c.repeat = rnd.choice([1, 1, 2])
    for i in range(rnd.choice([0, 0, 1, 2])):
        name = phrase(rnd, rnd.randint(1, 3)).replace("=", "-").strip() or "file"
        if rnd.random() < 0.2:
            # A file whose own name looks like an encoded word, or holds a quote or backslash.
            name = rnd.choice(FILE_NAMES)
        c.attachments.append((name + ".bin", bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 300)))))
    pick = rnd.random()
    if pick < 0.05:
        # A fixed-width padded field: a run of blanks longer than a line.
        c.subject = "padded" + " " * rnd.randint(900, 2500) + "end"
    elif pick < 0.1:
        c.header = "padded" + " " * rnd.randint(900, 2500) + "end"
    elif pick < 0.15:
        c.display = "Ann" + " " * rnd.randint(100, 890) + "Lee"
    if rnd.random() < 0.05:
        # A subject-only notice: no body, no image, no file.
        c.text, c.html, c.images, c.attachments = [], [], [], []
    return c


READERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "readers")


def unfold(value):
    return re.sub(r"\r?\n(?=[ \t])", "", value)


def compat32_reading(msg_bytes):
    """What a reader on Python's compat32 policy shows: email.header and email.utils."""
    def words(value):
        return str(email.header.make_header(email.header.decode_header(unfold(value))))
    msg = email.message_from_bytes(msg_bytes, policy=email.policy.compat32)
    out = {"subject": words(msg["Subject"]) if msg["Subject"] is not None else None, "to": None,
           "files": [], "text": None, "errors": []}
    if msg["To"] is not None:
        out["to"] = words(email.utils.parseaddr(unfold(msg["To"]))[0])
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get("Content-Disposition") is not None:
            out["files"].append(part.get_filename())
        elif part.get_content_type() == "text/plain" and out["text"] is None:
            out["text"] = part.get_payload(decode=True).decode(part.get_content_charset("us-ascii"), "replace")
    return out


def reader_commands(work):
    """The independent readers: (name, command) each; the message files go after the command. The Go
    reader is built here."""
    env = dict(os.environ, GOCACHE=os.path.join(work, "gocache"), GOPATH=os.path.join(work, "gopath"),
               GO111MODULE="off", HOME=work)
    go_reader = os.path.join(work, "netmail")
    build = subprocess.run(["go", "build", "-o", go_reader, os.path.join(READERS, "netmail.go")],
                           capture_output=True, env=env, timeout=600)
    if build.returncode != 0:
        raise RuntimeError("the Go reader does not build: %s" % build.stderr.decode("utf-8", "replace"))
    return [("GMime", ["/usr/bin/python3", os.path.join(READERS, "gmime_reader.py")]),
            ("MIME-tools", ["perl", os.path.join(READERS, "mimetools_reader.pl")]),
            ("Ruby mail", ["ruby", os.path.join(READERS, "mail_reader.rb")]),
            ("Go net/mail", [go_reader])]


def run_reader(command, paths):
    """One JSON reading per path, in order."""
    out = []
    for start in range(0, len(paths), 100):
        run = subprocess.run(command + paths[start:start + 100], capture_output=True, timeout=600)
        lines = run.stdout.decode("utf-8").splitlines()
        if run.returncode != 0 or len(lines) != len(paths[start:start + 100]):
            raise RuntimeError("%s exited %d: %s" % (command[0], run.returncode,
                                                    run.stderr.decode("utf-8", "replace")[-2000:]))
        out += [json.loads(line) for line in lines]
    return out


def body_text(text):
    return None if text is None else text.replace("\r\n", "\n").rstrip("\n")


def compare_reading(reader, got, want, f):
    """What one reader shows against what was asked. Where a reader has a bug of its own that no valid
    form avoids, its reading is not held against the message:
      Go: the standard library decodes encoded words and text only in UTF-8, ISO-8859-1 and US-ASCII
          (an application supplies the other charsets);
      Ruby mail: decodes encoded words inside a file-name parameter, an RFC 2231 one too, so a file
          named like an encoded word shows its decoded text.; shows a name of only blanks as none and a text
          of only blanks as empty.
    Python's address parser (CPython gh-128110) is met in check(): it reads the whitespace between two
    encoded words of a display name as a blank, where a name too long for one word must have two."""
    errors = [str(e) for e in got.get("errors") or []]
    unhandled = [e for e in errors if "unhandled charset" in e or "charset not supported" in e]
    for e in errors:
        if e not in unhandled:
            f.add("%s: %s" % (reader, e))
    for field in ("to", "subject"):
        if want[field] is None or got.get(field) == want[field]:
            continue
        # Blanks at either end of a display name mean nothing: GMime drops them.
        # Ruby mail shows a name of only blanks as none.
        if field == "to" and (got.get(field) or "").strip() == want[field].strip():
            continue
        if reader == "Go net/mail" and any(e.startswith(field + ":") for e in unhandled):
            continue
        f.add("%s shows the %s %r, expected %r" % (reader, field, got.get(field), want[field]))
    files = sorted(got.get("files") or [])
    if files != want["files"]:
        plain = [w for w in want["files"] if "=?" not in w]
        if not (reader == "Ruby mail" and len(files) == len(want["files"]) and
                all(plain.count(w) <= files.count(w) for w in plain)):
            f.add("%s shows the files %r, expected %r" % (reader, files, want["files"]))
    if want["text"] is not None and body_text(got.get("text")) != body_text(want["text"]):
        # Ruby mail shows a body of only blanks and line breaks as empty, in any form.
        blanks = reader == "Ruby mail" and got.get("text") == "" and want["text"].strip() == ""
        if not blanks and not (reader == "Go net/mail" and any(e.startswith("text:") for e in unhandled)):
            f.add("%s shows the text %r, expected %r" % (reader, got.get("text"), want["text"]))


def report(name, f):
    """Prints a failed message's name and its first failures."""
    print("%s: %d failure(s)" % (name, len(f.items)))
    for item in f.items[:8]:
        print("  - " + item)


def run_case(tool, case, work, f):
    folder = tempfile.mkdtemp(dir=work)
    env = dict(os.environ)
    for key in TOOL_CLEAN_ENV:
        env[key] = os.path.join(folder, key.lower())
        os.makedirs(env[key], mode=0o700)
    desc = os.path.join(folder, "message.txt")
    with open(desc, "wb") as out:
        out.write(case.description(folder))
    run = subprocess.run([tool, desc], capture_output=True, env=env, timeout=120)
    if run.returncode != 0:
        f.add("tool exited %d: %s" % (run.returncode, run.stderr.decode("utf-8", "replace")))
    else:
        try:
            return folder, desc, run.stdout, check(case, run.stdout, f)
        except (UnicodeError, LookupError, ValueError, KeyError, AttributeError, IndexError) as e:
            f.add("the message cannot be read: %s: %s" % (type(e).__name__, e))
    return folder, desc, run.stdout, None


# The seed of a run that gives none: the same messages every run. A seed that once found a fault gets
# a row of the table.
FIXED_SEED = 1214

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--table", action="store_true")
    mode.add_argument("--random", action="store_true")
    ap.add_argument("--seed", default=os.environ.get("DOVRANE_WRITER_SEED") or str(FIXED_SEED))
    ap.add_argument("--count", type=int, default=int(os.environ.get("DOVRANE_WRITER_COUNT", "300")))
    ap.add_argument("--keep", help="write failing descriptions and messages here")
    args = ap.parse_args()

    if args.table:
        cases = table()
    else:
        seed = random.SystemRandom().randrange(1, 2 ** 31) if args.seed == "random" else int(args.seed)
        print("writer oracle: DOVRANE_WRITER_SEED=%d DOVRANE_WRITER_COUNT=%d" % (seed, args.count), flush=True)
        rnd = random.Random(seed)
        cases = [random_case(rnd, n) for n in range(args.count)]
    work = tempfile.mkdtemp(prefix="writer-oracle-")
    messages = os.path.join(work, "messages")
    os.makedirs(messages)
    readings = []  # (case, failures, description, raw, message path, what the readers must show)
    try:
        for n, case in enumerate(cases):
            f = Failures()
            folder, desc, raw, seen = run_case(args.tool, case, work, f)
            path = None
            if seen is not None:
                path = os.path.join(messages, "%d.eml" % n)
                with open(path, "wb") as out:
                    out.write(seen[0])
            readings.append((case, f, desc, raw, path, seen[1] if seen else None))
        # Every message that Python could read, read again by each independent reader.
        readable_ones = [r for r in readings if r[4] is not None]
        paths = [r[4] for r in readable_ones]
        shown = {"Python compat32": [compat32_reading(open(p, "rb").read()) for p in paths]}
        for reader, command in reader_commands(work):
            shown[reader] = run_reader(command, paths)
        for reader, results in shown.items():
            for (case, f, _, _, _, want), got in zip(readable_ones, results):
                compare_reading(reader, got, want, f)
        failed = 0
        for case, f, desc, raw, _, _ in readings:
            if f.items:
                failed += 1
                report(case.name, f)
                if args.keep:
                    target = os.path.join(args.keep, case.name.replace(" ", "_").replace("/", "_")[:60])
                    os.makedirs(target, exist_ok=True)
                    shutil.copy(desc, os.path.join(target, "message.txt"))
                    with open(os.path.join(target, "message.eml"), "wb") as out:
                        out.write(raw)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d of %d messages failed" % (failed, len(cases)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
