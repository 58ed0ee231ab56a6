// Small helpers shared by the views: the message banner and element lookup.

const banner = () => document.getElementById("banner");

/** Shows an error (a command's rejection text or an exception) in the banner. */
export function showError(error) {
  show(typeof error === "string" ? error : (error?.message ?? String(error)), "error");
}

export function showInfo(text) {
  show(text, "info");
}

function show(text, kind) {
  const b = banner();
  document.getElementById("banner-text").textContent = text;
  b.dataset.kind = kind;
  b.hidden = false;
}

export function hideBanner() {
  banner().hidden = true;
}

export function $(id) {
  return document.getElementById(id);
}
