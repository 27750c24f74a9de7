"""Checks the records of the address search (AddressSearchTest.cpp) with Python's email package.

Each line: a kind, then hex fields. "R" input: the text was refused. "A" input headers rcpt mail_from:
the text was accepted, and the message was written with it as To and From. "U": the same with
validation switched off. Prints one line per fault (at most 20) and nothing when all pass.

For every accepted text: the envelope path is one SMTP path (and, checked, an address with a domain);
the commands and header lines keep to their lengths; the header names that one mailbox, as Python
reads it; and that mailbox is the one the text names.
When Python reads the text itself as a valid address list (obsolete forms allowed), its one mailbox
must be that mailbox; otherwise the mailbox must stand whole in the text: no dot beyond blanks or
comments, no line separator or other character glued to it, and no list after it.
"""
import email
import email.policy
import re
import sys
from email import _header_value_parser as parser
from email import errors
from email.headerregistry import Address

faults = []


def fault(kind, text, why):
    if len(faults) < 20:
        faults.append("%s %r: %s" % (kind, text, why))


def unhex(field):
    return b"" if field == "-" else bytes.fromhex(field)


def kinds(text):
    """Per character: "o" outside, "q" in a quoted string, "c" in a comment, read on the text's own
    terms: backslash pairs inside both, comments nest, an opener never closed runs to the end."""
    out, quoted, depth, i = [], False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted or depth:
            out.append("q" if quoted else "c")
            if c == "\\":
                if i + 1 < len(text):
                    out.append(out[-1])
                i += 1
            elif quoted:
                quoted = c != '"'
            elif c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
        elif c == '"':
            out.append("q")
            quoted = True
        elif c == "(":
            out.append("c")
            depth = 1
        else:
            out.append("o")
        i += 1
    return "".join(out)


def outside_at_signs(text):
    kind = kinds(text)
    return [i for i, c in enumerate(text) if c == "@" and kind[i] == "o"]


# One SMTP path as the commands carry it: an optional source route, a local part that is one quoted
# string or atom characters and dots (their places unchecked, as validation may be off), then
# optionally "@" and a domain (an address literal, or atoms with single dots between them).
_ATEXT = r"-A-Za-z0-9!#$%&'*+/=?^_`{|}~"
_DOMAIN = r'(?:\[[^\[\]\\ \t]*\]|[%s]+(?:\.[%s]+)*)' % (_ATEXT, _ATEXT)
_PATH = re.compile(r'(?P<route>@%s(?:,@%s)*:)?(?P<local>"(?:[^"\\]|\\.)*"|[%s.]+)(?:@(?P<domain>%s))?\Z'
                   % (_DOMAIN, _DOMAIN, _ATEXT, _DOMAIN))


def path_mailbox(path):
    """(route, local as written, domain or None) of a path; None when it is not one path of SMTP."""
    if not path or len(path) > 254 or any(ord(c) > 126 or ord(c) < 32 for c in path):
        return None
    match = _PATH.match(path)
    if match is None or len(match["local"]) > 64:
        return None
    return match["route"] or "", match["local"], match["domain"]


def unquoted(local):
    if local.startswith('"'):
        return re.sub(r"\\(.)", r"\1", local[1:-1])
    return local


def is_address(addr_spec):
    """Whether Python takes the text for one address with a local part and a domain."""
    try:
        address = Address(addr_spec=addr_spec)
    except Exception:
        return False
    return bool(address.username and address.domain)


def header_addresses(message, name):
    try:
        header = message[name]
        if header is None:
            return None, ["no %s header" % name]
        return [(a.username, a.domain) for a in header.addresses], list(header.defects)
    except Exception as error:  # a header the parser cannot take apart
        return None, [repr(error)]


def rfc_reading(text):
    """The mailboxes of the text when Python reads it as a valid address list (obsolete forms allowed);
    None when it does not."""
    try:
        address_list, rest = parser.get_address_list(text)
    except Exception:
        return None
    if rest or any(not isinstance(d, errors.ObsoleteHeaderDefect) for d in address_list.all_defects):
        return None
    try:
        return [(m.local_part, m.domain or "") for m in address_list.all_mailboxes]
    except Exception:
        return None


def stands_whole(text, local, domain):
    """Whether local@domain (domain None: the local part alone) stands whole in the text, outside
    quoted strings and comments, nothing joined to it and no list after it."""
    kind = kinds(text)
    n = len(text)

    def skip(j, step):
        skipped = False
        while 0 <= j < n and (kind[j] == "c" or (kind[j] == "o" and text[j] in " \t")):
            j += step
            skipped = True
        return j, skipped

    def no_list_after(j):
        # Any white space, Unicode's too, may stand after a separator.
        separated = False
        for i in range(j, n):
            if kind[i] == "c" or (kind[i] == "o" and text[i].isspace()):
                continue
            if kind[i] == "o" and text[i] in ",;":
                separated = True
            elif separated:
                return False
        return True

    if domain is None:
        starts = [m.start() for m in re.finditer(re.escape(local), text)]
        spans = [(s, s + len(local)) for s in starts]
    else:
        spans = []
        for at in outside_at_signs(text):
            left, right = text[:at], text[at + 1:]
            outside = [i for i in range(at) if kind[i] == "o"]
            opened = max([i for i in outside if text[i] == "<"], default=-1) > max(
                [i for i in outside if text[i] == ">"], default=-1)
            if opened:  # inside an angle address blanks may stand around the "@"
                left, right = left.rstrip(" \t"), right.lstrip(" \t")
            if left.endswith(local) and right.startswith(domain):
                spans.append((len(left) - len(local), n - len(right) + len(domain)))
    for start, end in spans:
        if any(k != "o" for k in kind[start:end]) and not local.startswith('"'):
            continue
        j, skipped = skip(start - 1, -1)
        if j >= 0 and kind[j] == "o" and (text[j] == "." or (not skipped and text[j] not in "<[")):
            continue
        j, skipped = skip(end, 1)
        if j < n and kind[j] == "o" and (text[j] in ".@" or (not skipped and text[j] not in ">],;")):
            continue
        if j < n and text[j] == ">":
            j += 1
        if no_list_after(j):
            return True
    return False


def holds_encoded_word(local):
    """Whether Python's reader may decode an encoded word inside the local part, or one that runs into
    it from the name before: it does so against the standard, where an addr-spec holds no encoded
    word and an encoded word no blank or "<", and so cannot judge the address."""
    return "=?" in local or "?=" in local


def check(kind, text, headers, rcpt, mail_from):
    message = email.message_from_bytes(headers + b"\r\n", policy=email.policy.default)
    # Every header line within 998 octets; MAIL FROM and RCPT TO within 512 with their CR LF.
    if any(len(line) > 998 for line in headers.split(b"\r\n")):
        fault(kind, text, "a header line is longer than 998 octets: %r" % headers)
    for command in ("MAIL FROM:<%s>" % mail_from, "RCPT TO:<%s>" % rcpt):
        if len(command.encode("latin-1")) + 2 > 512:
            fault(kind, text, "%s is longer than 512 octets" % command)
    paths = {}
    for name, envelope in (("To", rcpt), ("From", mail_from)):
        path = path_mailbox(envelope)
        if path is None:
            fault(kind, text, "%s envelope %r is not one SMTP path" % (name, envelope))
            return
        route, local, domain = path
        if kind == "A" and (route or domain is None or
                            not (holds_encoded_word(local) or is_address(local + "@" + domain))):
            fault(kind, text, "%s envelope %r is no address" % (name, envelope))
            return
        paths[name] = path
        read, defects = header_addresses(message, name)
        if holds_encoded_word(local):
            # Then the header must at least hold this one address, as written.
            line = [h for h in headers.split(b"\r\n") if h.startswith(name.encode() + b": ")]
            if read is None or len(read) != 1 or envelope.encode("latin-1") not in b"".join(line):
                fault(kind, text, "%s header %r does not hold %r" % (name, headers, envelope))
            continue
        wanted = (unquoted(local), domain or "")
        if read is None or read != [wanted]:
            fault(kind, text, "%s header %r read as %r, envelope %r" % (name, headers, read, envelope))
        elif kind == "A" and defects:
            fault(kind, text, "%s header %r has defects %r" % (name, headers, defects))
    if paths["To"] != paths["From"]:
        fault(kind, text, "envelope %r and %r differ" % (rcpt, mail_from))
    # Never fewer: the text names no mailbox beside the one sent to (an "@" outside quoted strings
    # and comments that the envelope path does not hold is another one).
    if len(outside_at_signs(text)) != len(outside_at_signs(rcpt)):
        fault(kind, text, "envelope %r is only one of the mailboxes written" % rcpt)
    # The mailbox is the one the text names.
    route, local, domain = paths["To"]
    read = rfc_reading(text)
    if read is not None and not holds_encoded_word(local):
        if read != [(unquoted(local), domain or "")]:
            fault(kind, text, "sent to %r, the text names %r" % (rcpt, read))
    elif not route and not stands_whole(text, local, domain):
        fault(kind, text, "envelope %r does not stand whole in the text" % rcpt)


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            kind, text = fields[0], unhex(fields[1]).decode("utf-8")
            if kind == "R":
                continue
            headers, rcpt, mail_from = unhex(fields[2]), unhex(fields[3]), unhex(fields[4])
            check(kind, text, headers, rcpt.decode("latin-1"), mail_from.decode("latin-1"))
    for line in faults:
        print(line)


main()
