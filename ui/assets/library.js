// The Knowledge Base page: the knowledge bases in the side column (kb_list.js), the open
// one's documents with retry, stop, re-index and clearing (rows in doc_table.js), one
// document's pages and passages (doc_view.js), the index run's bar (index_control.js) and
// summary (run_summary.js), the quick search across everything and the evidence search in
// one knowledge base (search.js). Documents come in through doc_sources.js; before anything
// is indexed first_run.js says when the local embedding model is missing.
//
// Backup export and import put their buttons into the header's slot #kb-backup.
import { showError, showInfo } from "./banner.js";
import { attachBackup, backupFor, backupPageLeft } from "./backup.js";
import { reportError, withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { confirmAction } from "./confirm.js";
import {
  dropOverlay, drawFolder, folderLine, initDocSources, renderSources, sourceButtons,
} from "./doc_sources.js";
import { ROW_HEIGHT, docRow, headerCells, noText, sortDocs } from "./doc_table.js";
import { renderDocView, showDocument, shownDocId, updateDocument } from "./doc_view.js";
import { $, fill, h } from "./dom.js";
import { initFirstRun, loadEmbedStatus, renderFirstRun } from "./first_run.js";
import { t } from "./i18n.js";
import {
  buildIndexBar, followRun, indexDone, indexProgress, initIndexBar, renderIndexBar,
} from "./index_control.js";
import { kbError } from "./kb_errors.js";
import {
  endRename, initKbList, kbButtons, kbListParts, kbNameParts, renderKbList, selectedKb,
  selectedKbId, setSelectedKb,
} from "./kb_list.js";
import { knowledgeBases, loadKnowledgeBases, setKnowledgeBases } from "./kbs.js";
import { registerPage, showPage } from "./router.js";
import {
  clearRun, renderRunSummary, runDone, setStandingProblems, startRun,
} from "./run_summary.js";
import { renderScanPreview } from "./scan_preview.js";
import { setPref } from "./store.js";
import {
  clearQuickSearch, renderEvidenceSearch, renderQuickSearch, runEvidenceSearch, runQuickSearch,
  showEvidenceAgain,
} from "./search.js";
import { VirtualList } from "./vlist.js";

let section;
let docs = [];
let docIndex = new Map();
let chunkCounts = {};
let list = null;
let view = "docs"; // "docs" | "preview" | "doc" | "evidence"
let quickOpen = false;
// While a run writes documents, their passages and the counts above the list are read
// again at most this often.
const COUNTS_MS = 400;
let countsTimer = 0;

const rowActions = {
  open: (docId) => openDoc(docId),
  retry: (button, docId) => indexDocs(button, [docId], commands.doc_retry),
  stop: (button, docId) => stopDocs(button, [docId]),
  index: (button, docId) => indexDocs(button, [docId], commands.doc_reindex),
};

export async function initLibrary(initialSettings) {
  initFirstRun(initialSettings);
  section = registerPage({ id: "library", navKey: "nav.library", show: onShow,
    leave: backupPageLeft, render });
  build();
  const lost = () => {
    view = "docs";
    leftKb();
  };
  initKbList({ select, opened: openKb, reload: loadKbs, lost,
    deleted: async () => {
      showView("docs");
      await loadKbs();
    } });
  await commands.on_index_progress(onProgress);
  await commands.on_index_done(onDone);
  await initDocSources($("kb-detail"), { showView, view: () => view, closeQuick,
    reload: loadKbs });
  await Promise.all([loadKbs(), loadEmbedStatus(), initIndexBar(initialSettings ?? {})]);
}

function build() {
  fill(section,
    h("div", { className: "lib-layout" },
      h("aside", { className: "side" },
        h("form", { className: "inline-form quick-search", id: "quick-search", role: "search",
          onsubmit: onQuickSearch },
          h("input", { id: "quick-query", type: "search", maxLength: 200 }),
          h("button", { type: "submit", id: "quick-go" })),
        kbListParts()),
      h("div", { className: "lib-detail", id: "kb-detail" },
        h("div", { className: "notice", id: "first-run", hidden: true }),
        buildIndexBar(),
        h("div", { className: "placeholder", id: "kb-placeholder" }),
        h("div", { className: "lib-view", id: "quick-host", hidden: true }),
        h("div", { className: "kb-body", id: "kb-body", hidden: true },
          h("div", { className: "kb-head" },
            kbNameParts(),
            h("div", { className: "actions", id: "kb-actions" },
              sourceButtons(),
              h("span", { className: "actions", id: "kb-backup" }),
              kbButtons())),
          // The run's summary shares the line of the counts, and the folder line is always
          // drawn: neither moves the list down when it appears.
          h("div", { className: "kb-status" },
            h("p", { className: "meta", id: "kb-meta" }),
            h("div", { className: "run-state", id: "kb-run-state", role: "status", hidden: true })),
          folderLine(),
          h("div", { className: "kb-view", id: "view-docs" },
            h("div", { className: "doc-toolbar" },
              h("form", { className: "inline-form", id: "evidence-search", role: "search",
                onsubmit: onEvidenceSearch },
                h("input", { id: "evidence-query", type: "search", maxLength: 500 }),
                h("button", { type: "submit", id: "evidence-go" })),
              h("div", { className: "actions" },
                h("button", { type: "button", id: "kb-clear-failed", onclick: onClearFailed }),
                // Indexing everything again and emptying the knowledge base are for its
                // upkeep, not its first use: behind a closed line, and the removal of every
                // document is no longer one stray click away.
                h("details", { className: "kb-more", id: "kb-more" },
                  h("summary", { id: "kb-more-label" }),
                  h("span", { className: "actions" },
                    h("button", { type: "button", id: "kb-reindex-all", onclick: onReindexAll }),
                    h("button", { type: "button", className: "danger", id: "kb-clear-all",
                      onclick: onClearAll }))))),
            h("div", { className: "doc-table" },
              h("div", { className: "doc-row doc-header", id: "doc-header" }),
              h("div", { className: "doc-viewport", id: "doc-viewport" }),
              h("p", { className: "empty doc-empty", id: "doc-empty", hidden: true }))),
          h("div", { className: "kb-view", id: "view-other", hidden: true })),
        dropOverlay())));
  list = new VirtualList($("doc-viewport"), ROW_HEIGHT,
    (doc) => docRow(doc, chunkCounts[doc.id], rowActions));
  attachBackup({ exportInto: $("kb-backup"), importInto: section.querySelector(".side"),
    noticeInto: $("kb-detail"), currentKb: selectedKb, imported: openKb });
  render();
}

function render() {
  $("quick-query").placeholder = t("search.quickPlaceholder");
  $("quick-query").setAttribute("aria-label", t("search.quickPlaceholder"));
  $("quick-go").textContent = t("search.go");
  $("evidence-query").placeholder = t("search.evidencePlaceholder");
  $("evidence-query").setAttribute("aria-label", t("search.evidencePlaceholder"));
  $("evidence-go").textContent = t("search.go");
  $("kb-more-label").textContent = t("kb.more");
  $("kb-reindex-all").textContent = t("kb.reindexAll");
  $("kb-clear-failed").textContent = t("kb.clearFailed");
  $("kb-clear-all").textContent = t("kb.clearAll");
  $("doc-empty").textContent = t("doc.none");
  fill($("doc-header"), headerCells(onSort));
  renderKbList();
  renderSources();
  renderRunSummary();
  renderFirstRun();
  renderDetail();
  renderIndexBar();
  renderScanPreview();
  renderDocView();
  renderQuickSearch();
  renderEvidenceSearch();
}

// request: {kbId, docId, chunkId} opens that document at that passage (a cited passage of
// the Chat page), as a passage hit of the search does.
async function onShow(request) {
  loadEmbedStatus();
  if (!request?.docId) {
    loadKbs();
    return;
  }
  await loadKbs();
  await select(request.kbId);
  await openDoc(request.docId, { tab: "chunks", chunkId: request.chunkId });
}

// ---- the open knowledge base and its documents ----

/** Reads the list (the open one stays one that exists), then the open one's documents. */
async function loadKbs() {
  await loadKnowledgeBases();
  // The backup notice belongs to the knowledge base it is about.
  backupFor(selectedKbId());
  await loadDocs();
}

async function loadDocs() {
  const id = selectedKbId();
  let found = [];
  let counts = {};
  if (id) {
    try {
      const [listed, stats] = await Promise.all([
        commands.doc_list({ kbId: id, includePages: false }),
        commands.chunk_stats({ kbId: id }),
      ]);
      found = listed;
      counts = stats.byDoc ?? {};
    } catch (e) {
      reportError(e, kbError);
    }
  }
  if (id !== selectedKbId()) return;
  docs = sortDocs(found);
  chunkCounts = counts;
  docIndex = new Map(docs.map((d, i) => [d.id, i]));
  renderDetail();
  const shown = shownDocId();
  if (shown && docIndex.has(shown)) updateDocument(docs[docIndex.get(shown)]);
}

function renderDetail() {
  const kb = selectedKb();
  const kbs = knowledgeBases();
  $("quick-host").hidden = !quickOpen;
  $("kb-placeholder").hidden = quickOpen || kb !== null;
  $("kb-body").hidden = quickOpen || kb === null;
  // A first start has nothing to index yet: the page says where to begin, without the run's bar.
  $("kb-placeholder").textContent = kbs.length === 0 ? t("kb.startHere") : t("kb.pick");
  $("index-bar").hidden = kbs.length === 0;
  if (!kb) return;
  $("kb-name").textContent = kb.name;
  const meta = [kb.docCount === 1 ? t("kb.oneDoc") : t("kb.docs", { n: kb.docCount }),
    kb.chunkCount === 1 ? t("kb.oneChunk") : t("kb.chunks", { n: kb.chunkCount })];
  // Images without text are stored as failed but are nothing to act on: counted apart.
  const failed = docs.filter((d) => d.status === "failed").length;
  const withoutText = docs.filter(noText).length;
  if (failed > withoutText) meta.push(t("kb.failedCount", { n: failed - withoutText }));
  if (withoutText > 0) meta.push(t("kb.noTextCount", { n: withoutText }));
  $("kb-meta").textContent = meta.join(" · ");
  drawFolder(kb);
  $("kb-clear-failed").disabled = failed === 0;
  $("kb-clear-all").disabled = docs.length === 0;
  $("kb-reindex-all").disabled = docs.length === 0;
  $("view-docs").hidden = view !== "docs";
  $("view-other").hidden = view === "docs";
  list.setItems(docs);
  $("doc-empty").hidden = docs.length > 0;
  $("kb-body").dataset.empty = docs.length === 0 ? "1" : "";
  setStandingProblems(docs);
}

async function onSort(event) {
  await setPref("docSort", event.currentTarget.value).catch(reportError);
  docs = sortDocs(docs);
  docIndex = new Map(docs.map((d, i) => [d.id, i]));
  renderDetail();
}

function showView(next) {
  view = next;
  if (next === "docs") fill($("view-other"));
  renderDetail();
}

async function select(id) {
  closeQuick();
  if (id === selectedKbId()) {
    showView("docs");
    return;
  }
  setSelectedKb(id);
  backupFor(id);
  leftKb();
  endRename();
  showView("docs");
  await loadDocs();
}

// A knowledge base just created or restored from a backup becomes the open one.
async function openKb(kbId) {
  closeQuick();
  setSelectedKb(kbId);
  leftKb();
  showView("docs");
  await loadKbs();
}

// Another knowledge base is open: the last one's run and question are not its own.
function leftKb() {
  clearRun();
  $("evidence-query").value = "";
}

// ---- documents ----

// Retry and re-index of chosen documents: the rows show them queued until the run's events
// arrive; the command answers when the run is over.
async function indexDocs(button, docIds, command) {
  const kb = selectedKb();
  if (!kb) return;
  for (const id of docIds) markIndexing(id);
  await withBusy(button, () => followRun(command({ kbId: kb.id, docIds })), kbError);
  await loadKbs();
}

async function stopDocs(button, docIds) {
  await withBusy(button, () => commands.doc_stop_index({ docIds }), kbError);
  await loadKbs();
}

function markIndexing(id) {
  const at = docIndex.get(id);
  if (at === undefined) return;
  Object.assign(docs[at], { status: "indexing", progress: 0, error: null });
  list.update(at);
}

async function onReindexAll(event) {
  const kb = selectedKb();
  if (!kb) return;
  startRun(docs.length);
  await withBusy(event.currentTarget, () =>
    followRun(commands.doc_reindex({ kbId: kb.id, docIds: null })), kbError);
}

async function onClearFailed(event) {
  // The event's currentTarget is gone once the handler has awaited anything.
  const button = event.currentTarget;
  const kb = selectedKb();
  const failed = docs.filter((d) => d.status === "failed").length;
  if (!kb || failed === 0) return;
  const answer = await confirmAction({ id: "confirm-clear-failed", title: t("kb.clearFailedTitle"),
    body: t("kb.clearFailedBody", { n: failed }), confirm: t("kb.clearFailed"), danger: true });
  if (!answer) return;
  const n = await withBusy(button, () => commands.doc_clear_failed({ kbId: kb.id }),
    kbError);
  if (n !== undefined) showInfo(t("kb.cleared", { n }));
  await loadKbs();
}

async function onClearAll(event) {
  const button = event.currentTarget;
  const kb = selectedKb();
  if (!kb || docs.length === 0) return;
  const answer = await confirmAction({ id: "confirm-clear-all", title: t("kb.clearAllTitle",
    { name: kb.name }), body: t("kb.clearAllBody", { n: docs.length }), confirm: t("kb.clearAll"),
    danger: true });
  if (!answer) return;
  const n = docs.length;
  const done = await withBusy(button, async () => {
    await commands.kb_clear_docs({ kbId: kb.id });
    return true;
  }, kbError);
  if (done) showInfo(t("kb.cleared", { n }));
  await loadKbs();
}

async function openDoc(docId, options = {}) {
  let doc = docs[docIndex.get(docId)];
  if (!doc) {
    await loadDocs();
    doc = docs[docIndex.get(docId)];
  }
  if (!doc) {
    showError(t("kb.docGone"));
    return;
  }
  // Opened from the evidence search, the way back leads to its passages.
  const fromEvidence = view === "evidence";
  showView("doc");
  await showDocument($("view-other"), doc, { ...options, hooks: {
    backLabel: fromEvidence ? "docv.backResults" : "docv.back",
    onBack: () => {
      showView(fromEvidence ? "evidence" : "docs");
      if (fromEvidence) showEvidenceAgain($("view-other"));
    },
    onChanged: () => loadKbs(),
    onDeleted: async () => {
      showView("docs");
      await loadKbs();
    },
  } });
}

// ---- searching ----

async function onQuickSearch(event) {
  event.preventDefault();
  const query = $("quick-query").value;
  if (!query.trim()) return;
  quickOpen = true;
  renderDetail();
  await runQuickSearch($("quick-host"), query, {
    kbName: (id) => knowledgeBases().find((kb) => kb.id === id)?.name ?? "",
    close: closeQuick,
    session: (id) => {
      closeQuick();
      showPage("chat", { sessionId: id });
    },
    doc: async (kbId, docId) => {
      await select(kbId);
      await openDoc(docId);
    },
    chunk: async (kbId, docId, chunkId) => {
      await select(kbId);
      await openDoc(docId, { tab: "chunks", chunkId });
    },
  }, $("quick-go"));
}

function closeQuick() {
  if (!quickOpen) return;
  quickOpen = false;
  clearQuickSearch();
  fill($("quick-host"));
  renderDetail();
}

async function onEvidenceSearch(event) {
  event.preventDefault();
  const kb = selectedKb();
  const query = $("evidence-query").value.trim();
  if (!kb || !query) return;
  showView("evidence");
  await runEvidenceSearch($("view-other"), kb, query,
    (docId, chunkId) => openDoc(docId, { tab: "chunks", chunkId }),
    () => showView("docs"), $("evidence-go"));
}

// ---- index run events ----

function onProgress(p) {
  indexProgress(p);
  if (!p || p.kbId !== selectedKbId()) return;
  const at = docIndex.get(p.docId);
  if (at === undefined) {
    docIndex.set(p.docId, docs.length);
    docs.push({ id: p.docId, kbId: p.kbId, name: p.name, type: "", size: "", status: p.status,
      progress: p.progress, error: p.error });
    list.setItems(docs);
    $("doc-empty").hidden = true;
    $("kb-body").dataset.empty = "";
  } else {
    Object.assign(docs[at], { status: p.status, progress: p.progress, error: p.error });
    list.update(at);
    if (shownDocId() === p.docId) updateDocument(docs[at]);
  }
  // A document that is written (or failed) changes its passages and the counts above.
  if (p.status !== "indexing") scheduleCounts();
}

function scheduleCounts() {
  if (countsTimer) return;
  countsTimer = setTimeout(loadCounts, COUNTS_MS);
}

// The passages of each document and the knowledge base's counts, read again without
// redrawing the list: only the rows on screen are drawn anew.
async function loadCounts() {
  countsTimer = 0;
  const id = selectedKbId();
  if (!id) return;
  let listed;
  let stats;
  try {
    [listed, stats] = await Promise.all([commands.kb_list(), commands.chunk_stats({ kbId: id })]);
  } catch {
    return; // the run's end reads everything again
  }
  if (id !== selectedKbId()) return;
  chunkCounts = stats.byDoc ?? {};
  setKnowledgeBases(listed);
  renderDetail();
}

async function onDone(result) {
  indexDone();
  // The summary comes once the list is read again, so the rows it counts show their end state.
  try {
    await loadKbs();
  } finally {
    if (result) runDone(result);
  }
}
