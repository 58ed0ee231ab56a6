// The Preferences page: theme and language (the settings "theme" and "lang"), start with
// the system (autostart_get/set), the trace and crash-report consents ("trace_consent",
// "crash_consent", exactly "true" when given), what the database holds (metrics) and the
// size of its files on disk (files_sizes), the account, and what app_info tells about the
// installation, with the update check. The account card is the account module's: the entry
// hands it over, so that this page draws it in its slot without reaching into it.
import { showError } from "./banner.js";
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { setCrashConsent } from "./crash.js";
import { field, fill, h, select } from "./dom.js";
import { errorView, explain, openFolderError } from "./errors.js";
import { language, setLanguage, t } from "./i18n.js";
import { languageChosen } from "./lang_offer.js";
import { registerPage } from "./router.js";
import { sizeText } from "./units.js";
import { renderUpdatePanel } from "./update.js";

let section;
let info = null;
let theme = "light";
let settings = {};
let autostart = { enabled: false, error: "", busy: false };
let metrics = null;
let sizes = null;
let account = { render: () => {}, refresh: () => {} };

export function applyTheme(value) {
  theme = value === "dark" ? "dark" : "light";
  document.documentElement.dataset.theme = theme;
}

/**
 * @param {object} initial settings_get_all's answer at start
 * @param {{render: (slot: HTMLElement) => void, refresh: () => void}} accountCard draws the
 *   account into its slot, and reads it again when the page shows
 */
export async function initPrefs(initial = {}, accountCard = account) {
  settings = { ...initial };
  account = accountCard;
  section = registerPage({ id: "prefs", navKey: "nav.prefs", show: onShow, render });
  try {
    info = await commands.app_info();
  } catch (e) {
    showError(explain(e, [], "prefs.err.info"));
  }
  render();
}

/** The app_info result read at start (null when it failed). */
export function appInfo() {
  return info;
}

async function onShow() {
  const [all, enabled] = await Promise.all([
    commands.settings_get_all().catch(() => settings),
    commands.autostart_get().catch(() => false),
  ]);
  settings = all;
  autostart = { ...autostart, enabled: enabled === true };
  render();
  account.refresh();
  await loadStorage();
}

// The files of the data root whose size the storage card shows, in its order.
function storageFiles() {
  if (!info?.dataDir) return [];
  const root = info.dataDir.replace(/\/+$/, "");
  const db = info.dbPath || `${root}/tessaloom.db`;
  return [
    ["prefs.storage.db", db],
    ["prefs.storage.wal", `${db}-wal`],
    ["prefs.storage.prefsFile", `${root}/preferences.json`],
    ["prefs.storage.secrets", `${root}/secrets.enc`],
  ];
}

async function loadStorage() {
  const files = storageFiles();
  const [m, s] = await Promise.all([
    commands.metrics().catch(() => null),
    commands.files_sizes({ paths: files.map(([, path]) => path) }).catch(() => null),
  ]);
  metrics = m;
  sizes = Array.isArray(s) ? s : null;
  const box = section.querySelector("#storage-box");
  if (box) fill(box, storageBody());
}

async function save(key, value) {
  try {
    await commands.settings_set({ key, value });
    settings = { ...settings, [key]: value };
    return true;
  } catch (e) {
    showError(explain(e, [], "prefs.err.save"));
    return false;
  }
}


function render() {
  const rows = info ? [
    ["about.version", info.version],
    ["about.platform", info.platform],
    ["about.dataDir", info.dataDir],
    ["about.dbPath", info.dbPath],
  ] : [];
  fill(section, h("div", { className: "settings" },
    h("h1", {}, t("prefs.title")),
    h("section", { className: "card" },
      h("h2", {}, t("prefs.general")),
      h("div", { className: "grid" },
        field(t("prefs.theme"), select([["light", t("prefs.light")], ["dark", t("prefs.dark")]],
          theme, { id: "pref-theme", onchange: (e) => {
            applyTheme(e.target.value);
            save("theme", e.target.value);
          } })),
        field(t("prefs.lang"), select([["en", "English"], ["zh", "简体中文"], ["ja", "日本語"]],
          language(), { id: "pref-lang", onchange: (e) => {
            const lang = e.target.value;
            save("lang", lang);
            setLanguage(lang);
            languageChosen().catch((err) => showError(explain(err, [], "prefs.err.save")));
          } }))),
      autostartSwitch()),
    h("section", { className: "card" },
      h("h2", {}, t("prefs.privacy")),
      consentSwitch("pref-trace-consent", "trace_consent", "prefs.traceConsent",
        "prefs.traceConsentHint"),
      consentSwitch("pref-crash-consent", "crash_consent", "prefs.crashConsent",
        "prefs.crashConsentHint", setCrashConsent)),
    h("section", { className: "card" },
      h("h2", {}, t("prefs.storage")),
      h("div", { id: "storage-box" }, storageBody())),
    h("div", { id: "account-slot" }),
    h("section", { className: "card" },
      h("h2", {}, t("prefs.about")),
      h("dl", { className: "about", id: "about" }, rows.flatMap(([key, value]) =>
        [h("dt", {}, t(key)), h("dd", {}, value ?? "")])))));
  account.render(section.querySelector("#account-slot"));
  renderUpdatePanel(section.querySelector("#about"), info);
}

function autostartSwitch() {
  const packaged = info?.packaged === true;
  const input = h("input", { id: "pref-autostart", type: "checkbox", checked: autostart.enabled,
    disabled: packaged || autostart.busy, onchange: (e) => setAutostart(e.target) });
  return h("div", { className: "switch-row" },
    h("label", { className: "check" }, input, h("span", {}, t("prefs.autostart"))),
    h("p", { className: "hint", id: "pref-autostart-hint" },
      packaged ? t("prefs.autostartPackaged") : t("prefs.autostartHint")),
    autostart.error ? h("p", { className: "result bad", id: "pref-autostart-error" },
      errorView(autostart.error)) : null);
}

async function setAutostart(input) {
  const wanted = input.checked;
  autostart = { ...autostart, busy: true, error: "" };
  input.disabled = true;
  try {
    await commands.autostart_set({ enabled: wanted });
    autostart = { ...autostart, enabled: await commands.autostart_get().catch(() => wanted) };
  } catch (e) {
    autostart = { ...autostart, enabled: !wanted, error: autostartError(e) };
  }
  autostart = { ...autostart, busy: false };
  render();
}

function autostartError(error) {
  return explain(error, [{ code: "autostart_unavailable_in_store_build",
    key: "prefs.autostartPackaged", detail: () => null }], "prefs.autostartFailed");
}

function consentSwitch(id, key, labelKey, hintKey, onChange = () => {}) {
  const input = h("input", { id, type: "checkbox", checked: settings[key] === "true",
    onchange: async (e) => {
      const on = e.target.checked;
      e.target.disabled = true;
      const saved = await save(key, on ? "true" : "false");
      if (saved) onChange(on);
      else e.target.checked = !on;
      e.target.disabled = false;
    } });
  return h("div", { className: "switch-row" },
    h("label", { className: "check" }, input, h("span", {}, t(labelKey))),
    h("p", { className: "hint" }, t(hintKey)));
}

function storageBody() {
  const files = storageFiles();
  const parts = [];
  if (metrics) {
    parts.push(h("dl", { className: "about", id: "storage-metrics" },
      [
        ["prefs.storage.docs", String(metrics.docCount)],
        ["prefs.storage.chunks", String(metrics.chunkCount)],
        ["prefs.storage.docBytes", metrics.sizeText],
        ["prefs.storage.vectors", sizeText(metrics.vectorBytes)],
        ["prefs.storage.failed", String(metrics.failedDocs)],
        ["prefs.storage.indexing", String(metrics.indexingDocs)],
      ].flatMap(([key, value]) => [h("dt", {}, t(key)), h("dd", {}, value)])));
  }
  if (sizes && sizes.length === files.length) {
    const total = sizes.reduce((sum, n) => sum + (Number(n) || 0), 0);
    parts.push(h("dl", { className: "about", id: "storage-files" },
      files.flatMap(([key, path], i) => [h("dt", {}, t(key)),
        h("dd", { title: path, dataset: { bytes: String(sizes[i]) } }, sizeText(sizes[i]))]),
      h("dt", {}, t("prefs.storage.total")), h("dd", { id: "storage-total" }, sizeText(total))));
  }
  if (!metrics && !sizes) parts.push(h("p", { className: "hint" }, t("prefs.storage.loading")));
  if (info?.dataDir) {
    parts.push(h("div", { className: "actions" },
      h("button", { type: "button", id: "storage-open", onclick: (e) =>
        withBusy(e.currentTarget, () => commands.open_in_explorer({ path: info.dataDir }),
          openFolderError) },
      t("prefs.storage.open"))));
  }
  return parts;
}
