// The Knowledge Base page: the knowledge bases with create, rename and delete (optionally
// with the documents' files); a folder mounted after a scan preview, watched or not; files
// added through the open dialog or dropped onto the window; the documents of the open
// knowledge base with retry, stop, re-index and clearing; one document's pages and passages;
// the index run's bar; the quick search across everything and the evidence search in one
// knowledge base. Before anything is indexed it says when the local embedding model is
// missing and offers the hashing embedder in one click.
//
// Backup export and import put their buttons into the header's slot #kb-backup, and use
// selectedKb() and loadKbs() below.
import { showError, showInfo } from "./banner.js";
import { attachBackup, backupFor, backupPageLeft } from "./backup.js";
import { reportError, withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { confirmAction } from "./confirm.js";
import {
  docTypeText, renderDocView, showDocument, shownDocId, updateDocument,
} from "./doc_view.js";
import { $, fill, h, select as selectBox } from "./dom.js";
import { errorView, openFolderError } from "./errors.js";
import { language, t, tParts } from "./i18n.js";
import {
  buildIndexBar, followRun, indexDone, indexProgress, initIndexBar, renderIndexBar,
} from "./index_control.js";
import { describeDocError, describeRunError } from "./kb_errors.js";
import { knowledgeBases, setKnowledgeBases } from "./kbs.js";
import { isDiskFullEntry, showDiskFull } from "./notices.js";
import { splitError } from "./page_util.js";
import { registerPage, showPage } from "./router.js";
import { renderScanPreview, showScanPreview } from "./scan_preview.js";
import { getPref, setPref } from "./store.js";
import {
  clearQuickSearch, renderEvidenceSearch, renderQuickSearch, runEvidenceSearch, runQuickSearch,
  showEvidenceAgain,
} from "./search.js";
import { VirtualList } from "./vlist.js";

const ROW_HEIGHT = 36;

let section;
let selectedId = null;
let docs = [];
let docIndex = new Map();
let chunkCounts = {};
let list = null;
let settings = {};
let embedStatus = null;
let runText = null;
let view = "docs"; // "docs" | "preview" | "doc" | "evidence"
let quickOpen = false;
// While a run writes documents, their passages and the counts above the list are read
// again at most this often.
const COUNTS_MS = 400;
let countsTimer = 0;

export { knowledgeBases };

/** The open knowledge base, or null. */
export function selectedKb() {
  return knowledgeBases().find((kb) => kb.id === selectedId) ?? null;
}

export async function initLibrary(initialSettings) {
  settings = initialSettings ?? {};
  section = registerPage({ id: "library", navKey: "nav.library", show: onShow,
    leave: backupPageLeft, render });
  build();
  await commands.on_index_progress(onProgress);
  await commands.on_index_done(onDone);
  await commands.on_file_drop(onFileDrop);
  await Promise.all([loadKbs(), loadEmbedStatus(), initIndexBar(settings)]);
}

function build() {
  fill(section,
    h("div", { className: "lib-layout" },
      h("aside", { className: "side" },
        h("form", { className: "inline-form quick-search", id: "quick-search", role: "search",
          onsubmit: onQuickSearch },
          h("input", { id: "quick-query", type: "search", maxLength: 200 }),
          h("button", { type: "submit", id: "quick-go" })),
        h("h2", { id: "kb-title" }),
        h("form", { className: "inline-form", id: "kb-create", onsubmit: onCreate },
          h("input", { id: "kb-create-name", type: "text", maxLength: 200, required: true }),
          h("button", { type: "submit", className: "primary", id: "kb-create-button" })),
        h("p", { className: "empty", id: "kb-empty", hidden: true }),
        h("ul", { className: "item-list", id: "kb-list" })),
      h("div", { className: "lib-detail", id: "kb-detail" },
        h("div", { className: "notice", id: "first-run", hidden: true }),
        buildIndexBar(),
        h("div", { className: "placeholder", id: "kb-placeholder" }),
        h("div", { className: "lib-view", id: "quick-host", hidden: true }),
        h("div", { className: "kb-body", id: "kb-body", hidden: true },
          h("div", { className: "kb-head" },
            h("h1", { id: "kb-name" }),
            h("form", { className: "inline-form", id: "kb-rename", hidden: true, onsubmit: onRename },
              h("input", { id: "kb-rename-name", type: "text", maxLength: 200, required: true }),
              h("button", { type: "submit", className: "primary", id: "kb-rename-save" }),
              h("button", { type: "button", id: "kb-rename-cancel", onclick: endRename })),
            h("div", { className: "actions", id: "kb-actions" },
              h("button", { type: "button", className: "primary", id: "kb-mount", onclick: onMount }),
              h("button", { type: "button", id: "kb-import", onclick: onImport }),
              h("span", { className: "actions", id: "kb-backup" }),
              h("button", { type: "button", id: "kb-rename-start", onclick: startRename }),
              h("button", { type: "button", className: "danger", id: "kb-delete", onclick: onDelete }))),
          // The run's summary shares the line of the counts, and the folder line is always
          // drawn (its controls only hidden without a folder): neither moves the list down
          // when it appears.
          h("div", { className: "kb-status" },
            h("p", { className: "meta", id: "kb-meta" }),
            h("div", { className: "run-state", id: "kb-run-state", role: "status", hidden: true })),
          h("div", { className: "kb-folder", id: "kb-folder", dataset: { mounted: "false" } },
            h("span", { className: "kb-folder-path", id: "kb-folder-path" }),
            h("span", { className: "kb-folder-controls" },
              h("button", { type: "button", className: "link", id: "kb-open-folder",
                onclick: onOpenMounted }),
              h("button", { type: "button", className: "link", id: "kb-rescan", onclick: onRescan }),
              h("label", { className: "check" },
                h("input", { type: "checkbox", id: "kb-watch", onchange: onWatch }),
                h("span", { id: "kb-watch-label" })))),
          h("div", { className: "kb-view", id: "view-docs" },
            h("div", { className: "doc-toolbar" },
              h("form", { className: "inline-form", id: "evidence-search", role: "search",
                onsubmit: onEvidenceSearch },
                h("input", { id: "evidence-query", type: "search", maxLength: 500 }),
                h("button", { type: "submit", id: "evidence-go" })),
              h("div", { className: "actions" },
                h("button", { type: "button", id: "kb-reindex-all", onclick: onReindexAll }),
                h("button", { type: "button", id: "kb-clear-failed", onclick: onClearFailed }),
                h("button", { type: "button", className: "danger", id: "kb-clear-all",
                  onclick: onClearAll }))),
            h("div", { className: "doc-table" },
              h("div", { className: "doc-row doc-header", id: "doc-header" }),
              h("div", { className: "doc-viewport", id: "doc-viewport" }),
              h("p", { className: "empty doc-empty", id: "doc-empty", hidden: true }))),
          h("div", { className: "kb-view", id: "view-other", hidden: true })),
        h("div", { className: "drop-overlay", id: "drop-overlay", hidden: true }))));
  list = new VirtualList($("doc-viewport"), ROW_HEIGHT, docRow);
  attachBackup({ exportInto: $("kb-backup"), importInto: section.querySelector(".side"),
    noticeInto: $("kb-detail"), currentKb: selectedKb,
    imported: (kbId) => {
      closeQuick();
      selectedId = kbId;
      runText = null;
      renderRunState();
      showView("docs");
      return loadKbs();
    } });
  const detail = $("kb-detail");
  detail.addEventListener("dragenter", onDragOver);
  detail.addEventListener("dragover", onDragOver);
  detail.addEventListener("dragleave", (e) => {
    if (!detail.contains(e.relatedTarget)) $("drop-overlay").hidden = true;
  });
  detail.addEventListener("drop", () => ($("drop-overlay").hidden = true));
  render();
}

function onDragOver(event) {
  if (!selectedKb() || !event.dataTransfer?.types?.includes("Files")) return;
  event.preventDefault();
  $("drop-overlay").hidden = false;
}

function render() {
  $("quick-query").placeholder = t("search.quickPlaceholder");
  $("quick-query").setAttribute("aria-label", t("search.quickPlaceholder"));
  $("quick-go").textContent = t("search.go");
  $("kb-title").textContent = t("kb.title");
  $("kb-empty").textContent = t("kb.none");
  $("kb-create-name").placeholder = t("kb.newName");
  $("kb-create-button").textContent = t("kb.create");
  $("kb-mount").textContent = t("kb.mount");
  $("kb-import").textContent = t("kb.import");
  $("kb-rename-start").textContent = t("kb.rename");
  $("kb-rename-save").textContent = t("common.save");
  $("kb-rename-cancel").textContent = t("common.cancel");
  $("kb-delete").textContent = t("kb.delete");
  $("kb-open-folder").textContent = t("kb.openFolder");
  $("kb-rescan").textContent = t("kb.rescan");
  $("kb-watch-label").textContent = t("kb.watch");
  $("evidence-query").placeholder = t("search.evidencePlaceholder");
  $("evidence-query").setAttribute("aria-label", t("search.evidencePlaceholder"));
  $("evidence-go").textContent = t("search.go");
  $("kb-reindex-all").textContent = t("kb.reindexAll");
  $("kb-clear-failed").textContent = t("kb.clearFailed");
  $("kb-clear-all").textContent = t("kb.clearAll");
  $("doc-empty").textContent = t("doc.none");

  $("drop-overlay").textContent = t("kb.drop");
  // The order is chosen in the header's last cell, where it takes no line of its own.
  fill($("doc-header"), ...["doc.name", "doc.type", "doc.size", "doc.passages", "doc.status"]
    .map((k) => h("span", {}, t(k))), h("span", { className: "doc-sort" },
    selectBox(SORTS.map((key) => [key, t(`doc.sort.${key}`)]), sortKey(), { id: "doc-sort",
      onchange: onSort, "aria-label": t("doc.sortBy"), title: t("doc.sortBy") })));
  renderRunState();
  renderFirstRun();
  renderKbs();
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

// ---- first run: the local embedding model ----

async function loadEmbedStatus() {
  try {
    [embedStatus, settings] = await Promise.all([commands.embed_status(),
      commands.settings_get_all()]);
  } catch {
    embedStatus = null;
  }
  renderFirstRun();
}

/** True when the configured embedder is the local model and its files are not there. */
export function localModelMissing() {
  return settings.embed_provider === "local-onnx" &&
    (embedStatus?.localModel?.missing?.length ?? 0) > 0;
}

function renderFirstRun() {
  const box = $("first-run");
  if (!box) return;
  box.hidden = !localModelMissing();
  if (box.hidden) return;
  const folder = embedStatus.localModel.folder;
  fill(box,
    h("h3", {}, t("firstRun.title")),
    h("p", {}, t("firstRun.body")),
    h("p", { className: "hint" }, t("firstRun.folder", { folder,
      files: embedStatus.localModel.missing.join(", ") })),
    h("p", { className: "hint", id: "first-run-get" }, t("firstRun.getModel")),
    h("div", { className: "actions" },
      h("button", { type: "button", className: "primary", id: "use-hashing", onclick: useHashing },
        t("firstRun.useHashing")),
      h("button", { type: "button", id: "open-models", onclick: () => showPage("models") },
        t("firstRun.openModels"))),
    h("p", { className: "hint" }, t("firstRun.hashingNote")));
}

async function useHashing(event) {
  const done = await withBusy(event.currentTarget, async () => {
    await commands.settings_set({ key: "embed_provider", value: "hash" });
    return true;
  });
  if (!done) return;
  showInfo(t("firstRun.switched"));
  await loadEmbedStatus();
}

// Every file of a mount or import would fail while nothing can embed its text: before the
// folder or the files are chosen, the page says so and offers the hashing embedder. True
// when the run may go ahead.
async function embedderReady() {
  await loadEmbedStatus();
  if (!localModelMissing()) return true;
  const answer = await confirmAction({ id: "confirm-no-embedder", title: t("kb.noEmbedderTitle"),
    body: t("kb.noEmbedderBody"), confirm: t("kb.noEmbedderUseHashing"),
    run: () => commands.settings_set({ key: "embed_provider", value: "hash" }) });
  if (!answer) return false;
  showInfo(t("firstRun.switched"));
  await loadEmbedStatus();
  return true;
}

// ---- knowledge bases ----

export async function loadKbs() {
  let kbs = [];
  try {
    kbs = await commands.kb_list();
  } catch (e) {
    reportError(e);
  }
  if (selectedId && !kbs.some((kb) => kb.id === selectedId)) {
    selectedId = null;
    view = "docs";
  }
  if (!selectedId && kbs.length > 0) selectedId = kbs[0].id;
  setKnowledgeBases(kbs);
  renderKbs();
  kbShown();
  await loadDocs();
}

async function loadDocs() {
  const id = selectedId;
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
      reportError(e);
    }
  }
  if (id !== selectedId) return;
  docs = sortDocs(found);
  chunkCounts = counts;
  docIndex = new Map(docs.map((d, i) => [d.id, i]));
  renderDetail();
  const shown = shownDocId();
  if (shown && docIndex.has(shown)) updateDocument(docs[docIndex.get(shown)]);
}

// The backup notice belongs to the knowledge base it is about.
function kbShown() {
  backupFor(selectedId);
}

function renderKbs() {
  const kbs = knowledgeBases();
  fill($("kb-list"), kbs.map((kb) =>
    h("li", {},
      h("button", { type: "button", className: kb.id === selectedId ? "item active" : "item",
        dataset: { kbId: kb.id }, "aria-current": kb.id === selectedId ? "true" : null,
        onclick: () => select(kb.id) },
        h("span", { className: "item-name" }, kb.name),
        h("span", { className: "item-count" }, String(kb.docCount))))));
  $("kb-empty").hidden = kbs.length > 0;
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
  const mounted = Boolean(kb.mountedPath);
  $("kb-folder").dataset.mounted = String(mounted);
  const path = $("kb-folder-path");
  fill(path, mounted ? tParts("kb.folder", { path: h("span", { className: "path" },
    kb.mountedPath) }) : t("kb.noFolder"));
  path.title = mounted ? kb.mountedPath : "";
  for (const id of ["kb-open-folder", "kb-rescan", "kb-watch"]) $(id).disabled = !mounted;
  if (mounted) $("kb-watch").checked = kb.watching;
  $("kb-clear-failed").disabled = failed === 0;
  $("kb-clear-all").disabled = docs.length === 0;
  $("kb-reindex-all").disabled = docs.length === 0;
  $("view-docs").hidden = view !== "docs";
  $("view-other").hidden = view === "docs";
  list.setItems(docs);
  $("doc-empty").hidden = docs.length > 0;
}

// ---- the order of the list ----

// The list keeps one order the person chose, by name unless changed; a run's documents
// arrive in any order, so the list is sorted whenever it is read again.
const SORTS = ["name", "status", "date"];
// Problems first, then what is still to come, then what is done.
const STATUS_ORDER = { failed: 0, indexing: 1, pending: 2, indexed: 3 };

function sortKey() {
  const key = getPref("docSort", "name");
  return SORTS.includes(key) ? key : "name";
}

function sortDocs(list) {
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

// An image in which OCR found no text (an icon, a photograph) keeps its stored status
// "failed", but nothing went wrong that the user could mend.
function noText(doc) {
  return doc.status === "failed" && Boolean(doc.error) && splitError(doc.error).code === "ocr_empty";
}

function docRow(doc) {
  const calm = noText(doc);
  const state = calm ? "notext" : doc.status;
  const status = h("span", { className: `status status-${state}` },
    calm ? t("status.noText") : statusText(doc.status, doc.progress));
  if (doc.error) status.title = describeDocError(doc.error).message;
  let action = null;
  if (calm) {
    action = null;
  } else if (doc.status === "failed") {
    action = h("button", { type: "button", className: "row-action", dataset: { action: "retry" },
      onclick: (e) => indexDocs(e.currentTarget, [doc.id], commands.doc_retry) }, t("docv.retry"));
  } else if (doc.status === "indexing") {
    action = h("button", { type: "button", className: "row-action", dataset: { action: "stop" },
      onclick: (e) => stopDocs(e.currentTarget, [doc.id]) }, t("docv.stop"));
  } else if (doc.status === "pending") {
    action = h("button", { type: "button", className: "row-action", dataset: { action: "index" },
      onclick: (e) => indexDocs(e.currentTarget, [doc.id], commands.doc_reindex) },
    t("kb.indexNow"));
  }
  const count = chunkCounts[doc.id];
  return h("div", { className: "doc-row", dataset: { docId: doc.id, status: doc.status, state } },
    h("button", { type: "button", className: "doc-name link", title: doc.path ?? doc.name,
      onclick: () => openDoc(doc.id) }, doc.name),
    h("span", {}, doc.type ? docTypeText(doc.type) : ""), h("span", {}, doc.size),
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

async function select(id) {
  closeQuick();
  if (id === selectedId) {
    showView("docs");
    return;
  }
  selectedId = id;
  kbShown();
  runText = null;
  $("evidence-query").value = "";
  renderRunState();
  endRename();
  showView("docs");
  renderKbs();
  await loadDocs();
}

async function onCreate(event) {
  event.preventDefault();
  const input = $("kb-create-name");
  const name = input.value.trim();
  if (!name) return;
  const kb = await withBusy($("kb-create-button"), () =>
    commands.kb_create({ name, ignoreRules: null }));
  if (!kb) return;
  input.value = "";
  closeQuick();
  selectedId = kb.id;
  runText = null;
  renderRunState();
  showView("docs");
  await loadKbs();
}

function startRename() {
  const kb = selectedKb();
  if (!kb) return;
  $("kb-rename-name").value = kb.name;
  $("kb-rename").hidden = false;
  $("kb-name").hidden = true;
  $("kb-actions").hidden = true;
  $("kb-rename-name").focus();
}

function endRename() {
  $("kb-rename").hidden = true;
  $("kb-name").hidden = false;
  $("kb-actions").hidden = false;
}

async function onRename(event) {
  event.preventDefault();
  const kb = selectedKb();
  const name = $("kb-rename-name").value.trim();
  if (!kb || !name) return;
  const done = await withBusy($("kb-rename-save"), async () => {
    await commands.kb_rename({ id: kb.id, name });
    return true;
  });
  if (!done) return;
  endRename();
  await loadKbs();
}

// Deleting asks first; the documents' own files go too only when the user ticks the choice.
async function onDelete(event) {
  const kb = selectedKb();
  if (!kb) return;
  const answer = await confirmAction({ id: "confirm-kb-delete", title: t("kb.deleteTitle",
    { name: kb.name }), body: t("kb.deleteBody", { n: kb.docCount }), confirm: t("kb.delete"),
    danger: true, choice: kb.docCount > 0 ? t("kb.deleteFiles", { n: kb.docCount }) : null,
    choiceHint: kb.docCount > 0 ? t("kb.deleteFilesHint") : null });
  if (!answer) return;
  const done = await withBusy(event.currentTarget, async () => {
    await commands.kb_delete({ id: kb.id, deleteFiles: answer.choice });
    return true;
  });
  if (!done) return;
  showInfo(answer.choice ? t("kb.deletedWithFiles", { name: kb.name })
    : t("kb.deleted", { name: kb.name }));
  selectedId = null;
  showView("docs");
  await loadKbs();
}

// ---- the folder: scan preview, mount, watch ----

async function onMount(event) {
  const kb = selectedKb();
  if (!kb || !(await embedderReady())) return;
  const path = await withBusy(event.currentTarget, () =>
    commands.dialog_open({ directory: true, title: t("kb.pickFolder") }));
  if (path) await preview(kb, path);
}

function onRescan() {
  const kb = selectedKb();
  if (kb?.mountedPath) preview(kb, kb.mountedPath);
}

async function preview(kb, path) {
  closeQuick();
  showView("preview");
  const ok = await showScanPreview($("view-other"), kb, path, {
    onCancel: () => showView("docs"),
    onRulesSaved: () => loadKbs(),
    onMount: async (folder, watch) => {
      const result = await followRun(commands.kb_mount({ id: kb.id, path: folder, watch }));
      startRun(result?.queued ?? 0);
      showView("docs");
      await loadKbs();
    },
  });
  if (!ok && view === "preview") showView("docs");
}

async function onWatch(event) {
  const kb = selectedKb();
  const box = event.currentTarget;
  if (!kb) return;
  const watch = box.checked;
  const done = await withBusy(box, async () => {
    await commands.kb_set_watch({ id: kb.id, watch });
    return true;
  });
  if (done) showInfo(watch ? t("kb.watchOn") : t("kb.watchOff"));
  await loadKbs();
}

async function onOpenMounted(event) {
  const kb = selectedKb();
  if (kb?.mountedPath) {
    await withBusy(event.currentTarget, () => commands.open_in_explorer({ path: kb.mountedPath }),
      openFolderError);
  }
}

// ---- documents ----

function startRun(queued) {
  runText = { key: "kb.queued", values: { n: queued }, state: "running", errors: [] };
  renderRunState();
}

function renderRunState() {
  const box = $("kb-run-state");
  if (!box) return;
  box.hidden = !runText;
  if (!runText) return;
  box.dataset.state = runText.state;
  box.classList.remove("open");
  const all = runText.errors ?? [];
  // The Problems list holds what the user can act on; images without text are only counted.
  const errors = all.filter((entry) => !noTextEntry(entry));
  const withoutText = all.length - errors.length;
  // The run counts those images as failed; the summary counts them apart.
  const values = runText.values?.failed === undefined ? runText.values
    : { ...runText.values, failed: Math.max(0, runText.values.failed - withoutText) };
  const text = t(runText.key, values);
  fill(box, h("span", { id: "kb-run-text", title: text }, text),
    withoutText === 0 ? null : h("span", { className: "run-notext", id: "kb-run-notext" },
      t("kb.runNoText", { n: withoutText })),
    errors.length === 0 ? null : h("details", { id: "kb-run-errors",
      // Opened, the list takes the whole width under the summary's line.
      ontoggle: (e) => box.classList.toggle("open", e.currentTarget.open) },
      h("summary", {}, t("kb.problems", { n: errors.length })),
      h("ul", {}, errors.map((entry) => {
        const { name, message, detail } = describeRunError(entry);
        return h("li", {}, name ? h("strong", {}, `${name}: `) : null,
          errorView({ message, detail }));
      }))));
}

// A run's error entry "name: ocr_empty: …" of an image in which no text was found.
function noTextEntry(entry) {
  const text = String(entry);
  const at = text.indexOf(": ");
  return splitError(text).code === "ocr_empty" ||
    (at >= 0 && splitError(text.slice(at + 2)).code === "ocr_empty");
}

async function importPaths(paths, checked = false) {
  const kb = selectedKb();
  if (!kb || !paths?.length) return;
  if (!checked && !(await embedderReady())) return;
  startRun(paths.length);
  try {
    await followRun(commands.doc_import({ kbId: kb.id, paths }));
  } catch (e) {
    reportError(e);
  }
}

async function onImport(event) {
  const button = event.currentTarget;
  if (!selectedKb() || !(await embedderReady())) return;
  const paths = await withBusy(button, () =>
    commands.dialog_open({ multiple: true, title: t("kb.pickFiles") }));
  await importPaths(paths, true);
}

function onFileDrop(payload) {
  $("drop-overlay").hidden = true;
  if (!selectedKb()) {
    showInfo(t("kb.dropNeedsKb"));
    return;
  }
  importPaths(payload?.paths ?? []);
}

// Retry and re-index of chosen documents: the rows show them queued until the run's events
// arrive; the command answers when the run is over.
async function indexDocs(button, docIds, command) {
  const kb = selectedKb();
  if (!kb) return;
  for (const id of docIds) markIndexing(id);
  await withBusy(button, () => followRun(command({ kbId: kb.id, docIds })));
  await loadKbs();
}

async function stopDocs(button, docIds) {
  await withBusy(button, () => commands.doc_stop_index({ docIds }));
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
    followRun(commands.doc_reindex({ kbId: kb.id, docIds: null })));
}

async function onClearFailed(event) {
  const kb = selectedKb();
  const failed = docs.filter((d) => d.status === "failed").length;
  if (!kb || failed === 0) return;
  const answer = await confirmAction({ id: "confirm-clear-failed", title: t("kb.clearFailedTitle"),
    body: t("kb.clearFailedBody", { n: failed }), confirm: t("kb.clearFailed"), danger: true });
  if (!answer) return;
  const n = await withBusy(event.currentTarget, () => commands.doc_clear_failed({ kbId: kb.id }));
  if (n !== undefined) showInfo(t("kb.cleared", { n }));
  await loadKbs();
}

async function onClearAll(event) {
  const kb = selectedKb();
  if (!kb || docs.length === 0) return;
  const answer = await confirmAction({ id: "confirm-clear-all", title: t("kb.clearAllTitle",
    { name: kb.name }), body: t("kb.clearAllBody", { n: docs.length }), confirm: t("kb.clearAll"),
    danger: true });
  if (!answer) return;
  const n = docs.length;
  const done = await withBusy(event.currentTarget, async () => {
    await commands.kb_clear_docs({ kbId: kb.id });
    return true;
  });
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
  if (!p || p.kbId !== selectedId) return;
  const at = docIndex.get(p.docId);
  if (at === undefined) {
    docIndex.set(p.docId, docs.length);
    docs.push({ id: p.docId, kbId: p.kbId, name: p.name, type: "", size: "", status: p.status,
      progress: p.progress, error: p.error });
    list.setItems(docs);
    $("doc-empty").hidden = true;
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
  const id = selectedId;
  if (!id) return;
  let listed;
  let stats;
  try {
    [listed, stats] = await Promise.all([commands.kb_list(), commands.chunk_stats({ kbId: id })]);
  } catch {
    return; // the run's end reads everything again
  }
  if (id !== selectedId) return;
  setKnowledgeBases(listed);
  chunkCounts = stats.byDoc ?? {};
  renderKbs();
  renderDetail();
}

async function onDone(result) {
  indexDone();
  if (result) {
    // A cancelled run says so in its summary rather than among its problems.
    const errors = result.errors ?? [];
    const cancelled = errors.some((e) => String(e).startsWith("index_cancelled:"));
    // A run in which every document failed is no success, whatever ended it.
    const withoutText = errors.filter(noTextEntry).length;
    const nothing = !cancelled && (result.indexed ?? 0) === 0 &&
      (result.failed ?? 0) > withoutText;
    runText = { key: cancelled ? "kb.cancelledRun" : nothing ? "kb.nothingIndexed" : "kb.done",
      values: result, state: cancelled ? "cancelled" : nothing ? "failed" : "done",
      errors: errors.filter((e) => !String(e).startsWith("index_cancelled:"))
        // A full disk is told once, in its notice, instead of once per document.
        .filter((e) => !result.diskFull || !isDiskFullEntry(e)) };
    renderRunState();
    showDiskFull(result);
  }
  await loadKbs();
}
