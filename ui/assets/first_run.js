// The local embedding model before anything is indexed: the Knowledge Base page says when the
// configured embedder is the local model and its files are not there, and offers the hashing
// embedder in one click. Every file of a mount or an import would fail while nothing can
// embed its text, so those ask the same before the folder or the files are chosen.
import { showInfo } from "./banner.js";
import { withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { confirmAction } from "./confirm.js";
import { $, fill, h } from "./dom.js";
import { t } from "./i18n.js";

let settings = {};
let embedStatus = null;

/** `initialSettings`: settings_get_all's answer at start, until embed_status is read. */
export function initFirstRun(initialSettings) {
  settings = initialSettings ?? {};
}

/** Reads the embedder's status and the settings again, then draws the notice. */
export async function loadEmbedStatus() {
  try {
    [embedStatus, settings] = await Promise.all([commands.embed_status(),
      commands.settings_get_all()]);
  } catch {
    embedStatus = null;
  }
  renderFirstRun();
}

/** True when the configured embedder is the local model and its files are not there. */
function localModelMissing() {
  return settings.embed_provider === "local-onnx" &&
    (embedStatus?.localModel?.missing?.length ?? 0) > 0;
}

/** Draws the notice into #first-run, or hides it while an embedder is there. */
export function renderFirstRun() {
  const box = $("first-run");
  if (!box) return;
  box.hidden = !localModelMissing();
  if (box.hidden) return;
  const folder = embedStatus.localModel.folder;
  // What a person needs to go on comes first; where the model's files go, which are missing
  // and how to get them wait behind Details for the one who installs it.
  fill(box,
    h("h3", {}, t("firstRun.title")),
    h("p", {}, t("firstRun.short")),
    // Model Settings, where the local model is chosen, stays one click away in the navigation.
    h("div", { className: "actions" },
      h("button", { type: "button", className: "primary", id: "use-hashing", onclick: useHashing },
        t("firstRun.useHashing"))),
    h("details", { className: "first-run-more", id: "first-run-more" },
      h("summary", {}, t("firstRun.details")),
      h("p", { className: "hint" }, t("firstRun.hashingNote")),
      h("p", { className: "hint" }, t("firstRun.folder", { folder,
        files: embedStatus.localModel.missing.join(", ") })),
      h("p", { className: "hint", id: "first-run-get" }, t("firstRun.getModel"))));
}

// The switch itself; the notice's button and the question before a run both make it.
const setHashing = () => commands.settings_set({ key: "embed_provider", value: "hash" });

// After the switch: says so, then reads the status again, which hides the notice.
async function switchedToHashing() {
  showInfo(t("firstRun.switched"));
  await loadEmbedStatus();
}

async function useHashing(event) {
  const done = await withBusy(event.currentTarget, async () => {
    await setHashing();
    return true;
  });
  if (done) await switchedToHashing();
}

/** Asks for the hashing embedder while nothing can embed; true when the run may go ahead. */
export async function embedderReady() {
  await loadEmbedStatus();
  if (!localModelMissing()) return true;
  const answer = await confirmAction({ id: "confirm-no-embedder", title: t("kb.noEmbedderTitle"),
    body: t("kb.noEmbedderBody"), confirm: t("kb.noEmbedderUseHashing"), run: setHashing });
  if (!answer) return false;
  await switchedToHashing();
  return true;
}
