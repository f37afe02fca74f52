#!/usr/bin/env python3
"""Start of the pagefold-gui process to its page's load event, under Xvfb, several times.

usage: startup_bench.py GUI_TEST_BINARY [RUNS]
"""
import os
import statistics
import sys

from window_test import app_pid, app_session, process_start_epoch


def once(binary):
    with app_session(binary, "pagefold-bench-") as (d, _home, _env):
        loaded = d.script("return performance.timing.loadEventEnd") / 1000.0
        return 1000 * (loaded - process_start_epoch(app_pid(binary)))


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    times = [once(binary) for _ in range(runs)]
    print("start-to-page-loaded ms:", " ".join(f"{t:.0f}" for t in times))
    print(f"median {statistics.median(times):.0f} ms over {runs} starts")


if __name__ == "__main__":
    main()
