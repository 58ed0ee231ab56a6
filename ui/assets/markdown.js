// The model's Markdown as the page's own elements: paragraphs, headings, lists, quotes, code
// blocks and tables, with inline code, emphasis and links. marked only splits the text into
// tokens; every element is made here with createElement and every text goes in as a text
// node, so nothing the model writes can become markup. Links are shown as text (with their
// address beside them), never followed.
//
// The text is lexed in segments (markdown_segments.js), each once: the tokens are kept by
// the segment's text, so an answer drawn again (the conversation opened again, the finished
// answer after its stream) is not lexed again. Lexing and drawing take at most SLICE_MS of a
// task, so that the page keeps answering however long the text; while a text streams, the
// segments left over are shown as their plain text at first and drawn in later tasks.
//
// A whole text is drawn as far as the first slice goes; the segments after it, Markdown and
// the plain text past the lexer's bounds (megabytes of it, in a long answer), are put in by
// later tasks, some kilobytes per task, and a plain piece is laid out only once it comes
// near the view. Put in at once, two megabytes held the page for seconds; even as plain
// placeholders, a thousand segments took it a tenth of a second to make and lay out. A text
// that streams in is put in the same way, a bounded part per frame.
import { Lexer, Tokenizer } from "./vendor/marked.esm.js";
import { h } from "./dom.js";
import { Segmenter, segments } from "./markdown_segments.js";

// marked's pattern for a heading underlined with "=" or "-" backtracks badly in WebKit's
// regular expressions (some 8 ms for one line of prose, tried at every paragraph): it is tried
// only where a line of "=" or "-" could underline one.
const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/m;

class AnswerTokenizer extends Tokenizer {
  lheading(src) {
    return UNDERLINE.test(src) ? super.lheading(src) : undefined;
  }
}

const LEX_OPTIONS = { gfm: true, breaks: false, tokenizer: new AnswerTokenizer() };
const SLICE_MS = 12;
// What one slice of a long text puts in at most: its layout follows in the same task.
const LONG_SLICE_CHARS = 32768;
// The tokens of this many characters of segments are kept, the least recently drawn dropped.
const KEPT_CHARS = 4 * 1024 * 1024;

// The segments of the last few whole texts drawn: the answer after its stream, a conversation
// opened again.
const SEGMENTED = 16;
const segmented = new Map(); // text -> segments, oldest first

function segmentsOf(text, found = null) {
  let segs = segmented.get(text);
  if (segs) segmented.delete(text);
  else segs = found ?? segments(text);
  segmented.set(text, segs);
  if (segmented.size > SEGMENTED) segmented.delete(segmented.keys().next().value);
  return segs;
}

const kept = new Map(); // segment text -> tokens, oldest first
let keptChars = 0;
let sliceStart = -Infinity;

// Link definitions ("[label]: address") serve the whole text, not only their own segment.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:[^\n]*/gm;
const DEFINITION_CHARS = 16384;

function lex(text, links = null) {
  try {
    const lexer = new Lexer(LEX_OPTIONS);
    if (links) Object.assign(lexer.tokens.links, links);
    return lexer.lex(text);
  } catch {
    // A text the lexer cannot take is still shown, as it is.
    return [{ type: "paragraph", raw: text, text, tokens: [{ type: "text", text }] }];
  }
}

function keptTokens(text) {
  const tokens = kept.get(text);
  if (tokens) {
    kept.delete(text);
    kept.set(text, tokens);
  }
  return tokens;
}

function keep(text, tokens) {
  kept.set(text, tokens);
  keptChars += text.length;
  for (const [old] of kept) {
    if (keptChars <= KEPT_CHARS || old === text) break;
    kept.delete(old);
    keptChars -= old.length;
  }
}

// Whether this task may still lex and draw: a task that comes more than a frame after the
// last slice began starts a new one.
function mayDraw() {
  const now = performance.now();
  if (now - sliceStart > 50) sliceStart = now;
  return now - sliceStart < SLICE_MS;
}

// Segments shown as plain text until they are lexed: [{placeholder, text, md, done}].
const waiting = [];
let waitingFrame = 0;

function lexWaiting() {
  waitingFrame = 0;
  sliceStart = performance.now();
  while (waiting.length && performance.now() - sliceStart < SLICE_MS) {
    const job = waiting.shift();
    if (!job.placeholder.isConnected) continue;
    const nodes = job.md.segmentNodes(job.text);
    job.placeholder.replaceWith(...nodes);
    job.done?.(nodes);
  }
  // A task of its own, so the page draws and answers between the slices.
  if (waiting.length) waitingFrame = setTimeout(lexWaiting, 0);
}

function lexLater(job) {
  waiting.push(job);
  if (!waitingFrame) waitingFrame = setTimeout(lexWaiting, 0);
}

// The rest of texts being put in by later tasks: [{box, text, segs, next, md, defs}].
const long = [];
let longFrame = 0;

function drawLong() {
  longFrame = 0;
  const start = performance.now();
  sliceStart = start;
  while (long.length && performance.now() - start < SLICE_MS) {
    const job = long[0];
    if (!job.box.isConnected) {
      long.shift();
      continue;
    }
    const nodes = [];
    let chars = 0;
    job.md.defs = job.defs;
    while (job.next < job.segs.length && chars < LONG_SLICE_CHARS &&
      performance.now() - start < SLICE_MS) {
      const seg = job.segs[job.next++];
      const text = job.text.slice(seg.start, seg.end);
      nodes.push(...job.md.noteNodes(seg.note),
        ...(seg.plain ? [job.md.plainBlock(text)] : job.md.segmentNodes(text)));
      chars += seg.end - seg.start;
    }
    job.box.append(...nodes);
    if (job.next < job.segs.length) break;
    job.box.classList.remove("md-waiting");
    long.shift();
  }
  // A task of its own, so the page lays out, draws and answers between the slices.
  if (long.length) longFrame = setTimeout(drawLong, 0);
}

/** The link definitions of a text as {key, links}, or null when it has none. */
function definitions(text) {
  if (!text.includes("]:")) return null;
  const lines = [];
  let chars = 0;
  for (const [line] of text.matchAll(DEFINITION)) {
    chars += line.length;
    if (chars > DEFINITION_CHARS) break;
    lines.push(line);
  }
  if (!lines.length) return null;
  const key = lines.join("\n\n");
  return { key, links: lex(key).links ?? null };
}

// A paragraph collapses runs of spaces and tabs and drops them at the ends of its lines
// (white-space: pre-line): plain text is put in as it will look, so that the page does not
// lay out the indentation of a deep list (a megabyte of blanks for 1,000 levels) only to
// drop it. One pass: a pattern that looked past a run for the line end would try again
// from every blank of the run.
const BLANKS = /[ \t]+/g;

function shownAs(text) {
  return text.replace(BLANKS, (run, at) => {
    const end = at + run.length;
    const atLineEdge = at === 0 || text[at - 1] === "\n" || end === text.length ||
      text[end] === "\n" || text[end] === "\r";
    return atLineEdge ? "" : " ";
  });
}

function asNodes(items) {
  return items.map((n) => (n instanceof Node ? n : document.createTextNode(String(n))));
}

/**
 * Draws Markdown; `plain(text)` turns each run of plain text into nodes (the answer's [n]
 * citation links), by default the text itself; `note(kind)`, when given, makes the line put
 * before text shown plain for a bound of the lexer (kind as the segments name it: "block",
 * "depth", "table", "length").
 */
export class Markdown {
  constructor(plain = (text) => [text], note = null) {
    this.plain = plain;
    this.note = note;
    this.defs = null; // the link definitions of the text being drawn
  }

  /** The note before plain text that starts at a bound, as a list of nodes. */
  noteNodes(kind) {
    const node = kind && this.note ? this.note(kind) : null;
    return node ? [node] : [];
  }

  /** The nodes of a whole text: its Markdown as far as this task's slice goes, the rest
   * in a box that later tasks fill. */
  nodes(text) {
    this.defs = definitions(text);
    const segs = segmentsOf(text);
    const nodes = [];
    let i = 0;
    for (; i < segs.length && !segs[i].plain && mayDraw(); i++) {
      nodes.push(...this.segmentNodes(text.slice(segs[i].start, segs[i].end)));
    }
    if (i < segs.length) nodes.push(this.later(text, segs.slice(i)));
    return nodes;
  }

  /** Segments of `text` put in by later tasks. */
  later(text, segs) {
    const box = h("div", { className: "md-long md-waiting" });
    long.push({ box, text, segs, next: 0, md: this, defs: this.defs });
    if (!longFrame) longFrame = setTimeout(drawLong, 0);
    return box;
  }

  /**
   * The nodes of one segment: its tokens drawn while the task's slice lasts, else its plain
   * text, drawn again in a later slice (then `done(nodes)`). An `open` segment (the end of a
   * text still streaming) is drawn at once and its tokens are not kept: it changes.
   */
  segment(text, plain, done = null, open = false) {
    if (plain) return [this.plainBlock(text)];
    if (open) return asNodes(this.tokensOf(text, false).flatMap((token) => this.block(token)));
    if (mayDraw()) return this.segmentNodes(text);
    const placeholder = this.plainBlock(text);
    placeholder.classList.add("md-waiting");
    lexLater({ placeholder, text, md: this, done });
    return [placeholder];
  }

  segmentNodes(text) {
    return asNodes(this.tokensOf(text, true).flatMap((token) => this.block(token)));
  }

  tokensOf(text, keepThem) {
    // With definitions, the same text may lex to other tokens: they are part of the key.
    const key = this.defs ? `${this.defs.key}\u0000${text}` : text;
    let tokens = keptTokens(key);
    if (!tokens) {
      tokens = lex(text, this.defs?.links);
      if (keepThem) keep(key, tokens);
    }
    return tokens;
  }

  /** Text past the lexer's bounds, as it was written, its citations still linked. */
  plainBlock(text) {
    return h("p", { className: "md-plain" }, this.plain(shownAs(text.replace(/\n+$/, ""))));
  }

  block(token) {
    switch (token.type) {
      case "paragraph":
        return [h("p", {}, this.inline(token.tokens ?? []))];
      case "heading":
        // An answer's headings sit under the conversation's own title.
        return [h(`h${Math.min(6, (token.depth ?? 1) + 2)}`, { className: "md-heading" },
          this.inline(token.tokens ?? []))];
      case "code":
        return [h("pre", { className: "md-code" },
          h("code", { dataset: token.lang ? { lang: token.lang } : {} }, token.text ?? ""))];
      case "blockquote":
        return [h("blockquote", {}, (token.tokens ?? []).flatMap((t) => this.block(t)))];
      case "list":
        return [this.list(token)];
      case "table":
        return [this.table(token)];
      case "hr":
        return [h("hr")];
      case "text":
        return token.tokens ? this.inline(token.tokens) : this.plain(token.text ?? "");
      case "html":
        return [h("p", {}, this.plain(token.text ?? token.raw ?? ""))];
      case "space":
      case "def":
        return [];
      default:
        return token.raw ? [h("p", {}, this.plain(token.raw))] : [];
    }
  }

  list(token) {
    const items = (token.items ?? []).map((item) => {
      const box = item.task ? (item.checked ? "\u2611 " : "\u2610 ") : null;
      const content = (item.tokens ?? []).filter((t) => t.type !== "checkbox")
        .flatMap((t) => this.block(t));
      return h("li", {}, box, content);
    });
    const start = Number(token.start);
    return token.ordered
      ? h("ol", { start: Number.isInteger(start) && start !== 1 ? start : null }, items)
      : h("ul", {}, items);
  }

  table(token) {
    const cell = (tag, c, align) => h(tag, { className: align ? `md-${align}` : null },
      this.inline(c.tokens ?? []));
    const aligns = token.align ?? [];
    return h("div", { className: "md-table" }, h("table", {},
      h("thead", {}, h("tr", {}, (token.header ?? []).map((c, i) => cell("th", c, aligns[i])))),
      h("tbody", {}, (token.rows ?? []).map((row) =>
        h("tr", {}, row.map((c, i) => cell("td", c, aligns[i])))))));
  }

  inline(tokens) {
    return tokens.flatMap((token) => {
      switch (token.type) {
        case "text":
          return token.tokens ? this.inline(token.tokens) : this.plain(token.text ?? "");
        case "escape":
          return this.plain(token.text ?? "");
        case "codespan":
          return [h("code", {}, token.text ?? "")];
        case "strong":
          return [h("strong", {}, this.inline(token.tokens ?? []))];
        case "em":
          return [h("em", {}, this.inline(token.tokens ?? []))];
        case "del":
          return [h("del", {}, this.inline(token.tokens ?? []))];
        case "br":
          return [h("br")];
        case "link": {
          const label = this.inline(token.tokens ?? []);
          const href = token.href ?? "";
          const same = href === token.text || href === `mailto:${token.text}`;
          return [h("span", { className: "md-link", title: href }, label),
            same || !href ? null : h("span", { className: "md-href" }, ` (${href})`)]
            .filter(Boolean);
        }
        case "image":
          return token.text ? [h("span", { className: "md-image" }, token.text)] : [];
        case "html":
        default:
          return this.plain(token.text ?? token.raw ?? "");
      }
    });
  }
}

/**
 * A text that grows while it streams in, drawn into `el` as Markdown. Each update segments
 * only the text after the last finished segment and keeps the elements of the segments that
 * did not change, so a long answer lexes and redraws only its end per frame.
 */
export class StreamingMarkdown {
  constructor(el, plain, tail = null, note = null) {
    this.el = el;
    this.md = new Markdown(plain, note);
    this.tail = tail; // a node kept after the text (the cursor)
    this.segmenter = new Segmenter();
    this.blocks = []; // [{start, end, plain, nodes}]
    this.text = "";
    this.frame = 0;
  }

  /**
   * Appends a piece; the drawing waits for the next frame, however many pieces come, and a
   * frame puts in at most a slice of what came.
   */
  append(piece) {
    this.text += piece;
    if (!this.frame) this.frame = requestAnimationFrame(() => this.draw());
  }

  draw() {
    this.frame = 0;
    const segs = this.segmenter.update(this.text);
    let same = 0;
    const sameAs = (b, s) => b.start === s.start && b.end === s.end && b.plain === s.plain &&
      b.note === s.note;
    // The open segment may still grow, so it is always drawn anew.
    while (same < segs.length - 1 && same < this.blocks.length &&
      sameAs(this.blocks[same], segs[same])) same++;
    for (const block of this.blocks.slice(same)) for (const node of block.nodes) node.remove();
    this.blocks.length = same;
    const start = performance.now();
    let chars = 0;
    for (let i = same; i < segs.length; i++) {
      if (i > same && (chars >= LONG_SLICE_CHARS || performance.now() - start >= SLICE_MS)) {
        this.frame = requestAnimationFrame(() => this.draw());
        return;
      }
      const seg = segs[i];
      chars += seg.end - seg.start;
      const block = { ...seg, nodes: [] };
      const open = i === segs.length - 1;
      block.nodes = [...this.md.noteNodes(seg.note), ...this.md.segment(
        this.text.slice(seg.start, seg.end), seg.plain, (nodes) => (block.nodes = nodes), open)];
      for (const node of block.nodes) {
        if (this.tail && this.tail.parentNode === this.el) this.el.insertBefore(node, this.tail);
        else this.el.append(node);
      }
      this.blocks.push(block);
    }
  }

  /**
   * Ends the stream without drawing it again, for an answer that is drawn anew in its place:
   * its segments are kept for that drawing, as the tokens of the segments drawn so far are.
   */
  finish() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    segmentsOf(this.text, this.segmenter.update(this.text, true));
  }
}
