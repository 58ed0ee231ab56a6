// The update panel of the Preferences view: checks for a newer release (update_check),
// installs it in place (update_run) with a progress bar fed by "update:progress", and after
// a failed in-app update offers the download address, opened in the browser.
import * as commands from "./commands.js";
import { errorParts, errorView, explain, openLinkError } from "./errors.js";
import { t } from "./i18n.js";
import { sizeText } from "./units.js";

// update_run failed before it knew whether a release exists: the check takes over and the
// download page opens at once.
const FALL_BACK = new Set([
  "update_endpoint_unavailable",
  "update_endpoint_invalid",
  "update_builder_failed",
  "update_check_failed",
]);
// The errors of update_check and update_run in words. Failures after a release was found have
// their own sentence, and the download is offered by hand.
const CHECK_ERRORS = [
  { code: "gateway_not_configured", key: "update.err.noServer" },
  { code: "gateway_request_failed", key: "update.err.unreachable" },
  { pattern: /^gateway_http_(\d+)/, key: "update.err.refused", values: (m) => ({ status: m[1] }) },
];
const RUN_ERRORS = [
  { code: "update_endpoint_unavailable", key: "update.err.needsHttps" },
  { code: "update_endpoint_invalid", key: "update.err.badUrl" },
  { code: "update_builder_failed", key: "update.err.updater" },
  { code: "update_check_failed", key: "update.err.unreachable" },
  { code: "update_signature_failed", key: "update.signatureFailed" },
  { code: "update_download_failed", key: "update.downloadFailed" },
  { code: "update_install_failed", key: "update.installFailed" },
];

let panel = null;
let appInfo = null;
let state = { text: "", textValues: {}, words: null, downloadUrl: "", notes: "", offerRun: false,
  busy: false };
let progress = null;

/** Adds the panel after `anchor`; `info` is app_info's result (or null). Safe to call again. */
export function renderUpdatePanel(anchor, info) {
  appInfo = info;
  if (!panel) {
    panel = document.createElement("section");
    panel.className = "update-panel";
  }
  // The page may have been drawn anew: the panel follows the new anchor.
  if (panel.previousSibling !== anchor) anchor.after(panel);
  draw();
}

function set(changes) {
  state = { ...state, words: null, ...changes };
  draw();
}

function draw() {
  if (!panel) return;
  const title = document.createElement("h2");
  title.textContent = t("update.title");
  const text = document.createElement("p");
  text.className = "update-text";
  const parts = [title, text];
  if (appInfo?.packaged) {
    text.textContent = t("update.managed");
    panel.replaceChildren(...parts);
    return;
  }
  if (state.words) text.replaceChildren(...errorView(state.words, "update-error").filter(Boolean));
  else text.textContent = state.text ? t(state.text, state.textValues) : "";
  if (state.notes) {
    const notes = document.createElement("p");
    notes.className = "update-notes";
    notes.textContent = state.notes;
    parts.push(notes);
  }
  if (progress) {
    const bar = document.createElement("progress");
    bar.max = progress.total ?? 0;
    if (progress.total) bar.value = progress.downloaded;
    const count = document.createElement("span");
    count.textContent = t("update.progress", {
      done: sizeText(progress.downloaded),
      total: progress.total ? sizeText(progress.total) : "?",
    });
    parts.push(bar, count);
  }
  const buttons = document.createElement("div");
  buttons.className = "update-buttons";
  buttons.append(button("update.check", check));
  if (state.offerRun) buttons.append(button("update.runNow", run));
  if (state.downloadUrl) buttons.append(button("update.download", openDownload));
  parts.push(buttons);
  panel.replaceChildren(...parts);
}

function button(key, action) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = t(key);
  b.disabled = state.busy;
  b.addEventListener("click", action);
  return b;
}

/** Shows update_check's result; returns it, or null when the check failed. */
async function check() {
  set({ busy: true, text: "update.checking", textValues: {} });
  try {
    const result = await commands.update_check();
    set({
      busy: false,
      text: result.hasUpdate ? "update.available" : "update.upToDate",
      textValues: { latest: result.latest, current: result.current },
      notes: result.hasUpdate ? result.releaseNotes : "",
      downloadUrl: result.downloadUrl,
      offerRun: result.hasUpdate,
    });
    return result;
  } catch (e) {
    set({ busy: false, words: explain(e, CHECK_ERRORS, "update.checkFailed") });
    return null;
  }
}

async function run() {
  set({ busy: true, text: "update.running", textValues: {}, offerRun: false });
  progress = null;
  const unlisten = await commands.on_update_progress((payload) => {
    progress = payload;
    draw();
  });
  try {
    const result = await commands.update_run();
    progress = null;
    set({
      busy: false,
      text: result.hasUpdate ? "update.installed" : "update.upToDate",
      textValues: { latest: result.latest ?? result.current, current: result.current },
      notes: result.notes ?? "",
    });
  } catch (e) {
    progress = null;
    await failed(String(e));
  } finally {
    await unlisten();
  }
}

async function failed(error) {
  const { code } = errorParts(error);
  if (code === "update_managed_by_store") {
    appInfo = { ...(appInfo ?? {}), packaged: true };
    set({ busy: false });
    return;
  }
  if (code === "update_already_running") {
    set({ busy: false, text: "update.alreadyRunning", textValues: {} });
    return;
  }
  set({ busy: false });
  const result = await check();
  if (FALL_BACK.has(code)) {
    if (result?.downloadUrl) await openDownload();
    return;
  }
  set({ words: explain(error, RUN_ERRORS, "update.failed") });
}

async function openDownload() {
  if (!state.downloadUrl) return;
  try {
    await commands.open_external_url({ url: state.downloadUrl });
  } catch (e) {
    set({ words: openLinkError(e) });
  }
}
