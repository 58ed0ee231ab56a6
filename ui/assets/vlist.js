// A list of many rows of one height that keeps only the rows in view (and a few around
// them) in the document, so ten thousand documents scroll as lightly as ten.
import { h, redraw } from "./dom.js";

export class VirtualList {
  /**
   * @param {HTMLElement} viewport a scrolling element with a fixed height
   * @param {number} rowHeight pixels
   * @param {(item: any) => HTMLElement} renderRow
   */
  constructor(viewport, rowHeight, renderRow) {
    this.viewport = viewport;
    this.rowHeight = rowHeight;
    this.renderRow = renderRow;
    this.items = [];
    this.spacer = h("div", { className: "vlist-spacer" });
    this.rows = h("div", { className: "vlist-rows" });
    viewport.append(this.spacer);
    this.spacer.append(this.rows);
    this.frame = 0;
    viewport.addEventListener("scroll", () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(viewport);
  }

  /** Replaces the items; the rows in view are drawn again on the next frame. */
  setItems(items) {
    this.items = items;
    this.first = -1;
    this.schedule();
  }

  /** Redraws one item in place when it is on screen and shows something new. */
  update(index) {
    const row = this.rows.querySelector(`[data-index="${index}"]`);
    if (!row) return;
    const next = this.row(index);
    if (!row.isEqualNode(next)) row.replaceWith(next);
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  row(index) {
    const el = this.renderRow(this.items[index]);
    el.dataset.index = String(index);
    el.style.height = `${this.rowHeight}px`;
    return el;
  }

  draw() {
    const total = this.items.length;
    this.spacer.style.height = `${total * this.rowHeight}px`;
    const overscan = 8;
    const first = Math.max(0, Math.floor(this.viewport.scrollTop / this.rowHeight) - overscan);
    const count = Math.ceil(this.viewport.clientHeight / this.rowHeight) + 2 * overscan;
    const last = Math.min(total, first + count);
    if (first === this.first && last === this.last) return;
    this.first = first;
    this.last = last;
    this.rows.style.transform = `translateY(${first * this.rowHeight}px)`;
    const rows = [];
    for (let i = first; i < last; i++) rows.push(this.row(i));
    redraw(this.rows, rows);
  }
}
