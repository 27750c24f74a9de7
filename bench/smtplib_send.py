"""Sends a prebuilt message with Python's smtplib, as the send benchmark's reference.

Usage: smtplib_send.py PORT FILE COUNT

Reads FILE (a whole message with CR LF line ends) first, then makes COUNT sends to 127.0.0.1:PORT,
each a full session (connect, EHLO, MAIL, RCPT, DATA, QUIT), and prints the seconds each took,
one a line.
"""
import smtplib
import sys
import time


def main():
    port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    with open(path, "rb") as f:
        message = f.read()
    for _ in range(count):
        start = time.perf_counter()
        with smtplib.SMTP("127.0.0.1", port) as session:
            session.sendmail("pat@example.test", ["to@example.test"], message)
        print("%.9f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
