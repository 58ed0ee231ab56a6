// The index run's bar on the Knowledge Base page: what the run is doing (from its
// "index:progress" events and index_status), pause, resume and cancel, and the pause the run
// takes before each document (the rate limit, kept in the setting "index_rate_limit_ms").
// Only one run works at a time, so the bar is the same whichever knowledge base is open.
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { $, fill, h, setText } from "./dom.js";
import { t, tParts } from "./i18n.js";
import { kbError } from "./kb_errors.js";

const POLL_MS = 1000;

let status = { state: "idle", running: false, paused: false, cancelling: false, rateLimitMs: 0,
  indexingDocs: 0 };
let last = null; // the latest progress event that carried run counts
let pollTimer = 0;
let storedRate = 0;
let followed = 0; // commands sent that run the indexing and have not answered yet

export function buildIndexBar() {
  return h("div", { className: "index-bar", id: "index-bar", dataset: { state: "idle" } },
    h("div", { className: "index-main" },
      h("span", { className: "index-dot", "aria-hidden": "true" }),
      h("span", { className: "index-text", id: "index-text", role: "status" }),
      h("div", { className: "bar index-progress" },
        h("div", { className: "fill", id: "index-fill" }))),
    h("div", { className: "actions" },
      h("button", { type: "button", id: "index-pause", onclick: (e) => control(e, "pause") }),
      h("button", { type: "button", id: "index-resume", onclick: (e) => control(e, "resume") }),
      h("button", { type: "button", className: "danger", id: "index-cancel",
        onclick: (e) => control(e, "cancel") }),
      // Few ever slow the indexing down: the pause waits behind a closed toggle.
      h("details", { className: "index-options", id: "index-options" },
        h("summary", { id: "index-options-toggle" }),
        h("label", { className: "index-rate" },
          h("span", { id: "index-rate-label" }),
          h("input", { type: "number", id: "index-rate", min: 0, max: 60000, step: 50,
            onchange: onRate }),
          h("span", { className: "hint", id: "index-rate-unit" })))));
}

/** Fills the bar from the stored rate limit and the run's status. */
export async function initIndexBar(settings) {
  storedRate = Number.parseInt(settings?.index_rate_limit_ms ?? "0", 10) || 0;
  await refresh();
}

export function renderIndexBar() {
  const bar = $("index-bar");
  if (!bar) return;
  bar.dataset.state = status.state;
  const running = status.running;
  let parts;
  if (!running) parts = [t("index.idle")];
  else if (status.state === "cancelling") parts = [t("index.cancelling")];
  else {
    // In a narrow window only the file's name gives way: the run's count stays whole.
    const where = last && last.runTotal
      ? h("span", { className: "index-where" }, tParts("index.where", {
        name: h("span", { className: "index-name" }, last.name), done: last.runDone,
        total: last.runTotal }))
      : t("index.waiting", { n: status.indexingDocs });
    parts = tParts(status.state === "paused" ? "index.paused" : "index.running", { where });
  }
  fill($("index-text"), parts);
  $("index-text").title = $("index-text").textContent;
  const share = running && last?.runTotal ? (100 * last.runDone) / last.runTotal : 0;
  $("index-fill").style.width = `${Math.min(100, share)}%`;
  setText($("index-pause"), t("index.pause"));
  setText($("index-resume"), t("index.resume"));
  setText($("index-cancel"), t("index.cancel"));
  $("index-pause").disabled = !running || status.paused || status.cancelling;
  $("index-resume").disabled = !running || !status.paused || status.cancelling;
  $("index-cancel").disabled = !running || status.cancelling;
  setText($("index-options-toggle"), t("index.options"));
  setText($("index-rate-label"), t("index.rate"));
  setText($("index-rate-unit"), t("index.rateUnit"));
  const input = $("index-rate");
  if (document.activeElement !== input) {
    input.value = String(running ? status.rateLimitMs : storedRate);
  }
  input.title = t("index.rateHint");
}

async function refresh() {
  try {
    status = await commands.index_status();
  } catch {
    // The bar keeps what it showed; the next event or poll tries again.
  }
  if (!status.running) last = null;
  renderIndexBar();
  schedulePoll();
}

function schedulePoll() {
  clearTimeout(pollTimer);
  pollTimer = 0;
  if (status.running || followed > 0) pollTimer = setTimeout(refresh, POLL_MS);
}

/**
 * A command that runs the indexing was sent: the bar asks for the run's status until the
 * command answers, so pause and cancel are there even before the run's first event (a run
 * may wait out the rate limit before its first document). Returns what `pending` returns.
 */
export async function followRun(pending) {
  followed += 1;
  refresh();
  try {
    return await pending;
  } finally {
    followed -= 1;
    refresh();
  }
}

/** An "index:progress" event: the bar follows the run's counts. */
export function indexProgress(p) {
  if (p?.runTotal) last = p;
  if (!status.running) {
    status = { ...status, running: true, state: "running" };
    refresh();
  } else {
    renderIndexBar();
  }
}

/** The run ended ("index:done"). */
export function indexDone() {
  last = null;
  refresh();
}

async function control(event, what) {
  const call = { pause: commands.index_pause, resume: commands.index_resume,
    cancel: commands.index_cancel }[what];
  const next = await withBusy(event.currentTarget, () => call(), kbError);
  if (next) status = next;
  renderIndexBar();
  schedulePoll();
}

async function onRate(event) {
  const input = event.currentTarget;
  const wanted = Number.parseInt(input.value, 10);
  const answer = await withBusy(null, () =>
    commands.index_set_rate_limit({ delayMs: Number.isFinite(wanted) ? wanted : 0 }), kbError);
  if (answer) {
    storedRate = answer.rateLimitMs;
    status = { ...status, rateLimitMs: answer.rateLimitMs };
    // What is being typed into the field again is not overwritten by the earlier answer.
    if (document.activeElement !== input) input.value = String(answer.rateLimitMs);
    input.dataset.saved = String(answer.rateLimitMs);
  }
  renderIndexBar();
}
