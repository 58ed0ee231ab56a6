// The message banner under the title bar, shared by every page.
import { $ } from "./dom.js";

/** Shows an error (a command's rejection text or an exception) in the banner. */
export function showError(error) {
  show(typeof error === "string" ? error : (error?.message ?? String(error)), "error");
}

let timer = 0;

/** Shows a passing message; it goes by itself after a few seconds. */
export function showInfo(text) {
  show(text, "info");
  timer = setTimeout(hideBanner, 5000);
}

function show(text, kind) {
  clearTimeout(timer);
  $("banner-text").textContent = text;
  $("banner").dataset.kind = kind;
  $("banner").hidden = false;
}

export function hideBanner() {
  $("banner").hidden = true;
}

/** Hides the banner when it holds a passing message; an error stays until dismissed. */
export function hideInfo() {
  if ($("banner").dataset.kind === "info") hideBanner();
}
