// The model's Markdown as the page's own elements: paragraphs, headings, lists, quotes, code
// blocks and tables, with inline code, emphasis and links. marked only splits the text into
// tokens; every element is made here with createElement and every text goes in as a text
// node, so nothing the model writes can become markup. Links are shown as text (with their
// address beside them), never followed.
import { Lexer } from "./vendor/marked.esm.js";
import { h } from "./dom.js";

const LEX_OPTIONS = { gfm: true, breaks: false };

function lex(text) {
  try {
    return Lexer.lex(text, LEX_OPTIONS);
  } catch {
    // A text the lexer cannot take is still shown, as it is.
    return [{ type: "paragraph", raw: text, text, tokens: [{ type: "text", text }] }];
  }
}

/**
 * Draws Markdown; `plain(text)` turns each run of plain text into nodes (the answer's [n]
 * citation links), by default the text itself.
 */
export class Markdown {
  constructor(plain = (text) => [text]) {
    this.plain = plain;
  }

  /** The nodes of a whole text. */
  nodes(text) {
    return lex(text).flatMap((token) => this.block(token));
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
 * A text that grows while it streams in, drawn into `el` as Markdown. Each update lexes the
 * whole text again (cheap next to drawing) but keeps the elements of the leading blocks that
 * did not change, so a long answer redraws only its last block per delta.
 */
export class StreamingMarkdown {
  constructor(el, plain, tail = null) {
    this.el = el;
    this.md = new Markdown(plain);
    this.tail = tail; // a node kept after the text (the cursor)
    this.blocks = []; // [{raw, nodes}]
    this.text = "";
    this.frame = 0;
  }

  /** Appends a piece; the drawing waits for the next frame, however many pieces come. */
  append(piece) {
    this.text += piece;
    if (!this.frame) this.frame = requestAnimationFrame(() => this.draw());
  }

  draw() {
    this.frame = 0;
    const tokens = lex(this.text);
    let keep = 0;
    // The last block may still grow, so it is always drawn anew.
    while (keep < tokens.length - 1 && keep < this.blocks.length &&
      this.blocks[keep].raw === tokens[keep].raw) keep++;
    for (const block of this.blocks.slice(keep)) for (const node of block.nodes) node.remove();
    this.blocks.length = keep;
    for (const token of tokens.slice(keep)) {
      const nodes = this.md.block(token).map((n) => (n instanceof Node ? n
        : document.createTextNode(String(n))));
      for (const node of nodes) {
        if (this.tail && this.tail.parentNode === this.el) this.el.insertBefore(node, this.tail);
        else this.el.append(node);
      }
      this.blocks.push({ raw: token.raw, nodes });
    }
  }

  /** Draws what came so far at once. */
  flush() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.draw();
  }
}
