"""A real SMTP server (aiosmtpd) on a free loopback port for the SMTP client's tests.

Usage: smtp_peer.py DIR [--tls none|starttls|implicit] [--user NAME --password PW] [--auth-plain-ok]
                   [--self-signed] [--cut-after-data] [--rate-limit] [--slow-data SECONDS]

Makes a private CA and a server certificate for localhost/127.0.0.1 in DIR (DIR/ca.pem is what the
client trusts; with --self-signed the server shows a certificate signed by its own key instead), prints "PORT <n>" and serves until its standard input closes. Every message it takes
is written to DIR/msg-<n>.eml with DIR/msg-<n>.json holding the envelope and the login used. With
--cut-after-data the server drops the connection once it has stored a message, before its reply goes out
(a server restarted, or a firewall cutting the connection at that moment). With --rate-limit it answers
the end of every message "421 4.7.0 Try again later" and stores nothing (a provider's rate limit). With
--slow-data it takes that many seconds over each message before it stores it and replies (a busy
server scanning the message).
"""
import argparse
import asyncio
import json
import os
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def make_certificates(folder, self_signed=False):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key,
        "-out", ca, "-days", "2", "-subj", "/CN=Dovrane SMTP Test CA")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    if self_signed:
        run("x509", "-req", "-in", csr, "-signkey", key, "-out", cert, "-days", "2", "-extfile", ext)
    else:
        run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days",
            "2", "-extfile", ext)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


class Recorder:
    def __init__(self, folder, implicit, cut_after_data=False, rate_limit=False, slow_data=0.0):
        self.folder = folder
        self.slow_data = slow_data
        self.implicit = implicit
        self.cut_after_data = cut_after_data
        self.rate_limit = rate_limit
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.slow_data:
            await asyncio.sleep(self.slow_data)
        if self.rate_limit:
            return "421 4.7.0 Try again later"
        self.count += 1
        base = os.path.join(self.folder, "msg-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "login": session.auth_data, "tls": self.implicit or session.ssl is not None}, f)
        if self.cut_after_data:
            server.transport.abort()
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--tls", default="none", choices=["none", "starttls", "implicit"])
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--auth-plain-ok", action="store_true", help="allow AUTH before TLS")
    parser.add_argument("--self-signed", action="store_true", help="a certificate signed by its own key")
    parser.add_argument("--cut-after-data", action="store_true", help="drop the connection before the 250")
    parser.add_argument("--rate-limit", action="store_true", help="answer every message's end with a 421")
    parser.add_argument("--slow-data", type=float, default=0.0, help="seconds taken over each message")
    args = parser.parse_args()

    context = make_certificates(args.folder, args.self_signed)
    users = {args.user.encode(): args.password.encode()} if args.user else {}

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and users.get(auth_data.login) == auth_data.password)
        with open(os.path.join(args.folder, "auth.log"), "a") as f:
            f.write("%s %s\n" % (mechanism, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login.decode() if ok else None)

    loop = asyncio.new_event_loop()
    recorder = Recorder(args.folder, args.tls == "implicit", args.cut_after_data, args.rate_limit,
                        args.slow_data)

    def factory():
        return SMTP(recorder, hostname="localhost", loop=loop, authenticator=authenticator if users else None,
                    auth_require_tls=not args.auth_plain_ok and args.tls != "implicit",
                    tls_context=context if args.tls == "starttls" else None)

    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=0, ssl=context if args.tls == "implicit" else None))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def wait_for_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
