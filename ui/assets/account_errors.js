// The account commands' errors in words, for the account card on the Preferences page and
// the device sign-in dialog; the service's own message, when it sent one, stays behind
// "Details" with the rest of the text. Also the sentences for the codes a session exchange
// reports (its reply's code, not an error text).
import { explain } from "./errors.js";
import { t } from "./i18n.js";

const ACCOUNT_ERRORS = [
  { code: "gateway_not_configured", key: "account.err.noServer" },
  { code: "login_required", key: "account.err.loginRequired" },
  { code: "gateway_request_failed", key: "account.err.unreachable" },
  { code: "gateway_no_session", key: "account.err.noSession" },
  { code: "gateway_no_key", key: "account.err.noKey" },
  { code: "account_delete_failed", key: "account.err.deleteFailed" },
  { code: "account_profile_invalid", key: "account.err.profileInvalid" },
  { code: "invite_invalid_format", key: "account.err.invite" },
  { code: "identity_unreachable", key: "account.err.identityUnreachable" },
  { code: "identity_offline", key: "account.err.identityUnreachable" },
  { code: "identity_config_unavailable", key: "account.err.unreachable" },
  { code: "identity_config_invalid", key: "account.err.identityNotConfigured" },
  { code: "identity_not_configured", key: "account.err.identityNotConfigured" },
  { code: "identity_issuer_insecure", key: "account.err.identityInsecure" },
  { code: "identity_device_start_failed", key: "account.err.deviceStart" },
  { code: "identity_device_poll_failed", key: "account.err.devicePoll" },
  { code: "identity_no_pending_flow", key: "account.err.noPendingFlow" },
  { code: "identity_token_invalid", key: "account.err.devicePoll" },
  { code: "identity_token_missing", key: "account.err.noPendingFlow" },
  { code: "identity_reauth_required", key: "account.err.reauth" },
  { code: "identity_signed_out", key: "account.err.loginRequired" },
  { code: "identity_store_failed", key: "account.err.store" },
  { code: "identity_refresh_deferred", key: "account.err.identityUnreachable" },
  // "gateway_http_401 Unauthorized: message": the status, then the service's message.
  { pattern: /^gateway_http_(\d+)/, key: "account.err.http", values: (m) => ({ status: m[1] }) },
];

/** A command's rejection in the user's language (words for errorView or the banner). */
export function accountError(error) {
  return explain(error, ACCOUNT_ERRORS, "account.err.other");
}

/** A refused e-mail sign-in is a wrong address or password; the service's reason is kept. */
export function loginError(error) {
  return explain(error, [{ pattern: /^gateway_http_(401|403)/, key: "account.err.badLogin" },
    ...ACCOUNT_ERRORS], "account.err.other");
}

/** The sentence for a session exchange's code ("EMAIL_NOT_VERIFIED", ...) and message. */
export function sessionCodeText(code, message) {
  const key = `account.code.${code}`;
  const text = t(key);
  if (text === key) return t("account.code.SESSION_EXCHANGE_FAILED", { message: message ?? "" });
  return t(key, { message: message ?? "" });
}
