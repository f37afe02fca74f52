#!/usr/bin/env python3
"""Start of the pagefold-gui process to its page's load event, under Xvfb, several times.

usage: startup_bench.py GUI_TEST_BINARY [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from window_test import Driver, app_pid, free_port, process_start_epoch


def once(binary):
    home = tempfile.mkdtemp(prefix="pagefold-bench-")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), HOME=home)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = Driver(port)
    try:
        for _ in range(100):
            try:
                d.request("GET", "/status", timeout=2)
                break
            except Exception:
                time.sleep(0.1)
        d.session = d.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}})["sessionId"]
        for _ in range(200):
            if d.script("return document.readyState") == "complete":
                break
            time.sleep(0.05)
        loaded = d.script("return performance.timing.loadEventEnd") / 1000.0
        return 1000 * (loaded - process_start_epoch(app_pid(binary)))
    finally:
        try:
            d.request("DELETE", f"/session/{d.session}", timeout=10)
        except Exception:
            pass
        driver.terminate()
        driver.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    times = [once(binary) for _ in range(runs)]
    print("start-to-page-loaded ms:", " ".join(f"{t:.0f}" for t in times))
    print(f"median {statistics.median(times):.0f} ms over {runs} starts")


if __name__ == "__main__":
    main()
