// The device sign-in: a dialog that starts the flow (with an invitation code, if one was
// given), shows the code to enter and opens the sign-in page in the browser, then polls at
// the interval the identity service asks for until the person signs in, refuses, or the code
// expires. Closing the dialog, however it closes, ends the polling.
import { accountError, sessionCodeText } from "./account_errors.js";
import * as commands from "./commands.js";
import { h } from "./dom.js";
import { errorView, isWords } from "./errors.js";
import { onLanguageChange, t } from "./i18n.js";
import { fillModal, openModal } from "./modal.js";

let flow = null; // the device sign-in in progress: {modal, timer, ...}
let hooks = null;

/**
 * Opens the dialog and starts a device sign-in with `invite` (an invitation code, or "").
 * @param {{done: (reply: object) => Promise<void>, refresh: () => Promise<void>}} accountHooks
 *   done: the session exchange ended (complete or refused); refresh: read the account again
 */
export function startDeviceSignIn(invite, accountHooks) {
  hooks = accountHooks;
  stopFlow();
  const modal = openModal({ id: "device-dialog", title: t("account.device.dialogTitle"),
    onClose: () => stopFlow(modal) });
  flow = { modal, timer: 0, interval: 5, deadline: 0, start: null, invite };
  deviceStep({ phase: "starting" });
  begin(flow);
}

async function begin(current) {
  try {
    const start = await commands.auth_device_start({ inviteToken: current.invite });
    if (flow !== current) return;
    current.start = start;
    current.interval = Math.max(5, Number(start.interval) || 5);
    current.deadline = Date.now() + (Number(start.expiresIn) || 600) * 1000;
    deviceStep({ phase: "waiting" });
    openSignInPage(current);
    schedule(current);
  } catch (e) {
    if (flow === current) deviceStep({ phase: "failed", text: accountError(e) });
  }
}

function openSignInPage(current) {
  const url = current.start?.verificationUriComplete || current.start?.verificationUri;
  if (url) commands.open_external_url({ url }).catch(() => {});
}

function schedule(current) {
  clearTimeout(current.timer);
  current.timer = setTimeout(() => poll(current), current.interval * 1000);
}

async function poll(current) {
  if (flow !== current) return;
  if (Date.now() > current.deadline) {
    deviceStep({ phase: "expired" });
    return;
  }
  let reply;
  try {
    reply = await commands.auth_device_poll();
  } catch (e) {
    if (flow === current) deviceStep({ phase: "failed", text: accountError(e) });
    return;
  }
  if (flow !== current) return;
  switch (reply?.status) {
    case "pending":
      schedule(current);
      break;
    case "slow_down":
      current.interval += 5;
      schedule(current);
      break;
    case "denied":
      deviceStep({ phase: "denied" });
      break;
    case "expired":
      deviceStep({ phase: "expired" });
      break;
    case "complete":
      current.modal.close();
      await hooks.done(reply);
      break;
    default:
      deviceStep({ phase: "refused", reply });
      await hooks.refresh();
  }
}

/** Ends the polling; called when the dialog closes, however it closes. */
function stopFlow(modal) {
  if (!flow || (modal && flow.modal !== modal)) return;
  clearTimeout(flow.timer);
  const old = flow;
  flow = null;
  if (old.modal.isOpen()) old.modal.close();
}

function deviceStep(step) {
  const current = flow;
  if (!current) return;
  const modal = current.modal;
  const close = h("button", { type: "button", id: "device-cancel", onclick: () => modal.close() },
    t(step.phase === "waiting" || step.phase === "starting" ? "common.cancel" : "modal.close"));
  const again = h("button", { type: "button", className: "primary", id: "device-again",
    onclick: () => {
      modal.close();
      startDeviceSignIn(current.invite, hooks);
    } }, t("account.device.again"));
  const start = current.start;
  const body = [];
  modal.body.parentNode.dataset.phase = step.phase;
  switch (step.phase) {
    case "starting":
      body.push(h("p", {}, t("account.device.starting")), h("div", { className: "actions" }, close));
      break;
    case "waiting":
      body.push(
        h("p", {}, t("account.device.enterCode")),
        h("div", { className: "user-code", id: "device-user-code" }, start.userCode),
        h("p", { className: "hint" }, t("account.device.page")),
        h("p", { className: "device-page", id: "device-page" }, start.verificationUri),
        h("p", { className: "waiting", id: "device-waiting" }, h("span", { className: "spinner" }),
          t("account.device.waiting", { minutes: Math.max(1, Math.round((Number(start.expiresIn)
            || 600) / 60)) })),
        h("div", { className: "actions" },
          h("button", { type: "button", className: "primary", id: "device-open",
            onclick: () => openSignInPage(current) }, t("account.device.open")), close));
      break;
    case "denied":
    case "expired":
      body.push(h("p", { className: "result bad", id: "device-result" },
        t(`account.device.${step.phase}`)), h("div", { className: "actions" }, again, close));
      break;
    case "refused": {
      const reply = step.reply ?? {};
      body.push(h("div", { className: "result bad", id: "device-result" },
        h("p", {}, t("account.device.refused")),
        h("p", {}, sessionCodeText(reply.code, reply.message))));
      const actions = [h("button", { type: "button", className: "primary", id: "device-retry",
        onclick: async () => {
          const answer = await commands.auth_session_retry().catch((e) => ({ status: "error",
            code: "SESSION_EXCHANGE_FAILED", message: accountError(e).message }));
          if (answer?.status === "complete") {
            modal.close();
            await hooks.done(answer);
          } else {
            deviceStep({ phase: "refused", reply: answer });
          }
        } }, t("account.session.retry"))];
      if (reply.accountUrl) {
        actions.push(h("button", { type: "button", id: "device-account-page",
          onclick: () => commands.open_external_url({ url: reply.accountUrl }).catch(() => {}) },
        t("account.device.accountPage")));
      }
      actions.push(close);
      body.push(h("div", { className: "actions" }, actions));
      break;
    }
    default:
      body.push(h("p", { className: "result bad", id: "device-result" },
        isWords(step.text) ? errorView(step.text) : (step.text ?? "")),
        h("div", { className: "actions" }, again, close));
  }
  fillModal(modal, body);
}

onLanguageChange(() => {
  if (flow) deviceStep({ phase: flow.start ? "waiting" : "starting" });
});
