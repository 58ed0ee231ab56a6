// The text of an audit report: one line per trace, as CSV (with a byte-order mark, so that
// spreadsheet programs read it as UTF-8) or as a Markdown table. The text is signed as it
// is returned here, so it carries no trailing white space.
import { t } from "./i18n.js";

const COLUMNS = ["traceId", "at", "status", "model", "kbId", "sessionId", "tokensIn",
  "tokensOut", "latencyMs", "chunkIds", "promptSummary", "resultSummary", "error", "uploaded"];

// The label that opens the signature block. Verification cuts the file at its first
// occurrence, so a question that quotes it would make the report unverifiable; inside the
// report it is written with a non-breaking hyphen, which reads the same.
const LABEL = "TESSALOOM-SIGNATURE-V1";
const QUOTED_LABEL = "TESSALOOM-SIGNATURE\u2011V1";

function quoted(text) {
  return text.replaceAll(LABEL, QUOTED_LABEL);
}

function cell(trace, column) {
  const value = trace[column];
  if (column === "chunkIds") return (value ?? []).join(" ");
  if (value === null || value === undefined) return "";
  return quoted(String(value));
}

// A cell that a spreadsheet would run as a formula starts with a quote instead.
function csvCell(text) {
  const safe = /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
  return /[",\r\n]/.test(safe) ? `"${safe.replaceAll('"', '""')}"` : safe;
}

function csv(traces) {
  const lines = [COLUMNS.join(",")];
  for (const trace of traces) lines.push(COLUMNS.map((c) => csvCell(cell(trace, c))).join(","));
  return `\uFEFF${lines.join("\r\n")}`;
}

// One table cell: on one line, with the characters that would end the cell or start
// markup (an HTML comment in a question would hide the rows after it) escaped.
function mdCell(text) {
  const flat = text.replace(/\s+/g, " ").trim();
  const escaped = { "<": "&lt;", ">": "&gt;", "|": "\\|", "\\": "\\\\" };
  return flat.replace(/[\\|<>]/g, (c) => escaped[c]) || " ";
}

function markdown(traces, kbNames, words) {
  const head = ["audit.md.at", "audit.md.trace", "audit.md.status", "audit.md.model",
    "audit.md.kb", "audit.md.tokens", "audit.md.latency", "audit.md.question",
    "audit.md.result", "audit.md.error"].map((key) => t(key));
  const lines = [
    `# ${t("audit.md.title")}`,
    "",
    t("audit.md.summary", { n: traces.length, at: new Date().toISOString() }),
    "",
    `| ${head.join(" | ")} |`,
    `|${head.map(() => " --- ").join("|")}|`,
  ];
  for (const tr of traces) {
    const row = [tr.at, tr.traceId, words ? words.status(tr) : tr.status, tr.model,
      kbNames.get(tr.kbId) ?? tr.kbId, `${tr.tokensIn} / ${tr.tokensOut}`, String(tr.latencyMs),
      tr.promptSummary, words ? words.result(tr) : tr.resultSummary,
      words ? words.error(tr) : (tr.error ?? "")];
    lines.push(`| ${row.map((v) => mdCell(quoted(String(v ?? "")))).join(" | ")} |`);
  }
  return lines.join("\n");
}

/**
 * The report text of `traces` in `fmt` ("csv" or "md"). The CSV holds the stored values; the
 * Markdown table, made to be read, says a trace's outcome, result and error with `words`
 * ({status(trace), result(trace), error(trace)}) when given.
 */
export function buildReport(traces, fmt, kbNames = new Map(), words = null) {
  const text = fmt === "csv" ? csv(traces) : markdown(traces, kbNames, words);
  return text.trimEnd();
}
