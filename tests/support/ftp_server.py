"""A loopback FTP server for the remote-access tests, on Debian's pyftpdlib.

Usage: ftp_server.py --root DIR --user NAME [--lifetime SECONDS] [--no-list SUBDIR]... [--no-chmod]
                     [--replace-on-store]

The password is the first line of standard input, so it is never on a command
line or on disk. The chosen port is printed on standard output as one line.
--no-list takes the listing right away from a folder below the root: a mode of
000 would not keep out a test that runs as root. The server ends by itself
after --lifetime seconds. --no-chmod takes away the right to change modes
(pyftpdlib's "M"), so SITE CHMOD is refused. --replace-on-store removes a
file before STOR writes it again, as servers that store into a new file and
rename it do: the new file gets the default mode, whatever the old one had.
"""

import argparse
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--lifetime", type=float, default=300.0)
    parser.add_argument("--no-list", action="append", default=[])
    parser.add_argument("--no-chmod", action="store_true")
    parser.add_argument("--replace-on-store", action="store_true")
    args = parser.parse_args()

    password = sys.stdin.readline().rstrip("\n")
    if not password:
        sys.exit("no password on standard input")

    authorizer = DummyAuthorizer()
    chmod = "" if args.no_chmod else "M"
    authorizer.add_user(args.user, password, args.root, perm="elradfmw" + chmod + "T")
    for folder in args.no_list:
        authorizer.override_perm(args.user, os.path.join(args.root, folder), "eradfmw" + chmod + "T")

    class Handler(FTPHandler):
        pass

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
