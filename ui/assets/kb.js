// The Knowledge Base view: the list of knowledge bases with create, rename and delete, a
// folder mount through the native folder dialog, the document list and the progress of
// index runs.
import { invoke } from "./core.js";
import { open } from "./dialog.js";
import { listen } from "./event.js";
import { t } from "./i18n.js";
import { $, showError, showInfo } from "./ui.js";

let kbs = [];
let selectedId = null;
let docs = [];
let confirmTimer = null;

export async function initKb() {
  $("kb-create").addEventListener("submit", onCreate);
  $("kb-rename-start").addEventListener("click", startRename);
  $("kb-rename-cancel").addEventListener("click", endRename);
  $("kb-rename").addEventListener("submit", onRename);
  $("kb-delete").addEventListener("click", onDelete);
  $("kb-mount").addEventListener("click", onMount);
  await listen("index:progress", ({ payload }) => onProgress(payload));
  await listen("index:done", ({ payload }) => onDone(payload));
  await loadKbs();
}

/** Redraws the texts that depend on the language. */
export function refreshKbTexts() {
  renderKbs();
  renderDetail();
}

async function loadKbs() {
  try {
    kbs = await invoke("kb_list");
  } catch (e) {
    showError(e);
    kbs = [];
  }
  if (selectedId && !kbs.some((kb) => kb.id === selectedId)) selectedId = null;
  if (!selectedId && kbs.length > 0) selectedId = kbs[0].id;
  renderKbs();
  await loadDocs();
}

async function loadDocs() {
  docs = [];
  if (selectedId) {
    try {
      docs = await invoke("doc_list", { kbId: selectedId, includePages: false });
    } catch (e) {
      showError(e);
    }
  }
  renderDetail();
}

function selected() {
  return kbs.find((kb) => kb.id === selectedId) ?? null;
}

function renderKbs() {
  const list = $("kb-list");
  list.replaceChildren();
  for (const kb of kbs) {
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = kb.id === selectedId ? "kb-item active" : "kb-item";
    const name = document.createElement("span");
    name.className = "kb-item-name";
    name.textContent = kb.name;
    const count = document.createElement("span");
    count.className = "kb-item-count";
    count.textContent = String(kb.docCount);
    button.append(name, count);
    button.addEventListener("click", () => select(kb.id));
    item.append(button);
    list.append(item);
  }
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

  const rows = $("doc-rows");
  rows.replaceChildren();
  for (const doc of docs) rows.append(docRow(doc));
  $("doc-empty").hidden = docs.length > 0;
}

function docRow(doc) {
  const row = document.createElement("tr");
  row.dataset.docId = doc.id;
  for (const text of [doc.name, doc.type, doc.size]) {
    const cell = document.createElement("td");
    cell.textContent = text;
    row.append(cell);
  }
  const status = document.createElement("td");
  status.className = `status status-${doc.status}`;
  status.textContent = statusText(doc.status, doc.progress);
  if (doc.error) status.title = doc.error;
  row.append(status);
  return row;
}

function statusText(status, progress) {
  if (status === "indexing") return t("status.indexing", { p: Math.round(progress ?? 0) });
  const key = `status.${status}`;
  const text = t(key);
  return text === key ? status : text;
}

async function select(id) {
  if (id === selectedId) return;
  selectedId = id;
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
    const kb = await invoke("kb_create", { name, ignoreRules: null });
    input.value = "";
    selectedId = kb.id;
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
    await invoke("kb_rename", { id: kb.id, name });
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
    await invoke("kb_delete", { id: kb.id, deleteFiles: false });
    selectedId = null;
    await loadKbs();
  } catch (e) {
    showError(e);
  }
}

async function onMount() {
  const kb = selected();
  if (!kb) return;
  try {
    const path = await open({ directory: true, title: t("kb.pickFolder") });
    if (!path) return;
    const result = await invoke("kb_mount", { id: kb.id, path, watch: false });
    showInfo(t("kb.queued", { n: result?.queued ?? 0 }));
    await loadKbs();
  } catch (e) {
    showError(e);
  }
}

function onProgress(p) {
  if (!p || p.kbId !== selectedId) return;
  const bar = $("kb-progress");
  if (p.runTotal > 0) {
    bar.hidden = false;
    $("kb-progress-fill").style.width = `${Math.min(100, (100 * p.runDone) / p.runTotal)}%`;
    $("kb-progress-text").textContent = t("kb.indexing", {
      name: p.name,
      done: p.runDone,
      total: p.runTotal,
    });
  }
  const doc = docs.find((d) => d.id === p.docId);
  if (!doc) {
    docs.push({ id: p.docId, name: p.name, type: "", size: "", status: p.status, progress: p.progress, error: p.error });
  } else {
    Object.assign(doc, { status: p.status, progress: p.progress, error: p.error });
  }
  const rows = $("doc-rows");
  const fresh = docRow(docs.find((d) => d.id === p.docId));
  const old = rows.querySelector(`tr[data-doc-id="${CSS.escape(p.docId)}"]`);
  if (old) old.replaceWith(fresh);
  else rows.append(fresh);
  $("doc-empty").hidden = true;
}

async function onDone(result) {
  $("kb-progress").hidden = true;
  if (result) showInfo(t("kb.done", result));
  await loadKbs();
}
