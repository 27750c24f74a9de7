"""Exim 4 as a real SMTP server on a free loopback port for the SMTP client's tests.

Usage: exim_peer.py DIR [--tls-on-connect] --user NAME --password PW

Makes a private CA and a server certificate for localhost/127.0.0.1 in DIR (DIR/ca.pem is what the
client trusts), starts exim as a child process with a private configuration, spool and log, prints
"PORT <n>" and serves until its standard input closes. The port offers STARTTLS, or TLS on connect
with --tls-on-connect; AUTH PLAIN, LOGIN and CRAM-MD5 take NAME and PW (PLAIN only with an empty
authorization identity or NAME). Every delivered message is copied to DIR/msg-<n>.eml.

Run as root, exim gives up root for a configuration of its own (-C) and runs as Debian-exim, which
therefore owns the private folder; run as another user, it runs as that user.
"""
import argparse
import grp
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from smtp_peer import make_certificates  # noqa: E402

CONFIG = """\
primary_hostname = localhost
daemon_smtp_ports = @PORT@
local_interfaces = <; 127.0.0.1
spool_directory = @STATE@/spool
log_file_path = @STATE@/log/%slog
pid_file_path = @STATE@/exim.pid
exim_user = @USER@
exim_group = @GROUP@
never_users =
host_lookup =
rfc1413_hosts =
tls_advertise_hosts = *
tls_certificate = @STATE@/server.pem
tls_privatekey = @STATE@/server.key
@TLS_ON_CONNECT@
acl_smtp_rcpt = acl_rcpt

begin acl
acl_rcpt:
  accept

begin routers
everyone:
  driver = accept
  transport = store

begin transports
store:
  driver = appendfile
  directory = @STATE@/mail
  maildir_format
  create_directory
  user = @USER@
  mode = 0644
  return_path_add = false
  envelope_to_add = false
  delivery_date_add = false

begin authenticators
plain:
  driver = plaintext
  public_name = PLAIN
  server_prompts = :
  server_condition = ${if and {{or {{eq{$auth1}{}}{eq{$auth1}{$auth2}}}}{eq{$auth2}{@NAME@}}{eq{$auth3}{@PW@}}}}
  server_set_id = $auth2
login:
  driver = plaintext
  public_name = LOGIN
  server_prompts = <| Username: | Password:
  server_condition = ${if and {{eq{$auth1}{@NAME@}}{eq{$auth2}{@PW@}}}}
  server_set_id = $auth1
cram:
  driver = cram_md5
  public_name = CRAM-MD5
  server_secret = ${if eq{$auth1}{@NAME@}{@PW@}fail}
  server_set_id = $auth1
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--tls-on-connect", action="store_true")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()
    for text in (args.user, args.password):
        if not text.replace("-", "").replace(".", "").isalnum():
            sys.exit("the name and the password are kept to letters, digits, '-' and '.'")

    make_certificates(args.folder)
    if os.getuid() == 0:
        account = pwd.getpwnam("Debian-exim")
    else:
        account = pwd.getpwuid(os.getuid())
    user, group = account.pw_name, grp.getgrgid(account.pw_gid).gr_name

    # Under /tmp itself: the exim user must reach it, and the test's own sandbox is private.
    state = tempfile.mkdtemp(prefix="dovrane-exim-", dir="/tmp")
    exim = None
    try:
        for sub in ("spool", "log", "mail"):
            os.mkdir(os.path.join(state, sub))
        for name in ("server.pem", "server.key"):
            shutil.copy(os.path.join(args.folder, name), state)
        port = free_port()
        config = os.path.join(state, "exim.conf")
        with open(config, "w") as f:
            values = {"PORT": str(port), "STATE": state, "USER": user, "GROUP": group, "NAME": args.user,
                      "PW": args.password,
                      "TLS_ON_CONNECT": "tls_on_connect_ports = %d" % port if args.tls_on_connect else ""}
            text = CONFIG
            for key, value in values.items():
                text = text.replace("@%s@" % key, value)
            f.write(text)
        for root, dirs, files in os.walk(state):
            for name in [root] + [os.path.join(root, n) for n in files]:
                os.chown(name, account.pw_uid, account.pw_gid)
        os.chmod(config, 0o644)
        if os.getuid() == 0:
            os.chown(config, 0, 0)

        # Exim notes on its error output that it gave up root for -C; what it says goes to a file,
        # shown only when it does not start.
        errors_path = os.path.join(state, "exim.err")
        with open(errors_path, "w") as errors:
            exim = subprocess.Popen(["/usr/sbin/exim4", "-C", config, "-bdf", "-odi"], stdin=subprocess.DEVNULL,
                                    stdout=errors, stderr=errors)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if exim.poll() is not None or time.monotonic() > deadline:
                    for name in (errors_path, os.path.join(state, "log", "paniclog")):
                        if os.path.exists(name):
                            with open(name) as f:
                                sys.stderr.write(f.read())
                    sys.exit("exim did not start")
                time.sleep(0.05)
        print("PORT %d" % port, flush=True)

        done = threading.Event()
        copied = set()

        def copy_new():
            mail = os.path.join(state, "mail", "new")  # maildir: a message appears here whole
            if not os.path.isdir(mail):
                return
            for name in sorted(os.listdir(mail), key=lambda n: os.stat(os.path.join(mail, n)).st_mtime_ns):
                if name not in copied:
                    copied.add(name)
                    shutil.copy(os.path.join(mail, name), os.path.join(args.folder, "msg-%d.eml" % len(copied)))

        def watch():
            while not done.wait(0.05):
                copy_new()

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        sys.stdin.read()
        done.set()
        watcher.join()
        time.sleep(0.2)
        copy_new()
    finally:
        if exim is not None:
            exim.terminate()
            exim.wait(10)
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    main()
