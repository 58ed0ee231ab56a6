// Searching from the Knowledge Base page. The quick search (global_search) looks for a piece
// of text in every knowledge base at once: document names, conversation titles and passage
// texts, a few of each. The evidence search (evidence_search) asks one knowledge base the way
// a question does and lists the passages it would hand to the model, best first.
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { $, fill, h } from "./dom.js";
import { errorView } from "./errors.js";
import { t } from "./i18n.js";
import { kbError } from "./kb_errors.js";

const EXCERPT = 90;
// The quick search returns at most this many of each kind: a full group may not be all.
const QUICK_LIMITS = { docs: 8, sessions: 6, chunks: 8 };
const TOP_K = 8;
// The shortest run of text two passages must share to count as the same sentence shown twice.
const MIN_OVERLAP = 16;
const SENTENCE_END = /[\n!.;?\uff01\uff1b\uff1f\u3002]/;

let quick = null; // {query, result}
let evidence = null; // {query, kbName, result}

/**
 * A piece of `text` around the place `at` (by default the first) that holds `query`, the match
 * marked.
 */
export function excerpt(text, query, at = text.toLowerCase().indexOf(query.toLowerCase())) {
  if (at < 0 || !query) {
    return [text.length > 2 * EXCERPT ? `${text.slice(0, 2 * EXCERPT)}…` : text];
  }
  const from = Math.max(0, at - EXCERPT);
  const to = Math.min(text.length, at + query.length + EXCERPT);
  return [from > 0 ? "…" : "", text.slice(from, at),
    h("mark", {}, text.slice(at, at + query.length)),
    text.slice(at + query.length, to), to < text.length ? "…" : ""];
}

// Neighbouring passages of a document share the sentences one carries into the next, so
// two hits can show the same sentence. These pick what a hit adds to the hits before it.

/** The sentence of `text` that holds the characters from `at` to `at + length`. */
function sentenceAround(text, at, length) {
  let from = at;
  while (from > 0 && !SENTENCE_END.test(text[from - 1])) from -= 1;
  let to = at + length;
  while (to < text.length && !SENTENCE_END.test(text[to])) to += 1;
  return text.slice(from, Math.min(text.length, to + 1)).trim();
}

/**
 * Where `text` holds `query` in a sentence that none of `earlier` (texts of the same document
 * already shown) holds: {at} of the first such place, or null when every match is shown
 * already. A text without the query (the search and the page fold case differently) is new,
 * with at -1, unless an earlier text holds all of it.
 */
export function freshMatch(text, query, earlier) {
  const lower = text.toLowerCase();
  const q = query.toLowerCase();
  let at = lower.indexOf(q);
  if (at < 0) return earlier.some((e) => e.includes(text)) ? null : { at: -1 };
  while (at >= 0) {
    const sentence = sentenceAround(text, at, q.length);
    if (!earlier.some((e) => e.includes(sentence))) return { at };
    at = lower.indexOf(q, at + 1);
  }
  return null;
}

/** The length of the longest end of `a` that `b` begins with (at least MIN_OVERLAP), or 0. */
function sharedEdge(a, b) {
  for (let n = Math.min(a.length, b.length); n >= MIN_OVERLAP; n -= 1) {
    if (a.endsWith(b.slice(0, n))) return n;
  }
  return 0;
}

/**
 * The evidence passages as shown: a passage that an earlier one of the same document holds
 * whole is left out, and the sentences it shares with an earlier one at its start or end are
 * cut down to "…". Each keeps its place number. Returns [{evidence, n, text}].
 */
export function shownPassages(list) {
  const shown = [];
  list.forEach((e, i) => {
    const own = e.snippet.replace(/ …$/, "");
    const before = shown.filter((s) => s.evidence.docId === e.docId).map((s) => s.whole);
    if (before.some((b) => b.includes(own))) return;
    let text = e.snippet;
    for (const b of before) {
      const head = sharedEdge(b, text);
      if (head) text = `… ${text.slice(head).trimStart()}`;
      const tail = sharedEdge(text.replace(/ …$/, ""), b);
      if (tail) text = `${text.replace(/ …$/, "").slice(0, -tail).trimEnd()} …`;
    }
    shown.push({ evidence: e, n: i + 1, text, whole: own });
  });
  return shown;
}

// ---- quick search across everything ----

/**
 * Runs the quick search and shows its hits in `host`. open: {doc(kbId, docId),
 * chunk(kbId, docId, chunkId), session(id), kbName(id), close()}.
 */
export async function runQuickSearch(host, query, open, button) {
  const result = await withBusy(button, () => commands.global_search({ query }), kbError);
  if (!result) return;
  quick = { query: query.trim(), result, open, names: await docNames(result.chunks) };
  fill(host, h("div", { className: "search-view", id: "quick-results" }));
  renderQuickSearch();
}

// A passage hit carries its document's id only; a person looks for the document's name.
async function docNames(chunks) {
  const names = new Map();
  for (const kbId of new Set(chunks.map((c) => c.kbId))) {
    try {
      const docs = await commands.doc_list({ kbId, includePages: false });
      for (const d of docs) names.set(d.id, d.name);
    } catch {
      // Without the names the hits still say their knowledge base and page.
    }
  }
  return names;
}

export function renderQuickSearch() {
  const box = $("quick-results");
  if (!box || !quick) return;
  const { query, result, open, names } = quick;
  const total = result.docs.length + result.sessions.length + result.chunks.length;
  // Each group says how many it shows, and below it what the list leaves out: hits that
  // only repeat a sentence shown above, and whether the search stopped at its limit.
  const group = (id, title, items, kind) => items.length === 0 ? null
    : h("section", { className: "search-group", id },
      h("h3", {}, title, " ", h("span", { className: "hint search-count", id: `${id}-count` },
        t("search.shownCount", { n: items.length }))),
      h("ul", { className: "hit-list" }, items),
      leftOut(id, result[kind].length, items.length, QUICK_LIMITS[kind]));
  fill(box,
    h("div", { className: "search-head" },
      h("h2", {}, t("search.quickTitle", { query })),
      h("button", { type: "button", className: "link", id: "quick-close",
        onclick: () => open.close() }, t("search.close"))),
    total === 0 ? h("p", { className: "empty", id: "quick-none" }, t("search.none")) : null,
    group("quick-docs", t("search.docs"), result.docs.map((d) =>
      h("li", {}, h("button", { type: "button", className: "hit", dataset: { docId: d.id },
        onclick: () => open.doc(d.kbId, d.id) },
        h("span", { className: "hit-name" }, d.name),
        h("span", { className: "hint" }, open.kbName(d.kbId))))), "docs"),
    group("quick-sessions", t("search.sessions"), result.sessions.map((s) =>
      h("li", {}, h("button", { type: "button", className: "hit", dataset: { sessionId: s.id },
        onclick: () => open.session(s.id) },
        h("span", { className: "hit-name" }, s.title || t("search.untitled")),
        h("span", { className: "hint" }, open.kbName(s.kbId))))), "sessions"),
    group("quick-chunks", t("search.passages"), freshChunks(result.chunks, query).map(({ c, at }) =>
      h("li", {}, h("button", { type: "button", className: "hit", dataset: { chunkId: c.id },
        onclick: () => open.chunk(c.kbId, c.docId, c.id) },
        h("span", { className: "hint" }, names.has(c.docId)
          ? t("search.whereDoc", { doc: names.get(c.docId), kb: open.kbName(c.kbId), page: c.page })
          : t("search.where", { kb: open.kbName(c.kbId), page: c.page })),
        h("span", { className: "hit-text" }, excerpt(c.text, query, at))))), "chunks"));
}

// What a group's list leaves out of the `found` hits the search returned, `shown` of them on
// view: the rest repeat a sentence shown above, and a search that reached `limit` was cut.
function leftOut(id, found, shown, limit) {
  const cut = found >= limit;
  const repeated = found - shown;
  if (!cut && repeated === 0) return null;
  const parts = [];
  if (repeated > 0) parts.push(t("search.repeated", { n: repeated }));
  if (cut) parts.push(t("search.cut", { n: limit }));
  return h("p", { className: "hint search-more", id: `${id}-more`,
    dataset: { cut: cut ? "1" : "" } }, parts.join(" "));
}

// The passage hits that show a match no earlier hit of their document shows, with its place.
function freshChunks(chunks, query) {
  const seen = new Map();
  const out = [];
  for (const c of chunks) {
    const earlier = seen.get(c.docId) ?? [];
    const fresh = freshMatch(c.text, query, earlier);
    if (!fresh) continue;
    out.push({ c, at: fresh.at });
    seen.set(c.docId, [...earlier, c.text]);
  }
  return out;
}

export function clearQuickSearch() {
  quick = null;
}

// ---- evidence search in one knowledge base ----

/** Runs evidence_search in `kb` and shows the passages in `host`; open(docId, chunkId). */
export async function runEvidenceSearch(host, kb, query, open, close, button) {
  const result = await withBusy(button, () =>
    commands.evidence_search({ query, kbId: kb.id, topK: TOP_K }).catch((e) => ({ error: e })),
    kbError);
  if (!result) return;
  evidence = { query, kbName: kb.name, result, open, close };
  fill(host, h("div", { className: "search-view", id: "evidence-results" }));
  renderEvidenceSearch();
}

/** Shows the last evidence search again in `host` (back from one of its passages). */
export function showEvidenceAgain(host) {
  if (!evidence) return false;
  fill(host, h("div", { className: "search-view", id: "evidence-results" }));
  renderEvidenceSearch();
  return true;
}

export function renderEvidenceSearch() {
  const box = $("evidence-results");
  if (!box || !evidence) return;
  const { query, kbName, result, open, close } = evidence;
  let body;
  if (result.error) {
    body = h("p", { className: "bad", id: "evidence-error" },
      errorView(kbError(result.error)));
  } else if (result.length === 0) {
    body = h("p", { className: "empty", id: "evidence-none" }, t("search.noEvidence"));
  } else {
    body = h("ol", { className: "evidence hit-list" }, shownPassages(result).map(({ evidence: e,
      n, text }) =>
      h("li", {}, h("button", { type: "button", className: "hit passage",
        dataset: { chunkId: e.chunkId }, onclick: () => open(e.docId, e.chunkId) },
        h("span", { className: "passage-head" },
          h("span", { className: "passage-n" }, `[${n}]`),
          h("span", { className: "passage-doc" }, e.docName),
          // The place number is the order that means something: the fused score sits at
          // its ceiling for nearly every passage, so a percentage would tell nothing.
          h("span", { className: "passage-page" }, t("docv.chunkPage", { n: e.page }))),
        h("span", { className: "hit-text" }, text)))));
  }
  fill(box,
    h("div", { className: "search-head" },
      h("h2", {}, t("search.evidenceTitle", { query, kb: kbName })),
      h("button", { type: "button", className: "link", id: "evidence-close", onclick: close },
        t("search.close"))),
    h("p", { className: "hint" }, t("search.evidenceHint")),
    body);
}
