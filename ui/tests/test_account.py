"""The account on the Preferences page against a loopback vendor service and identity
center: a device-code sign-in closed before it was confirmed polls no more; e-mail sign-in
(refused, then accepted), the profile, the verification e-mail, access keys replaced and
revoked, sign-out and the password-reset e-mail; the device-code sign-in with an invitation
code, refused by the gateway at first and completed by the session retry; the account
deleted after its confirmation. The online indicator follows system_ping."""

import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import account_support as vendor_support
import harness
from account_support import (DEVICE_CODE, DEVICE_KEY, EMAIL, IDENTITY_EMAIL, LOGIN_KEY, PASSWORD,
                             ROTATED_KEY, USER_CODE)

INVITE = "INV-2026-QX7P-4KD9-MZ31"
TOKEN_PATH = "/idp/protocol/openid-connect/token"


class Account(vendor_support.VendorTest):
    def account_state(self, app, state):
        app.visible(f'#account[data-state="{state}"]')

    def test_sign_in_by_device_code_and_e_mail_keys_sign_out_and_delete(self):
        app = self.start_app()
        vendor = self.vendor
        vendor_support.set_server_url(app, vendor.origin)
        app.go("prefs")
        app.wait_text("#online[data-online='true']", "Online")
        self.account_state(app, "signed-out")
        app.screenshot("account-signed-out")

        # A device sign-in whose dialog is closed before the code was confirmed.
        app.click("#account-device-start")
        app.wait_text("#device-user-code", USER_CODE)
        closed_at = time.monotonic()
        app.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        app.wait_for(lambda d: not d.find_elements(By.CSS_SELECTOR, "#device-dialog"))

        # E-mail sign-in: a wrong password is refused in words, the service's reason and its
        # status behind Details.
        app.type("#account-email", f"  {EMAIL} ")
        app.type("#account-password", "wrong password")
        app.click("#account-login")
        message = app.wait_text("#account-message",
                                "The e-mail address or the password is not right.")
        self.assertNotIn("gateway_http", message)
        app.click("#account-message .error-details summary")
        details = app.wait_text("#account-message .error-details", "Wrong e-mail or password")
        self.assertIn("401", details)
        app.screenshot("account-login-refused")
        self.assertEqual(vendor.seen("/api/v1/auth/login")[-1]["body"],
                         {"email": EMAIL, "password": "wrong password"})

        app.type("#account-password", PASSWORD)
        app.click("#account-login")
        self.account_state(app, "signed-in")
        app.wait_text("#account-signed-in", EMAIL)
        app.wait_text("#account-profile", "Grace Hopper")
        issue = vendor.seen("/api/v1/auth/keys", "POST")[-1]
        self.assertEqual(issue["auth"], "Bearer session-token-1")
        self.assertEqual(issue["body"]["label"], "tessaloom-desktop")
        self.assertEqual(issue["product"], "tessaloom")
        self.assertEqual(vendor.seen("/api/v1/auth/me")[-1]["auth"], f"Bearer {LOGIN_KEY}")

        # Keys: both listed, this computer's marked; the full key is never on the page.
        app.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".key-row")) == 2)
        app.wait_text('.key-row[data-key-id="k1"]', "this computer")
        self.assertNotIn(LOGIN_KEY, app.page_source())
        app.screenshot("account-signed-in")

        app.click("#account-resend")
        app.wait_text("#account-message", "verification e-mail was sent again")
        self.assertEqual(vendor.seen("/api/v1/auth/email/resend")[-1]["auth"], f"Bearer {LOGIN_KEY}")

        app.click("#rotate-k1")
        app.wait_text("#account-message", "this computer now uses the new key")
        # The replaced key is the one this computer sends from now on.
        app.wait_for(lambda d: vendor.seen("/api/v1/auth/keys", "GET")[-1]["auth"]
                     == f"Bearer {ROTATED_KEY}")
        self.assertEqual(vendor.seen("/api/v1/auth/keys/k1/rotate")[-1]["method"], "POST")
        self.assertNotIn(ROTATED_KEY, app.page_source())

        app.click("#revoke-k2")
        app.wait_text("#account-message", "The key was revoked")
        app.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".key-row")) == 1)
        self.assertEqual(vendor.seen("/api/v1/auth/keys/k2")[-1]["method"], "DELETE")

        app.click("#account-sign-out")
        self.account_state(app, "signed-out")
        with self.assertRaisesRegex(RuntimeError, "^login_required"):
            app.call("account_profile")

        # The password-reset e-mail goes out without a sign-in.
        app.click("#account-show-forgot")
        app.type("#account-email", EMAIL)
        app.click("#account-forgot")
        app.wait_text("#account-message", f"If an account exists for {EMAIL}")
        forgot = vendor.seen("/api/v1/auth/password/forgot")[-1]
        self.assertEqual(forgot["body"], {"email": EMAIL})
        self.assertEqual(forgot["auth"], "")
        app.click("#account-show-login")

        # The closed dialog asked for no token. The poll would have come five seconds after
        # the start; by now that time has passed (the wait only covers a very fast machine).
        app.wait_for(lambda d: time.monotonic() - closed_at > 6, timeout=10)
        self.assertEqual(vendor.seen(TOKEN_PATH), [])

        # Device sign-in with an invitation code; the gateway refuses the session at first.
        vendor.refuse_sessions((403, "MEMBERSHIP_REQUIRED", "Ask your team for an invitation"))
        app.type("#account-invite", f" {INVITE} ")
        app.click("#account-device-start")
        app.wait_text("#device-user-code", USER_CODE)
        app.wait_text("#device-page", vendor.verification_uri)
        app.wait_for(lambda d: vendor.verification_uri_complete in self.profile.opened_targets())
        app.screenshot("account-device-code")
        start = vendor.seen("/idp/protocol/openid-connect/auth/device")[-1]["body"]
        self.assertEqual(start["client_id"], "tessaloom-desktop")
        self.assertEqual(start["scope"], "openid email profile")
        self.assertEqual(start["code_challenge_method"], "S256")
        self.assertEqual(len(start["code_challenge"]), 43)

        # The first poll finds the code not yet confirmed; then the user confirms it.
        app.wait_for(lambda d: vendor.seen(TOKEN_PATH))
        vendor.approve()
        app.wait_text("#device-result", "did not accept this device")
        app.wait_text("#device-result", "not a member yet")
        app.screenshot("account-session-refused")
        polls = vendor.seen(TOKEN_PATH)
        self.assertGreaterEqual(polls[1]["at"] - polls[0]["at"], 4.5)
        self.assertEqual(polls[0]["body"]["grant_type"],
                         "urn:ietf:params:oauth:grant-type:device_code")
        self.assertEqual(polls[0]["body"]["device_code"], DEVICE_CODE)
        session = vendor.seen("/api/v1/auth/session")[-1]
        self.assertEqual(session["body"]["inviteToken"], INVITE)
        self.assertEqual(session["body"]["platform"], "windows")
        self.assertTrue(session["auth"].startswith("Bearer ey"))

        app.click("#device-account-page")
        app.wait_for(lambda d: vendor.issuer + "/account" in self.profile.opened_targets())
        vendor.refuse_sessions(None)
        app.click("#device-retry")
        self.account_state(app, "signed-in")
        app.wait_text("#account-signed-in", IDENTITY_EMAIL)
        self.assertEqual(vendor.seen("/api/v1/auth/session")[-1]["body"]["inviteToken"], INVITE)
        self.assertEqual(vendor.seen("/api/v1/auth/me")[-1]["auth"], f"Bearer {DEVICE_KEY}")
        grants = [(r["body"]["grant_type"], round(r["at"] - polls[0]["at"], 1))
                  for r in vendor.seen(TOKEN_PATH)]
        # Two polls: one before the confirmation, one after; none once the dialog showed the
        # refusal.
        self.assertEqual(len([g for g in grants if g[0].endswith("device_code")]), 2, grants)
        self.assertEqual(app.call("settings_get_all")["identity_status"], "authenticated")

        # Deleting the account asks for the password; a wrong one leaves the account.
        app.click("#account-delete")
        app.visible("#confirm-account-delete")
        app.type("#delete-password", "not it")
        app.click("#confirm-account-delete-ok")
        app.wait_text("#confirm-account-delete-error", "The account was not deleted. Check the "
                      "password and try again.")
        app.click("#confirm-account-delete-error .error-details summary")
        app.wait_text("#confirm-account-delete-error .error-details", "The password is not right")
        app.screenshot("account-delete-confirm")
        app.type("#delete-password", PASSWORD)
        app.click("#confirm-account-delete-ok")
        self.account_state(app, "signed-out")
        self.assertTrue(vendor.deleted)
        self.assertEqual(vendor.seen("/api/v1/auth/account/delete")[-1]["auth"],
                         f"Bearer {DEVICE_KEY}")

        # Registration signs the new account in at once.
        app.click("#account-show-register")
        app.type("#account-email", "new@example.org")
        app.type("#account-password", PASSWORD)
        app.click("#account-register")
        self.account_state(app, "signed-in")
        app.wait_text("#account-message", "Your account was created")
        app.wait_text("#account-signed-in", "new@example.org")
        self.assertEqual(vendor.seen("/api/v1/auth/register")[-1]["body"]["platform"], "windows")

        # The indicator goes offline when the server stops answering.
        vendor.close()
        app.go("models")
        app.go("prefs")
        app.wait_text("#online[data-online='false']", "Offline")
        app.screenshot("account-offline")


if __name__ == "__main__":
    unittest.main()
