// The message banner under the title bar. A message belongs to the page that showed it: it
// goes when the person moves to another page, and an error raised by a button goes when that
// button is used again. An error is one sentence in the user's language; the command's own
// text, when there is one, waits behind a closed "Details" line.
import { $, fill, h } from "./dom.js";
import { detailsView, explain, isWords, looksRaw } from "./errors.js";

let timer = 0;
let page = null; // the page on view
let owner = { page: null, source: null }; // where the shown message came from

/**
 * Shows an error in the banner: words from explain() (or {message, detail}), one of the
 * page's own sentences, or a raw rejection, which is put into words by the shared rules.
 * `source` is the control whose action failed, if any.
 */
export function showError(error, source = null) {
  let words;
  if (isWords(error)) words = error;
  else if (typeof error === "string" && !looksRaw(error)) words = { message: error, detail: null };
  else words = explain(error);
  show(words, "error", source);
}

/** Shows a passing message; it goes by itself after a few seconds. */
export function showInfo(text) {
  show({ message: text, detail: null }, "info", null);
  timer = setTimeout(hideBanner, 5000);
}

function show(words, kind, source) {
  clearTimeout(timer);
  owner = { page, source };
  $("banner-text").textContent = words.message;
  let slot = $("banner-details");
  if (!slot) {
    slot = h("span", { className: "banner-details", id: "banner-details" });
    $("banner-text").after(slot);
  }
  fill(slot, detailsView(words.detail));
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

/** The error that `source`'s last use raised goes once it is used again. */
export function clearErrorOf(source) {
  if (source && owner.source === source) hideBanner();
}

/**
 * Called by the router when `id` becomes the page on view. A message shown before any page
 * was on view (at start) belongs to the first page shown.
 */
export function pageShown(id) {
  if (owner.page !== null && owner.page !== id) hideBanner();
  else if (owner.page === null) owner = { ...owner, page: id };
  page = id;
}
