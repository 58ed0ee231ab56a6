// One document of the open knowledge base: what it is and where it lies, its error in words,
// what can be done with it (open its folder, retry, re-index, stop, discard the index,
// delete), the text of its pages (doc_pages) and its passages, paged with limit and offset
// (chunk_list, with the count from chunk_stats).
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { confirmAction } from "./confirm.js";
import { dateTimeText } from "./dates.js";
import { $, fill, h } from "./dom.js";
import { errorView, openFolderError } from "./errors.js";
import { t } from "./i18n.js";
import { followRun } from "./index_control.js";
import { docError, kbError } from "./kb_errors.js";

export const CHUNK_PAGE = 20;
const PAGES_SHOWN = 20;

let view = null; // {doc, hooks, tab, pages, pagesShown, chunkTotal, offset, chunks, lit}

// The stored kinds of document that are words rather than the names of file formats.
const TYPE_WORDS = [
  { type: "CODE", key: "doc.kind.code" },
  { type: "IMG", key: "doc.kind.image" },
  { type: "TXT", key: "doc.kind.text" },
  { type: "CFG", key: "doc.kind.config" },
  { type: "MD", key: "doc.kind.markdown" },
];

// An extracted page keeps the source's line breaks, and a web page's markup leaves runs of
// dozens of them: shown pre-wrapped, one blank line stands for any run, so that the text is
// not screens of white. The stored text stays as it is.
function pageText(text) {
  return String(text ?? "").replace(/[^\S\n]+\n/g, "\n").replace(/\n{3,}/g, "\n\n")
    .replace(/^\n+|\n+$/g, "");
}

// The kinds whose stored text came from markup, every tag of which stood for a line feed.
const MARKUP_TYPES = new Set(["HTML", "XML", "EPUB"]);
// A closing mark that belongs to the word before it; an opening one to the word after it.
const CLOSES = /^[.,;:!?)\]}»”’%\u3001\u3002\uff0c\uff0e\uff1a\uff1b\uff01\uff1f\uff09\u300d\u300f]/u;
const OPENS = /[([{«“‘\uff08\u300c\u300e]$/u;
// Ideographs, kana and full-width forms: text written without spaces between its words.
const CJK = /[\u3000-\u30ff\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]/u;
const SENTENCE_END = /[.!?:\u3002\uff01\uff1f\uff1a]$/u;

/**
 * A markup document's page as paragraphs. Its text was stored with a line feed for every tag,
 * each line's end trimmed and each blank line kept as two line feeds, so a link or a code word
 * inside a sentence stands on lines of its own. What is left of the source's layout tells an
 * inline tag from a block: the text after an inline element keeps the space that led it, a
 * tag or two inside a sentence leave one line feed or one blank line where the sentence goes
 * on, and a block of an indented source is parted by blank lines of indentation. Inline breaks
 * are joined, and so is a line the source wrapped; a block's break is a blank line; the lines
 * of indented preformatted text keep their line feeds.
 */
export function markupPageText(text) {
  const parts = String(text ?? "").split(/([^\S\n]*\n\s*)/);
  let out = parts[0];
  // Whether the last joint may have opened an inline element, whose end may touch only the
  // space that leads the text after it.
  let inline = false;
  for (let i = 2; i < parts.length; i += 2) {
    const piece = parts[i];
    if (!out.trim()) {
      out = piece;
      continue;
    }
    const run = parts[i - 1];
    const feeds = run.split("\n").length - 1;
    const lead = /[^\S\n]$/.test(run);
    const ended = SENTENCE_END.test(out);
    let joint = "\n\n";
    let opened = false;
    if (feeds <= 3 && lead && (inline || feeds > 1)) joint = " ";
    else if (feeds <= 3 && !lead && (CLOSES.test(piece) || OPENS.test(out))) joint = "";
    else if (feeds <= 3 && !lead && !ended && CJK.test(out.slice(-1)) &&
      CJK.test(piece.slice(0, 1))) joint = "";
    else if (feeds === 1 && lead) joint = "\n";
    else if (feeds === 1 || (feeds === 3 && !ended)) {
      joint = " ";
      opened = true;
    }
    inline = opened;
    out += joint + piece;
  }
  return out.replace(/[^\S\n]+$/gm, "").trim();
}

/** A document's kind as the page shows it: format names as they are, the rest in words. */
export function docTypeText(type) {
  const word = TYPE_WORDS.find((w) => w.type === type);
  return word ? t(word.key) : (type || "—");
}

/**
 * A document's kind with its file's extension beside it where the kind names it otherwise
 * ("DOC" for a .docx, "HTML" for a .htm, the kinds in words): the name says which file it is.
 */
export function docTypeOf(doc) {
  const kind = docTypeText(doc.type);
  const name = String(doc.name ?? "");
  const dot = name.lastIndexOf(".");
  const ext = dot > 0 && dot < name.length - 1 ? name.slice(dot + 1) : "";
  if (!doc.type || !ext || /[\\/\s]/.test(ext) || ext.toUpperCase() === doc.type) return kind;
  return t("doc.typeExt", { type: kind, ext: ext.toLowerCase() });
}

/** The passage number a chunk id ends in ("doc_…_c0042" → 42), or null. */
export function chunkOrd(chunkId) {
  const m = /_c(\d+)$/.exec(chunkId ?? "");
  return m ? Number(m[1]) : null;
}

/** The folder that holds a file path (either separator). */
export function folderOf(path) {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at > 0 ? path.slice(0, at) : path;
}

/**
 * Shows `doc` in `host`. options: {tab: "pages" | "chunks", chunkId, hooks}; hooks: onBack(),
 * onChanged() -> Promise (the document list should be read again), onDeleted().
 */
export async function showDocument(host, doc, options) {
  const ord = chunkOrd(options.chunkId);
  view = { doc, hooks: options.hooks, tab: options.tab ?? "pages", pages: null, pagesShown:
    PAGES_SHOWN, chunkTotal: 0, offset: ord === null ? 0 : ord - (ord % CHUNK_PAGE),
    chunks: null, lit: options.chunkId ?? null };
  build(host);
  await Promise.all([loadPages(), loadChunks()]);
}

export function shownDocId() {
  return $("doc-view") ? view?.doc.id : null;
}

/** The document changed (a progress event or a reload): its head is drawn again. */
export function updateDocument(doc) {
  if (!view || view.doc.id !== doc.id || !$("doc-view")) return;
  const finished = view.doc.status !== doc.status && doc.status !== "indexing";
  view.doc = { ...view.doc, ...doc };
  renderHead();
  if (finished) {
    loadPages();
    loadChunks();
  }
}

function build(host) {
  fill(host,
    h("div", { className: "doc-view", id: "doc-view", dataset: { docId: view.doc.id } },
      h("div", { className: "doc-view-head" },
        h("button", { type: "button", className: "link", id: "doc-back",
          onclick: () => view.hooks.onBack() }),
        h("h2", { id: "doc-title" }),
        h("span", { className: "status", id: "doc-status" })),
      h("dl", { className: "doc-facts", id: "doc-facts" }),
      h("div", { className: "doc-error", id: "doc-error", role: "alert", hidden: true }),
      h("div", { className: "actions", id: "doc-actions" },
        h("button", { type: "button", id: "doc-open-folder", onclick: onOpenFolder }),
        h("button", { type: "button", className: "primary", id: "doc-retry", onclick: onRetry }),
        h("button", { type: "button", id: "doc-reindex", onclick: onReindex }),
        h("button", { type: "button", id: "doc-stop", onclick: onStop }),
        h("button", { type: "button", id: "doc-discard", onclick: onDiscard }),
        h("button", { type: "button", className: "danger", id: "doc-delete", onclick: onDelete })),
      h("div", { className: "tabs doc-tabs", role: "tablist" },
        h("button", { type: "button", className: "tab", role: "tab", id: "doc-tab-pages",
          onclick: () => switchTab("pages") }),
        h("button", { type: "button", className: "tab", role: "tab", id: "doc-tab-chunks",
          onclick: () => switchTab("chunks") })),
      h("div", { className: "doc-panel", id: "doc-pages", role: "tabpanel" }),
      h("div", { className: "doc-panel", id: "doc-chunks", role: "tabpanel" },
        h("div", { className: "pager", id: "chunk-pager" },
          h("button", { type: "button", id: "chunk-prev", onclick: () => turn(-1) }),
          h("span", { id: "chunk-range", "aria-live": "polite" }),
          h("button", { type: "button", id: "chunk-next", onclick: () => turn(1) })),
        h("ol", { className: "chunk-list", id: "chunk-list" }))));
  renderDocView();
}

export function renderDocView() {
  if (!view || !$("doc-view")) return;
  $("doc-back").textContent = view.hooks.backLabel === "docv.backResults" ? t("docv.backResults")
    : t("docv.back");
  $("doc-open-folder").textContent = t("docv.openFolder");
  $("doc-retry").textContent = t("docv.retry");
  $("doc-reindex").textContent = t("docv.reindex");
  $("doc-stop").textContent = t("docv.stop");
  $("doc-discard").textContent = t("docv.discard");
  $("doc-delete").textContent = t("docv.delete");
  $("doc-tab-pages").textContent = t("docv.pages");
  $("doc-tab-chunks").textContent = t("docv.chunks");
  $("chunk-prev").textContent = t("docv.prev");
  $("chunk-next").textContent = t("docv.next");
  renderHead();
  renderTab();
  renderPages();
  renderChunks();
}

function statusText(doc) {
  if (doc.status === "indexing") return t("status.indexing", { p: Math.round(doc.progress ?? 0) });
  return t(`status.${doc.status}`);
}

function renderHead() {
  const doc = view.doc;
  $("doc-title").textContent = doc.name;
  const status = $("doc-status");
  status.textContent = statusText(doc);
  status.className = `status status-${doc.status}`;
  status.dataset.status = doc.status;
  const fact = (label, value) => [h("dt", {}, label), h("dd", {}, value)];
  fill($("doc-facts"),
    fact(t("doc.type"), docTypeOf(doc)),
    fact(t("doc.size"), doc.size || "—"),
    fact(t("docv.source"), doc.source === "folder" ? t("docv.fromFolder") : t("docv.added")),
    fact(t("docv.updated"), doc.updatedAt ? dateTimeText(doc.updatedAt) : "—"),
    fact(t("docv.path"), h("code", { id: "doc-path" }, doc.path ?? "")));
  const box = $("doc-error");
  box.hidden = !doc.error;
  if (doc.error) {
    fill(box, h("strong", {}, t("docv.problem")), " ",
      errorView(docError(doc.error), "doc-error-text"));
  }
  const indexing = doc.status === "indexing";
  $("doc-retry").hidden = doc.status !== "failed";
  $("doc-stop").hidden = !indexing;
  $("doc-discard").hidden = doc.status === "pending" || doc.status === "failed";
  $("doc-reindex").hidden = indexing;
  $("doc-open-folder").disabled = !doc.path;
}

function switchTab(tab) {
  view.tab = tab;
  renderTab();
}

function renderTab() {
  for (const tab of ["pages", "chunks"]) {
    const on = view.tab === tab;
    $(`doc-tab-${tab}`).classList.toggle("active", on);
    $(`doc-tab-${tab}`).setAttribute("aria-selected", String(on));
    $(`doc-${tab}`).hidden = !on;
  }
}

// ---- pages ----

async function loadPages() {
  const id = view.doc.id;
  try {
    const pages = await commands.doc_pages({ docId: id });
    if (view?.doc.id === id) view.pages = pages;
  } catch (e) {
    if (view?.doc.id === id) view.pages = { error: e };
  }
  renderPages();
}

function renderPages() {
  const host = $("doc-pages");
  if (!host) return;
  const pages = view.pages;
  if (pages === null) {
    fill(host, h("p", { className: "hint" }, t("docv.loading")));
    return;
  }
  if (pages.error) {
    fill(host, h("p", { className: "bad" }, errorView(kbError(pages.error))));
    return;
  }
  if (pages.length === 0) {
    fill(host, h("p", { className: "empty", id: "doc-no-pages" },
      view.doc.status === "indexing" ? t("docv.notYet") : t("docv.noPages")));
    return;
  }
  const shown = pages.slice(0, view.pagesShown);
  fill(host,
    shown.map((p) => h("article", { className: "page-text", dataset: { page: String(p.page) } },
      h("h3", {}, t("docv.page", { n: p.page })),
      h("p", {}, MARKUP_TYPES.has(view.doc.type) ? markupPageText(p.text) : pageText(p.text)))),
    pages.length > shown.length
      ? h("button", { type: "button", id: "doc-more-pages", onclick: () => {
        view.pagesShown += PAGES_SHOWN;
        renderPages();
      } }, t("docv.morePages", { n: pages.length - shown.length }))
      : null);
}

// ---- passages ----

async function loadChunks() {
  const id = view.doc.id;
  const offset = view.offset;
  try {
    const [stats, chunks] = await Promise.all([
      commands.chunk_stats({ kbId: view.doc.kbId }),
      commands.chunk_list({ docId: id, limit: CHUNK_PAGE, offset }),
    ]);
    if (view?.doc.id !== id || view.offset !== offset) return;
    view.chunkTotal = stats.byDoc?.[id] ?? 0;
    view.chunks = chunks;
  } catch (e) {
    if (view?.doc.id === id) view.chunks = { error: e };
  }
  renderChunks();
}

function turn(step) {
  const next = view.offset + step * CHUNK_PAGE;
  if (next < 0 || next >= view.chunkTotal) return;
  view.offset = next;
  view.lit = null;
  loadChunks();
}

function renderChunks() {
  const list = $("chunk-list");
  if (!list) return;
  const chunks = view.chunks;
  const total = view.chunkTotal;
  const pager = $("chunk-pager");
  if (chunks === null || chunks.error || chunks.length === 0) {
    pager.hidden = true;
    let message = t("docv.loading");
    if (chunks?.error) message = errorView(kbError(chunks.error));
    else if (chunks) {
      message = view.doc.status === "indexing" ? t("docv.notYet") : t("docv.noChunks");
    }
    fill(list, h("li", { className: "empty", id: "chunk-empty" }, message));
    return;
  }
  pager.hidden = false;
  pager.dataset.offset = String(view.offset);
  $("chunk-range").textContent = t("docv.range", { from: view.offset + 1,
    to: view.offset + chunks.length, total });
  $("chunk-prev").disabled = view.offset === 0;
  $("chunk-next").disabled = view.offset + CHUNK_PAGE >= total;
  fill(list, chunks.map((c) => {
    const ord = chunkOrd(c.id);
    const item = h("li", { className: c.id === view.lit ? "chunk lit" : "chunk",
      dataset: { chunkId: c.id } },
      h("div", { className: "chunk-head" },
        h("span", { className: "chunk-n" }, `#${(ord ?? 0) + 1}`),
        h("span", {}, t("docv.chunkPage", { n: c.page })),
        h("span", {}, t("docv.tokens", { n: c.tokens }))),
      h("p", {}, c.text));
    return item;
  }));
  const lit = list.querySelector(".chunk.lit");
  if (lit) lit.scrollIntoView({ block: "center" });
}

// ---- actions ----

async function onOpenFolder(event) {
  await withBusy(event.currentTarget, () =>
    commands.open_in_explorer({ path: folderOf(view.doc.path) }), openFolderError);
}

// Retry and re-index: `command` (doc_retry or doc_reindex) runs the document again, shown
// as indexing from the moment it is asked for.
async function indexAgain(button, command) {
  const doc = view.doc;
  const done = await withBusy(button, async () => {
    const pending = followRun(command({ kbId: doc.kbId, docIds: [doc.id] }));
    updateDocument({ ...doc, status: "indexing", progress: 0, error: null });
    return pending;
  }, kbError);
  await view.hooks.onChanged(done ?? null);
}

const onRetry = (event) => indexAgain(event.currentTarget, commands.doc_retry);
const onReindex = (event) => indexAgain(event.currentTarget, commands.doc_reindex);

// Stop and discard: `command` (doc_stop_index or doc_cancel_index) ends the document's run.
async function endRun(button, doc, command) {
  await withBusy(button, () => command({ docIds: [doc.id] }), kbError);
  await view.hooks.onChanged(null);
}

const onStop = (event) => endRun(event.currentTarget, view.doc, commands.doc_stop_index);

async function onDiscard(event) {
  // The event's currentTarget is gone once the handler has awaited anything.
  const button = event.currentTarget;
  const doc = view.doc;
  const answer = await confirmAction({ id: "confirm-discard", title: t("docv.discardTitle"),
    body: t("docv.discardBody", { name: doc.name }), confirm: t("docv.discard"), danger: true });
  if (!answer) return;
  await endRun(button, doc, commands.doc_cancel_index);
}

async function onDelete(event) {
  const button = event.currentTarget;
  const doc = view.doc;
  const answer = await confirmAction({ id: "confirm-doc-delete", title: t("docv.deleteTitle"),
    body: t("docv.deleteBody", { name: doc.name }), confirm: t("docv.delete"), danger: true });
  if (!answer) return;
  const deleted = await withBusy(button, async () => {
    await commands.doc_delete({ docIds: [doc.id] });
    return true;
  }, kbError);
  if (deleted) await view.hooks.onDeleted();
}
