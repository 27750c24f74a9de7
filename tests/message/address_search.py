"""Checks the records of the address search (AddressSearchTest.cpp) with Python's email package.

Each line: a kind, then hex fields. "R" input: the text was refused. "A" input headers rcpt mail_from:
the text was accepted, and the message was written with it as To and From. "U": the same with
validation switched off. Prints one line per fault (at most 20) and nothing when all pass.
"""
import email
import email.policy
import sys
from email.headerregistry import Address

faults = []


def fault(kind, text, why):
    if len(faults) < 20:
        faults.append("%s %r: %s" % (kind, text, why))


def unhex(field):
    return b"" if field == "-" else bytes.fromhex(field)


def outside_at_signs(text):
    """Positions of the "@" outside quoted strings and comments, read on its own terms: backslash pairs
    inside both, comments nest, an opener never closed runs to the end."""
    positions, quoted, depth, i = [], False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted or depth:
            if c == "\\":
                i += 1
            elif quoted:
                quoted = c != '"'
            elif c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
        elif c == '"':
            quoted = True
        elif c == "(":
            depth = 1
        elif c == "@":
            positions.append(i)
        i += 1
    return positions


def normal(addr_spec):
    """The mailbox an address names: its local part with quotes and escapes undone, and its domain;
    None when it is no address."""
    try:
        address = Address(addr_spec=addr_spec)
    except Exception:
        return None
    if not address.username or not address.domain:
        return None
    return address.username, address.domain


def header_addresses(message, name):
    try:
        header = message[name]
        if header is None:
            return None, ["no %s header" % name]
        return [(a.username, a.domain) for a in header.addresses], list(header.defects)
    except Exception as error:  # a header the parser cannot take apart
        return None, [repr(error)]


def holds_encoded_word(addr_spec):
    """Whether Python's reader would decode an encoded word inside the quoted local part: it does so
    against the standard, where "=?" in a quoted string is text, and so cannot judge the address."""
    local = addr_spec.rpartition("@")[0]
    return local.startswith('"') and "=?" in local


def check(kind, text, headers, rcpt, mail_from):
    message = email.message_from_bytes(headers + b"\r\n", policy=email.policy.default)
    for name, envelope in (("To", rcpt), ("From", mail_from)):
        read, defects = header_addresses(message, name)
        if holds_encoded_word(envelope):
            if kind == "U":
                continue
            # Then the header must at least hold this one address, as written.
            line = [h for h in headers.split(b"\r\n") if h.startswith(name.encode() + b": ")]
            if read is None or len(read) != 1 or ("<%s>" % envelope).encode("latin-1") not in b"".join(line):
                fault(kind, text, "%s header %r does not hold %r" % (name, headers, envelope))
            continue
        wanted = normal(envelope)
        if kind == "U":
            # Unchecked: the server judges the address; when it is one, the header names it alone.
            if wanted is not None and (read is None or read != [wanted]):
                fault(kind, text, "%s header %r read as %r, envelope %r" % (name, headers, read, envelope))
            continue
        if wanted is None:
            fault(kind, text, "%s envelope %r is no address" % (name, envelope))
        elif read is None or read != [wanted]:
            fault(kind, text, "%s header read as %r, envelope %r" % (name, read, envelope))
        elif defects:
            fault(kind, text, "%s header %r has defects %r" % (name, headers, defects))
    # Never fewer: the text names no mailbox beside the one sent to, checked or not (an "@" outside
    # quoted strings and comments that the envelope address does not hold is another one).
    if len(outside_at_signs(text)) != len(outside_at_signs(rcpt)):
        fault(kind, text, "envelope %r is only one of the mailboxes written" % rcpt)
    if kind == "A":
        # The mailbox is written in the text, its "@" outside quoted strings and comments (with blanks
        # beside it in an angle address).
        local, _, domain = rcpt.rpartition("@")
        if not any(text[:at].rstrip(" \t").endswith(local) and text[at + 1:].lstrip(" \t").startswith(domain)
                   for at in outside_at_signs(text)):
            fault(kind, text, "envelope %r is not written outside quotes and comments" % rcpt)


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
