// The Audit page: the trace every answer left, newest first, with inspect, delete and
// clear; upload of one trace or of the pending ones while trace sharing is on (the
// "trace_consent" setting, switched on the Preferences page); a signed report of the traces
// saved as CSV or Markdown; the verification of a saved report; and the audit package of
// the account downloaded from the service.
import { showError, showInfo } from "./banner.js";
import * as commands from "./commands.js";
import { dateField, dateFieldValue } from "./date_field.js";
import { dateTimeText, shortDateTimeText } from "./dates.js";
import { $, fill, h, select } from "./dom.js";
import { errorParts, errorView, explain } from "./errors.js";
import { t, tParts } from "./i18n.js";
import { wasStopped } from "./answer.js";
import { buildReport } from "./audit_report.js";
import { withBusy } from "./busy.js";
import { confirmAction } from "./confirm.js";
import { providerError, reasonOf } from "./model_errors.js";
import { today } from "./page_util.js";
import { registerPage, showPage } from "./router.js";
import { VirtualList } from "./vlist.js";

const ROW_HEIGHT = 38;

let section;
let traces = [];
// The traces of answers the user stopped: the trace row itself does not tell them, the
// stored answer of the conversation does.
let stoppedIds = new Set();
let kbNames = new Map();
let consent = false;
let openId = null;
let openTrace = null;
let list = null;
let verdict = null;
let format = "csv";

export async function initAudit() {
  // A verdict answers the file just checked: it is not left standing for a later visit.
  section = registerPage({ id: "audit", navKey: "nav.audit", show: load, render,
    leave: () => {
      verdict = null;
      renderVerdict();
    } });
  build();
}

function build() {
  fill(section,
    h("div", { className: "audit-layout" },
      h("div", { className: "audit-main" },
        h("div", { className: "audit-head" },
          h("div", {}, h("h1", { id: "audit-title" }),
            h("p", { className: "meta", id: "audit-meta" })),
          h("div", { className: "actions" },
            h("button", { type: "button", className: "primary", id: "audit-upload-pending",
              onclick: onUploadPending }),
            h("button", { type: "button", className: "danger", id: "audit-clear",
              onclick: onClear }))),
        h("p", { className: "consent-note", id: "audit-consent", hidden: true },
          h("span", { id: "audit-consent-text" }), " ",
          h("button", { type: "button", className: "link", id: "audit-open-prefs",
            onclick: () => showPage("prefs") })),
        h("div", { className: "audit-tools" },
          h("div", { className: "tool" },
            h("span", { className: "field-label", id: "audit-report-label" }),
            h("div", { className: "actions" },
              h("span", { id: "audit-format-slot" }),
              h("button", { type: "button", id: "audit-export", onclick: onExport }),
              h("button", { type: "button", id: "audit-verify", onclick: onVerify })),
            h("span", { className: "hint", id: "audit-export-state", role: "status",
              hidden: true })),
          h("div", { className: "tool" },
            h("span", { className: "field-label", id: "audit-package-label" }),
            h("div", { className: "actions" },
              h("span", { className: "date", role: "group", "aria-labelledby": "audit-from-label" },
                h("span", { id: "audit-from-label" }), h("span", { id: "audit-from-slot" })),
              h("span", { className: "date", role: "group", "aria-labelledby": "audit-to-label" },
                h("span", { id: "audit-to-label" }), h("span", { id: "audit-to-slot" })),
              h("button", { type: "button", id: "audit-package", onclick: onPackage })),
            h("span", { className: "hint", id: "audit-dates-hint" }),
            h("span", { className: "hint", id: "audit-package-state", role: "status",
              hidden: true }))),
        h("div", { className: "verdict", id: "audit-verdict", role: "status", hidden: true }),
        h("div", { className: "trace-table" },
          h("div", { className: "trace-row trace-header", id: "trace-header" }),
          h("div", { className: "trace-viewport", id: "trace-viewport" }),
          h("p", { className: "empty trace-empty", id: "trace-empty", hidden: true }))),
      h("aside", { className: "trace-detail", id: "trace-detail" })));
  list = new VirtualList($("trace-viewport"), ROW_HEIGHT, traceRow);
  render();
}

function render() {
  $("audit-title").textContent = t("audit.title");
  $("audit-upload-pending").textContent = t("audit.uploadPending");
  $("audit-clear").textContent = t("audit.clear");
  $("audit-consent-text").textContent = t("audit.consentOff");
  $("audit-open-prefs").textContent = t("audit.openPrefs");
  $("audit-report-label").textContent = t("audit.report");
  fill($("audit-format-slot"), select([["csv", t("audit.formatCsv")], ["md", t("audit.formatMd")]],
    format, { id: "audit-format", "aria-label": t("audit.format"),
      onchange: (e) => (format = e.target.value) }));
  $("audit-export").textContent = t("audit.export");
  $("audit-verify").textContent = t("audit.verify");
  $("audit-package-label").textContent = t("audit.package");
  $("audit-from-label").textContent = t("audit.from");
  $("audit-to-label").textContent = t("audit.to");
  $("audit-dates-hint").textContent = t("audit.datesHint");
  // The menus name their months in the page's language: drawn again, the dates kept.
  for (const id of ["audit-from", "audit-to"]) {
    const chosen = $(id) ? dateFieldValue($(id)) : "";
    fill($(`${id}-slot`), dateField(id, chosen ?? ""));
  }
  $("audit-package").textContent = t("audit.downloadPackage");
  $("audit-export-state").textContent = t("audit.exporting");
  $("audit-package-state").textContent = t("audit.downloading");
  $("trace-empty").textContent = t("audit.none");
  fill($("trace-header"), ...["audit.col.at", "audit.col.question", "audit.col.model",
    "audit.col.status", "audit.col.uploaded"].map((k) => h("span", {}, t(k))));
  renderCounts();
  renderVerdict();
  list.setItems(traces);
  renderDetail();
}

// ---- loading ----

async function load() {
  try {
    const [rows, settings, kbs] = await Promise.all([commands.trace_list({ limit: null }),
      commands.settings_get_all(), commands.kb_list()]);
    traces = rows;
    consent = settings.trace_consent === "true";
    kbNames = new Map(kbs.map((kb) => [kb.id, kb.name]));
  } catch (e) {
    showError(explain(e, [], "audit.err.load"));
  }
  stoppedIds = await stoppedTraces();
  if (openId && !traces.some((tr) => tr.traceId === openId)) closeDetail();
  renderCounts();
  list.setItems(traces);
  $("trace-empty").hidden = traces.length > 0;
  if (openId) await inspect(openId);
  else renderDetail();
}

function pendingCount() {
  return traces.filter((tr) => !tr.uploaded).length;
}

function renderCounts() {
  $("audit-meta").textContent = t(traces.length === 1 ? "audit.countsOne" : "audit.counts",
    { n: traces.length, pending: pendingCount() });
  $("audit-consent").hidden = consent;
  const upload = $("audit-upload-pending");
  upload.hidden = !consent;
  upload.disabled = upload.getAttribute("aria-busy") === "true" || pendingCount() === 0;
  $("audit-clear").disabled = traces.length === 0;
  $("audit-export").disabled = traces.length === 0;
}

// Answers the chat flow gave from the passages alone: no model was called, whatever model
// the configuration named (the trace's error holds the reason, or "no_evidence").
const WITHOUT_MODEL = new Set(["no_evidence", "offline", "no_api_key", "gateway_unconfigured",
  "payload_secret_missing"]);

/** The code of the trace's error: "" when it has none or its text carries no code. */
function errorCode(trace) {
  return errorParts(trace.error ?? "").code;
}

/** True when the answer of `trace` was written by a model. */
function modelCalled(trace) {
  const code = errorCode(trace);
  return !WITHOUT_MODEL.has(code) && code !== "proxy_invalid";
}

/** The model column: the model's name, or a dash for an answer given without a model call. */
function modelText(trace) {
  return modelCalled(trace) && trace.model ? trace.model : "—";
}

async function stoppedTraces() {
  try {
    const ids = new Set();
    for (const s of await commands.session_list()) {
      for (const m of s.messages ?? []) if (m.traceId && wasStopped(m)) ids.add(m.traceId);
    }
    return ids;
  } catch {
    return new Set();
  }
}

/** The trace's status in words; a stopped answer is told from a finished one. */
function statusText(trace) {
  if (stoppedIds.has(trace.traceId)) return t("audit.status.stopped");
  const key = { ok: "audit.status.ok", degraded: "audit.status.degraded",
    fail: "audit.status.fail" }[trace.status];
  return key ? t(key) : trace.status;
}

function statusClass(trace) {
  return stoppedIds.has(trace.traceId) ? "stopped" : trace.status;
}

function traceRow(trace) {
  return h("button", { type: "button",
    className: `trace-row${trace.traceId === openId ? " active" : ""}`,
    dataset: { traceId: trace.traceId }, onclick: () => inspect(trace.traceId) },
  h("span", { className: "trace-at", title: dateTimeText(trace.at) }, shortDateTimeText(trace.at)),
  h("span", { className: "trace-question", title: trace.promptSummary }, trace.promptSummary),
  h("span", { className: "trace-model",
    title: modelCalled(trace) ? trace.model : t("audit.noModel") }, modelText(trace)),
  h("span", { className: `trace-status st-${statusClass(trace)}` }, statusText(trace)),
  h("span", { className: trace.uploaded ? "up yes" : "up" },
    trace.uploaded ? t("audit.uploaded") : t("audit.notUploaded")));
}

// ---- inspect, upload, delete ----

async function inspect(traceId) {
  openId = traceId;
  try {
    openTrace = await commands.trace_get({ traceId });
  } catch (e) {
    openTrace = null;
    showError(explain(e, [], "audit.err.load"));
  }
  if (!openTrace) openId = null;
  list.setItems(traces);
  renderDetail();
}

function closeDetail() {
  openId = null;
  openTrace = null;
  list.setItems(traces);
  renderDetail();
}

function pretty(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

// The knowledge base of a trace by its name (quoted inside a sentence); a deleted one is
// said to be so.
function kbLabel(trace, quoted = false) {
  const name = kbNames.get(trace.kbId);
  if (name === undefined) return t("audit.kbGone");
  return h("span", { className: "kb-name" }, quoted ? t("audit.kbQuoted", { name }) : name);
}

// The outcome in a sentence from the trace's fields: how many passages of which knowledge
// base went into the answer, and whether a model wrote it.
function resultParts(trace) {
  const n = trace.chunkIds.length;
  const code = errorCode(trace);
  if (code === "no_evidence" || n === 0) return [t("audit.result.noEvidence")];
  const one = n === 1 ? "One" : "";
  const values = { n, kb: kbLabel(trace, true) };
  if (!modelCalled(trace)) return tParts(`audit.result.withoutModel${one}`, values);
  if (trace.status === "fail") return tParts(`audit.result.failed${one}`, values);
  if (stoppedIds.has(trace.traceId)) return tParts(`audit.result.stopped${one}`, values);
  return tParts(`audit.result.answered${one}`, values);
}

// The trace's error in words: the reason the answer was given without a model, or the
// failure of the model call (its status and the provider's message behind "Details").
function errorWords(trace) {
  const code = errorCode(trace);
  if (!trace.error || code === "no_evidence") return null;
  if (!trace.error.includes(":") && code !== "proxy_invalid") {
    return { message: t(`reason.${reasonOf(code)}`), detail: null };
  }
  return providerError(null, trace.error);
}

function renderDetail() {
  const box = $("trace-detail");
  const tr = openTrace;
  if (!tr) {
    fill(box, h("p", { className: "placeholder", id: "trace-placeholder" }, t("audit.pick")));
    return;
  }
  const rows = [
    ["audit.f.id", h("span", { className: "trace-id" }, tr.traceId)],
    ["audit.f.at", dateTimeText(tr.at)],
    ["audit.f.status", statusText(tr)],
    ["audit.f.model", modelCalled(tr) && tr.model ? h("span", { className: "model-name" }, tr.model)
      : t("audit.noModel")],
    ["audit.f.kb", tr.kbId ? kbLabel(tr) : "—"],
    ["audit.f.tokens", t("audit.tokens", { in: tr.tokensIn, out: tr.tokensOut })],
    ["audit.f.latency", t("audit.ms", { ms: tr.latencyMs })],
    ["audit.f.passages", String(tr.chunkIds.length)],
    ["audit.f.uploaded", tr.uploaded ? t("audit.uploaded") : t("audit.notUploaded")],
  ];
  const failure = errorWords(tr);
  fill(box,
    h("div", { className: "detail-head" },
      h("h2", {}, t("audit.detail")),
      h("button", { type: "button", className: "link", id: "trace-close", onclick: closeDetail },
        t("audit.close"))),
    h("dl", { className: "about", id: "trace-fields" }, rows.flatMap(([key, value]) =>
      [h("dt", {}, t(key)), h("dd", {}, value)])),
    h("h3", {}, t("audit.f.question")),
    h("p", { className: "trace-text trace-question-text" }, tr.promptSummary),
    h("h3", {}, t("audit.f.result")),
    h("p", { className: "trace-text", id: "trace-result" }, resultParts(tr)),
    failure ? [h("h3", {}, t("audit.f.error")),
      h("p", { className: "trace-text trace-error", id: "trace-error" },
        errorView(failure))] : null,
    h("details", {}, h("summary", {}, t("audit.f.request")),
      h("pre", { className: "json", id: "trace-request" }, pretty(tr.requestJson))),
    h("details", {}, h("summary", {}, t("audit.f.response")),
      h("pre", { className: "json", id: "trace-response" }, pretty(tr.responseJson))),
    h("div", { className: "actions" },
      consent ? h("button", { type: "button", className: "primary", id: "trace-upload",
        onclick: (e) => uploadOne(e.currentTarget, tr.traceId) }, t("audit.upload")) : null,
      h("button", { type: "button", className: "danger", id: "trace-delete",
        onclick: (e) => deleteOne(e.currentTarget, tr.traceId) }, t("audit.delete"))));
}

// The errors of the Audit page's commands in words, by their codes.
const UPLOAD_ERRORS = [
  { code: "gateway_not_configured", key: "audit.err.noServer" },
  { code: "trace_upload_requires_explicit_consent", key: "audit.err.noConsent" },
  { code: "trace_upload_rate_limited", key: "audit.err.rateLimited" },
  { code: "trace_upload_failed", key: "audit.err.unreachable" },
  { pattern: /^trace_upload_http_(\d+)/, key: "audit.err.refused",
    values: (m) => ({ status: m[1] }) },
];
const SAVE_ERRORS = [
  { code: "file_protected", key: "audit.err.protected" },
  { code: "invalid_path", key: "audit.err.path" },
];
const READ_ERRORS = [{ code: "file_too_large", key: "audit.err.tooLarge" }];
const PACKAGE_ERRORS = [
  { code: "gateway_not_configured", key: "audit.err.noServer" },
  { code: "audit_export_requires_login", key: "audit.err.signIn" },
  { code: "audit_export_failed", key: "audit.err.packageUnreachable" },
  { code: "audit_export_read_failed", key: "audit.err.packageUnreachable" },
  { code: "audit_export_write_failed", key: "audit.err.save" },
  { pattern: /^audit_export_http_(\d+)/, key: "audit.err.packageRefused",
    values: (m) => ({ status: m[1] }) },
];

const uploadError = (error) => explain(error, UPLOAD_ERRORS, "audit.err.upload");
const deleteError = (error) => explain(error, [], "audit.err.delete");
const saveError = (error) => explain(error, SAVE_ERRORS, "audit.err.save");
const dialogError = (error) => explain(error, [], "audit.err.dialog");
const packageError = (error) => explain(error, PACKAGE_ERRORS, "audit.err.package");

// Upload, delete and clear: `work` runs with `button` busy, a failure is told in `words`,
// and the list is read again however it ended, before the button is free.
function changeTraces(button, work, words) {
  return withBusy(button, async () => {
    try {
      await work();
    } catch (e) {
      showError(words(e));
    }
    await load();
  });
}

function uploadOne(button, traceId) {
  return changeTraces(button, async () => {
    await commands.trace_upload({ traceId });
    showInfo(t("audit.uploadedOne"));
  }, uploadError);
}

async function onUploadPending() {
  const button = $("audit-upload-pending");
  await changeTraces(button, async () => {
    const n = await commands.trace_batch_upload();
    showInfo(t("audit.uploadedMany", { n }));
  }, uploadError);
  // The button is free again; whether there is anything left to send decides.
  renderCounts();
}

// With sharing on, the service is asked to delete its copy too.
async function deleteOne(button, traceId) {
  const answer = await confirmAction({ id: "confirm-trace-delete", title: t("audit.deleteTitle"),
    body: t(consent ? "audit.deleteBodyShared" : "audit.deleteBody"), confirm: t("audit.delete"),
    danger: true });
  if (!answer) return;
  await changeTraces(button, async () => {
    await commands.trace_delete({ traceId });
    closeDetail();
    showInfo(t("audit.deleted"));
  }, deleteError);
}

async function onClear() {
  const button = $("audit-clear");
  const answer = await confirmAction({ id: "confirm-trace-clear", title: t("audit.clearTitle"),
    body: t("audit.clearBody", { n: traces.length }), confirm: t("audit.clear"), danger: true });
  if (!answer) return;
  await changeTraces(button, async () => {
    await commands.trace_clear();
    closeDetail();
    showInfo(t("audit.cleared"));
  }, deleteError);
  renderCounts();
}

// ---- signed reports ----

function onExport() {
  const button = $("audit-export");
  return withBusy(button, async () => {
    const ext = format === "csv" ? "csv" : "md";
    let path;
    try {
      path = await commands.dialog_save({ title: t("audit.exportTitle"),
        defaultPath: `tessaloom-audit-${today()}.${ext}`,
        filters: [{ name: t(ext === "csv" ? "audit.formatCsv" : "audit.formatMd"),
          extensions: [ext] }] });
    } catch (e) {
      return showError(dialogError(e));
    }
    if (!path) return;
    working("audit-export-state", true);
    try {
      await signAndSave(path, ext);
    } finally {
      working("audit-export-state", false);
    }
  });
}

async function signAndSave(path, ext) {
  let all;
  let body;
  let signed;
  try {
    all = await commands.trace_list({ limit: -1 });
    body = buildReport(all, ext, kbNames, reportWords);
    signed = await commands.audit_sign_report({ body, records: all.length, fmt: ext });
  } catch (e) {
    showError(explain(e, [], "audit.err.sign"));
    return;
  }
  try {
    await commands.save_file({ path, content: `${body}\n${signed.block}` });
    showInfo(t("audit.exported", { n: all.length, path }));
  } catch (e) {
    showError(saveError(e));
  }
}

// The Markdown report is read by people: its outcome, result and error in their words, as
// the detail of a trace says them.
const reportWords = {
  status: statusText,
  result: (trace) => h("span", {}, resultParts(trace)).textContent,
  error: (trace) => errorWords(trace)?.message ?? "",
};

// The line under a tool that says its work is under way, shown from the moment the file is
// chosen until the work ends, however it ends.
function working(id, on) {
  $(id).hidden = !on;
}

// The four reasons the verification gives, in the person's words.
const REASONS = {
  "Signature block not found; this file is not a signed export report": "audit.reason.noBlock",
  "Incomplete signature block: sha256 or hmac field is missing": "audit.reason.incomplete",
  "Content hash mismatch: the file has been modified": "audit.reason.modified",
  "Signature mismatch: not exported on this device, or the signature was forged":
    "audit.reason.forged",
};

function onVerify() {
  const button = $("audit-verify");
  return withBusy(button, async () => {
    let path;
    try {
      path = await commands.dialog_open({ title: t("audit.verifyTitle"),
        filters: [{ name: t("audit.reports"), extensions: ["csv", "md"] }] });
    } catch (e) {
      return showError(dialogError(e));
    }
    if (!path) return;
    try {
      const content = await commands.file_read_text({ path });
      verdict = { path, ...(await commands.audit_verify_report({ content })) };
    } catch (e) {
      verdict = { path, valid: false, failure: explain(e, READ_ERRORS, "audit.err.read") };
    }
    renderVerdict();
  });
}

// The device line of a report signed before this installation had a device id holds a
// placeholder, said here in words.
function deviceText(device) {
  if (!device) return "—";
  return device === "unknown-device" ? t("audit.v.deviceUnknown") : device;
}

function renderVerdict() {
  const box = $("audit-verdict");
  box.hidden = verdict === null;
  if (!verdict) return;
  const v = verdict;
  const reasonKey = REASONS[v.reason];
  box.dataset.valid = String(Boolean(v.valid));
  box.dataset.reason = reasonKey ? reasonKey.slice("audit.reason.".length) : (v.reason ?? "");
  // A reason the page does not know is still said in words, its text behind "Details".
  const why = v.failure ?? (reasonKey ? { message: t(reasonKey), detail: null }
    : { message: t("audit.reason.other"), detail: v.reason || null });
  const facts = v.valid ? [
    ["audit.v.exportedAt", v.exportedAt ? dateTimeText(v.exportedAt) : "—"],
    ["audit.v.device", deviceText(v.device)],
    ["audit.v.records", v.records || "—"],
    ["audit.v.sha256", v.sha256],
  ] : [];
  fill(box,
    h("div", { className: "verdict-text" },
      h("strong", { id: "verdict-title" }, t(v.valid ? "audit.valid" : "audit.invalid")),
      h("p", { className: "verdict-file" }, v.path),
      v.valid ? h("p", {}, t("audit.validBody")) : h("p", { id: "verdict-reason" }, errorView(why)),
      facts.length ? h("dl", { className: "about" }, facts.flatMap(([key, value]) =>
        [h("dt", {}, t(key)), h("dd", {}, value)])) : null),
    h("button", { type: "button", className: "link", id: "verdict-close",
      onclick: () => { verdict = null; renderVerdict(); } }, t("common.dismiss")));
}

// ---- the audit package of the account ----

function onPackage() {
  const button = $("audit-package");
  return withBusy(button, async () => {
    const from = dateFieldValue($("audit-from"));
    const to = dateFieldValue($("audit-to"));
    if (from === null || to === null) return showError(t("audit.err.dateIncomplete"), button);
    // The package comes from the server: without one, no file is asked for first.
    const info = await commands.app_info().catch(() => null);
    if (info && !info.gateway) return showError(t("audit.err.noServer"), button);
    let path;
    try {
      const dir = await commands.export_available_dir();
      path = await commands.dialog_save({ title: t("audit.packageTitle"),
        defaultPath: `${dir}/tessaloom-audit-package-${today()}.zip` });
    } catch (e) {
      return showError(dialogError(e));
    }
    if (!path) return;
    working("audit-package-state", true);
    try {
      const result = await commands.audit_export_package({ savePath: path, from: from || null,
        to: to || null });
      showInfo(result.reportId ? t("audit.packageSavedId", { path, id: result.reportId })
        : t("audit.packageSaved", { path }));
    } catch (e) {
      showError(packageError(e));
    } finally {
      working("audit-package-state", false);
    }
  });
}
