// One answer of the Chat page: its Markdown drawn as elements with the [n] markers linked to
// the numbered evidence passages, why it was made without the model when it was, the
// passages with their documents and pages, the trust record in words, and the rating under it.
import { h } from "./dom.js";
import { t } from "./i18n.js";
import { Markdown, StreamingMarkdown } from "./markdown.js";
import { DEPTH, TABLE_ROWS } from "./markdown_segments.js";

const CITATION = /\[(\d{1,3})\]/g;

/**
 * The answer text as nodes, each [n] that names a passage a link to it; the links answer
 * through the one handler of onCiteClick. A handler on each link cost a megabyte answer
 * tens of thousands of them, made, kept and collected with the page's elements.
 */
export function citedText(content, evidence) {
  const nodes = [];
  let last = 0;
  for (const match of content.matchAll(CITATION)) {
    const n = Number(match[1]);
    if (n < 1 || n > evidence.length) continue;
    if (match.index > last) nodes.push(content.slice(last, match.index));
    const passage = evidence[n - 1];
    nodes.push(h("a", { href: "#", className: "cite", dataset: { n: String(n) },
      title: passage.docName }, `[${n}]`));
    last = match.index + match[0].length;
  }
  if (last < content.length) nodes.push(content.slice(last));
  return nodes;
}

// What the reader is told where the rest of a part is shown as plain text: every word is
// there, only not drawn as Markdown.
const PLAIN_NOTES = {
  block: () => t("chat.plainBlock"),
  depth: () => t("chat.plainDepth", { levels: DEPTH }),
  table: () => t("chat.plainTable", { rows: TABLE_ROWS }),
  length: () => t("chat.plainLength"),
};

function plainNote(kind) {
  const text = PLAIN_NOTES[kind];
  return text ? h("p", { className: "md-note", role: "note", dataset: { plain: kind } }, text())
    : null;
}

/** The answer's Markdown as nodes, its [n] markers linked as citedText makes them. */
export function answerText(content, evidence) {
  return new Markdown((text) => citedText(text, evidence), plainNote).nodes(content);
}

/** The click handler of an answer's body: `onCite(n)` for the [n] link pressed. */
export function onCiteClick(onCite) {
  return (event) => {
    const link = event.target.closest?.("a.cite");
    if (!link) return;
    event.preventDefault();
    onCite(Number(link.dataset.n));
  };
}

/** An answer streaming into `el`: append(delta) as pieces come, finish() at the end. */
export function streamingText(el) {
  return new StreamingMarkdown(el, (text) => [text], null, plainNote);
}

function pageLabel(page) {
  return page > 0 ? t("evidence.page", { page }) : "";
}

/**
 * The numbered passages; `onOpen(passage)` shows the document's folder, `onView(passage)`
 * opens the document at that passage.
 */
export function evidenceList(evidence, onOpen, onView) {
  return h("ol", { className: "evidence" }, evidence.map((e, i) =>
    h("li", { className: "passage", dataset: { n: String(i + 1) } },
      h("div", { className: "passage-head" },
        h("span", { className: "passage-n" }, `[${i + 1}]`),
        h("span", { className: "passage-doc" }, e.docName),
        pageLabel(e.page) ? h("span", { className: "passage-page" }, pageLabel(e.page)) : null,
        h("span", { className: "passage-actions" },
          onView ? h("button", { type: "button", className: "link passage-view",
            onclick: () => onView(e) }, t("evidence.openDoc")) : null,
          h("button", { type: "button", className: "link passage-open", onclick: () => onOpen(e) },
            t("evidence.openFolder")))),
      h("p", { className: "passage-text" }, e.snippet))));
}

/** True when the answer is the passages alone because no model answer could be had. */
export function withoutModel(reason) {
  return Boolean(reason) && reason !== "keyword_partial";
}

/**
 * Why the model did not write this answer, or null for a normal answer. actions, when
 * given: {openModels(), askAgain()} offered under the reason, so a failed call is no dead end.
 */
export function degradedNote(reason, actions = null) {
  if (!withoutModel(reason)) {
    return reason ? h("p", { className: "note-partial" }, t("reason.keyword_partial")) : null;
  }
  const key = `reason.${reason}`;
  const text = t(key) === key ? t("reason.provider_error") : t(key);
  return h("div", { className: "degraded", dataset: { reason } },
    h("strong", {}, t("chat.degradedTitle")), " ", text,
    actions ? h("div", { className: "degraded-actions" },
      actions.askAgain ? h("button", { type: "button", className: "primary ask-again",
        onclick: actions.askAgain }, t("chat.askAgain")) : null,
      actions.openModels ? h("button", { type: "button", className: "open-models",
        onclick: actions.openModels }, t("chat.openModels")) : null) : null);
}

/** True when the user stopped the answer: the result says so, and the stored record keeps it. */
export function wasStopped(m) {
  if (m.stopped) return true;
  const facts = (m.trust?.signals ?? []).find((s) => s.id === "generation")?.facts;
  return facts?.stopped === true;
}

/** The mark of an answer the user stopped before its end. */
export function stoppedNote() {
  return h("p", { className: "stopped-note", role: "note" },
    h("strong", {}, t("chat.stoppedTitle")), " ", t("chat.stoppedBody"));
}

// What lowered the score, one line per matter: the caps that fired, then the signals that
// cost the score most (a signal's loss is its missing value times its share of the weights),
// so the first line names what lowered it most. A cap and a signal that say the same thing
// (a weak retrieval cap and a weak retrieval signal) give the cap's more precise line only.
const CAP_TOPIC = {
  failed: "generation", empty_answer: "generation", degraded: "generation",
  refusal: "generation", no_evidence: "evidence", no_citations: "citation",
  invalid_citations: "citation", weak_retrieval: "retrieval", mostly_weak_matches: "retrieval",
};
// A signal below this value is named even when another lowered the score more.
const LOW_SIGNAL = 0.7;

// The generation signal says why it is below 1 in its facts.
function signalKey(signal) {
  const facts = signal.facts ?? {};
  if (signal.id === "generation" && !facts.failed && !facts.degraded) {
    if (facts.reason === "keyword_partial") return "trust.generation.partial";
    if (facts.chars > 0 && facts.chars < 20) return "trust.generation.short";
  }
  return `trust.signal.${signal.id}`;
}

function loweredLines(trust) {
  const signals = (trust.signals ?? []).filter((s) => typeof s.value === "number");
  const weights = signals.reduce((sum, s) => sum + s.weight, 0) || 1;
  const loss = (s) => ((1 - s.value) * s.weight) / weights;
  const costly = [...signals].filter((s) => loss(s) > 0).sort((a, b) => loss(b) - loss(a))
    .filter((s, i) => s.value < LOW_SIGNAL || (i === 0 && trust.band !== "supported"));
  const items = [
    ...(trust.caps ?? []).map((c) => ({ key: `trust.cap.${c}`, topic: CAP_TOPIC[c] ?? c })),
    ...costly.map((s) => ({ key: signalKey(s), topic: s.id })),
  ];
  const topics = new Set();
  const lines = [];
  for (const { key, topic } of items) {
    if (t(key) === key || topics.has(topic)) continue;
    topics.add(topic);
    lines.push(t(key));
  }
  return lines;
}

/**
 * The trust record in words: it rates the evidence behind the answer and what the answer
 * cites, not whether the answer is right, and says what lowered the rating, the heaviest
 * first. An answer made without the model (`withoutModel`) or stopped by the user
 * (`stopped`) gets a band of its own instead of a rating.
 */
export function trustBlock(trust, { withoutModel: passagesOnly = false, stopped = false } = {}) {
  if (!trust) return null;
  if (passagesOnly || stopped) {
    const kind = passagesOnly ? "passages" : "stopped";
    return h("div", { className: `trust band-${kind}`, dataset: { band: kind } },
      h("div", { className: "trust-head" },
        h("span", { className: "trust-dot", "aria-hidden": "true" }),
        h("strong", { className: "trust-band" }, t(`trust.band.${kind}`))),
      h("p", { className: "trust-behavior" }, t(`trust.behavior.${kind}`)));
  }
  const lowered = loweredLines(trust);
  return h("div", { className: `trust band-${trust.band}`, dataset: { band: trust.band,
    behavior: trust.behavior } },
    h("div", { className: "trust-head" },
      h("span", { className: "trust-dot", "aria-hidden": "true" }),
      h("strong", { className: "trust-band" }, t(`trust.band.${trust.band}`)),
      h("span", { className: "trust-score" }, t("trust.score",
        { score: Math.round((trust.score ?? 0) * 100) })),
      trust.estimated ? h("span", { className: "hint" }, t("trust.estimated")) : null),
    h("p", { className: "trust-behavior" }, t(`trust.behavior.${trust.behavior}`)),
    lowered.length ? h("div", { className: "trust-why" },
      h("span", { className: "trust-lowered-by" }, t("trust.loweredBy")),
      h("ul", { className: "trust-lowered" }, lowered.map((text) => h("li", {}, text))))
      : null);
}

const REASONS = ["incorrect", "unsupported", "incomplete", "irrelevant", "other"];

/**
 * The rating row. `rating()` gives the current rating ("up", "down" or null); `send(rating,
 * reason, note)` saves it and resolves to the new current rating.
 */
export function ratingRow(rating, send) {
  const row = h("div", { className: "rating" });
  const draw = () => {
    const current = rating();
    const form = h("form", { className: "rating-form", hidden: true, onsubmit: async (e) => {
      e.preventDefault();
      await send("down", reasonSel.value, note.value.trim());
      draw();
    } });
    const reasonSel = h("select", { className: "rating-reason" },
      REASONS.map((r) => h("option", { value: r }, t(`rating.reason.${r}`))));
    const note = h("textarea", { className: "rating-note", rows: 2, maxLength: 2000,
      placeholder: t("rating.notePlaceholder") });
    form.append(h("label", { className: "field" }, h("span", { className: "field-label" },
      t("rating.reasonLabel")), reasonSel), note,
    h("div", { className: "actions" },
      h("button", { type: "submit", className: "primary rating-send" }, t("rating.send")),
      h("button", { type: "button", onclick: () => (form.hidden = true) }, t("common.cancel"))));
    const up = h("button", { type: "button", className: current === "up" ? "rate up on" : "rate up",
      "aria-pressed": String(current === "up"),
      onclick: async () => { await send("up"); draw(); } }, t("rating.up"));
    const down = h("button", { type: "button",
      className: current === "down" ? "rate down on" : "rate down",
      "aria-pressed": String(current === "down"),
      onclick: async () => {
        if (current === "down") {
          await send("down");
          draw();
        } else {
          form.hidden = false;
          // Opened under the last answer, the form would start below the window's edge.
          form.scrollIntoView({ block: "nearest" });
        }
      } }, t("rating.down"));
    row.replaceChildren(h("span", { className: "hint" }, current ? t(`rating.given.${current}`) :
      t("rating.ask")), up, down, form);
  };
  draw();
  return row;
}
