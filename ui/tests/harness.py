"""Drives the real Tessaloom window through WebDriver, as a person would.

Each App is one run of build/src/app/tessaloom under WebKitWebDriver, started with
--automation on a profile of its own (HOME and the XDG folders point into the test's
folder), so a test can end the application and start it again on the same data. Native
dialogs are answered from a file the test writes (TESSALOOM_DIALOG_ANSWERS). Waits are
on page conditions, never on sleeps.

ChatServer is an OpenAI-compatible chat-completions endpoint on 127.0.0.1 that streams
the deltas a test gives it, each one only after the test released it, or answers 401; its
model list can be held back until the test lets it go.
"""

import json
import os
import pathlib
import shutil
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import Select, WebDriverWait
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

import loopback

ROOT = pathlib.Path(__file__).resolve().parents[2]
APP = pathlib.Path(os.environ.get("TESS_APP", ROOT / "build/src/app/tessaloom"))
SHOTS = pathlib.Path(os.environ.get("TESS_UI_SCREENSHOTS", ROOT / "build/ui-screenshots"))
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
# How long a wait on the window's state may take before the test gives up and says what the
# window showed. It is only a guard against a page that never gets there: a machine busy with
# other work can take minutes over what an idle one does at once.
WAIT = float(os.environ.get("TESS_UI_WAIT", "180"))
DEBMAKE = pathlib.Path("/usr/share/doc/debmake-doc/html")


def text(el):
    """What the element shows. WebKit's WebDriver reads no text from a box that clips its
    overflow (ellipsis titles), so the rendered text (innerText) is read."""
    return el.get_attribute("innerText") or el.text or ""


class Profile:
    """A home folder of its own, kept across restarts of the application."""

    def __init__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="tess-ui-"))
        self.home = self.dir / "home"
        self.home.mkdir()
        self.runtime = self.dir / "run"
        self.runtime.mkdir(mode=0o700)
        self.answers = self.dir / "dialog-answers"
        self.answers.write_text("")
        self._seen = {}  # pid: start time of the runs seen, a pid reused by another is not one
        # The system's language as the environment names it; the machine's own stays out.
        self.language = "en_US"

    def env(self):
        # No proxy or desktop session of the machine running the tests leaks in.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and "proxy" not in k.lower()}
        env.update(
            HOME=str(self.home),
            XDG_RUNTIME_DIR=str(self.runtime),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            TESSALOOM_DIALOG_ANSWERS=str(self.answers),
            LANGUAGE=self.language,
            # No accessibility bus under the virtual display.
            NO_AT_BRIDGE="1",
            GTK_A11Y="none",
        )
        return env

    def answer_dialog(self, value):
        """The next native dialog answers `value` (a path, a list of paths or None)."""
        if isinstance(value, list):
            value = [str(v) for v in value]
        elif value is not None:
            value = str(value)
        with self.answers.open("a") as f:
            f.write(json.dumps(value) + "\n")

    def documents(self, names, source=DEBMAKE):
        """A folder of copies of real documents from an installed Debian package."""
        folder = self.dir / "documents"
        folder.mkdir(exist_ok=True)
        for name in names:
            shutil.copy(source / name, folder / name)
        return folder

    def running_apps(self):
        """The process ids of runs of the application on this profile, those being torn down
        among them: a run that is ending (killed by the WebDriver at the session's end, say)
        no longer shows its executable or its environment, but holds its files (the
        database, the single-instance lock) until it is a zombie or gone."""
        mark = f"TESSALOOM_DIALOG_ANSWERS={self.answers}".encode()
        found = []
        for proc in pathlib.Path("/proc").iterdir():
            try:
                if (proc.name.isdigit() and os.path.realpath(proc / "exe") == str(APP.resolve())
                        and mark in (proc / "environ").read_bytes().split(b"\0")):
                    found.append(int(proc.name))
            except OSError:
                continue
        for pid in found:
            self._seen.setdefault(pid, process_stat(pid)[1])
        for pid, started in list(self._seen.items()):
            state, start = process_stat(pid)
            if start != started or state in ("Z", "X", ""):
                del self._seen[pid]
            elif pid not in found:
                found.append(pid)
        return found

    def wait_until_closed(self, timeout=WAIT):
        """Polls, like a WebDriver wait, until no run of the application is left."""
        deadline = time.monotonic() + timeout
        while self.running_apps():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    @property
    def data_root(self):
        return self.home / "Tessaloom"

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def x_server_state():
    """Whether the virtual display the test runs on still listens, for a start that failed."""
    display = os.environ.get("DISPLAY", "")
    number = display.lstrip(":").split(".")[0]
    socket = pathlib.Path(f"/tmp/.X11-unix/X{number}")
    lock = pathlib.Path(f"/tmp/.X{number}-lock")
    owner = lock.read_text().strip() if lock.exists() else "none"
    try:
        handles = len(os.listdir(f"/proc/{owner}/fd"))
    except OSError:
        handles = "unknown"
    return (f"DISPLAY={display!r}, socket {'present' if socket.exists() else 'missing'}, "
            f"lock held by {owner} with {handles} open files, "
            f"this test's server {own_x_server()}")


def descendants(pid):
    """The processes below `pid`, children before their children."""
    parents = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            parents[int(stat.parent.name)] = int(stat.read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    found, todo = [], [pid]
    while todo:
        children = [p for p, parent in parents.items() if parent == todo[0]]
        todo = todo[1:] + children
        found += children
    return found


def process_stat(pid):
    """(state, start time) of a process from the kernel's counts, ("", "") once it is gone."""
    try:
        fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return fields[0], fields[19]
    except (OSError, IndexError):
        return "", ""


def process_name(pid):
    """The process's name as the kernel keeps it (15 characters at most), or "" once gone."""
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def own_x_server():
    """The Xvfb that xvfb-run, this test's parent, started."""
    return next((str(p) for p in descendants(os.getppid()) if process_name(p) == "Xvfb"),
                "not found")


class App:
    """One run of the application under WebDriver."""

    def __init__(self, profile, log_name="app"):
        self.profile = profile
        log = profile.dir / f"{log_name}.log"
        self.service = Service(executable_path=DRIVER, port=0, log_path=str(log),
                               env=profile.env())
        options = Options()
        options.binary_location = str(APP)
        options.add_argument("--automation")
        # The session is matched against the name the application gives itself.
        options.set_capability("browserName", "Tessaloom")
        # Without a limit, a session whose application never came up waits forever: the test
        # ends at ctest's limit with nothing said. Fail with what the application printed.
        RemoteConnection.set_timeout(2 * WAIT)
        try:
            self.driver = webdriver.Remote(command_executor=self._start(), options=options)
        except Exception as e:
            self.service.stop()
            said = log.read_text(errors="replace")[-2000:] if log.exists() else ""
            raise AssertionError(f"the application did not start ({e!r}); {x_server_state()}; "
                                 f"it printed:\n{said}")
        # A call through the page's channel waits for the backend's answer, as long as any wait.
        self.driver.set_script_timeout(2 * WAIT)
        self.wait_for(lambda d: d.execute_script(
            "return document.documentElement.dataset.ready === '1'"))
        profile.running_apps()  # seen while it runs, so that its end can be waited for

    def _start(self):
        self.service.start()
        return self.service.service_url

    def quit(self):
        try:
            self.driver.quit()
        except Exception:  # the window may have closed itself already
            pass
        finally:
            self.service.stop()

    # ---- reading and waiting ----

    def wait_for(self, condition, timeout=WAIT, message=""):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(
                condition, message)
        except TimeoutException:
            # What the window showed when the wait gave up, for the one reading the failure.
            self.screenshot("timed-out")
            raise

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def find_all(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    @staticmethod
    def _first_shown(driver, css):
        for el in driver.find_elements(By.CSS_SELECTOR, css):
            if el.is_displayed():
                return el
        return False

    def visible(self, css):
        """Waits until an element of `css` is shown and returns it."""
        return self.wait_for(lambda d: self._first_shown(d, css), message=f"{css} never showed")

    def laid_out(self, css):
        """Whether the element of `css` is drawn: WebKit's WebDriver calls the content of a
        closed <details> displayed."""
        return self.driver.execute_script(
            "const el = document.querySelector(arguments[0]);"
            "return Boolean(el) && el.checkVisibility({visibilityProperty: true})", css)

    def wait_text(self, css, wanted):
        """Waits until an element of `css` shows `wanted`; returns the element's text."""
        def holds(d):
            for el in d.find_elements(By.CSS_SELECTOR, css):
                shown = text(el)
                if wanted in shown:
                    return shown
            return False
        return self.wait_for(holds, message=f"{css} never held {wanted!r}")

    def click(self, css):
        """Clicks the shown element of `css`. A list the page draws again between finding the
        element and clicking it holds a new node under the same selector: that node is the one
        a person's pointer would press, so it is found again rather than the old one pressed."""
        def clicked(d):
            el = self._first_shown(d, css)
            if el:
                self.press(el)
            return bool(el)
        self.wait_for(clicked, message=f"{css} never showed")

    def press(self, el):
        """Clicks `el` as a person would: brought into view first."""
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", el)
        el.click()

    def type(self, css, text, clear=True):
        el = self.visible(css)
        if clear:
            el.clear()
        el.send_keys(text)

    def page_text(self):
        return self.find("body").text

    def page_source(self):
        return self.driver.page_source

    def call(self, cmd, args=None):
        """Calls a command over the page's own channel, for what a person cannot do by
        hand (a file dropped from the desktop, reading what was stored)."""
        # The page's own road: an event the shell's bridge answers (ui/assets/core.js).
        reply = self.driver.execute_async_script(
            "const [cmd, args, done] = arguments;"
            "const id = 'harness-' + Math.random();"
            "document.addEventListener('tessaloom:reply', function answered(e) {"
            "  const cut = e.detail.indexOf('\\n');"
            "  if (JSON.parse(e.detail.slice(0, cut)) !== id) return;"
            "  document.removeEventListener('tessaloom:reply', answered);"
            "  done(e.detail.slice(cut + 1));"
            "});"
            "const call = new CustomEvent('tessaloom:call', {cancelable: true,"
            "  detail: JSON.stringify({id, text: JSON.stringify({cmd, args})})});"
            "if (document.dispatchEvent(call)) done(JSON.stringify({err: 'no channel'}));",
            cmd, args or {})
        answer = json.loads(reply)
        if "err" in answer:
            raise RuntimeError(answer["err"])
        return answer["ok"]

    def go(self, page):
        """Opens a page and waits until it has read what it shows: a page still reading its
        data draws itself again, and the fields found before that would be gone."""
        self.click(f'.tab[data-page="{page}"]')
        self.visible(f'#page-{page}:not([aria-busy="true"])')

    def screenshot(self, name):
        """Leaves a picture of the window in the build folder for a reviewer."""
        SHOTS.mkdir(parents=True, exist_ok=True)
        # Two frames, so what the page just drew has been painted.
        self.driver.execute_async_script(
            "const done = arguments[0];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        self.driver.save_screenshot(str(SHOTS / f"{name}.png"))


class ChatServer(loopback.LoopbackServer):
    """An OpenAI-compatible /v1/chat/completions endpoint that streams server-sent events.

    stream(pieces) sets the deltas of the next answer; the server sends piece i only once
    release(i) (or release_all()) was called, so a test can watch them arrive one by one.
    fail_with(401) makes every request fail with that status instead.
    """

    def __init__(self):
        self.pieces = []
        self.gates = []
        self.status = 200
        self.requests = []
        self.models = ["test-model", "test-model-large"]
        # Set to an Event, the model list is answered only once it is set.
        self.models_gate = None
        # Set to a gateway's opening of sealed chat bodies (body -> body; raises when it
        # cannot), the server refuses what it cannot open, as the gateway does.
        self.unseal = None
        self.lock = threading.Lock()
        server = self

        class Handler(loopback.Handler):
            def reply_json(self, status, obj):
                payload = json.dumps(obj).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def do_GET(self):
                # The provider's model list; anything else (the service's own lists) is unknown.
                if self.path == "/v1/models":
                    gate = server.models_gate
                    if gate is not None and not gate.wait(WAIT):
                        return
                    self.reply_json(200, {"data": [{"id": m} for m in server.models]})
                elif self.path == "/api/v1/system/ping":
                    # Used as the server URL, it answers the window's ping like the service.
                    self.send_response(204)
                    self.end_headers()
                else:
                    self.reply_json(404, {"error": "not found"})

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length) or b"{}")
                sealed = server.unseal is not None and self.path.endswith("/chat/completions")
                if sealed:
                    try:
                        body = server.unseal(body)
                    except Exception as e:  # noqa: BLE001 - any failure to open is a refusal
                        self.reply_json(400, {"error": {"message": f"envelope refused: {e!r}"}})
                        return
                with server.lock:
                    server.requests.append({"path": self.path, "body": body, "sealed": sealed,
                                            "auth": self.headers.get("Authorization", "")})
                    status, pieces, gates = server.status, list(server.pieces), list(server.gates)
                if self.path == "/api/v1/feedback":
                    self.reply_json(200, {})
                    return
                if status != 200:
                    payload = json.dumps({"error": {"message": "Incorrect API key provided",
                                                    "type": "invalid_request_error"}}).encode()
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    self.wfile.write(payload)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                self.wfile.flush()
                for piece, gate in zip(pieces, gates):
                    if not gate.wait(WAIT):
                        return
                    self.event({"choices": [{"index": 0, "delta": {"content": piece}}]})
                self.event({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
                            "usage": {"prompt_tokens": 120, "completion_tokens": 40}})
                self.wfile.write(b"data: [DONE]\n\n")
                self.wfile.flush()

            def event(self, obj):
                self.wfile.write(b"data: " + json.dumps(obj).encode() + b"\n\n")
                self.wfile.flush()

        super().__init__(Handler)

    @property
    def endpoint(self):
        return self.origin + "/v1"

    def posted(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"] == path]

    def stream(self, pieces):
        with self.lock:
            self.pieces = list(pieces)
            self.gates = [threading.Event() for _ in pieces]
            self.status = 200

    def release(self, i):
        self.gates[i].set()

    def release_all(self):
        for gate in self.gates:
            gate.set()

    def fail_with(self, status):
        with self.lock:
            self.status = status

    def close(self):
        self.release_all()
        if self.models_gate is not None:
            self.models_gate.set()
        super().close()


class WindowTest(unittest.TestCase):
    """A profile and a chat server per test; self.app is the running application."""

    def setUp(self):
        self.profile = Profile()
        self.server = ChatServer()
        self.app = None
        if not os.environ.get("TESS_UI_KEEP"):
            self.addCleanup(self.profile.remove)
        self.addCleanup(self.server.close)
        self.addCleanup(self.stop_app)

    def start_app(self, name="app"):
        # A run still ending holds the single instance: a start beside it only hands its
        # window over to the run that is going away, and the session waits for nothing.
        self.assertTrue(self.profile.wait_until_closed(), "the last run did not end")
        self.app = App(self.profile, name)
        return self.app

    def stop_app(self):
        if self.app is not None:
            self.app.quit()
            self.app = None

    def restart_app(self):
        self.stop_app()
        return self.start_app("app-restarted")


# ---- steps of the main road, shared by the tests ----

def first_run_to_hashing(app, shot=None):
    """The Knowledge Base page says the local model is missing; one click switches."""
    app.go("library")
    notice = app.visible("#first-run")
    if shot:
        app.screenshot(shot)
    assert "embedding" in notice.text.lower() or "嵌入" in notice.text, notice.text
    app.click("#use-hashing")
    app.wait_for(lambda d: not d.find_element(By.ID, "first-run").is_displayed())


def create_and_mount(app, profile, name, documents, shot=None):
    """Creates a knowledge base, mounts the folder through the (scripted) folder dialog and
    waits until the run is done."""
    app.type("#kb-create-name", name)
    app.click("#kb-create-button")
    app.wait_text("#kb-name", name)
    profile.answer_dialog(documents)
    app.click("#kb-mount")
    app.click("#scan-mount:enabled")  # the scan preview comes before the mount
    app.visible('#kb-run-state[data-state="done"]')
    app.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".doc-row .status-indexed")) > 0)
    if shot:
        app.screenshot(shot)


def switch_language(app, lang, tag):
    """Picks `lang` in Preferences and waits until the page's lang attribute is `tag`."""
    app.go("prefs")
    Select(app.visible("#pref-lang")).select_by_value(lang)
    app.wait_for(lambda d: d.execute_script("return document.documentElement.lang") == tag)


def open_fold(app, css):
    """Opens the folded card `css` by its summary line, as a person would, unless it is open."""
    if app.find(css).get_attribute("open") is None:
        app.click(f"{css} > summary")
    app.wait_for(lambda d: app.find(css).get_attribute("open") is not None)


def configure_chat_model(app, endpoint, key, model="test-model"):
    app.go("models")
    app.visible("#m-provider")
    Select(app.find("#m-provider")).select_by_value("compatible")
    app.type("#m-endpoint", endpoint)
    app.type("#m-model", model)
    app.type("#m-apiKey", key)
    app.click("#m-save")
    app.visible('#m-apiKey[data-stored="1"]')


def stop_mid_stream(app, server, question, pieces, shown, while_streaming=None):
    """Asks `question` in Chat, lets the first of `pieces` stream until the answer shows
    `shown`, runs `while_streaming` then, and presses Stop while the model sends nothing more:
    the rest of `pieces` is never released. Returns the stopped answer once its trace is
    stored and Stop is gone."""
    server.stream(pieces)
    app.type("#question", question)
    app.click("#send")
    server.release(0)
    app.wait_text(".msg.assistant.streaming", shown)
    if while_streaming:
        while_streaming()
    app.click("#stop")
    answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
    app.wait_for(lambda d: not d.find_element(By.ID, "stop").is_displayed())
    return answer
