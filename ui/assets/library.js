// The Knowledge Base page: the knowledge bases with create, rename and delete; a folder
// mounted through the folder dialog, files added through the open dialog or dropped onto
// the window; the documents of the open knowledge base and the progress of index runs.
// Before anything is indexed it says when the local embedding model is missing and offers
// the hashing embedder in one click.
import { showError, showInfo } from "./banner.js";
import { attachBackup } from "./backup.js";
import * as commands from "./commands.js";
import { $, fill, h } from "./dom.js";
import { t } from "./i18n.js";
import { registerPage, showPage } from "./router.js";
import { VirtualList } from "./vlist.js";

const ROW_HEIGHT = 36;

let section;
let kbs = [];
let selectedId = null;
let docs = [];
let docIndex = new Map();
let list = null;
let settings = {};
let embedStatus = null;
let confirmTimer = null;
let runText = "";
const kbListeners = new Set();

/** Calls `fn(kbs)` whenever the list of knowledge bases changes. */
export function onKbsChanged(fn) {
  kbListeners.add(fn);
  fn(kbs);
}

export function knowledgeBases() {
  return kbs;
}

export async function initLibrary(initialSettings) {
  settings = initialSettings ?? {};
  section = registerPage({ id: "library", navKey: "nav.library", show: onShow, render });
  build();
  await commands.on_index_progress(onProgress);
  await commands.on_index_done(onDone);
  await commands.on_file_drop(onFileDrop);
  await Promise.all([loadKbs(), loadEmbedStatus()]);
}

function build() {
  fill(section,
    h("div", { className: "lib-layout" },
      h("aside", { className: "side" },
        h("h2", { id: "kb-title" }),
        h("form", { className: "inline-form", id: "kb-create", onsubmit: onCreate },
          h("input", { id: "kb-create-name", type: "text", maxLength: 200, required: true }),
          h("button", { type: "submit", className: "primary", id: "kb-create-button" })),
        h("p", { className: "empty", id: "kb-empty", hidden: true }),
        h("ul", { className: "item-list", id: "kb-list" })),
      h("div", { className: "lib-detail", id: "kb-detail" },
        h("div", { className: "notice", id: "first-run", hidden: true }),
        h("div", { className: "placeholder", id: "kb-placeholder" }),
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
              h("button", { type: "button", id: "kb-rename-start", onclick: startRename }),
              h("button", { type: "button", className: "danger", id: "kb-delete", onclick: onDelete }))),
          h("p", { className: "meta", id: "kb-meta" }),
          h("div", { className: "progress", id: "kb-progress", hidden: true },
            h("div", { className: "bar" }, h("div", { className: "fill", id: "kb-progress-fill" })),
            h("span", { id: "kb-progress-text" })),
          h("p", { className: "run-state", id: "kb-run-state", hidden: true }),
          h("div", { className: "doc-table" },
            h("div", { className: "doc-row doc-header", id: "doc-header" }),
            h("div", { className: "doc-viewport", id: "doc-viewport" })),
          h("p", { className: "empty", id: "doc-empty", hidden: true })),
        h("div", { className: "drop-overlay", id: "drop-overlay", hidden: true }))));
  list = new VirtualList($("doc-viewport"), ROW_HEIGHT, docRow);
  attachBackup({ exportInto: $("kb-actions"), importInto: section.querySelector(".side"),
    noticeInto: $("kb-detail"), currentKb: selected,
    imported: (kbId) => { selectedId = kbId; clearRunState(); return loadKbs(); } });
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
  if (!selected() || !event.dataTransfer?.types?.includes("Files")) return;
  event.preventDefault();
  $("drop-overlay").hidden = false;
}

function render() {
  $("kb-title").textContent = t("kb.title");
  $("kb-empty").textContent = t("kb.none");
  $("kb-create-name").placeholder = t("kb.newName");
  $("kb-create-button").textContent = t("kb.create");
  $("kb-placeholder").textContent = t("kb.pick");
  $("kb-mount").textContent = t("kb.mount");
  $("kb-import").textContent = t("kb.import");
  $("kb-rename-start").textContent = t("kb.rename");
  $("kb-rename-save").textContent = t("common.save");
  $("kb-rename-cancel").textContent = t("common.cancel");
  $("doc-empty").textContent = t("doc.none");
  $("drop-overlay").textContent = t("kb.drop");
  fill($("doc-header"), ...["doc.name", "doc.type", "doc.size", "doc.status"].map((k) =>
    h("span", {}, t(k))));
  $("kb-run-state").textContent = runText ? t(runText.key, runText.values) : "";
  renderFirstRun();
  renderKbs();
  renderDetail();
}

function onShow() {
  loadEmbedStatus();
  loadKbs();
}

// ---- first run: the local embedding model ----

async function loadEmbedStatus() {
  try {
    [embedStatus, settings] = await Promise.all([commands.embed_status(),
      commands.settings_get_all()]);
  } catch (e) {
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
    h("div", { className: "actions" },
      h("button", { type: "button", className: "primary", id: "use-hashing", onclick: useHashing },
        t("firstRun.useHashing")),
      h("button", { type: "button", id: "open-models", onclick: () => showPage("models") },
        t("firstRun.openModels"))),
    h("p", { className: "hint" }, t("firstRun.hashingNote")));
}

async function useHashing() {
  try {
    await commands.settings_set({ key: "embed_provider", value: "hash" });
    showInfo(t("firstRun.switched"));
    await loadEmbedStatus();
  } catch (e) {
    showError(e);
  }
}

// ---- knowledge bases ----

export async function loadKbs() {
  try {
    kbs = await commands.kb_list();
  } catch (e) {
    showError(e);
    kbs = [];
  }
  if (selectedId && !kbs.some((kb) => kb.id === selectedId)) selectedId = null;
  if (!selectedId && kbs.length > 0) selectedId = kbs[0].id;
  renderKbs();
  for (const fn of kbListeners) fn(kbs);
  await loadDocs();
}

async function loadDocs() {
  docs = [];
  if (selectedId) {
    try {
      docs = await commands.doc_list({ kbId: selectedId, includePages: false });
    } catch (e) {
      showError(e);
    }
  }
  docIndex = new Map(docs.map((d, i) => [d.id, i]));
  renderDetail();
}

function selected() {
  return kbs.find((kb) => kb.id === selectedId) ?? null;
}

function renderKbs() {
  fill($("kb-list"), kbs.map((kb) =>
    h("li", {},
      h("button", { type: "button", className: kb.id === selectedId ? "item active" : "item",
        dataset: { kbId: kb.id }, onclick: () => select(kb.id) },
        h("span", { className: "item-name" }, kb.name),
        h("span", { className: "item-count" }, String(kb.docCount))))));
  $("kb-empty").hidden = kbs.length > 0;
}

function renderDetail() {
  const kb = selected();
  $("kb-placeholder").hidden = kb !== null;
  $("kb-body").hidden = kb === null;
  if (!kb) return;
  $("kb-name").textContent = kb.name;
  const meta = [t("kb.docs", { n: kb.docCount }), t("kb.chunks", { n: kb.chunkCount })];
  if (kb.mountedPath) meta.push(t("kb.folder", { path: kb.mountedPath }));
  $("kb-meta").textContent = meta.join(" · ");
  resetDeleteButton();
  list.setItems(docs);
  $("doc-empty").hidden = docs.length > 0;
}

function docRow(doc) {
  const status = h("span", { className: `status status-${doc.status}` },
    statusText(doc.status, doc.progress));
  if (doc.error) status.title = doc.error;
  return h("div", { className: "doc-row", dataset: { docId: doc.id } },
    h("span", { className: "doc-name", title: doc.path ?? doc.name }, doc.name),
    h("span", {}, doc.type), h("span", {}, doc.size), status);
}

function statusText(status, progress) {
  if (status === "indexing") return t("status.indexing", { p: Math.round(progress ?? 0) });
  const key = `status.${status}`;
  const text = t(key);
  return text === key ? status : text;
}

function clearRunState() {
  runText = "";
  $("kb-run-state").hidden = true;
}

async function select(id) {
  if (id === selectedId) return;
  selectedId = id;
  clearRunState();
  endRename();
  renderKbs();
  await loadDocs();
}

async function onCreate(event) {
  event.preventDefault();
  const input = $("kb-create-name");
  const name = input.value.trim();
  if (!name) return;
  try {
    const kb = await commands.kb_create({ name, ignoreRules: null });
    input.value = "";
    selectedId = kb.id;
    clearRunState();
    await loadKbs();
  } catch (e) {
    showError(e);
  }
}

function startRename() {
  const kb = selected();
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
  const kb = selected();
  const name = $("kb-rename-name").value.trim();
  if (!kb || !name) return;
  try {
    await commands.kb_rename({ id: kb.id, name });
    endRename();
    await loadKbs();
  } catch (e) {
    showError(e);
  }
}

function resetDeleteButton() {
  clearTimeout(confirmTimer);
  const button = $("kb-delete");
  button.dataset.armed = "";
  button.textContent = t("kb.delete");
}

// The first click arms the button for a few seconds; the second deletes. The documents'
// own files are never touched.
async function onDelete() {
  const kb = selected();
  if (!kb) return;
  const button = $("kb-delete");
  if (!button.dataset.armed) {
    button.dataset.armed = "1";
    button.textContent = t("kb.confirmDelete");
    confirmTimer = setTimeout(resetDeleteButton, 4000);
    return;
  }
  resetDeleteButton();
  try {
    await commands.kb_delete({ id: kb.id, deleteFiles: false });
    selectedId = null;
    await loadKbs();
  } catch (e) {
    showError(e);
  }
}

function startRun(queued) {
  runText = { key: "kb.queued", values: { n: queued } };
  $("kb-run-state").hidden = false;
  $("kb-run-state").dataset.state = "running";
  $("kb-run-state").textContent = t(runText.key, runText.values);
}

async function onMount() {
  const kb = selected();
  if (!kb) return;
  try {
    const path = await commands.dialog_open({ directory: true, title: t("kb.pickFolder") });
    if (!path) return;
    const result = await commands.kb_mount({ id: kb.id, path, watch: false });
    startRun(result?.queued ?? 0);
    await loadKbs();
  } catch (e) {
    showError(e);
  }
}

async function importPaths(paths) {
  const kb = selected();
  if (!kb || !paths?.length) return;
  startRun(paths.length);
  try {
    await commands.doc_import({ kbId: kb.id, paths });
  } catch (e) {
    showError(e);
  }
}

async function onImport() {
  try {
    const paths = await commands.dialog_open({ multiple: true, title: t("kb.pickFiles") });
    await importPaths(paths);
  } catch (e) {
    showError(e);
  }
}

function onFileDrop(payload) {
  $("drop-overlay").hidden = true;
  if (!selected()) {
    showInfo(t("kb.dropNeedsKb"));
    return;
  }
  importPaths(payload?.paths ?? []);
}

function onProgress(p) {
  if (!p || p.kbId !== selectedId) return;
  if (p.runTotal > 0) {
    $("kb-progress").hidden = false;
    $("kb-progress-fill").style.width = `${Math.min(100, (100 * p.runDone) / p.runTotal)}%`;
    $("kb-progress-text").textContent = t("kb.indexing", {
      name: p.name,
      done: p.runDone,
      total: p.runTotal,
    });
  }
  const at = docIndex.get(p.docId);
  if (at === undefined) {
    docIndex.set(p.docId, docs.length);
    docs.push({ id: p.docId, name: p.name, type: "", size: "", status: p.status,
      progress: p.progress, error: p.error });
    list.setItems(docs);
    $("doc-empty").hidden = true;
  } else {
    Object.assign(docs[at], { status: p.status, progress: p.progress, error: p.error });
    list.update(at);
  }
}

async function onDone(result) {
  $("kb-progress").hidden = true;
  if (result) {
    runText = { key: "kb.done", values: result };
    const state = $("kb-run-state");
    state.hidden = false;
    state.dataset.state = "done";
    state.textContent = t(runText.key, runText.values);
  }
  await loadKbs();
}
