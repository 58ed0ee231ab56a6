// The knowledge bases as the page last read them (kb_list). The Knowledge Base page reads
// and replaces the list; every page that shows knowledge bases reads it here and listens for
// its changes, so no page reaches into another for it.
let kbs = [];
const listeners = new Set();

export function knowledgeBases() {
  return kbs;
}

/** Calls `fn(kbs)` now and whenever the list changes. */
export function onKbsChanged(fn) {
  listeners.add(fn);
  fn(kbs);
}

/** The list just read from kb_list. */
export function setKnowledgeBases(list) {
  kbs = Array.isArray(list) ? list : [];
  for (const fn of listeners) fn(kbs);
}
