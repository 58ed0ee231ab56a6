"""The Model Settings page: the chat model tested against a loopback provider (answering,
then refusing the key), the key kept masked, the embedder chosen and probed, the local
model's missing files named, a changed embedding space re-indexed, the server URL with the
gateway payload secret (written only, then a sealed chat through a loopback gateway that
opens it), the OCR switch and the proxy in effect."""

import json
import threading
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select

import harness
import models_support

KEY = "sk-settings-secret-77"
PAYLOAD_SECRET = " gw-payload-secret-0815 "  # kept exactly, blanks included
ACCESS_KEY = "gk-access-key-4242"


def asked(requests, question):
    """The chat requests whose user message holds the question."""
    return [r for r in requests if question in r["body"]["messages"][-1]["content"]]


class ModelSettings(harness.WindowTest):
    def test_chat_model_test_and_the_masked_key(self):
        app = self.start_app()
        self.server.stream(["pong"])
        self.server.release_all()
        harness.configure_chat_model(app, self.server.endpoint, KEY)
        key = app.find("#m-apiKey")
        self.assertEqual(key.get_attribute("value"), "")
        self.assertEqual(key.get_attribute("type"), "password")
        self.assertIn("••••", key.get_attribute("placeholder"))

        # The list is fetched with the button busy, then shown open with its count; a click
        # on one of its models takes it into the field.
        self.server.models_gate = threading.Event()
        app.click("#m-fetch")
        app.visible('#m-fetch[aria-busy="true"]:disabled')
        app.wait_text("#m-fetching", "Asking the provider for its models")
        app.screenshot("model-settings-fetching")
        self.server.models_gate.set()
        app.wait_text("#m-fetch-count", "2 models found.")
        self.assertIsNone(app.find("#m-fetch").get_attribute("aria-busy"))
        options = [o.get_attribute("value") for o in app.find_all("#m-models option")]
        self.assertEqual(options, ["test-model", "test-model-large"])
        listed = [harness.text(b) for b in app.find_all("#m-fetch-list button")]
        self.assertEqual(listed, ["test-model", "test-model-large"])
        app.screenshot("model-settings-fetched")
        app.click('#m-fetch-list button[data-model="test-model-large"]')
        self.assertEqual(app.find("#m-model").get_attribute("value"), "test-model-large")
        app.visible('#m-fetch-list button[data-model="test-model-large"][aria-pressed="true"]')
        app.type("#m-model", "test-model")

        app.click("#m-test")
        result = harness.text(app.visible("#m-test-result"))
        self.assertIn("The model answered.", result)
        self.assertIn("It sent back 4 characters.", result)
        self.assertIn("connect", result)
        self.assertEqual(self.server.requests[-1]["auth"], f"Bearer {KEY}")
        app.screenshot("model-settings-test")

        self.server.fail_with(401)
        app.click("#m-test")
        app.wait_text("#m-test-result", "The test failed.")
        # In words from the failure's code; the status and the provider's message field only
        # behind Details, never the raw reply body.
        shown = harness.text(app.find("#m-test-result"))
        self.assertIn("The chat provider refused the API key (401).", shown)
        self.assertNotIn("auth_401", shown)
        app.click("#m-test-detail summary")
        detail = app.wait_text("#m-test-detail", "Incorrect API key provided")
        self.assertIn("HTTP 401", detail)
        self.assertNotIn("{", detail)
        self.assertNotIn("invalid_request_error", detail)
        self.assertNotIn(KEY, app.page_source())
        self.assertEqual(app.call("secret_get", {"name": "chat_api_key"}), KEY)
        prefs = json.loads((self.profile.data_root / "preferences.json").read_text())
        self.assertNotIn(KEY, json.dumps(prefs))
        self.assertNotIn("apiKey", prefs["chatModel"])

        app.click("#m-key-remove")
        app.visible('#m-apiKey[data-stored=""]')
        self.assertIsNone(app.call("secret_get", {"name": "chat_api_key"}))

    def test_embedding_probe_local_model_and_reindex_after_a_changed_space(self):
        app = self.start_app()
        app.go("models")
        Select(app.visible("#e-provider")).select_by_value("local-onnx")
        missing = harness.text(app.visible("#e-local-missing"))
        self.assertIn("not installed", missing)
        self.assertIn("embedding", missing)
        self.assertIn("tokenizer.json", missing)
        # The note says how to get the model, as the first-run notice does.
        self.assertIn("scripts/dev model", harness.text(app.find("#e-local-get")))
        app.click("#e-probe")
        app.wait_text("#e-probe-result", "A file of the local model is missing")

        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html", "ch02.en.html"]))
        app.go("models")
        self.assertEqual(Select(app.visible("#e-provider")).first_selected_option
                         .get_attribute("value"), "hash")
        app.type("#e-dim", "128")
        app.click("#e-save")
        mismatch = harness.text(app.visible("#e-mismatch"))
        self.assertIn("Guide", mismatch)
        self.assertIn("keywords only", mismatch)
        app.click("#e-probe")
        app.wait_text("#e-probe-result", "vectors of 128 values")
        app.screenshot("model-settings-embedding")
        # A remote embedder that is not there: said in words, with the detail under it.
        Select(app.find("#e-provider")).select_by_value("openai-compatible")
        app.type("#e-url", "http://127.0.0.1:9/v1")
        app.type("#e-model", "nomic-embed-text")
        app.click("#e-probe")
        app.wait_text("#e-probe-result", "The embeddings server could not be reached.")
        self.assertNotIn("embed_request", harness.text(app.find("#e-probe-result")))
        app.click("#e-probe-detail summary")
        app.wait_text("#e-probe-detail", "embed_request")
        Select(app.find("#e-provider")).select_by_value("hash")
        app.visible("#e-dim")
        app.click("#e-mismatch button")
        app.wait_for(lambda d: not d.find_elements(By.ID, "e-mismatch"))
        app.wait_text("#e-space", "Vectors are now made by the hashing embedder (128 values). "
                      "The last index run used the hashing embedder (128 values).")
        self.assertEqual(app.find("#e-space").get_attribute("data-current"), "hash:128")

    def test_server_url_payload_secret_gateway_chat_ocr_and_the_proxy(self):
        app = self.start_app()
        harness.first_run_to_hashing(app)
        harness.create_and_mount(app, self.profile, "Guide",
                                 self.profile.documents(["ch01.en.html"]))
        harness.configure_chat_model(app, self.server.endpoint, ACCESS_KEY)
        # The mode and the payload secret wait behind Advanced; opened, they stay open.
        app.click("#m-advanced summary")
        mode = app.visible("#m-mode")
        Select(mode).select_by_value("gateway")
        app.click("#m-save")
        # "Saved." already stands from the first save: wait for this save's redraw, which
        # replaces every field of the page, before typing into one.
        app.wait_for(EC.staleness_of(mode), message="the chat model save did not redraw")
        app.wait_text('#m-saved[data-of="m-save"]', "Saved.")
        harness.open_fold(app, "#s-card")
        app.type("#s-gateway", self.server.origin)
        # OCR starts on when the start-up seeded the models from the resource folder.
        ocr_before = app.call("settings_get_all")["ocr_enabled"]
        wanted = "false" if ocr_before == "true" else "true"
        app.press(app.find("#s-ocr"))
        app.click("#s-save")
        app.wait_for(lambda d: app.call("settings_get_all")["ocr_enabled"] == wanted)
        self.assertEqual(app.call("settings_get_all")["gateway_url"], self.server.origin)
        app.go("library")
        app.go("models")
        # The save reads the settings again and draws the page anew, maybe after the page was
        # shown: each field is read from the page as it stands once drawn.
        app.wait_for(lambda d: d.find_element(By.ID, "s-gateway").get_attribute("value")
                     == self.server.origin, message="the server URL is not shown")
        app.wait_for(lambda d: d.find_element(By.ID, "s-ocr").is_selected() == (wanted == "true"),
                     message="the OCR switch does not show the saved setting")

        # Without a payload secret nothing is sent, and the test says what to do.
        app.click("#s-advanced summary")
        app.wait_for(lambda d: [d.find_element(By.ID, "s-payloadSecret").get_attribute(name)
                                for name in ("type", "data-stored", "placeholder")]
                     == ["password", "", "Not set"], message="the payload secret field")
        app.click("#m-test")
        app.wait_text("#m-test-result", "no gateway payload secret is set. Enter it in Model "
                      "Settings beside the server URL.")
        self.assertEqual(self.server.posted("/v1/chat/completions"), [])

        # Set on the page: kept in the vault, never shown, never readable by the page.
        app.type("#s-payloadSecret", PAYLOAD_SECRET)
        app.click("#s-save")
        app.visible('#s-payloadSecret[data-stored="1"]')
        self.assertEqual(app.find("#s-payloadSecret").get_attribute("value"), "")
        self.assertIn("••••", app.find("#s-payloadSecret").get_attribute("placeholder"))
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                  app.find("#s-payloadSecret"))
        app.screenshot("model-settings-payload-secret")
        self.assertNotIn(PAYLOAD_SECRET.strip(), app.page_source())
        self.assertNotIn("payload_secret", app.call("settings_get_all"))
        with self.assertRaisesRegex(RuntimeError, "secret_write_only"):
            app.call("secret_get", {"name": "payload_secret"})
        self.assertNotIn(PAYLOAD_SECRET.strip(), (self.profile.data_root / "secrets.enc")
                         .read_text())

        # A gateway that opens the envelope with the same secret answers the chat.
        self.server.unseal = models_support.envelope_opener(PAYLOAD_SECRET)
        self.server.stream(["The debmake command ", "makes the template files [1]."])
        self.server.release_all()
        app.go("chat")
        app.type("#question", "What does debmake do?")
        app.click("#send")
        answer = app.visible('.msg.assistant[data-trace-id^="tr_"]')
        app.wait_text('.msg.assistant[data-trace-id^="tr_"]', "makes the template files")
        self.assertFalse(answer.find_elements(By.CSS_SELECTOR, ".degraded"))
        # The starter questions are asked through the gateway too; every request was sealed.
        sent = self.server.posted("/v1/chat/completions")
        self.assertTrue(all(r["sealed"] for r in sent), sent)
        [request] = asked(sent, "What does debmake do?")
        self.assertEqual(request["auth"], f"Bearer {ACCESS_KEY}")
        self.assertEqual(request["body"]["model"], "test-model")
        self.assertNotIn(PAYLOAD_SECRET.strip(), app.page_source())
        app.screenshot("chat-through-the-gateway")

        # Cleared, the next answer comes from the documents with the reason in words.
        app.go("models")
        app.click("#s-secret-clear")
        app.visible('#s-payloadSecret[data-stored=""]')
        self.assertFalse(app.call("payload_secret_status")["set"])
        app.go("chat")
        app.type("#question", "What does debmake do for a package?")
        app.click("#send")
        app.wait_text(".msg.assistant .degraded", "no gateway payload secret is set")
        self.assertEqual(asked(self.server.posted("/v1/chat/completions"),
                               "What does debmake do for a package?"), [])

        app.go("models")
        app.click("#s-proxy")
        app.wait_text("#s-proxy-result", "No proxy")
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                  app.find("#m-proxy"))
        app.type("#m-proxy", "http://127.0.0.1:3128")
        app.click("#s-proxy")
        app.wait_text("#s-proxy-result", "Proxy in effect: http://127.0.0.1:3128")


if __name__ == "__main__":
    unittest.main()
