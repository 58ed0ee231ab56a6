// The interface's entry: the title bar (drag region and window buttons), the view tabs,
// the stored theme and language, then the two views.
import { invoke } from "./core.js";
import { setLanguage } from "./i18n.js";
import { initKb, refreshKbTexts } from "./kb.js";
import { applyTheme, initPrefs } from "./prefs.js";
import { $, hideBanner, showError } from "./ui.js";
import { currentWindow } from "./window.js";

const ignore = () => {};

function initTitleBar() {
  for (const region of document.querySelectorAll("[data-drag]")) {
    region.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      if (event.detail === 2) currentWindow.internalToggleMaximize().catch(ignore);
      else currentWindow.startDragging().catch(ignore);
    });
  }
  $("win-min").addEventListener("click", () => currentWindow.minimize().catch(ignore));
  $("win-max").addEventListener("click", () => currentWindow.toggleMaximize().catch(ignore));
  $("win-close").addEventListener("click", () => currentWindow.close().catch(ignore));
  $("banner-close").addEventListener("click", hideBanner);
}

function show(view) {
  for (const tab of document.querySelectorAll(".tab")) {
    tab.classList.toggle("active", tab.dataset.view === view);
  }
  $("view-kb").hidden = view !== "kb";
  $("view-prefs").hidden = view !== "prefs";
}

async function start() {
  initTitleBar();
  for (const tab of document.querySelectorAll(".tab")) {
    tab.addEventListener("click", () => show(tab.dataset.view));
  }
  let settings = {};
  try {
    settings = await invoke("settings_get_all");
  } catch (e) {
    showError(e);
  }
  applyTheme(settings.theme);
  setLanguage(settings.lang);
  show("kb");
  await initPrefs(settings, refreshKbTexts);
  await initKb();
}

start().catch(showError);
