// The pages and the navigation between them. A page module registers itself with its
// navigation label and gets one <section> to render into; show() runs when it becomes the
// visible page (with what another page asked it to open, if anything), leave() when another
// page takes its place, and render() again after the language changed. While a page's show()
// has not settled (its data is still being read and the page will be drawn again), its section
// is marked aria-busy.
import { pageShown } from "./banner.js";
import { $, h } from "./dom.js";
import { onLanguageChange, t } from "./i18n.js";

const pages = new Map();
let current = null;

/**
 * @param {{id: string, navKey: string, show?: (request?: object) => void,
 *          leave?: () => void, render?: () => void}} page
 * @returns {HTMLElement} the page's section
 */
export function registerPage(page) {
  const section = h("section", { className: "page", id: `page-${page.id}`, hidden: true });
  $("pages").append(section);
  const tab = h("button", { type: "button", className: "tab", dataset: { page: page.id },
    onclick: () => showPage(page.id) }, t(page.navKey));
  $("nav").append(tab);
  pages.set(page.id, { ...page, section, tab });
  return section;
}

/** Shows page `id`; `request` (e.g. {sessionId}) tells it what to open. */
export function showPage(id, request = undefined) {
  const page = pages.get(id);
  if (!page) return;
  if (current !== id) pages.get(current)?.leave?.();
  for (const p of pages.values()) {
    p.section.hidden = p !== page;
    p.tab.classList.toggle("active", p === page);
  }
  current = id;
  pageShown(id);
  const shown = page.show?.(request);
  if (!(shown instanceof Promise)) return;
  page.pending = (page.pending ?? 0) + 1;
  page.section.setAttribute("aria-busy", "true");
  shown.catch(() => {}).finally(() => {
    if (--page.pending === 0) page.section.removeAttribute("aria-busy");
  });
}

export function currentPage() {
  return current;
}

onLanguageChange(() => {
  for (const p of pages.values()) {
    p.tab.textContent = t(p.navKey);
    p.render?.();
  }
});
