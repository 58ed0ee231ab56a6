// The one way the page asks a person to confirm an action: a small dialog with a title, a
// sentence on what will happen, an optional choice or field, and Cancel beside the action's
// button. Escape, the close button and Cancel answer no. A destructive action's button is
// drawn in the danger colour and the focus starts on Cancel, so that Enter alone never
// destroys anything; otherwise the focus starts on the action's button and Enter confirms.
import { withBusy } from "./busy.js";
import { fill, h } from "./dom.js";
import { t } from "./i18n.js";
import { errorView, explain, isWords } from "./errors.js";
import { openModal } from "./modal.js";

/**
 * Ids inside the dialog: `${id}-ok`, `${id}-cancel`, `${id}-choice`, `${id}-error`.
 *
 * With `run`, the action runs while the dialog stays open, its button busy; a failure is
 * shown in the dialog as `words(error)` (words from explain() with the page's own table, by
 * default the shared rules alone; or a sentence) so the person can mend the field and try
 * again, and the dialog closes once the action has succeeded. A `field` takes the first focus.
 *
 * @param {{id: string, title: string, body: string, confirm: string, danger?: boolean,
 *          choice?: string | null, choiceHint?: string | null, field?: HTMLElement,
 *          run?: (answer: {choice: boolean}) => Promise<unknown>,
 *          words?: (error: unknown) => object | string}} options
 * @returns {Promise<null | {choice: boolean}>} null when the person cancels
 */
export function confirmAction(options) {
  const { id, danger = false, run, words = explain } = options;
  return new Promise((resolve) => {
    let answer = null;
    const modal = openModal({ id, title: options.title, onClose: () => resolve(answer) });
    modal.box.setAttribute("role", "alertdialog");
    modal.box.setAttribute("aria-describedby", `${id}-body`);
    // Enter on the choice would send the form: it is the confirm button's alone to do.
    const choice = options.choice ? h("input", { type: "checkbox", id: `${id}-choice`,
      onkeydown: (e) => { if (e.key === "Enter") e.preventDefault(); } }) : null;
    const error = h("p", { className: "result bad", id: `${id}-error`, role: "alert",
      hidden: true });
    const cancel = h("button", { type: "button", id: `${id}-cancel`,
      onclick: () => modal.close() }, t("common.cancel"));
    const ok = h("button", { type: "submit", id: `${id}-ok`,
      className: danger ? "primary danger-fill" : "primary" }, options.confirm);
    const onsubmit = async (event) => {
      event.preventDefault();
      if (ok.getAttribute("aria-busy") === "true") return;
      const chosen = { choice: choice?.checked ?? false };
      if (run) {
        error.hidden = true;
        cancel.disabled = true;
        const done = await withBusy(ok, async () => {
          try {
            await run(chosen);
            return true;
          } catch (e) {
            const said = words(e);
            fill(error, isWords(said) ? errorView(said) : said);
            error.hidden = false;
            return false;
          }
        });
        cancel.disabled = false;
        if (!done) return;
      }
      answer = chosen;
      modal.close();
    };
    fill(modal.body, h("form", { className: "confirm", onsubmit },
      h("p", { id: `${id}-body` }, options.body),
      options.field ?? null,
      choice ? h("label", { className: "check modal-choice" }, choice,
        h("span", {}, options.choice)) : null,
      options.choiceHint ? h("p", { className: "hint" }, options.choiceHint) : null,
      error,
      h("div", { className: "actions modal-actions" }, cancel, ok)));
    (options.field?.querySelector("input") ?? options.field ?? (danger ? cancel : ok)).focus();
  });
}
