// The index run's summary on the Knowledge Base page, on the line of the counts: what was
// queued, then how the run ended, with its problems behind a closed list. Images in which no
// text was found are counted apart: nothing went wrong there that the person could mend.
import { $, fill, h } from "./dom.js";
import { errorView } from "./errors.js";
import { t } from "./i18n.js";
import { isNoTextError, runError } from "./kb_errors.js";
import { isDiskFullEntry, showDiskFull } from "./notices.js";

// {key, values, state, errors}: the summary on view, or null for none.
let summary = null;
// The failed documents of the open knowledge base as "name: error" entries, and the names of
// all its documents: the Problems list names the listed documents that failed rather than
// the run's word on them, so that a later run that went well leaves the failures that still
// stand in the list, as the counts and the rows show them.
let standing = [];
let listed = new Set();

/** The open knowledge base's documents changed: `docs` as the list holds them. */
export function setStandingProblems(docs) {
  const next = docs.filter((d) => d.status === "failed" && d.error)
    .map((d) => `${d.name}: ${d.error}`);
  listed = new Set(docs.map((d) => d.name));
  if (next.length === standing.length && next.every((e, i) => e === standing[i])) return;
  standing = next;
  renderRunSummary();
}

/** A run of `queued` documents has started. */
export function startRun(queued) {
  summary = { key: "kb.queued", values: { n: queued }, state: "running", errors: [] };
  renderRunSummary();
}

/** No summary: another knowledge base is open. */
export function clearRun() {
  summary = null;
  renderRunSummary();
}

/** The run ended with `result` (index:done's ImportResult). */
const cancelledEntry = (entry) => String(entry).startsWith("index_cancelled:");

export function runDone(result) {
  // A cancelled run says so in its summary rather than among its problems.
  const errors = result.errors ?? [];
  const cancelled = errors.some(cancelledEntry);
  // A run in which every document failed is no success, whatever ended it.
  const withoutText = errors.filter(noTextEntry).length;
  const nothing = !cancelled && (result.indexed ?? 0) === 0 &&
    (result.failed ?? 0) > withoutText;
  summary = { key: cancelled ? "kb.cancelledRun" : nothing ? "kb.nothingIndexed" : "kb.done",
    values: result, state: cancelled ? "cancelled" : nothing ? "failed" : "done",
    errors: errors.filter((e) => !cancelledEntry(e))
      // A full disk is told once, in its notice, instead of once per document.
      .filter((e) => !result.diskFull || !isDiskFullEntry(e)) };
  renderRunSummary();
  showDiskFull(result);
}

/** Draws the summary into #kb-run-state. */
export function renderRunSummary() {
  const box = $("kb-run-state");
  if (!box) return;
  box.hidden = !summary;
  if (!summary) return;
  box.dataset.state = summary.state;
  box.classList.remove("open");
  const all = summary.errors ?? [];
  const withoutText = all.filter(noTextEntry).length;
  // The Problems list holds what the user can act on, images without text only counted: what
  // went wrong with the run as a whole or with files the list does not hold, then each listed
  // document that failed and still stands.
  const runOwn = all.filter((e) => !noTextEntry(e) && !listed.has(runError(String(e)).name));
  const errors = [...runOwn, ...standing.filter((e) => !noTextEntry(e) &&
    (!summary.values?.diskFull || !isDiskFullEntry(e)))];
  // The run counts those images as failed; the summary counts them apart.
  const values = summary.values?.failed === undefined ? summary.values
    : { ...summary.values, failed: Math.max(0, summary.values.failed - withoutText) };
  // A run in which nothing failed or was skipped says only what it indexed.
  const clean = summary.key === "kb.done" && !values?.failed && !values?.skipped;
  const text = t(clean ? "kb.doneAll" : summary.key, values);
  fill(box, h("span", { id: "kb-run-text", title: text }, text),
    withoutText === 0 ? null : h("span", { className: "run-notext", id: "kb-run-notext" },
      t("kb.runNoText", { n: withoutText })),
    errors.length === 0 ? null : h("details", { id: "kb-run-errors",
      // Opened, the list takes the whole width under the summary's line.
      ontoggle: (e) => box.classList.toggle("open", e.currentTarget.open) },
      h("summary", {}, t("kb.problems", { n: errors.length })),
      h("ul", {}, errors.map((entry) => {
        const { name, message, detail } = runError(entry);
        return h("li", {}, name ? h("strong", {}, `${name}: `) : null,
          errorView({ message, detail }));
      }))));
}

// A run's error entry "name: ocr_empty: …" of an image in which no text was found.
function noTextEntry(entry) {
  const text = String(entry);
  const at = text.indexOf(": ");
  return isNoTextError(text) || (at >= 0 && isNoTextError(text.slice(at + 2)));
}
