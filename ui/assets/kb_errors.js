// Errors of the knowledge-base and document commands, and the error texts stored with
// documents, in words a person understands: the text is chosen by the error's code (the part
// before the first colon); the backend's own detail is kept beside it for the curious.
import { t } from "./i18n.js";
import { splitError } from "./page_util.js";

// One entry per code the library, indexing and parsing commands compose.
const CODES = [
  { code: "not_a_directory", key: "kberr.notADirectory" },
  { code: "path_not_found", key: "kberr.pathNotFound" },
  { code: "doc_not_found", key: "kberr.docNotFound" },
  { code: "doc_retry_no_file", key: "kberr.retryNoFile" },
  { code: "file_missing", key: "kberr.fileMissing" },
  { code: "file_not_found", key: "kberr.fileMissing" },
  { code: "kb_not_found", key: "kberr.kbNotFound" },
  { code: "index_busy", key: "kberr.indexBusy" },
  { code: "interrupted", key: "kberr.interrupted" },
  { code: "cancelled", key: "kberr.cancelled" },
  { code: "index_cancelled", key: "kberr.indexCancelled" },
  { code: "db_locked", key: "kberr.dbLocked" },
  { code: "empty_document", key: "kberr.emptyDocument" },
  { code: "file_too_large", key: "kberr.fileTooLarge" },
  { code: "part_too_large", key: "kberr.fileTooLarge" },
  { code: "image_ocr_disabled", key: "kberr.ocrDisabled" },
  { code: "ocr_empty", key: "kberr.ocrEmpty" },
  { code: "pdf_scanned_or_encrypted", key: "kberr.pdfNoText" },
  { code: "unsupported_type", key: "kberr.unsupported" },
  { code: "unsupported_format", key: "kberr.unsupported" },
  { code: "legacy_doc_no_converter", key: "kberr.legacyNoConverter" },
  { code: "legacy_doc_locked", key: "kberr.legacyLocked" },
  { code: "legacy_doc_read_failed", key: "kberr.unreadable" },
  { code: "legacy_doc_conversion_failed", key: "kberr.legacyFailed" },
  { code: "extraction_stopped", key: "kberr.stopped" },
  { code: "stale", key: "kberr.stale" },
  { code: "index_worker_panicked", key: "kberr.unreadable" },
  { code: "embed_count_mismatch", key: "kberr.embedding" },
  { code: "write_failed", key: "kberr.writeFailed" },
];

// Texts that are plain sentences or that begin with a phrase rather than a code.
const PHRASES = [
  { prefix: "watch path is not a directory", key: "kberr.watchNotADirectory" },
  { prefix: "watcher init failed", key: "kberr.watchFailed" },
  { prefix: "watch failed", key: "kberr.watchFailed" },
  { prefix: "pdf parse failed", key: "kberr.corrupt" },
  { prefix: "read docx failed", key: "kberr.corrupt" },
  { prefix: "docx missing", key: "kberr.corrupt" },
  { prefix: "cannot open rtf", key: "kberr.unreadable" },
  { prefix: "cannot read image", key: "kberr.unreadable" },
  { prefix: "Not a regular file", key: "kberr.notRegular" },
];

const byCode = new Map(CODES.map((c) => [c.code, c.key]));

// The code and detail of an error, with its whole text for the phrases above.
function parts(error) {
  const text = typeof error === "string" ? error : (error?.message ?? String(error ?? ""));
  return { ...splitError(text), text };
}

function keyFor({ code, text }) {
  if (byCode.has(code)) return byCode.get(code);
  if (code.startsWith("embed_") || code.startsWith("tokenizer_")) return "kberr.embedding";
  const phrase = PHRASES.find((p) => text.startsWith(p.prefix));
  return phrase ? phrase.key : null;
}

/**
 * {message, detail}: the localised sentence for an error and the backend's own text (null
 * when the sentence already says everything).
 */
export function describeError(error) {
  const split = parts(error);
  const key = keyFor(split);
  if (!key) return { message: t("kberr.unknown"), detail: split.text || null };
  return { message: t(key), detail: split.detail || null };
}

/** One line for the banner: the sentence, with the backend's detail in brackets. */
export function errorLine(error) {
  const { message, detail } = describeError(error);
  return detail ? `${message} (${detail})` : message;
}

/**
 * An entry of an index run's error list: "name: code: detail" for a document, or a run-wide
 * "code: detail". Returns {name, message, detail}; name is null for run-wide entries.
 */
export function describeRunError(entry) {
  const whole = parts(entry);
  if (keyFor(whole)) return { name: null, ...describeError(entry) };
  const at = entry.indexOf(": ");
  if (at < 0) return { name: null, ...describeError(entry) };
  return { name: entry.slice(0, at), ...describeError(entry.slice(at + 2)) };
}

/**
 * For the pages beyond the Knowledge Base page: an error that carries a code ("code: detail")
 * in words with its detail in brackets; a plain sentence (already the page's own text, or the
 * database's) as it is.
 */
export function errorSentence(error) {
  const { code, text } = parts(error);
  return code ? errorLine(error) : text;
}
