// The knowledge bases as the page last read them (kb_list). Every page that shows knowledge
// bases reads the list here, reads it again here when it must be current, and listens for its
// changes, so no page reaches into another for it.
import { showError } from "./banner.js";
import * as commands from "./commands.js";
import { kbError } from "./kb_errors.js";

let kbs = [];
let read = false; // the list has been read at least once
const listeners = new Set();

export function knowledgeBases() {
  return kbs;
}

/** True once the list has been read: an empty list before that says nothing yet. */
export function knowledgeBasesRead() {
  return read;
}

/** Calls `fn(kbs)` now and whenever the list changes. */
export function onKbsChanged(fn) {
  listeners.add(fn);
  fn(kbs);
}

/** The list just read from kb_list. */
export function setKnowledgeBases(list) {
  kbs = Array.isArray(list) ? list : [];
  read = true;
  for (const fn of listeners) fn(kbs);
}

/** Reads the list again and tells every listener; a failed read is shown in the banner. */
export async function loadKnowledgeBases() {
  let list = [];
  try {
    list = await commands.kb_list();
  } catch (e) {
    showError(kbError(e));
  }
  setKnowledgeBases(list);
  return knowledgeBases();
}
