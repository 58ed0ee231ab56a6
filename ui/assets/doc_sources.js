// Where the documents of the open knowledge base come from: a folder mounted after its scan
// preview (watched or not, scanned again on demand, opened in the file manager), files chosen
// in the open dialog, and files dropped onto the window. Each asks first for an embedder when
// the local model is missing, and starts the index run's summary.
import { showInfo } from "./banner.js";
import { reportError, withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { $, fill, h } from "./dom.js";
import { openFolderError } from "./errors.js";
import { embedderReady } from "./first_run.js";
import { t, tParts } from "./i18n.js";
import { followRun } from "./index_control.js";
import { kbError } from "./kb_errors.js";
import { selectedKb } from "./kb_list.js";
import { startRun } from "./run_summary.js";
import { showScanPreview } from "./scan_preview.js";

let hooks = null;

/**
 * Follows drops onto `detail` and the window's file drops.
 * @param {HTMLElement} detail
 * @param {{showView: (view: string) => void, view: () => string, closeQuick: () => void,
 *          reload: () => Promise<void>}} pageHooks reload reads the list and documents again
 */
export async function initDocSources(detail, pageHooks) {
  hooks = pageHooks;
  detail.addEventListener("dragenter", onDragOver);
  detail.addEventListener("dragover", onDragOver);
  detail.addEventListener("dragleave", (e) => {
    if (!detail.contains(e.relatedTarget)) $("drop-overlay").hidden = true;
  });
  detail.addEventListener("drop", () => ($("drop-overlay").hidden = true));
  await commands.on_file_drop(onFileDrop);
}

/** The buttons that mount a folder and import files. */
export function sourceButtons() {
  return [h("button", { type: "button", className: "primary", id: "kb-mount", onclick: onMount }),
    h("button", { type: "button", id: "kb-import", onclick: onImport })];
}

// Always drawn, its controls only hidden without a folder, so that it does not move the
// list down when a folder is mounted.
export function folderLine() {
  return h("div", { className: "kb-folder", id: "kb-folder", dataset: { mounted: "false" } },
    h("span", { className: "kb-folder-path", id: "kb-folder-path" }),
    h("span", { className: "kb-folder-controls" },
      h("button", { type: "button", className: "link", id: "kb-open-folder",
        onclick: onOpenMounted }),
      h("button", { type: "button", className: "link", id: "kb-rescan", onclick: onRescan }),
      h("label", { className: "check" },
        h("input", { type: "checkbox", id: "kb-watch", onchange: onWatch }),
        h("span", { id: "kb-watch-label" }))));
}

export function dropOverlay() {
  return h("div", { className: "drop-overlay", id: "drop-overlay", hidden: true });
}

export function renderSources() {
  $("kb-mount").textContent = t("kb.mount");
  $("kb-import").textContent = t("kb.import");
  $("kb-open-folder").textContent = t("kb.openFolder");
  $("kb-rescan").textContent = t("kb.rescan");
  $("kb-watch-label").textContent = t("kb.watch");
  $("drop-overlay").textContent = t("kb.drop");
}

/** Draws the folder line of `kb`. */
export function drawFolder(kb) {
  const mounted = Boolean(kb.mountedPath);
  $("kb-folder").dataset.mounted = String(mounted);
  // An empty knowledge base without a folder has nothing to say about one: the empty list
  // below already says how to add a folder or files. The line keeps its place, so that the
  // list does not move once a folder is mounted.
  $("kb-folder").dataset.unused = !mounted && kb.docCount === 0 ? "1" : "";
  const path = $("kb-folder-path");
  fill(path, mounted ? tParts("kb.folder", { path: h("span", { className: "path" },
    kb.mountedPath) }) : t("kb.noFolder"));
  path.title = mounted ? kb.mountedPath : "";
  for (const id of ["kb-open-folder", "kb-rescan", "kb-watch"]) $(id).disabled = !mounted;
  if (mounted) $("kb-watch").checked = kb.watching;
}

// ---- the folder: scan preview, mount, watch ----

async function onMount(event) {
  // The event's currentTarget is gone once the handler has awaited anything.
  const button = event.currentTarget;
  const kb = selectedKb();
  if (!kb || !(await embedderReady())) return;
  const path = await withBusy(button, () =>
    commands.dialog_open({ directory: true, title: t("kb.pickFolder") }), kbError);
  if (path) await preview(kb, path);
}

function onRescan() {
  const kb = selectedKb();
  if (kb?.mountedPath) preview(kb, kb.mountedPath);
}

async function preview(kb, path) {
  hooks.closeQuick();
  hooks.showView("preview");
  const ok = await showScanPreview($("view-other"), kb, path, {
    onCancel: () => hooks.showView("docs"),
    onRulesSaved: () => hooks.reload(),
    onMount: async (folder, watch) => {
      const result = await followRun(commands.kb_mount({ id: kb.id, path: folder, watch }));
      startRun(result?.queued ?? 0);
      hooks.showView("docs");
      await hooks.reload();
    },
  });
  if (!ok && hooks.view() === "preview") hooks.showView("docs");
}

async function onWatch(event) {
  const kb = selectedKb();
  const box = event.currentTarget;
  if (!kb) return;
  const watch = box.checked;
  const done = await withBusy(box, async () => {
    await commands.kb_set_watch({ id: kb.id, watch });
    return true;
  }, kbError);
  if (done) showInfo(watch ? t("kb.watchOn") : t("kb.watchOff"));
  await hooks.reload();
}

async function onOpenMounted(event) {
  const kb = selectedKb();
  if (kb?.mountedPath) {
    await withBusy(event.currentTarget, () => commands.open_in_explorer({ path: kb.mountedPath }),
      openFolderError);
  }
}

// ---- files: the open dialog and drops ----

async function importPaths(paths, checked = false) {
  const kb = selectedKb();
  if (!kb || !paths?.length) return;
  if (!checked && !(await embedderReady())) return;
  startRun(paths.length);
  try {
    await followRun(commands.doc_import({ kbId: kb.id, paths }));
  } catch (e) {
    reportError(e, kbError);
  }
}

async function onImport(event) {
  const button = event.currentTarget;
  if (!selectedKb() || !(await embedderReady())) return;
  const paths = await withBusy(button, () =>
    commands.dialog_open({ multiple: true, title: t("kb.pickFiles") }), kbError);
  await importPaths(paths, true);
}

function onDragOver(event) {
  if (!selectedKb() || !event.dataTransfer?.types?.includes("Files")) return;
  event.preventDefault();
  $("drop-overlay").hidden = false;
}

function onFileDrop(payload) {
  $("drop-overlay").hidden = true;
  if (!selectedKb()) {
    showInfo(t("kb.dropNeedsKb"));
    return;
  }
  importPaths(payload?.paths ?? []);
}
