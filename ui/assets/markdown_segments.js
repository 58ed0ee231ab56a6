// Cuts an answer's Markdown into segments that are lexed one by one, so that the lexer never
// sees more than a bounded piece and a growing answer lexes only its open end. A segment ends
// at a blank line followed by a line that starts a new top-level block (not a list item, not
// indented, not inside a code fence), which is where the lexer's own blocks end too.
//
// The lexer is superlinear in a paragraph's runs of `*`, `_` and `~`, in the depth of nested
// lists and quotes, and slow on very long inputs; past a bound the text is kept as plain text
// (the reader still sees every word, and the citations are still linked), and its first
// piece says why, so the page can tell the reader what was not drawn as Markdown:
// - "block": a segment longer than SEGMENT_CHARS, or with more than SEGMENT_DELIMITERS
//   emphasis characters, is plain up to where the next segment starts (a long one is first
//   cut at a top-level line);
// - "depth": from a line nested deeper than DEPTH, up to where the next segment starts;
// - "table": the rows of a table past its first TABLE_ROWS (or past SEGMENT_CHARS), up to
//   the blank line that ends the table;
// - "length": from TEXT_CHARS on, the rest of the answer.
// Plain text comes in pieces of about PLAIN_CHARS, so a growing one redraws only its end.

export const SEGMENT_CHARS = 16384;
export const SEGMENT_DELIMITERS = 256;
// A list nested past a dozen levels says nothing more by its indentation.
export const DEPTH = 12;
// Past a couple of hundred rows (some ten screens) a table is searched rather than read,
// and its text serves that as well.
export const TABLE_ROWS = 200;
export const TEXT_CHARS = 131072;
export const PLAIN_CHARS = 4096;

const FENCE = /^[ \t]*(`{3,}|~{3,})/;
const LIST_MARK = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const BLANK = /^[ \t]*\r?$/;
const BLANK_LINE = /\n[ \t]*\r?\n/g;
// The line under a table's header: cells of dashes, at least one of them closed by a bar.
const TABLE_RULE = /^ {0,3}\|?(?:[ \t]*:?-+:?[ \t]*\|)+(?:[ \t]*:?-+:?[ \t]*)?\r?$/;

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
// PLAIN_CHARS on; never between the halves of a surrogate pair. It depends only on the text
// from `start` to `limit` when that is longer than a piece, so a growing text keeps its cuts.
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

// The lines of a text one by one from `pos`: the last one only once the text is finished.
function* lines(text, pos, finished) {
  while (pos < text.length) {
    const nl = text.indexOf("\n", pos);
    if (nl === -1 && !finished) return;
    const end = nl === -1 ? text.length : nl + 1;
    yield { pos, end, line: text.slice(pos, nl === -1 ? text.length : nl) };
    pos = end;
  }
}

const topLevel = (line) => line.length > 0 && line[0] !== " " && line[0] !== "\t";

/**
 * Segments of a text that may still grow: `update(text, finished)` returns them all as
 * {start, end, plain, note}, `note` ("block", "depth", "table" or "length") on the first
 * piece of a run of plain text. Segments before the last never change once returned (a line
 * decides a cut only when it is complete, or the text finished), so only the last is worth
 * drawing again.
 */
export class Segmenter {
  constructor() {
    this.done = []; // segments that no longer change
    this.from = 0; // where the open segment starts
    // The run of plain text that starts at `from`, or null: {note, until ("boundary",
    // "blank" or "end"), pos (where its scan goes on), fence, blank, noted}.
    this.run = null;
  }

  update(text, finished = false) {
    for (;;) {
      const next = this.run ? this.scanRun(text, finished) : this.scanMarkdown(text, finished);
      if (!next) break;
      this.done.push(...next.segments);
      this.from = next.end;
      this.run = next.run;
    }
    const open = [];
    if (this.from < text.length) {
      open.push(...(this.run ? this.pieces(text, this.from, text.length, this.run)
        : this.openSegment(text)));
    }
    return [...this.done, ...open];
  }

  // Plain pieces from `start` to `limit`, the first with the run's note unless given already.
  pieces(text, start, limit, run) {
    const out = [];
    let noted = run.noted;
    while (start < limit) {
      const end = plainEnd(text, start, limit);
      out.push(noted ? { start, end, plain: true } : { start, end, plain: true, note: run.note });
      noted = true;
      start = end;
    }
    return out;
  }

  // The whole pieces of the plain run, up to its end once that is found; null while none
  // is whole.
  scanRun(text, finished) {
    const run = this.run;
    let end = -1;
    if (run.until === "blank") {
      end = this.blankLine(text, finished);
    } else if (run.until === "boundary") {
      for (const { pos, end: next, line } of lines(text, run.pos, finished)) {
        const opener = FENCE.exec(line);
        const blank = BLANK.test(line);
        if (!run.fence && run.blank && topLevel(line) && !LIST_MARK.test(line) &&
          pos > this.from) {
          end = pos;
          break;
        }
        if (run.fence) {
          if (opener && opener[1][0] === run.fence[0] && opener[1].length >= run.fence.length) {
            run.fence = null;
          }
        } else if (opener) {
          run.fence = opener[1];
        }
        run.blank = !run.fence && blank;
        run.pos = next;
      }
    } else {
      run.pos = text.length;
    }
    const closed = end !== -1 || (finished && run.pos >= text.length);
    const limit = end !== -1 ? end : closed ? text.length : run.pos;
    const segments = [];
    let start = this.from;
    while (start < limit) {
      const stop = plainEnd(text, start, limit);
      if (stop === limit && !closed) break;
      segments.push(...this.pieces(text, start, stop, run));
      run.noted = true;
      start = stop;
    }
    if (end !== -1) return { segments, end, run: null };
    if (closed && limit > this.from) return { segments, end: limit, run };
    return segments.length ? { segments, end: start, run } : null;
  }

  // Where the blank line that ends the run's table ends, or -1 while none came; the scan goes
  // on from the last whole line. Found by the pattern, not line by line: the rest of a table
  // of 70,000 rows is megabytes of short lines.
  blankLine(text, finished) {
    const run = this.run;
    BLANK_LINE.lastIndex = Math.max(run.pos - 1, 0);
    const found = BLANK_LINE.exec(text);
    if (found && found.index + 1 > this.from) return found.index + found[0].length;
    const last = text.lastIndexOf("\n") + 1;
    if (finished) {
      run.pos = text.length;
      return last > this.from && last < text.length && BLANK.test(text.slice(last)) ? text.length
        : -1;
    }
    run.pos = Math.max(run.pos, last);
    return -1;
  }

  // The open segment as it stands (always redrawn, so checked against the bounds each time).
  openSegment(text) {
    const scan = this.scanLines(text, this.from, true);
    if (!scan.cut) return [{ start: this.from, end: text.length, plain: false }];
    const { at, note } = scan.cut;
    return [...(at > this.from ? [{ start: this.from, end: at, plain: false }] : []),
      ...this.pieces(text, at, text.length, { note, noted: false })];
  }

  // Looks for the end of the segment that starts at `from`. Returns null while it may go on.
  scanMarkdown(text, finished) {
    const start = this.from;
    if (start >= text.length) return null;
    const scan = this.scanLines(text, start, finished);
    if (scan.cut) {
      const { at, note, until, pos, fence } = scan.cut;
      const segments = at > start ? [{ start, end: at, plain: false }] : [];
      return { segments, end: at, run: { note, until, pos, fence, blank: false, noted: false } };
    }
    if (scan.boundary === -1) {
      if (!finished) return null;
      return { segments: [{ start, end: text.length, plain: false }], end: text.length, run: null };
    }
    return { segments: [{ start, end: scan.boundary, plain: false }], end: scan.boundary,
      run: null };
  }

  // Walks whole lines from `start`: where the segment ends (boundary), or where it passes a
  // bound (cut: {at, note, until, pos, fence}, the plain run from `at`, its scan going on
  // at `pos`).
  scanLines(text, start, finished) {
    let fence = null;
    let blank = false;
    let marks = 0;
    let cut = -1; // the last top-level line start, where a long segment may be cut
    let header = false; // the line before could head a table
    let rows = -1; // the rows of the table this line is in, or -1
    const plain = (at, note, until, pos = at, inFence = null) =>
      ({ boundary: -1, cut: { at, note, until, pos, fence: inFence } });
    for (const { pos, end, line } of lines(text, start, finished)) {
      if (!fence && pos > start && topLevel(line)) {
        if (blank && !LIST_MARK.test(line)) return { boundary: pos, cut: null };
        cut = pos;
      }
      if (pos >= TEXT_CHARS) return plain(pos, "length", "end");
      const isBlank = BLANK.test(line);
      if (rows >= 0) {
        if (isBlank) rows = -1;
        else if (++rows > TABLE_ROWS || end - start > SEGMENT_CHARS) {
          return plain(pos, "table", "blank");
        }
      }
      if (end - start > SEGMENT_CHARS) {
        if (cut > start && !fence) return { boundary: cut, cut: null };
        return plain(start, "block", "boundary", pos, fence);
      }
      const opener = FENCE.exec(line);
      if (fence) {
        if (opener && opener[1][0] === fence[0] && opener[1].length >= fence.length &&
          !line.slice(opener[0].length).trim()) fence = null;
      } else if (opener) {
        fence = opener[1];
      } else if (!isBlank) {
        if (lineDepth(line) > DEPTH) return plain(pos, "depth", "boundary");
        if (rows === -1 && header && TABLE_RULE.test(line)) rows = 0;
        // Each cell of a table is lexed as a run of its own.
        if (rows <= 0) marks += delimiters(line);
        if (marks > SEGMENT_DELIMITERS) return plain(start, "block", "boundary", pos);
      }
      header = !fence && !isBlank && rows === -1 && line.includes("|");
      blank = !fence && isBlank;
    }
    return { boundary: -1, cut: null };
  }
}

/** The segments of a whole text. */
export function segments(text) {
  return new Segmenter().update(text, true);
}
