// One-time notices about the user's data, shown under the title bar: the data folder was
// moved from an older location ("data_migration_notice"), and the local database failed its
// integrity check or could not be opened ("db_recovery_notice", and the event
// "db:integrity-failed" while the application runs). Each notice text is shown once: the
// texts already shown are kept in the preferences file, because the settings keep a notice
// until a later one replaces it. An index run that found the disk full says so here too,
// once per run, and is not kept.
import * as commands from "./commands.js";
import { $, fill, h } from "./dom.js";
import { detailsView } from "./errors.js";
import { onLanguageChange, t } from "./i18n.js";
import { getPref, setPref } from "./store.js";
import { sizeText } from "./units.js";

const SHOWN_PREF = "noticesShown";

// The recovery notices are the backend's fixed sentences; their parts are taken out so the
// notice can be told in the user's language. What the database engine said (in English) is
// kept behind "Details".
const RECOVERY_FORMS = [
  { key: "pending", pattern: /^本地数据库未通过完整性检查（([\s\S]*)）。原文件会在下次启动时备份为/ },
  { key: "integrityRebuilt",
    pattern: /^本地数据库未通过完整性检查（([\s\S]*)），原文件已备份到 ([\s\S]*)，并已重建空库。$/ },
  { key: "openRebuilt",
    pattern: /^本地数据库无法打开（([\s\S]*)），原文件已备份到 ([\s\S]*)，并已重建空库。$/ },
];

let container = null;
let dataDir = "";
const showing = [];

export async function initNotices(info) {
  dataDir = info?.dataDir ?? "";
  container = h("div", { className: "notices", id: "notices" });
  $("banner").after(container);
  // Listen first, then read: a check that fails in between is in the settings.
  await commands.on_integrity_failed((payload) => offer("db_recovery_notice", String(payload ?? "")));
  let settings = {};
  try {
    settings = await commands.settings_get_all();
  } catch {
    return;
  }
  offer("data_migration_notice", settings.data_migration_notice ?? "");
  offer("db_recovery_notice", settings.db_recovery_notice ?? "");
}

function offer(key, text) {
  if (!text.trim()) return;
  const shown = getPref(SHOWN_PREF, {}) ?? {};
  if (shown[key] === text) return;
  setPref(SHOWN_PREF, { ...shown, [key]: text }).catch(() => {});
  const notice = describe(key, text);
  if (!notice) return;
  const index = showing.findIndex((n) => n.key === key);
  if (index >= 0) showing.splice(index, 1);
  showing.push(notice);
  draw();
}

/** {key, kind, title, lines: [text], folder} of one notice, in the current language. */
function describe(key, text) {
  if (key === "data_migration_notice") {
    let record;
    try {
      record = JSON.parse(text);
    } catch {
      return null;
    }
    return { key, kind: "migration", text, record };
  }
  for (const form of RECOVERY_FORMS) {
    const match = form.pattern.exec(text);
    if (match) return { key, kind: form.key, text, detail: match[1], backup: match[2] ?? "" };
  }
  return { key, kind: "other", text };
}


// The engine's words for a full disk, as a run's error entries end with them.
const DISK_FULL = "database or disk is full";

/** True for a run's error entry "name: database or disk is full". */
export function isDiskFullEntry(entry) {
  return String(entry).endsWith(`: ${DISK_FULL}`);
}

/**
 * A run ended ("index:done") with documents that failed for a full disk: one notice says so,
 * how many were written and what to free, in place of one line per document. A later run's
 * notice replaces the earlier one.
 */
export function showDiskFull(result) {
  const failed = result?.diskFull ?? 0;
  if (failed <= 0) return;
  const index = showing.findIndex((n) => n.key === "disk_full");
  if (index >= 0) showing.splice(index, 1);
  showing.push({ key: "disk_full", kind: "diskFull", text: DISK_FULL, detail: DISK_FULL,
    written: result.indexed ?? 0, failed });
  draw();
}

function lines(notice) {
  switch (notice.kind) {
    case "diskFull":
      return [t("notice.diskFull.written", { written: notice.written, failed: notice.failed }),
        t("notice.diskFull.free", { folder: dataDir })];
    case "migration": {
      const r = notice.record ?? {};
      return [
        t("notice.migration.moved", { from: r.from ?? "", to: r.to ?? "" }),
        t("notice.migration.count", { files: r.files ?? 0, size: sizeText(r.bytes) }),
        t("notice.migration.kept", { from: r.from ?? "" }),
      ];
    }
    case "pending":
      return [t("notice.pending.found"), t("notice.pending.next"), t("notice.pending.now")];
    case "integrityRebuilt":
      return [t("notice.rebuilt.integrity"), t("notice.rebuilt.kept", { backup: notice.backup }),
        t("notice.rebuilt.empty")];
    case "openRebuilt":
      return [t("notice.rebuilt.open"), t("notice.rebuilt.kept", { backup: notice.backup }),
        t("notice.rebuilt.empty")];
    default:
      return [t("notice.other")];
  }
}

// The backend's own text for "Details": the engine's reason, or a notice no form knows.
function detailOf(notice) {
  if (notice.kind === "migration") return null;
  return notice.kind === "other" ? notice.text : notice.detail || null;
}

function folderOf(notice) {
  if (notice.kind === "migration") return notice.record?.to ?? dataDir;
  return dataDir;
}

function draw() {
  if (!container) return;
  fill(container, showing.map((notice) => h("section", {
    className: "notice data-notice", dataset: { notice: notice.key, kind: notice.kind },
    role: "status",
  },
  h("h3", {}, t(`notice.title.${notice.kind}`)),
  lines(notice).map((line) => h("p", {}, line)),
  detailsView(detailOf(notice)),
  h("div", { className: "actions" },
    folderOf(notice) ? h("button", { type: "button", className: "notice-open",
      onclick: () => commands.open_in_explorer({ path: folderOf(notice) }).catch(() => {}) },
    t("notice.openFolder")) : null,
    h("button", { type: "button", className: "primary notice-dismiss", onclick: () => {
      showing.splice(showing.indexOf(notice), 1);
      draw();
    } }, t("notice.understood"))))));
}

onLanguageChange(draw);
