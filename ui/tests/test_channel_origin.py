"""The command channel answers the window's own page and no frame inside it. The shell lets
no document of another address into a frame, so the foreign frame here is a sandboxed one
without a source: its empty document has an origin of its own (opaque). Its scripts find no
channel, cannot reach the page's bridge, and get no answer to a call, while the page itself
still calls as before."""

import unittest

import harness

# Runs inside the frame: every road to the backend a script of that frame could take.
PROBE = """
const done = arguments[arguments.length - 1];
const seen = {origin: window.origin};
const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.tessaloom;
seen.handler = handler ? "present" : "absent";
try {
  parent.document.title;
  seen.parent = "reachable";
} catch (e) {
  seen.parent = "refused";
}
const call = new CustomEvent("tessaloom:call", {cancelable: true,
    detail: JSON.stringify({id: 1, text: JSON.stringify({cmd: "kb_list", args: {}})})});
seen.bridge = document.dispatchEvent(call) ? "absent" : "present";
if (!handler) {
  done(seen);
} else {
  handler.postMessage(JSON.stringify({cmd: "kb_list", args: {}})).then(
      (reply) => { seen.answer = reply; done(seen); },
      (error) => { seen.answer = "rejected: " + error; done(seen); });
}
"""


class ChannelOrigin(harness.WindowTest):
    def test_a_frame_of_another_origin_cannot_call(self):
        app = self.start_app()
        self.assertIsInstance(app.call("kb_list"), list)

        app.driver.execute_script(
            "const frame = document.createElement('iframe');"
            "frame.id = 'foreign';"
            "frame.sandbox = 'allow-scripts';"
            "document.body.appendChild(frame);")
        app.driver.switch_to.frame(app.visible("#foreign"))
        seen = app.driver.execute_async_script(PROBE)
        app.driver.switch_to.default_content()

        self.assertEqual(seen, {"origin": "null", "handler": "absent", "parent": "refused",
                                "bridge": "absent"})
        # The page of the window keeps its channel.
        self.assertIsInstance(app.call("kb_list"), list)
        app.screenshot("channel-foreign-frame")


if __name__ == "__main__":
    unittest.main()
