// Backups on the Knowledge Base page: the open knowledge base exported to one backup file
// (kb_export, then the save dialog and save_file), and a backup file restored as a new
// knowledge base (the open dialog, then kb_import). A failed restore says in words what is
// wrong with the file; a restore whose passages were embedded in another space offers to
// index its documents again. A notice belongs to the knowledge base it is about: it shows
// only while that one is open and waits there, however long, until it has been seen; once
// seen it goes when another knowledge base is opened, and a success goes by itself once it
// has been read.
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { fill, h } from "./dom.js";
import { detailsView, explain } from "./errors.js";
import { language, onLanguageChange, t, tParts } from "./i18n.js";
import { today } from "./page_util.js";

const FILTERS = () => [{ name: t("backup.filter"), extensions: ["json"] }];

let currentKb = () => null;
let imported = async () => {};
let exportButton;
let importButton;
let notice;
// The notices waiting to be seen or on screen, by the knowledge base each is about (null:
// none, e.g. a file that could not be restored); each is kept as it came, so that it can be
// drawn again in another language.
const notices = new Map();
let openKb = null;
let readTimer = 0;
// How long a success stays in view: long enough to read it, the path included.
const READ_MS = 12000;

/**
 * Adds the backup buttons and the notice to the Knowledge Base page.
 * @param {{exportInto: HTMLElement, importInto: HTMLElement, noticeInto: HTMLElement,
 *          currentKb: () => ({id: string, name: string} | null),
 *          imported: (kbId: string) => Promise<void>}} where
 */
export function attachBackup(where) {
  currentKb = where.currentKb;
  imported = where.imported;
  exportButton = h("button", { type: "button", id: "kb-backup-export", onclick: onExport });
  importButton = h("button", { type: "button", className: "wide", id: "kb-backup-import",
    onclick: onImport });
  notice = h("div", { className: "backup-notice", id: "backup-notice", role: "status",
    hidden: true });
  where.exportInto.append(exportButton);
  where.importInto.append(importButton);
  where.noticeInto.prepend(notice);
  render();
  onLanguageChange(render);
}

function render() {
  exportButton.textContent = t("backup.export");
  importButton.textContent = t("backup.import");
  renderNotice();
}

// A count with its noun, one or many ("1 conversation", "2 conversations"): the key is
// kept, so that the notice can be drawn again in another language.
function counted(noun, n) {
  return { key: n === 1 ? `backup.one.${noun}` : `backup.n.${noun}`, n };
}

/** A file name from a knowledge base's name: no folder separators or control characters. */
function fileStem(name) {
  const stem = name.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ").trim().slice(0, 80);
  return stem || "knowledge-base";
}

/** The knowledge base now open on the page (null: none). */
export function backupFor(kbId) {
  if (kbId === openKb) return;
  dropSeen();
  openKb = kbId;
  renderNotice();
}

/** The Knowledge Base page was left: what was seen there is not shown on the way back. */
export function backupPageLeft() {
  dropSeen();
  renderNotice();
}

// Work that is still running keeps its notice, and so does one that came while its
// knowledge base was not open (a failed export, say): a finished one that was seen goes.
function dropSeen() {
  for (const [key, n] of notices) {
    if (n.state !== "busy" && n.seen) notices.delete(key);
  }
}

function onExport() {
  const kb = currentKb();
  if (!kb) return;
  return withBusy(exportButton, async () => {
    let path;
    try {
      path = await commands.dialog_save({ title: t("backup.exportTitle"), filters: FILTERS(),
        defaultPath: `${fileStem(kb.name)}-backup-${today()}.json` });
    } catch (e) {
      return showFailure(e, [], "backup.err.dialog", { title: "backup.titleExportError" });
    }
    if (!path) return;
    show("busy", "backup.exporting", { name: kb.name }, { kbId: kb.id });
    try {
      const text = await commands.kb_export({ id: kb.id });
      await commands.save_file({ path, content: text });
      show("ok", "backup.exported", { name: kb.name, path }, { kbId: kb.id });
    } catch (e) {
      showFailure(e, EXPORT_ERRORS, "backup.err.export",
        { kbId: kb.id, title: "backup.titleExportError" });
    }
  });
}

function onImport() {
  return withBusy(importButton, async () => {
    let path;
    try {
      path = await commands.dialog_open({ title: t("backup.importTitle"), filters: FILTERS() });
    } catch (e) {
      return showFailure(e, [], "backup.err.dialog");
    }
    if (!path) return;
    show("busy", "backup.importing", {}, { kbId: null });
    let result;
    try {
      result = await commands.kb_import({ path });
    } catch (e) {
      return showFailure(e, IMPORT_ERRORS, "backup.err.import");
    }
    result.name = await restoredName(result);
    await imported(result.kbId);
    const values = { name: result.name, docs: counted("docs", result.docs),
      chunks: counted("chunks", result.chunks), sessions: counted("sessions", result.sessions),
      messages: counted("messages", result.messages) };
    // The restored knowledge base keeps the folder its documents were read from, unwatched.
    const extra = { kbId: result.kbId, legacy: result.legacyFormat,
      folder: currentKb()?.id === result.kbId ? currentKb().mountedPath ?? "" : "" };
    if (result.needsRebuild) {
      show("warn", "backup.restoredNeedsRebuild", { ...values, foreign: result.foreignVectors },
        extra);
    } else {
      show("ok", "backup.restored", values, extra);
    }
  });
}

// The restore names a knowledge base in English where its backup held no name or its name was
// taken; on a page in another language the knowledge base is renamed in that language, once,
// so that its name reads as the page does. A rename that fails leaves the name as restored.
const RESTORED_SUFFIX = " (restored)";
const RESTORED_DEFAULT = "Restored knowledge base";

async function restoredName({ kbId, name }) {
  if (language() === "en") return name;
  let base = name;
  const suffixed = base.endsWith(RESTORED_SUFFIX);
  if (suffixed) base = base.slice(0, -RESTORED_SUFFIX.length);
  if (!suffixed && base !== RESTORED_DEFAULT) return name;
  if (base === RESTORED_DEFAULT) base = t("backup.restoredDefault");
  const local = suffixed ? t("backup.restoredSuffix", { name: base }) : base;
  try {
    await commands.kb_rename({ id: kbId, name: local });
    return local;
  } catch {
    return name;
  }
}

// The failures of kb_import and of the export's kb_export and save_file, by their codes;
// the database's and the file system's own texts fall to the rules every command shares.
const IMPORT_ERRORS = [
  { code: "kb_import_read", key: "backup.err.read" },
  { code: "kb_import_json", key: "backup.err.json" },
  { code: "kb_import_format", key: "backup.err.format" },
  { code: "kb_import_version", key: "backup.err.version" },
  { code: "kb_import_invalid", key: "backup.err.invalid" },
];
const EXPORT_ERRORS = [
  { code: "kb_not_found", key: "backup.err.kbGone" },
  { code: "invalid_path", key: "backup.err.path" },
  { code: "create_dir_failed", key: "backup.err.write" },
  { code: "write_failed", key: "backup.err.write" },
  { code: "file_protected", key: "backup.err.protected" },
];

// The failure is kept as it came, so that its words can be drawn again in another language.
// Its title says which work failed: a restore unless another is named.
function showFailure(error, rules, fallback, { kbId = null, title = TITLES.error } = {}) {
  const { code } = explain(error, rules, fallback);
  show("error", fallback, {}, { failure: { error, rules, fallback }, code, kbId, title });
}

const TITLES = { ok: "backup.titleOk", warn: "backup.titleRebuild", error: "backup.titleError",
  busy: "backup.titleBusy" };

function show(state, key, values = {}, extra = {}) {
  // A notice about no knowledge base in particular is about the one open when it came.
  const n = { state, key, values, title: TITLES[state], kbId: openKb, seen: false, ...extra };
  // A notice about no knowledge base takes the place of any other on screen, and the other
  // way round, so that one notice answers one piece of work.
  if (n.kbId === null) notices.clear();
  else notices.delete(null);
  notices.set(n.kbId, n);
  renderNotice();
}

// The notice of the open knowledge base, else one about none in particular.
function onScreen() {
  return notices.get(openKb) ?? notices.get(null) ?? null;
}

function dismiss() {
  const shown = onScreen();
  if (shown) notices.delete(shown.kbId);
  renderNotice();
}

// A success is read once it has been on screen for a while; then it goes.
function startReading(shown) {
  if (readTimer || shown.state !== "ok") return;
  readTimer = setTimeout(() => {
    readTimer = 0;
    if (onScreen() === shown) dismiss();
  }, READ_MS);
}

// The values of a notice, each count said with its noun in the language on view.
function wordsOf(values) {
  return Object.fromEntries(Object.entries(values).map(([name, v]) =>
    [name, v && typeof v === "object" && "key" in v ? t(v.key, { n: v.n }) : v]));
}

function renderNotice() {
  if (!notice) return;
  clearTimeout(readTimer);
  readTimer = 0;
  const shown = onScreen();
  notice.hidden = shown === null;
  if (!shown) return;
  shown.seen = true;
  startReading(shown);
  const { state, key, values } = shown;
  const words = shown.failure
    ? explain(shown.failure.error, shown.failure.rules, shown.failure.fallback)
    : { message: t(key, wordsOf(values)), detail: null };
  notice.dataset.state = state;
  if (shown.code) notice.dataset.code = shown.code;
  else delete notice.dataset.code;
  notice.setAttribute("role", state === "error" ? "alert" : "status");
  fill(notice,
    h("div", { className: "backup-notice-text" },
      h("strong", {}, t(shown.title)),
      h("p", { className: "backup-message" }, words.message),
      shown.legacy ? h("p", { className: "hint" }, t("backup.legacy")) : null,
      shown.folder ? h("p", { className: "hint", id: "backup-folder" }, tParts("backup.folder",
        { path: h("span", { className: "path" }, shown.folder) })) : null,
      detailsView(words.detail, "backup-detail")),
    h("div", { className: "actions" },
      shown.kbId && state === "warn"
        ? h("button", { type: "button", className: "primary", id: "backup-reindex",
          onclick: (e) => reindex(e.currentTarget, shown.kbId) }, t("backup.reindex"))
        : null,
      state === "busy" ? null : h("button", { type: "button", className: "link",
        id: "backup-notice-close", onclick: dismiss }, t("common.dismiss"))));
}

async function reindex(button, kbId) {
  await withBusy(button, async () => {
    show("busy", "backup.reindexing", {}, { kbId });
    try {
      const result = await commands.doc_reindex({ kbId, docIds: null });
      show(result.failed > 0 ? "warn" : "ok", "backup.reindexed", result,
        { title: "backup.titleReindexed", kbId });
    } catch (e) {
      showFailure(e, [], "backup.err.reindex", { kbId, title: "backup.titleReindexError" });
    }
  });
}
