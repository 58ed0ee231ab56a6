// One answer of the Chat page: its Markdown drawn as elements with the [n] markers linked to
// the numbered evidence passages, why it was made without the model when it was, the
// passages with their documents and pages, the trust record in words, and the rating under it.
import { h } from "./dom.js";
import { t } from "./i18n.js";
import { Markdown, StreamingMarkdown } from "./markdown.js";

const CITATION = /\[(\d{1,3})\]/g;

/** The answer text as nodes, each [n] that names a passage a link to it. */
export function citedText(content, evidence, onCite) {
  const nodes = [];
  let last = 0;
  for (const match of content.matchAll(CITATION)) {
    const n = Number(match[1]);
    if (n < 1 || n > evidence.length) continue;
    if (match.index > last) nodes.push(content.slice(last, match.index));
    const passage = evidence[n - 1];
    nodes.push(h("a", { href: "#", className: "cite", dataset: { n: String(n) },
      title: passage.docName, onclick: (e) => { e.preventDefault(); onCite(n); } }, `[${n}]`));
    last = match.index + match[0].length;
  }
  if (last < content.length) nodes.push(content.slice(last));
  return nodes;
}

/** The answer's Markdown as nodes, its [n] markers linked as citedText makes them. */
export function answerText(content, evidence, onCite) {
  return new Markdown((text) => citedText(text, evidence, onCite)).nodes(content);
}

/** An answer streaming into `el`: append(delta) as pieces come, flush() at the end. */
export function streamingText(el) {
  return new StreamingMarkdown(el, (text) => [text]);
}

function pageLabel(page) {
  return page > 0 ? t("evidence.page", { page }) : "";
}

/** The numbered passages; `onOpen(passage)` shows the document's folder. */
export function evidenceList(evidence, onOpen) {
  return h("ol", { className: "evidence" }, evidence.map((e, i) =>
    h("li", { className: "passage", dataset: { n: String(i + 1) } },
      h("div", { className: "passage-head" },
        h("span", { className: "passage-n" }, `[${i + 1}]`),
        h("span", { className: "passage-doc" }, e.docName),
        pageLabel(e.page) ? h("span", { className: "passage-page" }, pageLabel(e.page)) : null,
        h("button", { type: "button", className: "link passage-open", onclick: () => onOpen(e) },
          t("evidence.openFolder"))),
      h("p", { className: "passage-text" }, e.snippet))));
}

/** Why the model did not write this answer, or null for a normal answer. */
export function degradedNote(reason) {
  if (!reason || reason === "keyword_partial") {
    return reason ? h("p", { className: "note-partial" }, t("reason.keyword_partial")) : null;
  }
  const key = `reason.${reason}`;
  const text = t(key) === key ? t("reason.provider_error") : t(key);
  return h("div", { className: "degraded", dataset: { reason } },
    h("strong", {}, t("chat.degradedTitle")), " ", text);
}

/** The trust record: band and behaviour in words, and what lowered the score. */
export function trustBlock(trust) {
  if (!trust) return null;
  const lowered = [];
  for (const cap of trust.caps ?? []) {
    const key = `trust.cap.${cap}`;
    if (t(key) !== key) lowered.push(t(key));
  }
  for (const s of trust.signals ?? []) {
    if (s.value === null || s.value === undefined || s.value >= 0.5) continue;
    const key = `trust.signal.${s.id}`;
    if (t(key) !== key && !lowered.includes(t(key))) lowered.push(t(key));
  }
  return h("div", { className: `trust band-${trust.band}`, dataset: { band: trust.band,
    behavior: trust.behavior } },
    h("div", { className: "trust-head" },
      h("span", { className: "trust-dot", "aria-hidden": "true" }),
      h("strong", { className: "trust-band" }, t(`trust.band.${trust.band}`)),
      h("span", { className: "trust-score" }, t("trust.score",
        { score: Math.round((trust.score ?? 0) * 100) })),
      trust.estimated ? h("span", { className: "hint" }, t("trust.estimated")) : null),
    h("p", { className: "trust-behavior" }, t(`trust.behavior.${trust.behavior}`)),
    lowered.length ? h("ul", { className: "trust-lowered" }, lowered.map((text) =>
      h("li", {}, text))) : null);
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
        }
      } }, t("rating.down"));
    row.replaceChildren(h("span", { className: "hint" }, current ? t(`rating.given.${current}`) :
      t("rating.ask")), up, down, form);
  };
  draw();
  return row;
}
