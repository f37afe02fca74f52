#!/usr/bin/env python3
"""Drives the real pagefold-gui window through WebKitWebDriver (run it under Xvfb).

usage: window_test.py GUI_TEST_BINARY ARTIFACT_DIR

Checks the window, the page's origin and policy, the command bridge and the allowlist,
prints the start-up and round-trip figures, and keeps screenshots of the window taken from
the X screen: the two friendly errors of the real samples and the done screen, at 720x560.

Every WebDriver request and every X tool has a time limit of its own, and a step that
overruns it fails with a message naming it. Screenshots are kept for people to look at and
never fail the run: one that cannot be had is reported, and the run goes on.
"""
import contextlib
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# The real section files: PAGEFOLD_SAMPLES_DIR, else ../shared/samples beside the repository.
SAMPLES = os.environ.get("PAGEFOLD_SAMPLES_DIR") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "shared", "samples"))
SAMPLE = os.path.join(SAMPLES, "tika", "testOneNote2016.one")
PICTURE_SAMPLE = os.path.join(SAMPLES, "tika", "testOneNoteEmbeddedImage.one")
TRUNCATED_SAMPLE = os.path.join(SAMPLES, "joplin", "truncated", "truncated.one")
LOCKED_SAMPLE = os.path.join(SAMPLES, "aspose-net", "Locked Pass2.one")
BUSY = "A scan or export is already running \u2014 please wait for it to finish."
# How long a scan or an export of a sample may take on a loaded machine.
RUN_SECONDS = 120


class StepTimeout(Exception):
    """A call or a wait that overran its limit; the message names it."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, probe, seconds=30, interval=0.1):
    """probe()'s first truthy answer; StepTimeout naming `what` once `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > deadline:
            raise StepTimeout(f"waited {seconds} s for {what}")
        time.sleep(interval)


def run_tool(args, seconds=30, **kwargs):
    """An X tool's run, bounded: StepTimeout naming the command when it does not finish."""
    try:
        return subprocess.run(args, timeout=seconds, **kwargs)
    except subprocess.TimeoutExpired:
        raise StepTimeout(f"`{' '.join(args)}` did not finish within {seconds} s") from None


def tool_output(args, seconds=30):
    return run_tool(args, seconds, capture_output=True, text=True).stdout


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None
        except (TimeoutError, socket.timeout) as e:
            raise StepTimeout(f"WebDriver gave no answer to {method} {path} within {timeout} s") from e
        except urllib.error.URLError as e:
            if isinstance(e.reason, (TimeoutError, socket.timeout)):
                raise StepTimeout(f"WebDriver gave no answer to {method} {path} within {timeout} s") from None
            raise

    def s(self, method, path, body=None, timeout=30):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def script(self, source, *args):
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        # The session's script limit is RUN_SECONDS; the request waits a little longer, so
        # that WebDriver's own timeout error is the one that arrives.
        return self.s("POST", "/execute/async", {"script": source, "args": list(args)}, timeout=RUN_SECONDS + 30)

    def until(self, what, source, seconds=30, *args):
        """The first truthy answer of a page script, polled."""
        return wait_until(what, lambda: self.script(source, *args), seconds)


def keep_shot(screen, path, area=None):
    """A picture of the X screen, or of `area` (x, y, width, height) of it, kept at `path`. Only
    for people to look at: when it cannot be had, that is reported and the run goes on."""
    args = [screen, "shot", path] + [str(int(v)) for v in (area or ())]
    with contextlib.suppress(FileNotFoundError):
        os.remove(path)  # an earlier run's picture must not pass for this one's
    try:
        done = run_tool(args, seconds=30, capture_output=True, text=True)
        if done.returncode == 0 and os.path.exists(path):
            print(f"kept {path}")
            return True
        reason = done.stderr.strip() or f"exit status {done.returncode}"
    except (StepTimeout, OSError) as e:
        reason = str(e)
    print(f"note: no screenshot {os.path.basename(path)} ({reason}); going on")
    return False


def window_area(d):
    """The app window's place on the screen, as WebDriver reports it."""
    rect = d.s("GET", "/window/rect")
    return rect["x"], rect["y"], rect["width"], rect["height"]


def frame_drawn(d):
    """Returns once the page has drawn what it shows now (two animation frames later)."""
    d.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


INVOKE = """
const [cmd, args, done] = arguments;
window.__PAGEFOLD_BRIDGE__.invoke(cmd, args).then(
  (value) => done({ ok: value }), (error) => done({ err: error }));
"""


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def skip_without(self, name, path):
        """False, with the check reported skipped, when the real sample at path is missing."""
        if os.path.exists(path):
            return True
        self.skipped += 1
        print(f"skip {name} (no {path}; the samples folder is {SAMPLES})")
        return False

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"ok   {name}")
        else:
            self.failed += 1
            print(f"FAIL {name} {detail}")


def process_start_epoch(pid):
    """Wall-clock start of a process, from /proc (10 ms resolution)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    start_ticks = int(fields[19])
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    return time.time() - (uptime - start_ticks / os.sysconf("SC_CLK_TCK"))


def process_state(pid):
    """(state, parent) of a process from /proc, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[1])


def ended(pid):
    """True once the process has ended (a zombie has)."""
    state = process_state(pid)
    return state is None or state[0] == "Z"


def running_descendants(parent):
    """The processes `parent` started that are still running, and those they started."""
    children = [int(e) for e in os.listdir("/proc")
                if e.isdigit() and not ended(e) and (process_state(e) or (None, None))[1] == parent]
    return [p for child in children for p in [child, *running_descendants(child)]]


def app_pid(binary):
    """The newest process running the binary, found through /proc."""
    newest = None
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == binary:
                newest = max(newest or 0, int(entry))
        except OSError:
            continue
    return newest


def wait_for_window(name, seconds=30):
    """The id of the first visible window whose name matches, once there is one."""
    return wait_until(f"a window named {name}", lambda: (tool_output(
        ["xdotool", "search", "--onlyvisible", "--name", name]).split() or [None])[0], seconds)


def visible_windows():
    return tool_output(["xdotool", "search", "--onlyvisible", "--name", "."]).split()


def xdotool(*args):
    run_tool(["xdotool", *args])


def focus(window):
    xdotool("windowfocus", "--sync", window)
    wait_until(f"the focus on window {window}", lambda: tool_output(["xdotool", "getwindowfocus"]).strip() == window)


def answer_dialog(dialog, text):
    """Types `text` into a native file or folder dialog's location bar and presses Return, the
    way a keyboard user does; returns once the dialog has closed. A dialog that has only just
    opened may drop keys while its location bar opens, so a dialog still open after that is
    given the text again, whole."""
    def closed(seconds):
        try:
            return wait_until("the dialog to close", lambda: dialog not in visible_windows(), seconds)
        except StepTimeout:
            return False

    for _ in range(3):
        focus(dialog)
        xdotool("key", "ctrl+l")
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", "20", text)
        xdotool("key", "Return")
        # The location bar's completion may add a "/" to a folder's name, and the first Return
        # then only takes that suggestion.
        if closed(3):
            return
        # Only while the dialog holds the focus: a Return that reached the app's window would
        # act there.
        if tool_output(["xdotool", "getwindowfocus"]).strip() == dialog:
            xdotool("key", "Return")
        if closed(5):
            return
    raise StepTimeout(f"the dialog {dialog} stayed open after {text!r} was typed into it three times")


def dialogs(d, results, home):
    """Opens the dialog plug-in's file and folder pickers from the page and answers them with the
    keyboard. A name typed without a folder lands in the folder the picker opened in: the home
    folder the first time, the folder used last after that."""
    sub = os.path.join(home, "Sub folder")
    # Two folders inside, so the location bar's completion cannot finish a typed name for us.
    os.makedirs(os.path.join(home, "Target folder", "Inner"))
    os.makedirs(os.path.join(home, "Target folder", "Outer"))
    os.makedirs(sub)
    for path in (os.path.join(home, "Picked Notes.one"), os.path.join(sub, "Other Notes.one"),
                 os.path.join(sub, "Third.one")):
        with open(path, "wb") as f:
            f.write(b"x")
    start = """
window.__picked = undefined;
window.__PAGEFOLD_BRIDGE__.invoke('plugin:dialog|open', { options: arguments[0] }).then(
  (v) => { window.__picked = { ok: v }; }, (e) => { window.__picked = { err: e }; });
"""
    files = {"multiple": False, "directory": False,
             "filters": [{"name": "Supported files", "extensions": ["one", "onetoc2"]}]}
    folders = {"multiple": False, "directory": True}
    for title, options, typed, expected in (
            ("A file from home", files, "Picked Notes.one", os.path.join(home, "Picked Notes.one")),
            ("A file elsewhere", files, os.path.join(sub, "Other Notes.one"), os.path.join(sub, "Other Notes.one")),
            ("A file again", files, "Third.one", os.path.join(sub, "Third.one")),
            ("No file", files, None, None),
            ("A folder from home", folders, "Target folder", os.path.join(home, "Target folder")),
            ("A folder again", folders, "Inner", os.path.join(home, "Target folder", "Inner"))):
        d.script(start, dict(options, title=title))
        try:
            dialog = wait_for_window(f"^{title}$")
            if typed is None:
                focus(dialog)
                xdotool("key", "Escape")
            else:
                answer_dialog(dialog, typed)
            got = d.until(f"the answer of the dialog '{title}'",
                          "return window.__picked === undefined ? null : window.__picked")
        except StepTimeout as e:
            got = str(e)
            # A dialog left open would stand in front of what follows.
            for window in tool_output(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"]).split():
                run_tool(["xdotool", "windowclose", window])
        results.check(f"{title}: the dialog answers {expected!r}", got == {"ok": expected}, got)


def no_browser_menu(d, results, rect, screen, artifacts):
    """A right click, or a menu key, shows no browser menu; on selected text the menu offers
    copying, and it copies. No key and no script reloads or navigates the page."""
    def popups():
        return [line for line in tool_output([screen, "popups"]).split("\n") if line]

    def menus_seen(count):
        d.until(f"the page's contextmenu event number {count}", "return window.__menus >= arguments[0]", 30, count)

    def no_popup_for_a_while():
        # Nothing to wait for when nothing is to appear: look for a moment, and stop at the
        # first pop-up.
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            shown = popups()
            if shown:
                return shown
            time.sleep(0.1)
        return []

    d.script("""window.__menus = 0; window.__mark = 'still here';
document.addEventListener('contextmenu', () => { window.__menus += 1; });
getSelection().removeAllRanges();""")
    window = wait_for_window("^Pagefold$")
    focus(window)
    blank = d.script("const b = document.querySelector('main').getBoundingClientRect(); return [b.x + 8, b.y + 8];")
    xdotool("mousemove", "--sync", str(rect["x"] + int(blank[0])), str(rect["y"] + int(blank[1])))
    xdotool("click", "3")
    menus_seen(1)
    shown = no_popup_for_a_while()
    results.check("a right click reaches the page and shows no menu",
                  d.script("return window.__menus") == 1 and shown == [], shown)
    xdotool("key", "Escape")
    for key in ("shift+F10", "Menu"):
        xdotool("key", key)
        shown = no_popup_for_a_while()
        results.check(f"{key} shows no menu", shown == [], shown)
        xdotool("key", "Escape")

    heading = d.script("""const h = document.querySelector('main h2');
const range = document.createRange(); range.selectNodeContents(h);
getSelection().removeAllRanges(); getSelection().addRange(range);
const b = h.getBoundingClientRect(); return { text: h.textContent, x: b.x + 20, y: b.y + b.height / 2 };""")
    xdotool("mousemove", "--sync", str(rect["x"] + int(heading["x"])), str(rect["y"] + int(heading["y"])))
    xdotool("click", "3")
    try:
        shown = wait_until("the menu on the selected text", popups, seconds=10)
    except StepTimeout:
        shown = []
    keep_shot(screen, os.path.join(artifacts, "pagefold-menu-on-selection.png"))
    results.check("a right click on selected text opens one menu", len(shown) == 1, shown)
    # The first entry is Copy.
    xdotool("key", "Down")
    xdotool("key", "Return")
    try:
        copied = wait_until("the copied text on the clipboard",
                            lambda: tool_output([screen, "clipboard"], seconds=10) == heading["text"] and heading["text"],
                            seconds=10)
    except StepTimeout:
        copied = tool_output([screen, "clipboard"], seconds=10)
    results.check("its first entry copies the selected text", copied == heading["text"], repr(copied))
    d.script("getSelection().removeAllRanges()")

    for key in ("F5", "ctrl+r", "ctrl+shift+r", "alt+Left", "alt+Right", "BackSpace", "XF86Reload", "XF86Back",
                "XF86Forward"):
        xdotool("key", key)
    d.script("location.reload(); history.back();")
    # A reload or navigation would have begun by now; nothing is to happen, so there is
    # nothing to wait for but a moment.
    time.sleep(1)
    mark = d.script("return window.__mark")
    results.check("no key or script reloads or navigates the page", mark == "still here", mark)


def overlapping_runs(d, results, home):
    """Two run_quarve calls at once: the second is refused at once and changes nothing; the
    first finishes and its files are all there."""
    first, second = os.path.join(home, "First export"), os.path.join(home, "Second export")
    # A real section padded to 100 MB (sparse): copying and hashing it keeps the first run
    # going for a good while after the second call has come and gone.
    padded = os.path.join(home, "Padded.one")
    shutil.copyfile(PICTURE_SAMPLE, padded)
    os.truncate(padded, 100 * 1024 * 1024)
    got = d.async_script("""
const [input, first, second, done] = arguments;
const bridge = window.__PAGEFOLD_BRIDGE__;
const order = [];
const call = (name, dir) => bridge.invoke('run_quarve', { inputPath: input, exportDir: dir, phase: 'export',
  overwriteConfirmed: false }).then(
  (v) => { order.push(name); return { exitCode: v.exitCode, reportJson: v.reportJson }; },
  (e) => { order.push(name); return { err: e }; });
const one = call('first', first);
const two = new Promise((resolve) => setTimeout(resolve, 100)).then(() => call('second', second));
Promise.all([one, two]).then(([a, b]) => done({ first: a, second: b, order }));
""", padded, first, second)
    results.check("the second of two overlapping runs is refused, before the first ends",
                  got["second"] == {"err": BUSY} and got["order"] == ["second", "first"], got["order"])
    written = sorted(os.listdir(first)) if os.path.isdir(first) else []
    staging = os.path.join(home, "data", "com.brassmoor.pagefold", "preview-staging")
    runs = [name for name in os.listdir(staging) if name.startswith("run-")]
    report_path = os.path.join(staging, runs[0] if len(runs) == 1 else "one run folder", "recovery-report.json")
    with open(report_path, encoding="utf-8") as f:
        report = f.read()
    results.check("the first run finishes with its files", got["first"].get("exitCode") == 0
                  and {"index.html", "recovered-notes.txt", "attachments"} <= set(written)
                  and report == got["first"].get("reportJson") and report != "", (got["first"].get("exitCode"), written))
    results.check("the refused run made nothing", not os.path.exists(second))


def drag_file(drag_source, path, rect, env, dropped):
    """Drags `path` from a helper window onto the middle of the app's window with the X
    server's own pointer, until dropped() says it arrived (one more try: a pointer drag
    through a busy X server can be lost). Answers dropped()'s last answer."""
    source = subprocess.Popen([drag_source, path], env=env, stderr=subprocess.DEVNULL)
    try:
        wait_for_window("^pagefold-drag-source$")
        cx, cy = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        # The pauses pace the pointer so that the drag protocol sees a drag; they wait for nothing.
        steps = ["mousemove", "60", "60", "sleep", "0.3", "mousedown", "1", "sleep", "0.2"]
        for i in range(1, 11):
            steps += ["mousemove", str(60 + (cx - 60) * i // 10), str(60 + (cy - 60) * i // 10), "sleep", "0.1"]
        steps += ["mousemove", str(cx + 5), str(cy + 5), "sleep", "0.3", "mouseup", "1"]
        got = None
        for _ in range(2):
            xdotool(*steps)
            try:
                return wait_until(f"the drop of {path}", dropped, seconds=10)
            except StepTimeout:
                got = dropped()
        return got
    finally:
        source.terminate()
        source.wait(timeout=10)


def drag_and_drop(d, results, drag_source, rect, home, env):
    """Drags a file from a helper window onto the app: the page hears enter, over and drop."""
    subscribed = d.async_script("""
const done = arguments[0];
const b = window.__PAGEFOLD_BRIDGE__;
window.__dragEvents = [];
Promise.all(['enter', 'over', 'drop', 'leave'].map((type) => b.invoke('plugin:event|listen', {
  event: 'sill://drag-' + type,
  handler: b.transformCallback((e) => window.__dragEvents.push({ type, paths: e.payload && e.payload.paths })),
}))).then(() => done(true), (e) => done(String(e)));
""")
    results.check("the page subscribes to the drag-and-drop events", subscribed is True, subscribed)
    dropped = os.path.join(home, "Dropped Notes.one")
    with open(dropped, "wb") as f:
        f.write(b"not really a section")

    def events():
        got = d.script("return window.__dragEvents")
        return got if any(e["type"] == "drop" for e in got) else None

    d.script("window.__dragEvents.length = 0")
    events = drag_file(drag_source, dropped, rect, env, events) or d.script("return window.__dragEvents")
    types = [e["type"] for e in events]
    drops = [e for e in events if e["type"] == "drop"]
    enters = [e for e in events if e["type"] == "enter"]
    results.check("a dragged file reaches the page as enter, over and drop with its path",
                  types[:1] == ["enter"] and "over" in types and enters[0]["paths"] == [dropped]
                  and len(drops) == 1 and drops[0]["paths"] == [dropped] and "leave" not in types, events)


def screens_for_the_record(d, results, screen, drag_source, home, env, artifacts):
    """At 720x560, as a user sees them, kept from the X screen: the friendly error of a section
    cut short, that of a section whose notes are all password-protected, and the done screen
    after an export. A sample that is missing is reported and its picture left out."""
    d.s("POST", "/window/rect", {"width": 720, "height": 560})
    d.until("the window at 720x560", "return innerWidth > 0", 10)
    rect = d.s("GET", "/window/rect")
    results.check("the window takes 720x560", (rect["width"], rect["height"]) == (720, 560), rect)

    def to_start():
        d.script("const b = document.querySelector('#reset-btn'); if (b) b.click();")
        d.until("the choose screen", "return document.querySelector('#dropzone') !== null")

    def scan(path, screen_selector, what):
        """Drops `path` on the window, scans it and waits for `screen_selector`."""
        to_start()
        chosen = drag_file(drag_source, path, rect, env, lambda: d.script(
            "const c = document.querySelector('#dropzone .chosen'); return c !== null && c.textContent === arguments[0]",
            path))
        if not chosen:
            raise StepTimeout(f"the drop of {path} was not taken")
        d.script("document.querySelector('#scan-btn').click()")
        return d.until(what, f"return document.querySelector('{screen_selector}') !== null", RUN_SECONDS)

    def keep(name):
        frame_drawn(d)
        keep_shot(screen, os.path.join(artifacts, f"pagefold-{name}-720x560.png"), window_area(d))

    for name, sample in (("error-truncated", TRUNCATED_SAMPLE), ("error-password-protected", LOCKED_SAMPLE)):
        if results.skip_without(f"the friendly error of {os.path.basename(sample)}", sample):
            results.check(f"{os.path.basename(sample)} ends on the friendly error",
                          scan(sample, ".friendly-error", f"the friendly error of {sample}"))
            keep(name)

    if results.skip_without("the done screen", PICTURE_SAMPLE):
        scan(PICTURE_SAMPLE, "#export-btn", "the preview")
        folder = os.path.join(home, "Recovered at 720x560")
        os.makedirs(folder)
        before = set(visible_windows())
        d.script("document.querySelector('#export-btn').click()")
        dialog = wait_until("the folder dialog", lambda: next(iter(set(visible_windows()) - before), None))
        answer_dialog(dialog, folder)
        done = d.until("the done screen", "return document.querySelector('.done-banner') !== null", RUN_SECONDS)
        results.check("an export at 720x560 ends on the done screen", done)
        keep("done")


@contextlib.contextmanager
def app_session(binary, prefix, on_close=None):
    """WebKitWebDriver on a free port and a session on the app, with a data folder of its own,
    once the page has loaded; everything is stopped and removed afterwards, after
    on_close(home) when given."""
    home = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), HOME=home)
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = Driver(port)

    def driver_up():
        try:
            return d.request("GET", "/status", timeout=2) is not None
        except (OSError, RuntimeError, StepTimeout):
            return False

    try:
        wait_until("WebKitWebDriver to answer", driver_up, seconds=60)
        d.session = d.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}, timeout=120)["sessionId"]
        d.s("POST", "/timeouts", {"script": RUN_SECONDS * 1000})
        # The page loads on its own at start-up; wait for it.
        d.until("the page to load", "return document.readyState === 'complete'", 60)
        yield d, home, env
    finally:
        apps = running_descendants(driver_proc.pid)
        try:
            if d.session:
                d.request("DELETE", f"/session/{d.session}", timeout=10)
        except Exception:
            pass
        # The driver ends the app it started once the session is gone; a driver ended before
        # it has done so leaves the app running, so the app goes first. WebKit's own processes
        # outlive the app a moment and may still write into its folders: they go too.
        try:
            wait_until("the app to end with its session", lambda: all(ended(pid) for pid in apps), 10)
        except StepTimeout:
            for pid in apps:
                with contextlib.suppress(OSError):
                    os.kill(pid, 9)
        driver_proc.terminate()
        try:
            driver_proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
        try:
            if on_close:
                on_close(home)
        finally:
            shutil.rmtree(home, ignore_errors=True)


def main():
    binary, artifacts = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    results = Results()
    try:
        with app_session(binary, "pagefold-e2e-") as (d, home, env):
            pid = app_pid(binary)
            if pid is not None:
                loaded = d.script("return performance.timing.loadEventEnd") / 1000.0
                print(f"figure start-to-page-loaded {1000 * (loaded - process_start_epoch(pid)):.0f} ms")

            url = d.s("GET", "/url")
            results.check("page comes from app://localhost/index.html", url == "app://localhost/index.html", url)

            rect = d.s("GET", "/window/rect")
            results.check("window is 960x760", (rect["width"], rect["height"]) == (960, 760), rect)
            names = tool_output(["xdotool", "search", "--name", "^Pagefold$"])
            results.check("a window titled Pagefold exists", names.strip() != "", names)
            title = d.async_script(INVOKE, "plugin:window|title", {})
            results.check("the window reports its title", title == {"ok": "Pagefold"}, title)

            blocked = d.async_script("""
const done = arguments[0];
let violated = false;
document.addEventListener('securitypolicyviolation', () => { violated = true; });
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true;';
document.head.appendChild(s);
setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 100);
""")
            results.check("an inline script is blocked by the policy", blocked == {"ran": False, "violated": True}, blocked)

            styled = d.script("""
const div = document.createElement('div');
div.setAttribute('style', 'width: 123px');
document.body.appendChild(div);
const w = getComputedStyle(div).width; div.remove(); return w;""")
            results.check("an inline style attribute applies", styled == "123px", styled)

            refused = d.async_script(INVOKE, "plugin:shell|open", {"path": "https://example.com"})
            results.check("plugin:shell|open is refused by the allowlist",
                          refused == {"err": "Command plugin:shell|open not allowed by ACL"}, refused)
            unknown = d.async_script(INVOKE, "Run_quarve", {})
            results.check("an unknown command is not found", unknown == {"err": "Command Run_quarve not found"}, unknown)
            version = d.async_script(INVOKE, "plugin:app|version", {})
            results.check("plugin:app|version answers", version == {"ok": "0.2.11"}, version)

            decoded = d.async_script(INVOKE, "run_quarve", {"inputPath": "/x.one", "phase": "preview"})
            results.check("an app command's decoding rejection comes back as text", decoded == {
                "err": "invalid args `overwriteConfirmed` for command `run_quarve`: command run_quarve missing "
                       "required key overwriteConfirmed"}, decoded)
            if results.skip_without("run_quarve answers a preview with its record, keys in order", SAMPLE):
                # Key order is checked inside the page: WebDriver's own serialisation does not keep it.
                run = d.async_script("""
const [args, done] = arguments;
window.__PAGEFOLD_BRIDGE__.invoke('run_quarve', args).then(
  (value) => done({ keys: Object.keys(value), exitCode: value.exitCode }), (error) => done({ err: error }));
""", {"inputPath": os.path.abspath(SAMPLE), "exportDir": None, "phase": "preview", "overwriteConfirmed": False})
                results.check("run_quarve answers a preview with its record, keys in order",
                              isinstance(run, dict) and run.get("keys") ==
                              ["exitCode", "reportJson", "stderr", "stdout", "exportDir", "integrity", "written"], run)

            # The page's clock is coarse (1 ms), so each sample is the mean of a batch of calls.
            batches = d.async_script("""
const done = arguments[0];
const bridge = window.__PAGEFOLD_BRIDGE__;
(async () => {
  const batches = [];
  for (let b = 0; b < 20; b++) {
    const t = performance.now();
    for (let i = 0; i < 25; i++) {
      try { await bridge.invoke('reveal_in_folder', { path: '/nonexistent/pagefold' }); } catch (e) {}
    }
    batches.push((performance.now() - t) / 25);
  }
  done(batches);
})();""")
            print(f"figure command-round-trip-median {statistics.median(batches):.3f} ms "
                  f"(median of {len(batches)} batch means, 25 calls each)")

            dialogs(d, results, home)

            screen = os.path.join(os.path.dirname(binary), "pagefold-screen")
            no_browser_menu(d, results, rect, screen, artifacts)
            if results.skip_without("two overlapping runs", PICTURE_SAMPLE):
                overlapping_runs(d, results, home)

            drag_source = os.path.join(os.path.dirname(binary), "pagefold-drag-source")
            if os.path.exists(drag_source):
                drag_and_drop(d, results, drag_source, rect, home, env)

            frame_drawn(d)
            keep_shot(screen, os.path.join(artifacts, "pagefold-window.png"), window_area(d))
            if os.path.exists(drag_source):
                screens_for_the_record(d, results, screen, drag_source, home, env, artifacts)
    except Exception as e:  # a broken session fails the run, it does not hang it
        results.check("the session ran to its end", False, repr(e))
    skipped = f", {results.skipped} skipped" if results.skipped else ""
    print(f"window: {results.passed} passed, {results.failed} failed{skipped}")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
