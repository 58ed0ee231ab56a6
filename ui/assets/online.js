// The online indicator in the title bar: whether the server answers, with its latency. The
// ping also sets the online flag that the chat flow consults, so it runs at start and when
// the Preferences page shows; only an offline state is checked again on a timer, so it heals
// by itself without a passing failure taking the chat offline.
import * as commands from "./commands.js";
import { fill, h } from "./dom.js";
import { onLanguageChange, t } from "./i18n.js";

const PING_EVERY_MS = 60000;

let indicator = null;
let result = null; // system_ping's last answer, or null

// The server is configured and did not answer the last ping.
const offline = () => Boolean(result?.gateway) && !result.online;

export function initOnline() {
  indicator = h("span", { className: "online", id: "online", hidden: true, role: "status" });
  document.querySelector(".window-buttons")?.before(indicator);
  checkOnline();
  setInterval(() => {
    if (offline()) checkOnline();
  }, PING_EVERY_MS);
  onLanguageChange(drawIndicator);
}

/** Asks the server again (system_ping) and draws the answer. */
export async function checkOnline() {
  let answer = null;
  try {
    answer = await commands.system_ping();
  } catch {
    answer = null;
  }
  if (!indicator) return;
  result = answer;
  drawIndicator();
}

function drawIndicator() {
  if (!indicator) return;
  if (!result || !result.gateway) {
    indicator.hidden = true;
    indicator.dataset.online = "";
    return;
  }
  indicator.hidden = false;
  indicator.dataset.online = result.online ? "true" : "false";
  indicator.title = result.online ? t("account.online.latency", { ms: result.latencyMs }) : "";
  fill(indicator, h("span", { className: "online-dot" }),
    t(result.online ? "account.online" : "account.offline"));
}
