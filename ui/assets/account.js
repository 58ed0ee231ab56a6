// The account, shown on the Preferences page. Signed out: sign-in in the browser with a
// device code (an invitation code optional; the dialog is device_sign_in.js), or with e-mail
// and password, registration and the password-reset e-mail. Signed in (the gateway access
// key is in the vault, so account_profile answers): the profile, the verification e-mail,
// the account's access keys (rotate, revoke), sign-out and deletion. A sign-in whose session
// the service refused offers the session retry. The full access key never reaches the
// page's display: only its prefix.
import { accountError, loginError, sessionCodeText } from "./account_errors.js";
import { showInfo } from "./banner.js";
import * as commands from "./commands.js";
import { confirmAction } from "./confirm.js";
import { dateText } from "./dates.js";
import { startDeviceSignIn } from "./device_sign_in.js";
import { field, fill, h } from "./dom.js";
import { errorParts, errorView, isWords } from "./errors.js";
import { onLanguageChange, t } from "./i18n.js";
import { checkOnline } from "./online.js";
import { showPage } from "./router.js";
import { getPref, setPref } from "./store.js";

const KEY_PREFIX_PREF = "accountKeyPrefix";

let card = null;
let state = {
  loaded: false,
  gateway: "",
  signedIn: false,
  profile: null,
  keys: null,
  identity: {},
  form: "login",
  busy: "",
  message: null, // {kind: "ok" | "bad", text}
};

// ---- the account card ----

/** Creates the card in `parent` (once) and draws it; refresh() loads what it shows. */
export function renderAccount(parent) {
  if (!card) card = h("section", { className: "card account", id: "account" });
  if (card.parentNode !== parent) parent.append(card);
  draw();
}

/** Reads the server URL, the identity settings and, when signed in, the profile and keys. */
export async function refreshAccount() {
  let settings = {};
  try {
    settings = await commands.settings_get_all();
  } catch {
    settings = {};
  }
  const gateway = (settings.gateway_url ?? "").trim();
  const identity = {
    status: settings.identity_status ?? "",
    email: settings.identity_email ?? "",
    lastError: parseJson(settings.identity_last_error),
    serviceNotice: settings.identity_service_notice ?? "",
  };
  let signedIn = false;
  let profile = null;
  let message = state.message;
  if (gateway) {
    try {
      profile = await commands.account_profile();
      signedIn = true;
    } catch (e) {
      if (errorParts(e).code !== "login_required") message = { kind: "bad", text: accountError(e) };
    }
  }
  state = { ...state, loaded: true, gateway, identity, signedIn, profile,
    keys: signedIn ? state.keys : null, message };
  draw();
  checkOnline();
  if (signedIn) await loadKeys();
}

function parseJson(text) {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

async function loadKeys() {
  try {
    const reply = await commands.access_keys_list();
    state = { ...state, keys: keyList(reply) };
  } catch (e) {
    state = { ...state, keys: [], message: { kind: "bad", text: accountError(e) } };
  }
  draw();
}

// The service's own list shape: an array, or an object holding one under a usual name.
function keyList(reply) {
  if (Array.isArray(reply)) return reply;
  for (const name of ["keys", "data", "items"]) {
    if (Array.isArray(reply?.[name])) return reply[name];
  }
  return [];
}

function set(changes) {
  state = { ...state, ...changes };
  draw();
}

/** Runs one account command with `name` marked busy; errors land in the card, in `words`. */
async function run(name, action, words = accountError) {
  if (state.busy) return;
  set({ busy: name, message: null });
  try {
    await action();
  } catch (e) {
    state = { ...state, message: { kind: "bad", text: words(e) } };
  } finally {
    set({ busy: "" });
  }
}

function button(id, key, onclick, extra = {}) {
  const busy = state.busy === id;
  return h("button", { type: "button", id, onclick, disabled: Boolean(state.busy),
    className: extra.className, "aria-busy": busy ? "true" : null, dataset: { busy: busy ? "1" : "" } },
  busy ? t("account.working") : t(key));
}

function draw() {
  if (!card) return;
  const parts = [h("h2", {}, t("account.title"))];
  if (!state.loaded) {
    parts.push(h("p", { className: "hint" }, t("account.loading")));
  } else if (!state.gateway) {
    parts.push(h("p", { id: "account-no-server" }, t("account.noServer")),
      h("div", { className: "actions" }, h("button", { type: "button", id: "account-to-models",
        onclick: () => showPage("models") }, t("account.toModels"))));
  } else if (state.signedIn) {
    parts.push(...signedInView());
  } else {
    parts.push(...signedOutView());
  }
  if (state.message) {
    const { text } = state.message;
    parts.push(h("div", { className: `result ${state.message.kind}`, id: "account-message",
      role: "status" }, isWords(text) ? errorView(text) : text));
  }
  fill(card, parts);
  card.dataset.state = !state.loaded ? "loading" : !state.gateway ? "no-server"
    : state.signedIn ? "signed-in" : "signed-out";
}

// ---- signed out ----

function signedOutView() {
  const parts = [];
  const { status, email, lastError: last } = state.identity;
  if (status === "authenticated" && last) {
    parts.push(sessionProblem(last));
  } else if (status === "authenticated") {
    // Signed in at the identity center, but the server gave this computer no access key.
    parts.push(h("div", { className: "notice", id: "account-identity-only" },
      h("p", {}, t("account.identityOnly", { email })),
      h("div", { className: "actions" },
        button("account-retry", "account.session.retry", retrySession, { className: "primary" }),
        button("account-sign-out", "account.signOut", signOut))));
  } else if (status === "reauth-required") {
    parts.push(h("p", { className: "notice", id: "account-reauth" }, t("account.err.reauth")));
  }
  parts.push(h("div", { className: "account-ways" }, deviceBox(), emailBox()));
  return parts;
}

function sessionProblem(last) {
  return h("div", { className: "notice", id: "account-session-problem" },
    h("h3", {}, t("account.session.title")),
    h("p", {}, sessionCodeText(last.code, last.message)),
    h("div", { className: "actions" },
      button("account-retry", "account.session.retry", retrySession, { className: "primary" })));
}

function deviceBox() {
  return h("div", { className: "account-way" },
    h("h3", {}, t("account.device.title")),
    h("p", { className: "hint" }, t("account.device.hint")),
    field(t("account.device.invite"), h("input", { id: "account-invite", type: "text",
      autocomplete: "off", spellcheck: false, value: state.inviteDraft ?? "",
      placeholder: t("account.device.invitePlaceholder"),
      oninput: (e) => { state.inviteDraft = e.target.value; } }),
    t("account.device.inviteHint")),
    h("div", { className: "actions" },
      h("button", { type: "button", className: "primary", id: "account-device-start",
        disabled: Boolean(state.busy), onclick: () => startDeviceSignIn(
          value("account-invite").trim(), { done: sessionOutcome, refresh: refreshAccount }) },
      t("account.device.start"))));
}

function emailBox() {
  const form = state.form;
  const email = h("input", { id: "account-email", type: "email", autocomplete: "username",
    spellcheck: false, value: state.emailDraft ?? "",
    oninput: (e) => { state.emailDraft = e.target.value; } });
  // Kept in memory only, so a redraw while a command runs does not empty the field.
  const password = form === "forgot" ? null : h("input", { id: "account-password", type: "password",
    autocomplete: form === "register" ? "new-password" : "current-password",
    value: state.passwordDraft ?? "", oninput: (e) => { state.passwordDraft = e.target.value; } });
  const submit = { login: ["account-login", "account.email.signIn", signIn],
    register: ["account-register", "account.email.register", register],
    forgot: ["account-forgot", "account.email.sendReset", forgot] }[form];
  const onsubmit = (event) => {
    event.preventDefault();
    submit[2]();
  };
  return h("form", { className: "account-way", id: "account-email-form", onsubmit },
    h("h3", {}, t(`account.email.title.${form}`)),
    form === "forgot" ? h("p", { className: "hint" }, t("account.email.forgotHint")) : null,
    field(t("account.email.address"), email),
    password ? field(t("account.email.password"), password) : null,
    h("div", { className: "actions" },
      h("button", { type: "submit", className: "primary", id: submit[0],
        disabled: Boolean(state.busy), "aria-busy": state.busy === submit[0] ? "true" : null },
      state.busy === submit[0] ? t("account.working") : t(submit[1]))),
    h("div", { className: "actions account-switch" },
      form !== "login" ? h("button", { type: "button", className: "link", id: "account-show-login",
        onclick: () => set({ form: "login", message: null }) }, t("account.email.haveAccount")) : null,
      form !== "register" ? h("button", { type: "button", className: "link",
        id: "account-show-register", onclick: () => set({ form: "register", message: null }) },
      t("account.email.newAccount")) : null,
      form !== "forgot" ? h("button", { type: "button", className: "link", id: "account-show-forgot",
        onclick: () => set({ form: "forgot", message: null }) }, t("account.email.forgotLink")) : null));
}

const value = (id) => card.querySelector(`#${id}`)?.value ?? "";

function signIn() {
  const email = value("account-email");
  const password = value("account-password");
  return run("account-login", async () => {
    const result = await commands.gateway_login({ email, password });
    await signedIn(result);
  }, loginError);
}

function register() {
  const email = value("account-email");
  const password = value("account-password");
  return run("account-register", async () => {
    const result = await commands.gateway_register({ email, password });
    await signedIn(result);
    state = { ...state, message: { kind: "ok", text: t("account.email.registered") } };
  });
}

async function signedIn(result) {
  await setPref(KEY_PREFIX_PREF, result?.prefix ?? "").catch(() => {});
  state = { ...state, form: "login", emailDraft: "", passwordDraft: "" };
  showInfo(t("account.signedInAs", { email: result?.email || "" }));
  await refreshAccount();
}

function forgot() {
  const email = value("account-email");
  return run("account-forgot", async () => {
    await commands.account_forgot_password({ email });
    state = { ...state, message: { kind: "ok", text: t("account.email.resetSent",
      { email: email.trim() }) } };
  });
}

function retrySession() {
  return run("account-retry", async () => {
    const reply = await commands.auth_session_retry();
    await sessionOutcome(reply);
  });
}

/** The outcome of a session exchange (a completed device sign-in or the retry). */
async function sessionOutcome(reply) {
  if (reply?.status === "complete") {
    showInfo(t("account.signedInAs", { email: reply.email ?? "" }));
    state = { ...state, message: reply.notice ? { kind: "ok", text: reply.notice } : null };
  } else {
    state = { ...state, message: { kind: "bad", text: sessionCodeText(reply?.code, reply?.message) } };
  }
  await refreshAccount();
}


// ---- signed in ----

function signedInView() {
  const user = state.profile?.user ?? {};
  const email = user.email || state.identity.email || "";
  const verified = user.emailVerified ?? user.email_verified ?? user.verified;
  const rows = [
    ["account.profile.email", email],
    ["account.profile.name", user.name ?? user.displayName ?? ""],
    ["account.profile.plan", user.plan ?? user.membership ?? ""],
    ["account.profile.verified", verified === undefined ? "" :
      t(verified ? "account.profile.yes" : "account.profile.no")],
  ].filter(([, v]) => v !== "" && v !== null && v !== undefined);
  const parts = [
    h("p", { className: "signed-in", id: "account-signed-in" }, t("account.signedInAs", { email })),
    h("dl", { className: "about", id: "account-profile" },
      rows.flatMap(([key, v]) => [h("dt", {}, t(key)), h("dd", {}, String(v))])),
  ];
  if (state.identity.serviceNotice) {
    parts.push(h("p", { className: "notice", id: "account-service-notice" },
      state.identity.serviceNotice));
  }
  parts.push(h("div", { className: "actions" },
    verified === true ? null : button("account-resend", "account.profile.resend", resend),
    button("account-sign-out", "account.signOut", signOut),
    button("account-delete", "account.delete.button", confirmDelete, { className: "danger" })));
  parts.push(keysView());
  return parts;
}

function resend() {
  return run("account-resend", async () => {
    await commands.account_resend_verification();
    state = { ...state, message: { kind: "ok", text: t("account.profile.resent") } };
  });
}

function signOut() {
  return run("account-sign-out", async () => {
    await commands.account_sign_out();
    await setPref(KEY_PREFIX_PREF, "").catch(() => {});
    showInfo(t("account.signedOut"));
    state = { ...state, keys: null, message: null };
    await refreshAccount();
  });
}

async function confirmDelete() {
  const password = h("input", { id: "delete-password", type: "password",
    autocomplete: "current-password" });
  const answer = await confirmAction({ id: "confirm-account-delete",
    title: t("account.delete.title"), body: t("account.delete.warning"),
    confirm: t("account.delete.confirm"), danger: true,
    field: field(t("account.delete.password"), password), words: accountError,
    run: () => commands.account_delete({ password: password.value }) });
  if (!answer) return;
  await setPref(KEY_PREFIX_PREF, "").catch(() => {});
  showInfo(t("account.delete.done"));
  state = { ...state, keys: null, message: null };
  await refreshAccount();
}

// ---- access keys ----

const keyId = (key) => String(key?.id ?? key?.keyId ?? "");

function keysView() {
  const box = h("div", { className: "keys", id: "account-keys" }, h("h3", {}, t("account.keys.title")));
  if (state.keys === null) {
    box.append(h("p", { className: "hint" }, t("account.loading")));
    return box;
  }
  if (state.keys.length === 0) {
    box.append(h("p", { className: "empty" }, t("account.keys.none")));
    return box;
  }
  const mine = getPref(KEY_PREFIX_PREF, "");
  box.append(h("ul", { className: "key-list" }, state.keys.map((key) => {
    const id = keyId(key);
    const prefix = String(key.prefix ?? "");
    const thisDevice = Boolean(mine) && prefix === mine;
    return h("li", { className: "key-row", dataset: { keyId: id } },
      h("span", { className: "key-name" }, String(key.label ?? key.name ?? id),
        thisDevice ? h("span", { className: "key-mine" }, t("account.keys.thisDevice")) : null),
      h("span", { className: "key-prefix" }, prefix ? `${prefix}…` : ""),
      h("span", { className: "key-date" }, dateText(key.createdAt ?? key.created_at)),
      h("span", { className: "actions" },
        button(`rotate-${id}`, "account.keys.rotate", () => rotate(id), { className: "key-rotate" }),
        button(`revoke-${id}`, "account.keys.revoke", () => revoke(id),
          { className: "danger key-revoke" })));
  })));
  return box;
}

function rotate(id) {
  return run(`rotate-${id}`, async () => {
    const reply = await commands.access_key_rotate({ keyId: id });
    // The new key is this installation's key now; only its prefix is remembered.
    await setPref(KEY_PREFIX_PREF, String(reply?.prefix ?? "")).catch(() => {});
    state = { ...state, message: { kind: "ok", text: t("account.keys.rotated") } };
    await loadKeys();
  });
}

function revoke(id) {
  return run(`revoke-${id}`, async () => {
    await commands.access_key_revoke({ keyId: id });
    state = { ...state, message: { kind: "ok", text: t("account.keys.revoked") } };
    await loadKeys();
  });
}

onLanguageChange(draw);
