// Errors in words. A command rejects with its error text: "code: detail", a bare code, or a
// plain sentence of the operating system, the database engine or a library, in English. The
// page never makes that text its headline: a table of rules for the action picks a sentence
// in the user's language, and the raw text stays behind a closed "Details" line for whoever
// wants to look it up. Each page passes its own table to explain() (kb_errors.js,
// model_errors.js, account_errors.js, or one beside the page); this module holds the one
// way to split a text into its code and detail, the mechanism, and the rules that hold for
// every command. Without a table of its own an error gets those shared rules alone.
import { h } from "./dom.js";
import { t } from "./i18n.js";

/** The text of a rejection: commands reject with a string; page code may throw an Error. */
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error ?? "");
}

/**
 * {code, detail, text} of a rejection: the code is the lowercase snake_case word before the
 * first colon, or the whole text when it is a bare code; a text without one (a plain sentence,
 * "gateway_http_401 Unauthorized: ...") has the code "" and is all detail. Branch on the code
 * alone, never on the detail.
 */
export function errorParts(error) {
  const text = errorText(error).trim();
  const match = /^([a-z][a-z0-9_]*)(?::\s?([\s\S]*))?$/.exec(text);
  if (!match) return { code: "", detail: text, text };
  return { code: match[1], detail: match[2] ?? "", text };
}

// Rules every command shares. The database engine's, the operating system's and the shell's
// own texts carry no code, so they are known by their wording.
const COMMON = [
  { text: "poisoned lock", key: "common.err.internal" },
  { pattern: /^invalid args `/, key: "common.err.internal" },
  { pattern: /not allowed by ACL$/, key: "common.err.internal" },
  { pattern: /^Command \S+ not found/, key: "common.err.internal" },
  { text: "database is locked", key: "common.err.dbBusy" },
  { text: "database table is locked", key: "common.err.dbBusy" },
  { text: "database or disk is full", key: "common.err.diskFull" },
  { text: "No space left on device", key: "common.err.diskFull" },
  { text: "database disk image is malformed", key: "common.err.dbDamaged" },
  { text: "file is not a database", key: "common.err.dbDamaged" },
  { text: "attempt to write a readonly database", key: "common.err.dbUnusable" },
  { text: "unable to open database file", key: "common.err.dbUnusable" },
  { text: "disk I/O error", key: "common.err.dbUnusable" },
  { text: "Permission denied", key: "common.err.permission" },
  { text: "Read-only file system", key: "common.err.readOnly" },
  { text: "No such file or directory", key: "common.err.noFile" },
  { text: "Is a directory", key: "common.err.isFolder" },
  { code: "gateway_not_configured", key: "common.err.noServer" },
  { code: "gateway_url_missing", key: "common.err.noServer" },
  { code: "gateway_request_failed", key: "common.err.serverUnreachable" },
  { code: "login_required", key: "common.err.signIn" },
  { pattern: /^gateway_http_(\d+)/, key: "common.err.serverRefused",
    values: (m) => ({ status: m[1] }) },
  { code: "invalid_url", key: "common.err.badLink" },
];

function matches(rule, parts) {
  if (rule.code !== undefined) return rule.code === parts.code ? [parts.code] : null;
  if (rule.codePrefix !== undefined) {
    return parts.code.startsWith(rule.codePrefix) ? [parts.code] : null;
  }
  if (rule.text !== undefined) return parts.text.startsWith(rule.text) ? [parts.text] : null;
  return rule.pattern.exec(parts.text);
}

/**
 * The words for `error` by the first of `rules`, then the shared rules, that fits it; else
 * `fallback` (a text key). A rule is {key} with one of code (the exact code), codePrefix,
 * text (the text's beginning) or pattern (a RegExp over the whole text); values(match, parts)
 * fills the sentence's placeholders, and detail(match, parts) replaces the raw text kept
 * behind "Details" (null for none).
 * @returns {{message: string, detail: string | null, code: string, key: string}}
 */
export function explain(error, rules = [], fallback = "common.err.unknown") {
  const parts = errorParts(error);
  for (const rule of [...rules, ...COMMON]) {
    const match = matches(rule, parts);
    if (!match) continue;
    const detail = rule.detail ? rule.detail(match, parts) : parts.text;
    return { message: t(rule.key, rule.values?.(match, parts) ?? {}), detail: detail || null,
      code: parts.code, key: rule.key };
  }
  return { message: t(fallback), detail: parts.text || null, code: parts.code, key: fallback };
}

/** True for words made by explain() (or shaped like them), as against a raw error. */
export function isWords(value) {
  return typeof value === "object" && value !== null && typeof value.message === "string" &&
    !(value instanceof Error);
}

/**
 * A command's raw text rather than one of the page's sentences: the backend's codes and its
 * fixed English phrases begin with a small letter ("invalid docx: ...", "index_busy: ..."),
 * the page's own sentences never do.
 */
export function looksRaw(text) {
  return /^[a-z]/.test(text);
}

/**
 * The sentence and, after it, the raw text behind a closed "Details" line: the nodes to put
 * into a result box, a dialog or the banner. `id` and `detailId` name the two elements.
 */
export function errorView(words, id = null, detailId = null) {
  return [h("span", { className: "error-message", id }, words.message),
    detailsView(words.detail, detailId)];
}

/** The closed "Details" line holding a raw text, or null when there is none. */
export function detailsView(detail, id = null) {
  return detail ? h("details", { className: "error-details", id },
    h("summary", {}, t("common.details")), h("code", {}, detail)) : null;
}

// open_in_explorer: a path that is gone, or no program that shows folders (the operating
// system's text when the file manager cannot be started).
const OPEN_FOLDER = [
  { code: "path_not_found", key: "common.err.folderGone" },
  { text: "No such file or directory", key: "common.err.noOpener" },
  { text: "Permission denied", key: "common.err.noOpener" },
];

/** Words for a failed open_in_explorer. */
export function openFolderError(error) {
  return explain(error, OPEN_FOLDER, "common.err.openFolder");
}

/** Words for a failed open_external_url. */
export function openLinkError(error) {
  return explain(error, [], "common.err.openLink");
}
