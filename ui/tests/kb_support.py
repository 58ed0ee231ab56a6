"""Steps of the Knowledge Base page shared by its window tests.

KbTest gives each test a profile whose PATH starts with a folder holding an `xdg-open` of
its own: what the application asks the desktop to open is written to a file instead of
being opened, so "Open folder" can be checked without leaving the machine.
"""

import pathlib
import shutil
import stat

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness

PYTHON_TESTS = pathlib.Path("/usr/lib/python3.11/test")  # libpython3.11-testsuite
# A real Word document from the test data of a Debian package
# (golang-github-gabriel-vasile-mimetype-dev).
SAMPLE_DOCX = pathlib.Path(
    "/usr/share/gocode/src/github.com/gabriel-vasile/mimetype/testdata/docx.docx")


def damaged_docx(path):
    """The sample Word document cut short, so that it is no ZIP archive any more, as a
    download that broke off leaves it."""
    path.write_bytes(SAMPLE_DOCX.read_bytes()[:1500])
    return path


class KbProfile(harness.Profile):
    def __init__(self):
        super().__init__()
        self.bin = self.dir / "bin"
        self.bin.mkdir()
        self.opened_log = self.dir / "opened.txt"
        opener = self.bin / "xdg-open"
        opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened_log}'\n")
        opener.chmod(opener.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def env(self):
        env = super().env()
        env["PATH"] = f"{self.bin}:{env.get('PATH', '/usr/bin:/bin')}"
        return env

    def opened(self):
        """What the application handed to the desktop to open, one entry per call."""
        try:
            return self.opened_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def folder(self, name):
        path = self.dir / name
        path.mkdir(parents=True, exist_ok=True)
        return path


class KbTest(harness.WindowTest):
    profile_class = KbProfile

    def setUp(self):
        super().setUp()
        self.profile = self.profile_class()
        if not harness.os.environ.get("TESS_UI_KEEP"):
            self.addCleanup(self.profile.remove)


def python_test_files(folder, count):
    """Copies `count` real Python sources of Debian's test suite (smallest above 2 KiB first,
    so the run stays quick) into `folder`."""
    sources = sorted((p for p in PYTHON_TESTS.glob("test_*.py") if p.stat().st_size > 2048),
                     key=lambda p: (p.stat().st_size, p.name))[:count]
    assert len(sources) == count, f"only {len(sources)} test files in {PYTHON_TESTS}"
    for source in sources:
        shutil.copy(source, folder / source.name)
    return folder


def create_kb(app, name):
    app.type("#kb-create-name", name)
    app.click("#kb-create-button")
    app.wait_text("#kb-name", name)


def count(app, name):
    """The number the scan preview shows for one of its counts ("willIndex", "ignored", ...)."""
    el = app.find(f'#scan-counts [data-count="{name}"] dd')
    return int(harness.text(el))


def open_preview(app, profile, folder):
    """Mount folder…: the folder dialog answers `folder`, the scan preview shows its counts."""
    profile.answer_dialog(folder)
    app.click("#kb-mount")
    app.visible("#scan-mount:enabled")


def doc_row(app, name):
    """The row of the document named `name`, once the list shows it."""
    def found(d):
        for row in d.find_elements(By.CSS_SELECTOR, "#doc-viewport .doc-row"):
            if harness.text(row.find_element(By.CSS_SELECTOR, ".doc-name")) == name:
                return row
        return False
    return app.wait_for(found, message=f"no row for {name}")


def click_in_row(app, name, css):
    """Clicks the control `css` in the row of `name`. The list draws only the rows in view
    and draws them anew as it scrolls, so a row found before a scroll is found again."""
    def clicked(d):
        doc_row(app, name).find_element(By.CSS_SELECTOR, css).click()
        return True
    app.wait_for(clicked, message=f"could not click {css} of {name}")


def wait_status(app, name, status):
    app.wait_for(lambda d: doc_row(app, name).get_attribute("data-status") == status,
                 message=f"{name} never became {status}")


def set_rate_limit(app, ms):
    """Opens the index bar's options, types the pause between documents and leaves the field."""
    if app.find("#index-options").get_attribute("open") is None:
        app.click("#index-options-toggle")
    # Typed over what the field holds, as a person does, without leaving it in between: the
    # bar puts the stored value back into the field whenever the field is not being edited.
    field = app.visible("#index-rate")
    app.press(field)
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(str(ms), Keys.TAB)
    app.wait_for(lambda d: d.find_element(By.ID, "index-rate").get_attribute("data-saved")
                 == str(ms), message=f"the rate limit {ms} was not saved")


def wait_run_done(app, wanted):
    """Waits for the summary of the finished run and checks that it holds `wanted`."""
    app.visible('#kb-run-state[data-state="done"]')
    return app.wait_text("#kb-run-text", wanted)


def list_top(app):
    """Where the document list begins on the page, in CSS pixels below the top of the
    knowledge base's side. (An error in the window's banner moves every page.)"""
    return app.driver.execute_script(
        "const at = (id) => document.getElementById(id).getBoundingClientRect().top;"
        "return at('doc-viewport') - at('kb-detail');")


def stored_status(app, kb_id, doc_id):
    docs = app.call("doc_list", {"kbId": kb_id, "includePages": False})
    return next(d["status"] for d in docs if d["id"] == doc_id)
