"""A plain SMTP server (aiosmtpd) on a free loopback port that stores what it receives.

Usage: mail_sink.py DIR [--refuse ADDRESS]... [--hold-first] [--hold-first-until-release] [--hold-each-until-release]

Prints "PORT <n>" once it listens on 127.0.0.1 and serves until its standard input closes. Every
message it takes is written to DIR/msg-<n>.eml with DIR/msg-<n>.json holding the envelope. A recipient
named with --refuse (any case) is answered "550 5.1.1 Mailbox unavailable". A server made with
hold_first=True (--hold-first) never answers the end of the first message's data: it makes the file DIR/held and
waits for the client to go; that message is not stored. With --hold-first-until-release the server
makes DIR/held at the end of the first message's data and answers it (and stores it) only once the
file DIR/release exists. With --hold-each-until-release it does so for every message, the n-th making
DIR/held-<n> and waiting for DIR/release-<n>.
"""
import argparse
import asyncio
import json
import os
import sys
import threading

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder, refused, hold_first=False, hold_until_release=False, hold_each=False):
        self.folder = folder
        self.hold_each = hold_each
        self.refused = {address.lower() for address in refused}
        self.count = 0
        self.hold = hold_first
        self.hold_until_release = hold_until_release

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.hold:
            self.hold = False
            open(os.path.join(self.folder, "held"), "w").close()
            await asyncio.Event().wait()  # cancelled when the client goes
        if self.hold_until_release:
            self.hold_until_release = False
            open(os.path.join(self.folder, "held"), "w").close()
            while not os.path.exists(os.path.join(self.folder, "release")):
                await asyncio.sleep(0.01)
        if self.hold_each:
            number = self.count + 1
            open(os.path.join(self.folder, "held-%d" % number), "w").close()
            while not os.path.exists(os.path.join(self.folder, "release-%d" % number)):
                await asyncio.sleep(0.01)
        self.count += 1
        base = os.path.join(self.folder, "msg-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        return "250 Message accepted"


class Server:
    """The sink serving from a thread of the calling process, on a port the system picks."""

    def __init__(self, folder, refused=(), hold_first=False, hold_until_release=False, hold_each=False):
        self.sink = Sink(folder, refused, hold_first, hold_until_release, hold_each)
        self.loop = asyncio.new_event_loop()
        self.server = None
        self.thread = None

    def __enter__(self):
        self.server = self.loop.run_until_complete(self.loop.create_server(
            lambda: SMTP(self.sink, hostname="localhost", loop=self.loop), host="127.0.0.1", port=0))
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
        self.server.close()
        self.loop.run_until_complete(self.server.wait_closed())
        self.loop.close()

    @property
    def port(self):
        return self.server.sockets[0].getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--hold-first", action="store_true")
    parser.add_argument("--hold-first-until-release", action="store_true")
    parser.add_argument("--hold-each-until-release", action="store_true")
    args = parser.parse_args()
    with Server(args.folder, args.refuse, args.hold_first,
                hold_until_release=args.hold_first_until_release,
                hold_each=args.hold_each_until_release) as server:
        print("PORT %d" % server.port, flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
