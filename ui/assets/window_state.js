// The title bar's maximize button follows the window's real state, which the shell reports
// whenever it changes ("window:state"): maximized, it offers to restore the window.
import * as commands from "./commands.js";
import { $ } from "./dom.js";
import { onLanguageChange, t } from "./i18n.js";

let maximized = false;

export async function followWindowState() {
  // Listen first, then ask: a change in between is not missed.
  await commands.on_window_state((state) => {
    maximized = Boolean(state?.maximized);
    draw();
  });
  maximized = Boolean(await commands.window_is_maximized());
  draw();
}

function draw() {
  const button = $("win-max");
  if (!button) return;
  const label = t(maximized ? "win.restore" : "win.maximize");
  button.textContent = maximized ? "\u2750" : "\u25A1";
  button.setAttribute("aria-label", label);
  button.title = label;
  button.dataset.state = maximized ? "maximized" : "normal";
}

onLanguageChange(draw);
