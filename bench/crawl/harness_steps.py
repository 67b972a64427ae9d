"""The crawl benchmark's steps against a running orvanta_harness (see run).

    harness_steps.py crawl API START_BODY REPLIES_DIR|-
    harness_steps.py open API BEFORE_DIR AFTER_DIR

Figures are read from /proc/PID of the harness, whose POST /harness/trim hands
freed heap back to the system (malloc_trim(0)), restarts the peak (VmHWM) at
what is then resident and answers with the PID. Each step prints one line of
blank-separated figures for the shell; sizes in KiB, times in seconds.

crawl: the crawl, polled over one kept-alive connection (a new process per poll
would take half a core from the crawl it measures), then what the page loads
when a crawl ends (the light report, then the internal table's first page), so
the peak covers the crawl and its reading alike. Prints elapsed (start to the
done event), pages, held (VmRSS after that and malloc_trim(0), minus before the
crawl), peak (VmHWM, whole), user and system CPU (both after the page's reads);
then the seconds from the start to the end of fetching, VmRSS and VmHWM at that
moment, VmHWM and CPU (user and system) at the done event. Then writes the
replies an opened file must give again into REPLIES_DIR and saves the crawl
twice, for the open and the compare, unless REPLIES_DIR is "-".

The end of fetching is the first poll that sees the last page's progress (pct
1: every admitted page handled), a later status (the outgoing-link check, the
end step's own) or the done event, so it is late by about one poll (20 ms)
and is read alike from any build of the harness.

open: opens the newest crawl file in this (fresh) harness and prints the open's
peak (VmHWM after it minus VmRSS before), the opened audit's held size, the
open's CPU over all threads, and the same peak and CPU for a compare of the two
newest files; writes the replies after the open into AFTER_DIR.
"""
import http.client
import json
import os
import sys
import time
import urllib.parse

# The replies compared byte for byte before the save and after the open.
REPLIES = [
    ("data", "api/data"),
    ("fullreport", "api/fullreport"),
    ("fullreport-light", "api/fullreport?light=1"),
    ("table", "api/table?tab=internal&offset=0&limit=220&filter=all&q=&sort="),
    ("issues", "api/issues"),
]
# What the page loads when a crawl ends, in its order.
END_OF_CRAWL = [REPLIES[2], REPLIES[3]]
TICKS = os.sysconf("SC_CLK_TCK")
# The crawl's per-page progress message; any other after it ends the fetching.
PAGE_PROGRESS = "Идёт обработка страниц..."


class Harness:
    def __init__(self, address):
        self.api = urllib.parse.urlparse(address)
        self.connection = http.client.HTTPConnection(self.api.hostname, self.api.port, timeout=3600)
        self.pid = int(self.fetch("POST", "/harness/trim"))

    def fetch(self, method, path, body=None):
        target = path if path.startswith("/") else self.api.path + path
        try:
            self.connection.request(method, target, body)
            reply = self.connection.getresponse()
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            # The server ends a kept-alive connection after so many requests
            # or so long idle; the request went nowhere, so it is sent again.
            if hasattr(self, "pid") and not os.path.exists(f"/proc/{self.pid}"):
                sys.exit(f"{method} {path}: the harness ended")
            self.connection.close()
            self.connection.request(method, target, body)
            reply = self.connection.getresponse()
        data = reply.read()
        if reply.status != 200:
            sys.exit(f"{method} {path}: {reply.status} {data[:300]!r}")
        return data

    def call(self, method, path, body=None):
        return json.loads(self.fetch(method, path, body))

    def trim(self):
        self.fetch("POST", "/harness/trim")

    def status(self, field):
        with open(f"/proc/{self.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

    def cpu(self):
        """User and system seconds over all the process's threads."""
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) / TICKS, int(fields[12]) / TICKS

    def save_replies(self, folder):
        os.makedirs(folder, exist_ok=True)
        for name, path in REPLIES:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(self.fetch("GET", path))


def crawl(address, body, replies):
    harness = Harness(address)
    before = harness.status("VmRSS")
    user0, sys0 = harness.cpu()
    start = time.monotonic()
    harness.call("POST", "api/start", body)
    fetch_end = None
    paging = False
    while True:
        progress = harness.call("GET", "api/progress")
        done = progress.get("done")
        message = progress.get("msg")
        if fetch_end is None and (done or progress.get("pct", 0) >= 1 or (paging and message != PAGE_PROGRESS)):
            fetch_end = (time.monotonic() - start, harness.status("VmRSS"), harness.status("VmHWM"))
        paging = paging or message == PAGE_PROGRESS
        if done:
            break
        time.sleep(0.02)
    elapsed = time.monotonic() - start
    done_peak = harness.status("VmHWM")
    done_user, done_sys = harness.cpu()
    for _, path in END_OF_CRAWL:
        harness.fetch("GET", path)
    peak = harness.status("VmHWM")
    user1, sys1 = harness.cpu()
    harness.trim()
    held = harness.status("VmRSS") - before
    if replies != "-":
        harness.save_replies(replies)
        harness.call("GET", "api/save/crawl")
        harness.call("GET", "api/save/crawl")
    print(elapsed, progress["total"], held, peak, user1 - user0, sys1 - sys0, *fetch_end, done_peak,
          done_user - user0, done_sys - sys0)


def open_and_compare(address, before_dir, after_dir):
    harness = Harness(address)
    before = harness.status("VmRSS")
    cpu0 = sum(harness.cpu())
    start = time.monotonic()
    harness.call("GET", "api/open/crawl")  # blank path: the newest file
    open_seconds = time.monotonic() - start
    open_peak = harness.status("VmHWM") - before
    open_cpu = sum(harness.cpu()) - cpu0
    harness.trim()
    opened = harness.status("VmRSS") - before
    harness.save_replies(after_dir)
    same = all(
        open(os.path.join(before_dir, name), "rb").read() == open(os.path.join(after_dir, name), "rb").read()
        for name, _ in REPLIES
    )
    harness.trim()
    before = harness.status("VmRSS")
    cpu0 = sum(harness.cpu())
    start = time.monotonic()
    harness.call("GET", "api/compare/latest")
    compare_seconds = time.monotonic() - start
    compare_peak = harness.status("VmHWM") - before
    compare_cpu = sum(harness.cpu()) - cpu0
    print(open_peak, opened, open_cpu, open_seconds, compare_peak, compare_cpu, compare_seconds,
          "same" if same else "differ")


if __name__ == "__main__":
    if sys.argv[1] == "crawl":
        crawl(*sys.argv[2:5])
    elif sys.argv[1] == "open":
        open_and_compare(*sys.argv[2:5])
    else:
        sys.exit(f"unknown step {sys.argv[1]}")
