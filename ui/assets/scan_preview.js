// What a mount of a folder would take in, before it happens (kb_scan_preview): the counts of
// files found, to be indexed, ignored and unsupported, the rules that ignored the most and the
// unsupported extensions; the knowledge base's ignore rules can be changed here (saved with
// kb_set_ignore_rules, then the folder is scanned again), and the folder can be mounted with
// or without watching it for changes.
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { $, fill, h } from "./dom.js";
import { t } from "./i18n.js";
import { kbError } from "./kb_errors.js";

// The list a knowledge base starts with; "Default rules" puts it back into the editor.
const DEFAULT_IGNORE_RULES = ".git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea," +
  ".vscode,*.tmp,*.pyc,*.pyo,*.log,*.min.js,*.map,~$*,*.DS_Store";

let current = null; // {kb, path, preview, hooks}

// The rules as the editor shows them: one blank after each comma, so that a line of the box
// breaks between two rules rather than inside one ("*.DS_Store"). The blanks mean nothing to
// the rules, which are trimmed.
function spaced(rules) {
  return (rules ?? "").split(",").map((r) => r.trim()).filter(Boolean).join(", ");
}

/** The rules as they are stored: separated by commas alone, as the default list is. */
function stored(rules) {
  return spaced(rules).replaceAll(", ", ",");
}

/** True when the editor holds other rules than the knowledge base's. */
function rulesChanged() {
  return spaced($("scan-rules").value) !== spaced(current.rules);
}

/**
 * Shows the preview of `path` for knowledge base `kb` in `host`.
 * hooks: onMount(watch) -> Promise, onCancel(), onRulesSaved() -> Promise.
 * Resolves false when the folder could not be scanned (the error is reported).
 */
export async function showScanPreview(host, kb, path, hooks) {
  current = { kb, path, preview: null, hooks, rules: kb.ignoreRules, watch: kb.watching };
  build(host);
  return scan(null);
}

export function renderScanPreview() {
  if (!current || !$("scan-preview")) return;
  $("scan-title").textContent = t("scan.title");
  $("scan-path").textContent = current.path;
  $("scan-rules-label").textContent = t("scan.rules");
  $("scan-rules-hint").textContent = t("scan.rulesHint");
  $("scan-apply").textContent = t("scan.apply");
  $("scan-defaults").textContent = t("scan.defaults");
  $("scan-watch-label").textContent = t("scan.watch");
  $("scan-watch-box").title = t("scan.watchHint");
  $("scan-cancel").textContent = t("common.cancel");
  $("scan-more-label").textContent = t("scan.more");
  renderCounts();
}

function build(host) {
  fill(host,
    h("div", { className: "scan-preview", id: "scan-preview" },
      h("div", { className: "scan-head" },
        h("h2", { id: "scan-title" }),
        h("code", { className: "scan-path", id: "scan-path" })),
      h("dl", { className: "scan-counts", id: "scan-counts", "aria-live": "polite" }),
      h("div", { className: "scan-notes", id: "scan-notes" }),
      // The counts and the mount are what a person acts on; which rules and kinds left files
      // out, and the rules themselves, wait behind Details.
      h("details", { className: "scan-more", id: "scan-more" },
        h("summary", { id: "scan-more-label" }),
        h("div", { className: "scan-notes", id: "scan-lists" }),
        h("div", { className: "field" },
          h("label", { className: "field-label", for: "scan-rules", id: "scan-rules-label" }),
          h("textarea", { id: "scan-rules", rows: 3, spellcheck: false,
            oninput: () => ($("scan-apply").disabled = !rulesChanged()) }),
          h("span", { className: "hint", id: "scan-rules-hint" })),
        h("div", { className: "actions" },
          h("button", { type: "button", id: "scan-apply", disabled: true, onclick: onApply }),
          h("button", { type: "button", id: "scan-defaults", onclick: () => {
            $("scan-rules").value = spaced(DEFAULT_IGNORE_RULES);
            $("scan-apply").disabled = !rulesChanged();
          } }))),
      // Watching can be switched later on the folder's line: what it does is told on hover.
      h("label", { className: "check scan-watch", id: "scan-watch-box" },
        h("input", { type: "checkbox", id: "scan-watch", checked: current.watch }),
        h("span", { id: "scan-watch-label" })),
      h("div", { className: "actions scan-actions" },
        h("button", { type: "button", className: "primary", id: "scan-mount", disabled: true,
          onclick: onMount }),
        h("button", { type: "button", id: "scan-cancel",
          onclick: () => current.hooks.onCancel() }))));
  $("scan-rules").value = spaced(current.rules);
  renderScanPreview();
}

async function scan(button) {
  const host = $("scan-preview");
  host.dataset.scanning = "1";
  $("scan-mount").disabled = true;
  const preview = await withBusy(button, () =>
    commands.kb_scan_preview({ id: current.kb.id, path: current.path }), kbError);
  delete host.dataset.scanning;
  if (!preview) return false;
  current.preview = preview;
  renderCounts();
  return true;
}

function renderCounts() {
  const p = current.preview;
  const counts = $("scan-counts");
  if (!p) {
    counts.hidden = false;
    fill(counts, h("div", { className: "hint" }, t("scan.scanning")));
    fill($("scan-notes"));
    fill($("scan-lists"));
    return;
  }
  // Where the rules and the kinds leave nothing out, the mount's button says how many files
  // it indexes and no count adds to it. Otherwise what was found and what will be indexed,
  // and the rest where there is some.
  const whole = p.totalFiles === p.willIndex && !p.ignored && !p.unsupported && !p.images;
  const hide = { total: whole, willIndex: whole };
  const item = (id, label, value) => h("div", { className: "scan-count", dataset: { count: id },
    hidden: hide[id] ?? value === 0 },
  h("dt", {}, label), h("dd", {}, String(value)));
  fill(counts,
    item("total", t("scan.total"), p.totalFiles),
    item("willIndex", t("scan.willIndex"), p.willIndex),
    item("ignored", t("scan.ignored"), p.ignored),
    item("unsupported", t("scan.unsupported"), p.unsupported),
    item("images", t("scan.images"), p.images));
  counts.hidden = whole;
  const lists = [];
  if (p.ignoredSamples.length) {
    lists.push(h("p", { id: "scan-ignored-by" }, t("scan.ignoredBy"), " ",
      p.ignoredSamples.map((r) => h("code", { className: "chip" }, r))));
  }
  if (p.unsupportedExts.length) {
    lists.push(h("p", { id: "scan-unsupported-exts" }, t("scan.unsupportedExts"), " ",
      p.unsupportedExts.map((e) => h("code", { className: "chip" },
        e.ext === "(no extension)" ? t("scan.noExt", { n: e.count })
          : t("scan.ext", { ext: e.ext, n: e.count })))));
  }
  fill($("scan-lists"), lists);
  const notes = [];
  if (p.ocrBlocked > 0) {
    notes.push(h("p", { className: "warn", id: "scan-ocr" },
      t("scan.ocrOff", { n: p.ocrBlocked })));
  }
  if (p.willIndex === 0) notes.push(h("p", { className: "hint" }, t("scan.nothing")));
  fill($("scan-notes"), notes);
  const mount = $("scan-mount");
  mount.textContent = t("scan.mount", { n: p.willIndex });
  mount.disabled = false;
}

async function onApply(event) {
  // The event's currentTarget is gone once the handler has awaited anything.
  const button = event.currentTarget;
  const rules = stored($("scan-rules").value);
  const saved = await withBusy(button, async () => {
    await commands.kb_set_ignore_rules({ id: current.kb.id, rules });
    return true;
  }, kbError);
  if (!saved) return false;
  current.rules = rules;
  $("scan-rules").value = spaced(rules);
  $("scan-apply").disabled = true;
  await current.hooks.onRulesSaved();
  const scanned = await scan(button);
  $("scan-apply").disabled = true;
  return scanned;
}

async function onMount(event) {
  const watch = $("scan-watch").checked;
  if (rulesChanged()) {
    // Rules typed but not applied are what the user sees, so they are what the mount uses.
    if (!(await onApply({ currentTarget: $("scan-apply") }))) return;
  }
  await withBusy(event.currentTarget, () => current.hooks.onMount(current.path, watch),
    kbError);
}
