// Cuts an answer's Markdown into segments that are lexed one by one, so that the lexer never
// sees more than a bounded piece and a growing answer lexes only its open end. A segment ends
// at a blank line followed by a line that starts a new top-level block (not a list item, not
// indented, not inside a code fence), which is where the lexer's own blocks end too.
//
// The lexer is superlinear in a paragraph's runs of `*`, `_` and `~`, in the depth of nested
// lists and quotes, and slow on very long inputs; what passes those bounds is kept as plain
// text (the reader still sees every word, and the citations are still linked):
// - a segment longer than SEGMENT_CHARS, or with more than SEGMENT_DELIMITERS emphasis
//   characters, is plain up to its end (a long one is first cut at a top-level line);
// - from the first line nested deeper than DEPTH, and from TEXT_CHARS on, the rest of the
//   answer is plain.
// Plain text comes in pieces of about PLAIN_CHARS, so a growing one redraws only its end.

export const SEGMENT_CHARS = 16384;
export const SEGMENT_DELIMITERS = 256;
export const DEPTH = 16;
export const TEXT_CHARS = 131072;
export const PLAIN_CHARS = 4096;

const FENCE = /^[ \t]*(`{3,}|~{3,})/;
const LIST_MARK = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const BLANK = /^[ \t]*\r?$/;

// How deep a line sits among lists and quotes, counted high: every two columns of indent are
// one level, and each marker at its start ("> ", "- ", "1. ") one more.
function lineDepth(line) {
  let i = 0;
  let col = 0;
  while (line[i] === " " || line[i] === "\t") {
    col += line[i] === "\t" ? 4 - (col % 4) : 1;
    i++;
  }
  let depth = col >> 1;
  for (;;) {
    if (line[i] === ">") {
      depth++;
      i++;
    } else {
      const mark = LIST_MARK.exec(line.slice(i, i + 12));
      if (!mark) break;
      depth++;
      i += mark[0].length;
    }
    while (line[i] === " " || line[i] === "\t") i++;
  }
  return depth;
}

function delimiters(line) {
  let n = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c === 42 || c === 95 || c === 126) n++; // * _ ~
  }
  return n;
}

// Where a plain piece that starts at `start` ends: at a line end, else a space, near
// PLAIN_CHARS on; never between the halves of a surrogate pair.
function plainEnd(text, start, limit) {
  if (limit - start <= PLAIN_CHARS) return limit;
  const cut = start + PLAIN_CHARS;
  const line = text.lastIndexOf("\n", cut);
  if (line > start) return line + 1;
  const space = text.lastIndexOf(" ", cut);
  if (space > start) return space + 1;
  const code = text.charCodeAt(cut - 1);
  return code >= 0xd800 && code <= 0xdbff ? cut + 1 : cut;
}

/**
 * Segments of a text that may still grow: `update(text, finished)` returns them all as
 * {start, end, plain}. Segments before the last never change once returned (a line decides
 * a cut only when it is complete, or the text finished), so only the last is worth drawing
 * again.
 */
export class Segmenter {
  constructor() {
    this.done = []; // segments that no longer change
    this.from = 0; // where the open segment starts
    this.plainRest = false; // past the depth or length bound: everything from here is plain
  }

  update(text, finished = false) {
    let start = this.from;
    for (;;) {
      const next = this.plainRest ? this.scanPlain(text, start, text.length, finished)
        : this.scanMarkdown(text, start, finished);
      if (!next) break;
      this.done.push(...next.segments);
      start = next.end;
      this.from = start;
      if (next.plainRest) this.plainRest = true;
    }
    const open = [];
    if (this.from < text.length) {
      open.push(...(this.plainRest ? this.plainPieces(text, this.from, text.length)
        : this.openSegment(text, this.from)));
    }
    return [...this.done, ...open];
  }

  // Plain pieces from `start` to `limit`; in streaming only whole pieces are done.
  scanPlain(text, start, limit, finished) {
    if (start >= limit) return null;
    const end = plainEnd(text, start, limit);
    if (end === limit && !finished) return null;
    return { segments: [{ start, end, plain: true }], end };
  }

  plainPieces(text, start, limit) {
    const pieces = [];
    while (start < limit) {
      const end = plainEnd(text, start, limit);
      pieces.push({ start, end, plain: true });
      start = end;
    }
    return pieces;
  }

  // The open segment as it stands (always redrawn, so checked against the bounds each time).
  openSegment(text, start) {
    const scan = this.scanLines(text, start, text.length, true);
    if (scan.tooBig) return this.plainPieces(text, start, text.length);
    if (scan.deep === -1) return [{ start, end: text.length, plain: false }];
    return [...(scan.deep > start ? [{ start, end: scan.deep, plain: false }] : []),
      ...this.plainPieces(text, scan.deep, text.length)];
  }

  // Looks for the end of the segment that starts at `start`. Returns null while it may go on.
  scanMarkdown(text, start, finished) {
    const scan = this.scanLines(text, start, text.length, finished);
    if (scan.deep !== -1) {
      const segments = scan.deep > start ? [{ start, end: scan.deep, plain: scan.tooBig }] : [];
      return { segments, end: scan.deep, plainRest: true };
    }
    if (scan.boundary === -1) {
      if (!finished || start >= text.length) return null;
      return { segments: scan.tooBig ? this.plainPieces(text, start, text.length)
        : [{ start, end: text.length, plain: false }], end: text.length };
    }
    return { segments: scan.tooBig ? this.plainPieces(text, start, scan.boundary)
      : [{ start, end: scan.boundary, plain: false }], end: scan.boundary };
  }

  // Walks whole lines from `start`: where the segment ends (boundary), where a line is too
  // deep (deep), and whether the segment passes its bounds (tooBig).
  scanLines(text, start, limit, finished) {
    let pos = start;
    let fence = null;
    let blank = false;
    let marks = 0;
    let cut = -1; // the last top-level line start, where a long segment may be cut
    const result = (boundary, deep, tooBig) => ({ boundary, deep, tooBig });
    while (pos < limit) {
      const nl = text.indexOf("\n", pos);
      if (nl === -1 && !finished) break;
      const end = nl === -1 ? limit : nl + 1;
      const line = text.slice(pos, nl === -1 ? limit : nl);
      const topLevel = line.length > 0 && line[0] !== " " && line[0] !== "\t";
      if (!fence && pos > start && topLevel) {
        if (blank && !LIST_MARK.test(line)) return result(pos, -1, false);
        cut = pos;
      }
      if (pos >= TEXT_CHARS) return result(-1, pos, false);
      if (end - start > SEGMENT_CHARS) {
        if (cut > start && !fence) return result(cut, -1, false);
        return this.toNextBoundary(text, pos, limit, finished, fence);
      }
      const opener = FENCE.exec(line);
      if (fence) {
        if (opener && opener[1][0] === fence[0] && opener[1].length >= fence.length &&
          !line.slice(opener[0].length).trim()) fence = null;
      } else if (opener) {
        fence = opener[1];
      } else if (!BLANK.test(line)) {
        if (lineDepth(line) > DEPTH) return result(-1, pos, false);
        marks += delimiters(line);
        if (marks > SEGMENT_DELIMITERS) return this.toNextBoundary(text, pos, limit, finished, null);
      }
      blank = !fence && BLANK.test(line);
      pos = end;
    }
    return result(-1, -1, false);
  }

  // A segment past its bounds is plain up to where the next one starts.
  toNextBoundary(text, pos, limit, finished, fence) {
    let blank = false;
    while (pos < limit) {
      const nl = text.indexOf("\n", pos);
      if (nl === -1 && !finished) break;
      const end = nl === -1 ? limit : nl + 1;
      const line = text.slice(pos, nl === -1 ? limit : nl);
      const opener = FENCE.exec(line);
      if (fence) {
        if (opener && opener[1][0] === fence[0] && opener[1].length >= fence.length) fence = null;
      } else if (opener) {
        fence = opener[1];
      } else if (blank && line.length > 0 && line[0] !== " " && line[0] !== "\t" &&
        !LIST_MARK.test(line)) {
        return { boundary: pos, deep: -1, tooBig: true };
      }
      blank = !fence && BLANK.test(line);
      pos = end;
    }
    return { boundary: -1, deep: -1, tooBig: true };
  }
}

/** The segments of a whole text. */
export function segments(text) {
  return new Segmenter().update(text, true);
}
