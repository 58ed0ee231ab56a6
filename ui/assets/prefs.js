// The Preferences view: theme and language (stored as the settings "theme" and "lang") and
// what app_info tells about the installation.
import { invoke } from "./core.js";
import { setLanguage, t } from "./i18n.js";
import { $, showError } from "./ui.js";
import { renderUpdatePanel } from "./update.js";

let info = null;
let onLanguage = () => {};

export function applyTheme(theme) {
  document.documentElement.dataset.theme = theme === "dark" ? "dark" : "light";
}

/** `settings` is the map of settings_get_all; `changed` runs after a language change. */
export async function initPrefs(settings, changed) {
  onLanguage = changed;
  const theme = $("pref-theme");
  const lang = $("pref-lang");
  theme.value = settings.theme === "dark" ? "dark" : "light";
  lang.value = ["en", "zh", "ja"].includes(settings.lang) ? settings.lang : "en";
  theme.addEventListener("change", () => save("theme", theme.value, () => applyTheme(theme.value)));
  lang.addEventListener("change", () =>
    save("lang", lang.value, () => {
      setLanguage(lang.value);
      renderAbout();
      onLanguage();
    }),
  );
  try {
    info = await invoke("app_info");
  } catch (e) {
    showError(e);
  }
  renderAbout();
}

async function save(key, value, apply) {
  apply();
  try {
    await invoke("settings_set", { key, value });
  } catch (e) {
    showError(e);
  }
}

function renderAbout() {
  const list = $("about");
  list.replaceChildren();
  renderUpdatePanel(list, info);
  if (!info) return;
  const rows = [
    ["about.version", info.version],
    ["about.platform", info.platform],
    ["about.dataDir", info.dataDir],
    ["about.dbPath", info.dbPath],
  ];
  for (const [key, value] of rows) {
    const term = document.createElement("dt");
    term.textContent = t(key);
    const detail = document.createElement("dd");
    detail.textContent = value ?? "";
    list.append(term, detail);
  }
}
