// The Preferences page: theme and language (the settings "theme" and "lang") and what
// app_info tells about the installation.
import { showError } from "./banner.js";
import * as commands from "./commands.js";
import { field, fill, h, select } from "./dom.js";
import { language, setLanguage, t } from "./i18n.js";
import { registerPage } from "./router.js";
import { renderUpdatePanel } from "./update.js";

let section;
let info = null;
let theme = "light";

export function applyTheme(value) {
  theme = value === "dark" ? "dark" : "light";
  document.documentElement.dataset.theme = theme;
}

export async function initPrefs() {
  section = registerPage({ id: "prefs", navKey: "nav.prefs", render });
  try {
    info = await commands.app_info();
  } catch (e) {
    showError(e);
  }
  render();
}

async function save(key, value) {
  try {
    await commands.settings_set({ key, value });
  } catch (e) {
    showError(e);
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
          } })))),
    h("section", { className: "card" },
      h("h2", {}, t("prefs.about")),
      h("dl", { className: "about", id: "about" }, rows.flatMap(([key, value]) =>
        [h("dt", {}, t(key)), h("dd", {}, value ?? "")])))));
  renderUpdatePanel(section.querySelector("#about"), info);
}
