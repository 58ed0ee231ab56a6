"""The frameless window as a desktop window: it starts maximized with a restore button,
restores to 1440 by 900 with a maximize button, is resized by dragging its edge and corner
and moved by dragging its title bar with the pointer (xdotool under the virtual display, with
a window manager, Openbox, as a desktop has), is maximized and restored by a double click of
that pointer on the title bar, stops at 1180 by 720, and at that smallest size an open Problems list leaves
the document list in view."""

import os
import shutil
import subprocess
import time
import unittest

from selenium.webdriver.common.by import By

import harness
import kb_support

XDOTOOL = shutil.which("xdotool")
OPENBOX = shutil.which("openbox")


def xdotool(*args):
    return subprocess.run([XDOTOOL, *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


@unittest.skipUnless(XDOTOOL and OPENBOX and os.environ.get("DISPLAY"),
                     "needs xdotool, openbox and a display")
class WindowFrame(kb_support.KbTest):
    def setUp(self):
        super().setUp()
        self.wm = self.start_wm()
        self.addCleanup(self.stop_wm)
        # The window manager answers for the desktops once it manages the screen. One that
        # gave up at its start (the last test's was still letting the screen go) is started
        # again.
        deadline = time.monotonic() + harness.WAIT
        while subprocess.run([XDOTOOL, "get_num_desktops"], capture_output=True).returncode:
            self.assertLess(time.monotonic(), deadline, "openbox did not start")
            if self.wm.poll() is not None:
                self.wm = self.start_wm()
            time.sleep(0.05)

    def start_wm(self):
        return subprocess.Popen([OPENBOX, "--sm-disable", "--replace"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop_wm(self):
        self.wm.terminate()
        self.wm.wait(timeout=10)

    def window(self):
        return xdotool("search", "--onlyvisible", "--name", "^Tessaloom$").split()[0]

    def geometry(self):
        """x, y, width, height of the window on the screen."""
        out = xdotool("getwindowgeometry", "--shell", self.window())
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def page_size(self, app):
        return tuple(app.driver.execute_script("return [innerWidth, innerHeight]"))

    def drag(self, start, end):
        """Presses the left button at `start`, moves to `end` in steps, releases."""
        xdotool("mousemove", *start)
        xdotool("mousedown", 1)
        (x0, y0), (x1, y1) = start, end
        for i in range(1, 11):
            xdotool("mousemove", x0 + (x1 - x0) * i // 10, y0 + (y1 - y0) * i // 10)
        xdotool("mouseup", 1)

    def wait_state(self, app, state, label):
        app.wait_for(lambda d: d.find_element(By.ID, "win-max").get_attribute("data-state")
                     == state, message=f"the maximize button never showed {state}")
        self.assertEqual(app.find("#win-max").get_attribute("aria-label"), label)

    def test_maximize_restore_and_resize_by_the_edges(self):
        app = self.start_app()
        # Maximized at the start: the button offers to restore.
        self.wait_state(app, "maximized", "Restore")
        app.wait_for(lambda d: self.page_size(app) == (1600, 1000))
        app.screenshot("window-maximized")

        app.click("#win-max")
        self.wait_state(app, "normal", "Maximize")
        # The frame's one-pixel edge is inside the window: the page is 2 pixels smaller.
        app.wait_for(lambda d: self.page_size(app) == (1438, 898))
        self.assertEqual(self.geometry()[2:], (1440, 900))

        # The right edge, dragged 80 pixels to the right, widens the window by as much.
        x, y, w, h = self.geometry()
        self.drag((x + w - 2, y + h // 2), (x + w + 78, y + h // 2))
        app.wait_for(lambda d: self.geometry()[2] == 1520,
                     message=f"the window is {self.geometry()} after dragging its edge")
        self.assertEqual(self.geometry()[3], 900)

        # The bottom-left corner, dragged far inwards, stops at the smallest size.
        x, y, w, h = self.geometry()
        self.drag((x + 2, y + h - 2), (x + 600, y + h - 400))
        app.wait_for(lambda d: self.geometry()[2:] == (1180, 720),
                     message=f"the window is {self.geometry()} after dragging its corner")
        app.wait_for(lambda d: self.page_size(app) == (1178, 718))
        app.screenshot("window-smallest")

        # The title bar's double click maximizes again, and the button follows.
        app.driver.execute_script(
            "const bar = document.querySelector('.drag-space');"
            "bar.dispatchEvent(new MouseEvent('mousedown', {button: 0, detail: 2, bubbles: true}))")
        self.wait_state(app, "maximized", "Restore")

    def title_bar_point(self, app):
        """A point of the title bar's empty space on the screen."""
        x, y, _, _ = self.geometry()
        left, top, width, height = app.driver.execute_script(
            "const r = document.querySelector('.drag-space').getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height]")
        return x + int(left + width / 2), y + int(top + height / 2)

    def test_the_title_bar_moves_the_window_and_a_double_click_maximizes(self):
        app = self.start_app()
        self.wait_state(app, "maximized", "Restore")
        app.click("#win-max")
        self.wait_state(app, "normal", "Maximize")
        app.wait_for(lambda d: self.geometry()[2:] == (1440, 900))

        # Pressed and dragged with the pointer, the title bar moves the window with it. The
        # move begins once the pointer has left the place it was pressed at, so the window
        # follows by the way from there: less than the whole way, but most of it.
        x, y, _, _ = self.geometry()
        start = self.title_bar_point(app)
        self.drag(start, (start[0] - 120, start[1] + 80))

        def moved(d):
            nx, ny, _, _ = self.geometry()
            return -120 <= nx - x <= -60 and 40 <= ny - y <= 80
        app.wait_for(moved, message=f"the window is at {self.geometry()} after dragging its "
                     f"title bar from {(x, y)}")
        self.assertEqual(self.geometry()[2:], (1440, 900))

        # Two clicks of the real pointer on the title bar maximize the window, two more
        # restore it.
        xdotool("mousemove", *self.title_bar_point(app))
        xdotool("click", "--repeat", 2, "--delay", 60, 1)
        self.wait_state(app, "maximized", "Restore")
        app.wait_for(lambda d: self.page_size(app) == (1600, 1000))
        xdotool("mousemove", *self.title_bar_point(app))
        xdotool("click", "--repeat", 2, "--delay", 60, 1)
        self.wait_state(app, "normal", "Maximize")
        app.wait_for(lambda d: self.geometry()[2:] == (1440, 900))

    def test_an_open_problems_list_leaves_the_documents_in_view_at_the_smallest_size(self):
        app = self.start_app()
        self.wait_state(app, "maximized", "Restore")
        app.click("#win-max")
        self.wait_state(app, "normal", "Maximize")
        x, y, w, h = self.geometry()
        self.drag((x + w - 2, y + h - 2), (x + 100, y + 100))
        app.wait_for(lambda d: self.geometry()[2:] == (1180, 720))

        harness.first_run_to_hashing(app)
        folder = self.profile.folder("damaged")
        for name in sorted(os.listdir(harness.DEBMAKE))[:6]:
            if name.endswith(".html"):
                shutil.copy(harness.DEBMAKE / name, folder / name)
        # Files that are not what their names say: each one a problem of the run.
        for i in range(14):
            (folder / f"report-{i:02}.pdf").write_bytes(b"not a pdf at all " * 20)
        kb_support.create_kb(app, "Damaged")
        kb_support.open_preview(app, self.profile, folder)
        app.click("#scan-mount:enabled")
        kb_support.wait_run_done(app, "14 failed")
        app.click("#kb-run-errors summary")
        app.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#kb-run-errors li")) == 14)
        app.screenshot("kb-problems-open-smallest")
        viewport = app.driver.execute_script(
            "const r = document.getElementById('doc-viewport').getBoundingClientRect();"
            "return [r.top, r.bottom, innerHeight]")
        top, bottom, height = viewport
        self.assertLessEqual(bottom, height)
        self.assertGreaterEqual(bottom - top, 5 * 36, f"the list has {bottom - top} pixels")
        self.assertTrue(kb_support.doc_row(app, "report-00.pdf").is_displayed())


if __name__ == "__main__":
    unittest.main()
