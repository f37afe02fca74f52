#!/usr/bin/env python3
"""Answers that wait, and the working area's modes, in the real pagefold-gui window (run it
under Xvfb).

usage: held_reply_test.py GUI_TEST_BINARY

WebKit lets go of the JavaScript context that carried the page's calls once the page has
sent nothing for 10 s. The overwrite question and the folder dialog are held open past that
point; a reply that kept the context of its call would then end that context's JavaScript
engine itself when it is delivered, which now and then crashes the window. The test build
counts the JavaScript contexts alive in the app (`test_live_js_contexts`): while an answer
waits there must be no more of them than while none waits, and every answer must reach a
window that still answers.

The app runs with a umask of 0, the most open there is: its data folder, the working area
and everything a preview and an export leave there, and the web view's own data and cache
folders with what the page stores in them, must still be the user's alone (0700 and 0600),
while the app runs and once it has ended; the chosen export folder keeps what the umask gives.
"""
import os
import stat
import sys
import time

from window_test import (INVOKE, PICTURE_SAMPLE, Results, StepTimeout, app_session, ended, focus, tool_output,
                         wait_for_window, wait_until, xdotool)

# Past the moment WebKit lets go of its context: 10 s without messages, give or take its timer.
HOLD_SECONDS = 12

START = """
window.__held = undefined;
window.__PAGEFOLD_BRIDGE__.invoke(arguments[0], arguments[1]).then(
  (v) => { window.__held = { ok: v }; }, (e) => { window.__held = { err: e }; });
"""


def app_pid_for(binary, home):
    """The app process of the session whose home is `home`."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != binary:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def live_contexts(d):
    return d.async_script(INVOKE, "test_live_js_contexts", {}).get("ok")


def held_replies(d, results, pid):
    """The overwrite question and the folder dialog, each held open past WebKit's release of
    its context, then closed with Escape."""
    # One answer first, so that everything the reply path makes on first use is there.
    d.async_script(INVOKE, "plugin:app|version", {})
    baseline = live_contexts(d)
    results.check("the test build counts the JavaScript contexts", isinstance(baseline, int) and baseline > 0,
                  baseline)
    question = {"message": "That folder already has something in it.\n\nSave into this folder anyway?",
                "title": "Held question", "kind": "warning", "buttons": "OkCancel"}
    folder = {"options": {"directory": True, "multiple": False, "title": "Held folder"}}
    for what, command, args, title, expected in (
            ("the overwrite question", "plugin:dialog|message", question, "Held question", False),
            ("the folder dialog", "plugin:dialog|open", folder, "Held folder", None)):
        d.script(START, command, args)
        dialog = wait_for_window(f"^{title}$")
        time.sleep(HOLD_SECONDS)
        during = live_contexts(d)
        results.check(f"while {what} waits {HOLD_SECONDS} s, its reply holds no JavaScript context",
                      during == baseline, f"{during} contexts alive, {baseline} with no answer waiting")
        focus(dialog)
        xdotool("key", "Escape")
        got = d.until(f"the answer of {what}", "return window.__held === undefined ? null : window.__held", 30)
        results.check(f"{what}, held {HOLD_SECONDS} s, answers {expected!r}", got == {"ok": expected}, got)
        # Whatever the delivery tore down would be gone by the time the next call is answered.
        version = d.async_script(INVOKE, "plugin:app|version", {})
        results.check(f"after {what} the window is alive and answers",
                      not ended(pid) and isinstance(version, dict) and "ok" in version, version)
    results.check("no JavaScript context is left behind by the answers", live_contexts(d) == baseline)


def large_answers(d, results, pid, home):
    """Twenty answers of 8 MB in a row: the shell must hand WebKit answers in a form it takes
    whatever their size (a reply value made in a JavaScript context of the shell's own is
    not, and crashes the window within a few such answers)."""
    text = os.path.join(home, "data", "com.brassmoor.pagefold", "large.txt")
    with open(text, "w") as f:
        f.write("0123456789" * 800_000)
    got = d.async_script("""
const [path, done] = arguments;
const b = window.__PAGEFOLD_BRIDGE__;
(async () => {
  const lengths = [];
  try {
    for (let i = 0; i < 20; i++) lengths.push((await b.invoke('read_text_snippet', { path, maxChars: 8000000 })).length);
    done(lengths);
  } catch (e) { done(String(e)); }
})();""", text)
    os.remove(text)
    results.check("twenty answers of 8 MB each arrive whole, and the window lives on",
                  got == [8_000_000] * 20 and not ended(pid), got if not isinstance(got, list) else len(got))


def modes_below(top):
    """(path, mode) of `top` and of everything below it."""
    found = [(top, stat.S_IMODE(os.lstat(top).st_mode))]
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found.append((path, stat.S_IMODE(os.lstat(path).st_mode)))
    return found


def wrong_modes(top, folders, files):
    return [(p, oct(m)) for p, m in modes_below(top) if m != (folders if os.path.isdir(p) else files)]


def working_area_modes(d, results, home):
    """A preview and an export under a umask of 0: the working area stays private, the chosen
    folder does not change."""
    data = os.path.join(home, "data", "com.brassmoor.pagefold")
    staging = os.path.join(data, "preview-staging")
    results.check("the window makes the data folder 0700", stat.S_IMODE(os.stat(data).st_mode) == 0o700,
                  oct(os.stat(data).st_mode))
    # Left open by an earlier version: the next run takes it back.
    os.chmod(data, 0o777)
    if not results.skip_without("the working area after a preview and an export", PICTURE_SAMPLE):
        return
    chosen = os.path.join(home, "Chosen export")
    for what, args in (("a preview", {"exportDir": None, "phase": "preview"}),
                       ("an export", {"exportDir": chosen, "phase": "export"})):
        run = d.async_script(INVOKE, "run_quarve", dict(args, inputPath=PICTURE_SAMPLE, overwriteConfirmed=False))
        results.check(f"{what} runs", run.get("ok", {}).get("exitCode") == 0, run)
        wrong = wrong_modes(staging, 0o700, 0o600)
        if stat.S_IMODE(os.stat(data).st_mode) != 0o700:
            wrong.append((data, oct(os.stat(data).st_mode)))
        runs = [os.path.join(staging, n) for n in os.listdir(staging) if n.startswith("run-")]
        run = runs[0] if len(runs) == 1 else staging
        kept = ["recovery-report.json"] + (["exports"] if args["exportDir"] is None else [])
        results.check(f"after {what} the data folder and the working area are the user's alone",
                      wrong == [] and len(runs) == 1 and all(os.path.exists(os.path.join(run, k)) for k in kept),
                      (wrong, runs))
        if args["exportDir"] is None:
            pictures = os.listdir(os.path.join(run, "exports", "attachments"))
            results.check("the preview's pictures are among them", pictures != [], pictures)
    written = wrong_modes(chosen, 0o777, 0o666)
    results.check("the chosen folder keeps what the umask gives", written == [] and
                  os.path.isfile(os.path.join(chosen, "recovered-notes.txt")), written)


def page_storage(d, home):
    """Has the page keep something in its storage, as web content may, and waits until the web
    view's processes have written it to disk."""
    d.script("localStorage.setItem('pagefold-test', 'x'.repeat(1000))")
    folder = os.path.join(home, "data", "com.brassmoor.pagefold", "webview", "localstorage")
    wait_until("the page's storage on disk", lambda: os.path.isdir(folder) and os.listdir(folder), 30)


def web_view_modes(results, home, moment):
    """The app's data folder with the web view's data in it, and the web view's cache folder, as
    `find` shows them: folders 0700, files 0600."""
    for what, top in (("the data folder", os.path.join(home, "data", "com.brassmoor.pagefold")),
                      ("the web view's data folder", os.path.join(home, "data", "com.brassmoor.pagefold", "webview")),
                      ("the web view's cache folder", os.path.join(home, ".cache", "com.brassmoor.pagefold"))):
        found = tool_output(["find", top, "-printf", "%y %m %p\n"]).splitlines()
        wrong = [line for line in found if line.split(" ", 2)[:2] not in (["d", "700"], ["f", "600"])]
        results.check(f"{moment}, {what} holds only 0700 folders and 0600 files", found != [] and wrong == [],
                      wrong or f"nothing at {top}")


def main():
    binary = os.path.abspath(sys.argv[1])
    results = Results()
    app = {}

    def after_quit(home):
        if "pid" not in app:
            return
        try:
            wait_until("the app to end", lambda: ended(app["pid"]), 30)
        except StepTimeout as e:
            results.check("the app ends with its session", False, e)
            return
        web_view_modes(results, home, "after the app has ended")

    old_mask = os.umask(0)  # the app inherits it through WebKitWebDriver
    try:
        with app_session(binary, "pagefold-held-", after_quit) as (d, home, env):
            os.umask(old_mask)
            pid = app["pid"] = wait_until("the app's process", lambda: app_pid_for(binary, home), 30)
            held_replies(d, results, pid)
            large_answers(d, results, pid, home)
            working_area_modes(d, results, home)
            page_storage(d, home)
            web_view_modes(results, home, "while the app runs")
    except Exception as e:  # a broken session fails the run, it does not hang it
        results.check("the session ran to its end", False, repr(e))
    finally:
        os.umask(old_mask)
    skipped = f", {results.skipped} skipped" if results.skipped else ""
    print(f"held replies: {results.passed} passed, {results.failed} failed{skipped}")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
