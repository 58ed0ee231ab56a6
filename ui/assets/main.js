// The interface's entry: the title bar (drag region and window buttons), the stored theme
// and language, then the pages in their navigation order; the account card goes to the
// Preferences page from here, so that no page imports another.
import { hideBanner, showError } from "./banner.js";
import * as commands from "./commands.js";
import { $ } from "./dom.js";
import { explain } from "./errors.js";
import { refreshAccount, renderAccount } from "./account.js";
import { initAudit } from "./audit.js";
import { initChat } from "./chat.js";
import { initCrashReports } from "./crash.js";
import { applyStatic, setLanguage } from "./i18n.js";
import { offerLanguage } from "./lang_offer.js";
import { initLibrary } from "./library.js";
import { initModels } from "./models.js";
import { initNotices } from "./notices.js";
import { initOnline } from "./online.js";
import { appInfo, applyTheme, initPrefs } from "./prefs.js";
import { showPage } from "./router.js";
import { loadPrefs } from "./store.js";
import { followWindowState } from "./window_state.js";

// How far the pointer moves with the button held before the title bar moves the window.
const DRAG_SLOP = 4;

// A press on the title bar moves the window only once the pointer moves: a move started at
// once would hand the pointer to the window manager, and the second press of a double
// click, which maximizes, would never reach the page.
function initTitleBar() {
  let pressed = null;
  for (const region of document.querySelectorAll("[data-drag]")) {
    region.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      if (event.detail === 2) {
        pressed = null;
        commands.window_internal_toggle_maximize();
      } else {
        pressed = { x: event.screenX, y: event.screenY };
      }
    });
  }
  document.addEventListener("mousemove", (event) => {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.hypot(event.screenX - pressed.x, event.screenY - pressed.y) < DRAG_SLOP) return;
    pressed = null;
    commands.window_start_dragging();
  });
  document.addEventListener("mouseup", () => (pressed = null));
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
  await initPrefs(settings, { render: renderAccount, refresh: refreshAccount });
  await initNotices(appInfo()).catch(showError);
  initOnline();
  showPage("chat");
  offerLanguage(settings.lang);
  document.documentElement.dataset.ready = "1";
}

start().catch(showError);
