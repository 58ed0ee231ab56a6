// The rows of the Knowledge Base page's document list and their order: a row per document
// with its type, size, passages and status, and the one action its status offers (retry,
// stop, index now). The list keeps one order the person chose, by name unless changed; a
// run's documents arrive in any order, so the list is sorted whenever it is read again.
import { docTypeOf } from "./doc_view.js";
import { h, select } from "./dom.js";
import { language, t } from "./i18n.js";
import { docError, isNoTextError } from "./kb_errors.js";
import { getPref } from "./store.js";

export const ROW_HEIGHT = 36;

const SORTS = ["name", "status", "date"];
// Problems first, then what is still to come, then what is done.
const STATUS_ORDER = { failed: 0, indexing: 1, pending: 2, indexed: 3 };

function sortKey() {
  const key = getPref("docSort", "name");
  return SORTS.includes(key) ? key : "name";
}

/** `list` in the order the person chose (the preference "docSort"). */
export function sortDocs(list) {
  const names = new Intl.Collator(language(), { numeric: true, sensitivity: "base" });
  const byId = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  const byName = (a, b) => names.compare(a.name, b.name) || byId(a, b);
  const time = (d) => Date.parse(d.updatedAt ?? "") || 0;
  const newer = (a, b) => time(b) - time(a);
  const key = sortKey();
  const order = key === "status"
    ? (a, b) => (STATUS_ORDER[a.status] ?? 4) - (STATUS_ORDER[b.status] ?? 4) || byName(a, b)
    : key === "date"
      ? (a, b) => newer(a, b) || byName(a, b)
      : byName;
  return [...list].sort(order);
}

/** The header's cells; the order is chosen in its last cell, where it takes no line of its own. */
export function headerCells(onSort) {
  return [...["doc.name", "doc.type", "doc.size", "doc.passages", "doc.status"]
    .map((k) => h("span", {}, t(k))), h("span", { className: "doc-sort" },
    select(SORTS.map((key) => [key, t(`doc.sort.${key}`)]), sortKey(), { id: "doc-sort",
      onchange: onSort, "aria-label": t("doc.sortBy"), title: t("doc.sortBy") }))];
}

/**
 * An image in which OCR found no text (an icon, a photograph) keeps its stored status
 * "failed", but nothing went wrong that the user could mend.
 */
export function noText(doc) {
  return doc.status === "failed" && Boolean(doc.error) && isNoTextError(doc.error);
}

// The one action a status offers on its row: the name of its function in docRow's `actions`
// (also the button's data-action) and its label.
const ROW_ACTIONS = new Map([
  ["failed", { name: "retry", key: "docv.retry" }],
  ["indexing", { name: "stop", key: "docv.stop" }],
  ["pending", { name: "index", key: "kb.indexNow" }],
]);

/**
 * The row of `doc`, whose passages number `count` (undefined: not known yet).
 * @param {{open: (docId: string) => void, retry: (button: HTMLElement, docId: string) => void,
 *          stop: (button: HTMLElement, docId: string) => void,
 *          index: (button: HTMLElement, docId: string) => void}} actions
 */
export function docRow(doc, count, actions) {
  const calm = noText(doc);
  const state = calm ? "notext" : doc.status;
  const status = h("span", { className: `status status-${state}` },
    calm ? t("status.noText") : statusText(doc.status, doc.progress));
  if (doc.error) status.title = docError(doc.error).message;
  const offered = calm ? null : ROW_ACTIONS.get(doc.status);
  const action = offered ? h("button", { type: "button", className: "row-action",
    dataset: { action: offered.name },
    onclick: (e) => actions[offered.name](e.currentTarget, doc.id) }, t(offered.key)) : null;
  return h("div", { className: "doc-row", dataset: { docId: doc.id, status: doc.status, state } },
    h("button", { type: "button", className: "doc-name link", title: doc.path ?? doc.name,
      onclick: () => actions.open(doc.id) }, doc.name),
    h("span", {}, doc.type ? docTypeOf(doc) : ""), h("span", {}, doc.size),
    h("span", {}, count === undefined ? "—" : String(count)), status,
    h("span", { className: "row-actions" }, action));
}

function statusText(status, progress) {
  // A document a mount or import has queued stands in 'indexing' at 0 until the run reaches it.
  if (status === "indexing" && !progress) return t("kb.inQueue");
  if (status === "indexing") return t("status.indexing", { p: Math.round(progress ?? 0) });
  const key = `status.${status}`;
  const text = t(key);
  return text === key ? status : text;
}
