"""A loopback FTP server for the remote-access tests, on Debian's pyftpdlib.

Usage: ftp_server.py --root DIR --user NAME [--lifetime SECONDS] [--no-list SUBDIR]... [--no-chmod]
                     [--no-mkdir] [--replace-on-store] [--delay MS] [--hook SOCKET]

The password is the first line of standard input, so it is never on a command
line or on disk. The chosen port is printed on standard output as one line.
--no-list takes the listing right away from a folder below the root: a mode of
000 would not keep out a test that runs as root. The server ends by itself
after --lifetime seconds. --no-chmod takes away the right to change modes
(pyftpdlib's "M"), so SITE CHMOD is refused; --no-mkdir the right to make
folders ("m"), so MKD is refused. --replace-on-store removes a file before
STOR writes it again, as servers that store into a new file and rename it do:
the new file gets the default mode, whatever the old one had. --delay waits
that long before each command, as a network would. --hook names a Unix
socket on which each command after the login (never USER or PASS) is sent as
one line before it runs; the answer "drop" closes the control connection
instead, anything else lets the command run. The server waits for the answer,
so whatever the test does there happens between two commands.
"""

import argparse
import os
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

# How long the server waits for the test's answer before it lets the command run.
HOOK_WAIT = 120.0


def ask_hook(path, line):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.settimeout(HOOK_WAIT)
            peer.connect(path)
            peer.sendall(line.encode("utf-8", "surrogateescape") + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = peer.recv(64)
                if not chunk:
                    break
                answer += chunk
            return answer.decode("utf-8", "replace").strip()
    except OSError:
        return "go"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--lifetime", type=float, default=300.0)
    parser.add_argument("--no-list", action="append", default=[])
    parser.add_argument("--no-chmod", action="store_true")
    parser.add_argument("--no-mkdir", action="store_true")
    parser.add_argument("--replace-on-store", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--hook")
    args = parser.parse_args()

    password = sys.stdin.readline().rstrip("\n")
    if not password:
        sys.exit("no password on standard input")

    authorizer = DummyAuthorizer()
    chmod = "" if args.no_chmod else "M"
    mkdir = "" if args.no_mkdir else "m"
    authorizer.add_user(args.user, password, args.root, perm="elradf" + mkdir + "w" + chmod + "T")
    for folder in args.no_list:
        authorizer.override_perm(args.user, os.path.join(args.root, folder), "eradf" + mkdir + "w" + chmod + "T")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if args.delay > 0:
                time.sleep(args.delay / 1000.0)
            if args.hook and self.authenticated and cmd.upper() not in ("USER", "PASS"):
                if ask_hook(args.hook, line) == "drop":
                    self.close()
                    return
            super().pre_process_command(line, cmd, arg)

    class ReplacingFS(AbstractedFS):
        def open(self, filename, mode):
            if "w" in mode and os.path.lexists(filename):
                os.remove(filename)
            return super().open(filename, mode)

    if args.replace_on_store:
        Handler.abstracted_fs = ReplacingFS
    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0.05
    Handler.banner = "orvanta test server ready"

    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 32
    print(server.socket.getsockname()[1], flush=True)

    config_logging()
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        server.ioloop.loop(0.2, blocking=False)
    server.close_all()


if __name__ == "__main__":
    main()
