// The interface's entry: the title bar (drag region and window buttons), the stored theme
// and language, then the pages in their navigation order.
import { hideBanner, showError } from "./banner.js";
import * as commands from "./commands.js";
import { $ } from "./dom.js";
import { explain } from "./errors.js";
import { initOnline } from "./account.js";
import { initAudit } from "./audit.js";
import { initChat } from "./chat.js";
import { initCrashReports } from "./crash.js";
import { applyStatic, setLanguage } from "./i18n.js";
import { initLibrary } from "./library.js";
import { initModels } from "./models.js";
import { initNotices } from "./notices.js";
import { appInfo, applyTheme, initPrefs } from "./prefs.js";
import { showPage } from "./router.js";
import { loadPrefs } from "./store.js";
import { followWindowState } from "./window_state.js";

function initTitleBar() {
  for (const region of document.querySelectorAll("[data-drag]")) {
    region.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      if (event.detail === 2) commands.window_internal_toggle_maximize();
      else commands.window_start_dragging();
    });
  }
  $("win-min").addEventListener("click", commands.window_minimize);
  $("win-max").addEventListener("click", commands.window_toggle_maximize);
  $("win-close").addEventListener("click", commands.window_close);
  $("banner-close").addEventListener("click", hideBanner);
}

async function start() {
  initTitleBar();
  let settings = {};
  try {
    settings = await commands.settings_get_all();
    await loadPrefs();
  } catch (e) {
    showError(explain(e, [], "common.err.settings"));
  }
  initCrashReports(settings);
  applyTheme(settings.theme);
  setLanguage(settings.lang);
  applyStatic(document);
  await followWindowState();
  await initChat();
  await initLibrary(settings);
  await initModels();
  await initAudit();
  await initPrefs(settings);
  await initNotices(appInfo()).catch(showError);
  initOnline();
  showPage("chat");
  document.documentElement.dataset.ready = "1";
}

start().catch(showError);
