// The knowledge bases on the Knowledge Base page: the list in the side column with its
// create form, which one is open, and renaming and deleting the open one (deleting asks
// first; the documents' own files go too only when the person ticks the choice). The list is
// read in kbs.js, by whichever page needs it current; the open one stays one that exists.
import { showInfo } from "./banner.js";
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { confirmAction } from "./confirm.js";
import { $, h, redraw } from "./dom.js";
import { t } from "./i18n.js";
import { kbError } from "./kb_errors.js";
import { knowledgeBases, knowledgeBasesRead, onKbsChanged } from "./kbs.js";

let selectedId = null;
let hooks = null;
let offeredName = ""; // the name the create field offers while no knowledge base exists

/**
 * Starts following the list; call once the parts below are in the page.
 * @param {{select: (kbId: string) => Promise<void>, opened: (kbId: string) => Promise<void>,
 *          reload: () => Promise<void>, deleted: () => Promise<void>,
 *          lost: () => void}} pageHooks select: a row was clicked; opened: a knowledge base
 *   was created; reload: one was renamed; deleted: the open one is gone; lost: the open one
 *   left the list.
 */
export function initKbList(pageHooks) {
  hooks = pageHooks;
  onKbsChanged(kbsChanged);
}

/** The open knowledge base, or null. */
export function selectedKb() {
  return knowledgeBases().find((kb) => kb.id === selectedId) ?? null;
}

export function selectedKbId() {
  return selectedId;
}

/** Opens knowledge base `id` (null: none) and marks its row. */
export function setSelectedKb(id) {
  selectedId = id;
  drawList();
}

function kbsChanged(kbs) {
  if (selectedId && !kbs.some((kb) => kb.id === selectedId)) {
    selectedId = null;
    hooks.lost();
  }
  if (!selectedId && kbs.length > 0) selectedId = kbs[0].id;
  drawList();
  offerFirstName();
}

// A first knowledge base needs no thought about its name: while there is none, the field
// offers one, taken whole by Create and replaced by whatever the person types over it. A name
// the person typed is never touched.
function offerFirstName() {
  const input = $("kb-create-name");
  if (!input) return;
  const offering = knowledgeBasesRead() && knowledgeBases().length === 0;
  if (input.value !== "" && input.value !== offeredName) return;
  offeredName = offering ? t("kb.firstName") : "";
  input.value = offeredName;
}

// Focused while it still holds the offer, the field selects it, so typing replaces it.
function selectOffer(event) {
  if (offeredName && event.currentTarget.value === offeredName) event.currentTarget.select();
}

/** The side column's part: the title, the create form and the list. An empty list says
 * nothing: the page beside it says where to begin. */
export function kbListParts() {
  return [h("h2", { id: "kb-title" }),
    h("form", { className: "inline-form", id: "kb-create", onsubmit: onCreate },
      h("input", { id: "kb-create-name", type: "text", maxLength: 200, required: true,
        onfocus: selectOffer }),
      h("button", { type: "submit", className: "primary", id: "kb-create-button" })),
    h("ul", { className: "item-list", id: "kb-list" })];
}

/** The open knowledge base's name, with the rename form that takes its place. */
export function kbNameParts() {
  return [h("h1", { id: "kb-name" }),
    h("form", { className: "inline-form", id: "kb-rename", hidden: true, onsubmit: onRename },
      h("input", { id: "kb-rename-name", type: "text", maxLength: 200, required: true }),
      h("button", { type: "submit", className: "primary", id: "kb-rename-save" }),
      h("button", { type: "button", id: "kb-rename-cancel", onclick: endRename }))];
}

/** The buttons that rename and delete the open knowledge base. */
export function kbButtons() {
  return [h("button", { type: "button", id: "kb-rename-start", onclick: startRename }),
    h("button", { type: "button", className: "danger", id: "kb-delete", onclick: onDelete })];
}

export function renderKbList() {
  $("kb-title").textContent = t("kb.title");
  $("kb-create-name").placeholder = t("kb.newName");
  $("kb-create-button").textContent = t("kb.create");
  $("kb-rename-start").textContent = t("kb.rename");
  $("kb-rename-save").textContent = t("common.save");
  $("kb-rename-cancel").textContent = t("common.cancel");
  $("kb-delete").textContent = t("kb.delete");
  drawList();
  offerFirstName();
}

function drawList() {
  const kbs = knowledgeBases();
  redraw($("kb-list"), kbs.map((kb) =>
    h("li", {},
      h("button", { type: "button", className: kb.id === selectedId ? "item active" : "item",
        dataset: { kbId: kb.id }, "aria-current": kb.id === selectedId ? "true" : null,
        onclick: () => hooks.select(kb.id) },
        h("span", { className: "item-name" }, kb.name),
        h("span", { className: "item-count" }, String(kb.docCount))))));
}

async function onCreate(event) {
  event.preventDefault();
  const input = $("kb-create-name");
  const name = input.value.trim();
  if (!name) return;
  const kb = await withBusy($("kb-create-button"), () =>
    commands.kb_create({ name, ignoreRules: null }), kbError);
  if (!kb) return;
  input.value = "";
  offeredName = "";
  await hooks.opened(kb.id);
}

function startRename() {
  const kb = selectedKb();
  if (!kb) return;
  $("kb-rename-name").value = kb.name;
  $("kb-rename").hidden = false;
  $("kb-name").hidden = true;
  $("kb-actions").hidden = true;
  $("kb-rename-name").focus();
}

/** Puts the name back in place of the rename form. */
export function endRename() {
  $("kb-rename").hidden = true;
  $("kb-name").hidden = false;
  $("kb-actions").hidden = false;
}

async function onRename(event) {
  event.preventDefault();
  const kb = selectedKb();
  const name = $("kb-rename-name").value.trim();
  if (!kb || !name) return;
  const done = await withBusy($("kb-rename-save"), async () => {
    await commands.kb_rename({ id: kb.id, name });
    return true;
  }, kbError);
  if (!done) return;
  endRename();
  await hooks.reload();
}

async function onDelete(event) {
  // The event's currentTarget is gone once the handler has awaited anything.
  const button = event.currentTarget;
  const kb = selectedKb();
  if (!kb) return;
  const answer = await confirmAction({ id: "confirm-kb-delete", title: t("kb.deleteTitle",
    { name: kb.name }), body: t("kb.deleteBody", { n: kb.docCount }), confirm: t("kb.delete"),
    danger: true, choice: kb.docCount > 0 ? t("kb.deleteFiles", { n: kb.docCount }) : null,
    choiceHint: kb.docCount > 0 ? t("kb.deleteFilesHint") : null });
  if (!answer) return;
  const done = await withBusy(button, async () => {
    await commands.kb_delete({ id: kb.id, deleteFiles: answer.choice });
    return true;
  }, kbError);
  if (!done) return;
  showInfo(answer.choice ? t("kb.deletedWithFiles", { name: kb.name })
    : t("kb.deleted", { name: kb.name }));
  selectedId = null;
  await hooks.deleted();
}
