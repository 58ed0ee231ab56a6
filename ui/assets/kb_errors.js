// Errors of the knowledge-base and document commands, and the error texts stored with
// documents, in words a person understands. Most texts begin with a code; the readers of the
// document kinds and the text recognition begin theirs with a fixed English phrase instead
// ("invalid docx: ...", "OCR image decode failed: ..."), and some are the operating system's
// sentence alone. Each kind gets its own sentence; the raw text stays behind "Details".
import { errorParts, explain } from "./errors.js";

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
  { code: "legacy_doc_read_failed", key: "kberr.legacyRead" },
  { code: "legacy_doc_conversion_failed", key: "kberr.legacyFailed" },
  { code: "extraction_stopped", key: "kberr.stopped" },
  { code: "index_worker_panicked", key: "kberr.workerFailed" },
  // The local model's files were not there when the run started.
  { code: "embed_onnx_init", key: "kberr.localModelMissing" },
  { code: "embed_onnx_file", key: "kberr.localModelMissing" },
  { code: "embed_count_mismatch", key: "kberr.embedding" },
  { codePrefix: "embed_", key: "kberr.embedding" },
  { codePrefix: "tokenizer_", key: "kberr.embedding" },
  { code: "write_failed", key: "kberr.writeFailed" },
];

// The fixed phrases of the document readers, of the text recognition and of the folder
// watcher, each with its own sentence.
const PHRASES = [
  { text: "watch path is not a directory", key: "kberr.watchNotADirectory" },
  { text: "watcher init failed", key: "kberr.watchFailed" },
  { text: "watch failed", key: "kberr.watchFailed" },
  { text: "pdf parse failed", key: "kberr.pdfDamaged" },
  { text: "cannot open docx", key: "kberr.docxCannotOpen" },
  { text: "invalid docx", key: "kberr.docxDamaged" },
  { text: "docx missing", key: "kberr.docxNoText" },
  { text: "read docx failed", key: "kberr.docxUnreadable" },
  { text: "cannot open xlsx", key: "kberr.xlsxCannotOpen" },
  { text: "invalid xlsx", key: "kberr.xlsxDamaged" },
  { text: "cannot open zip archive", key: "kberr.zipCannotOpen" },
  { text: "invalid zip archive", key: "kberr.zipDamaged" },
  { text: "cannot open rtf", key: "kberr.rtfCannotOpen" },
  { text: "cannot read image", key: "kberr.imageUnreadable" },
  { text: "OCR image decode failed", key: "kberr.imageDamaged" },
  { pattern: /^OCR (detection model|recognition model|dictionary)/, key: "kberr.ocrModels" },
  { text: "ort environment init failed", key: "kberr.ocrModels" },
  { text: "OCR ort session builder", key: "kberr.ocrModels" },
  { text: "OCR ort EP", key: "kberr.ocrModels" },
  { text: "OCR ort graph opt", key: "kberr.ocrModels" },
  { text: "OCR ort threads", key: "kberr.ocrModels" },
  { text: "OCR ", key: "kberr.ocrFailed" },
  { text: "Not a regular file", key: "kberr.notRegular" },
  { text: "No such file or directory", key: "kberr.fileMissing" },
  { text: "Permission denied", key: "kberr.noAccess" },
  { text: "Is a directory", key: "kberr.notRegular" },
];

const RULES = [...CODES, ...PHRASES];

// The codes of the entries an index run makes for the whole run; every other entry is a
// document's name and its error.
const RUN_WIDE = new Set(["index_busy", "db_locked", "index_cancelled"]);

// A rebuild that failed keeps the earlier version searchable; its text is "stale:" and the
// failure, which is told in words after the sentence about the earlier version.
function staleWords(error, fallback) {
  const text = String(error).trim();
  if (!text.startsWith("stale:")) return null;
  const inner = explain(text.slice("stale:".length).trim(), RULES, fallback);
  const words = explain(text, [{ code: "stale", key: "kberr.staleBecause",
    values: () => ({ reason: inner.message }) }]);
  return { ...words, detail: text };
}

/**
 * {message, detail, code}: the localised sentence for an error of a knowledge-base command
 * and the backend's own text for the "Details" line.
 */
export function kbError(error) {
  return staleWords(error, "kberr.unknown") ?? explain(error, RULES, "kberr.unknown");
}

/**
 * The same for the error text stored with a document: a text no rule knows is a failure to
 * read the file (an operating-system or archive message without a prefix).
 */
export function docError(error) {
  return staleWords(error, "kberr.unreadable") ?? explain(error, RULES, "kberr.unreadable");
}

/**
 * True for the error text of an image in which OCR found no text: nothing went wrong that the
 * person could mend, so the page counts it apart from the failures.
 */
export function isNoTextError(error) {
  return errorParts(error).code === "ocr_empty";
}

/**
 * An entry of an index run's error list: "name: code: detail" for a document, or a run-wide
 * "code: detail". Returns {name, message, detail, code}; name is null for run-wide entries.
 */
export function runError(entry) {
  const run = kbError(entry);
  const at = entry.indexOf(": ");
  if (RUN_WIDE.has(run.code) || at < 0) return { name: null, ...run };
  return { name: entry.slice(0, at), ...docError(entry.slice(at + 2)) };
}
