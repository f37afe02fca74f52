#!/usr/bin/env python3
"""A soak of the real pagefold-gui window through its dialogs (run it under Xvfb; not in CI).

usage: dialog_soak.py GUI_TEST_BINARY [--cycles N] [--hold SECONDS] [--load N]

Each cycle walks the user's road with the page's own buttons and holds every dialog open
before answering it: the file dialog (then the section is chosen), the scan, the folder
dialog (a folder that already holds a file), the overwrite question (Escape), the folder
dialog again (Escape), and a last folder dialog (an empty folder) that ends on the done
screen. After each answer the app's process must still be running and a call must still be
answered. --load starts that many busy processes beside the app for the whole soak (they
end with it): a loaded machine is where a fault in the reply path showed most often.

Prints one line per step and a summary; exits 1 when the window died or a step failed.
"""
import argparse
import os
import subprocess
import sys
import time

from held_reply_test import app_pid_for
from window_test import (INVOKE, PICTURE_SAMPLE, RUN_SECONDS, StepTimeout, answer_dialog, app_session, ended,
                         focus, visible_windows, wait_until, xdotool)


class WindowDied(Exception):
    pass


class Soak:
    def __init__(self, d, binary, home, hold):
        self.d = d
        self.home = home
        self.hold = hold
        self.pid = wait_until("the app's process", lambda: app_pid_for(binary, home), 30)
        self.start = time.monotonic()
        self.holds = 0
        self.answers = 0

    def log(self, text):
        print(f"[{time.monotonic() - self.start:7.1f} s] {text}", flush=True)

    def alive_and_answering(self, after):
        if ended(self.pid):
            raise WindowDied(f"the window's process {self.pid} is gone after {after}")
        got = self.d.async_script(INVOKE, "plugin:app|version", {})
        if not (isinstance(got, dict) and "ok" in got):
            raise WindowDied(f"no answer after {after}: {got!r}")
        self.answers += 1

    def click(self, selector):
        self.d.script(f"document.querySelector('{selector}').click()")

    def wait_for(self, what, selector, seconds=30):
        self.d.until(what, f"return document.querySelector('{selector}') !== null", seconds)

    def held_dialog(self, what, open_it):
        """Opens a dialog with open_it(), holds it, and answers the dialog's window id."""
        before = set(visible_windows())
        open_it()
        dialog = wait_until(what, lambda: next(iter(set(visible_windows()) - before), None))
        time.sleep(self.hold)
        self.holds += 1
        self.log(f"{what}: held {self.hold:.0f} s")
        return dialog

    def escape(self, dialog, what):
        focus(dialog)
        xdotool("key", "Escape")
        wait_until(f"{what} to close", lambda: dialog not in visible_windows(), 10)
        self.alive_and_answering(f"Escape on {what}")
        self.log(f"{what}: Escape, the window answers")

    def answer(self, dialog, what, text):
        answer_dialog(dialog, text)
        self.alive_and_answering(f"the answer of {what}")
        self.log(f"{what}: answered, the window answers")

    def cycle(self, n):
        full = os.path.join(self.home, f"Full {n}")
        os.makedirs(full)
        with open(os.path.join(full, "already here.txt"), "w") as f:
            f.write("x")
        empty = os.path.join(self.home, f"Empty {n}")
        os.makedirs(empty)

        self.d.script("const b = document.querySelector('#reset-btn'); if (b) b.click();")
        self.wait_for("the choose screen", "#dropzone")
        dialog = self.held_dialog("the file dialog", lambda: self.click("#dropzone"))
        self.answer(dialog, "the file dialog", PICTURE_SAMPLE)
        self.wait_for("the chosen file", "#scan-btn")
        self.click("#scan-btn")
        self.wait_for("the preview", "#export-btn", RUN_SECONDS)
        self.alive_and_answering("the scan")
        self.log("scan: the preview is shown")

        dialog = self.held_dialog("the folder dialog", lambda: self.click("#export-btn"))
        before = set(visible_windows()) - {dialog}
        answer_dialog(dialog, full)
        question = wait_until("the overwrite question", lambda: next(iter(set(visible_windows()) - before), None))
        self.log("the folder dialog: answered with a folder that holds a file")
        time.sleep(self.hold)
        self.holds += 1
        self.log(f"the overwrite question: held {self.hold:.0f} s")
        before = set(visible_windows()) - {question}
        self.escape(question, "the overwrite question")
        dialog = wait_until("the folder dialog after the question",
                            lambda: next(iter(set(visible_windows()) - before), None))
        time.sleep(self.hold)
        self.holds += 1
        self.log(f"the folder dialog after the question: held {self.hold:.0f} s")
        self.escape(dialog, "the folder dialog after the question")
        self.d.until("the focus back on the export button",
                     "return document.activeElement && document.activeElement.id === 'export-btn'", 15)

        dialog = self.held_dialog("the folder dialog for an empty folder", lambda: self.click("#export-btn"))
        self.answer(dialog, "the folder dialog for an empty folder", empty)
        self.wait_for("the done screen", ".done-banner", RUN_SECONDS)
        self.alive_and_answering("the export")
        self.log("export: the done screen is shown")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--cycles", type=int, default=5)
    parser.add_argument("--hold", type=float, default=20.0)
    parser.add_argument("--load", type=int, default=0)
    opts = parser.parse_args()
    binary = os.path.abspath(opts.binary)
    if not os.path.exists(PICTURE_SAMPLE):
        print(f"soak: needs the sample {PICTURE_SAMPLE}")
        return 1
    # Each busy process also ends on its own once the longest soak asked for could be over.
    limit = int(opts.cycles * (5 * opts.hold + 2 * RUN_SECONDS) + 300)
    load = [subprocess.Popen(["timeout", str(limit), sys.executable, "-c", "while True: pass"])
            for _ in range(opts.load)]
    cycles = 0
    failure = None
    started = time.monotonic()
    soak = None
    try:
        with app_session(binary, "pagefold-soak-") as (d, home, env):
            soak = Soak(d, binary, home, opts.hold)
            soak.log(f"app process {soak.pid}; {opts.cycles} cycles, dialogs held {opts.hold:.0f} s, "
                     f"{opts.load} busy processes")
            for n in range(1, opts.cycles + 1):
                soak.cycle(n)
                cycles = n
                soak.log(f"cycle {n} done")
    except (WindowDied, StepTimeout, RuntimeError, OSError) as e:
        failure = e
        if soak is not None and ended(soak.pid):
            failure = WindowDied(f"{e} (the window's process {soak.pid} is gone)")
    finally:
        for p in load:
            p.terminate()
            p.wait()
    holds = soak.holds if soak else 0
    answers = soak.answers if soak else 0
    print(f"soak: {cycles} of {opts.cycles} cycles, {holds} dialogs held {opts.hold:.0f} s each, "
          f"{answers} calls answered after them, {time.monotonic() - started:.0f} s, {opts.load} busy processes")
    if failure is not None:
        print(f"soak: FAILED: {failure!r}")
        return 1
    print("soak: the window stayed alive and answered throughout")
    return 0


if __name__ == "__main__":
    sys.exit(main())
