// Small pieces of the Knowledge Base page's interaction: a button that shows it is busy while
// its command runs, errors reported in the banner in words, and the confirmation box (a
// question, what it will do, an optional choice and two buttons; Escape or Cancel answers
// no, and the focus starts on Cancel so that Enter alone never deletes anything).
import { showError } from "./banner.js";
import { h } from "./dom.js";
import { t } from "./i18n.js";
import { errorLine } from "./kb_errors.js";

/** Shows a command's error in the banner, in words. */
export function reportError(error) {
  showError(errorLine(error));
}

/**
 * Runs `fn` with `button` disabled and marked busy; an error goes to the banner. Resolves to
 * fn's value, or undefined after an error.
 */
export async function withBusy(button, fn) {
  if (button) {
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
  }
  try {
    return await fn();
  } catch (e) {
    reportError(e);
    return undefined;
  } finally {
    if (button) {
      button.disabled = false;
      button.removeAttribute("aria-busy");
    }
  }
}

/**
 * @param {{id: string, title: string, body: string, confirm: string, danger?: boolean,
 *          choice?: string, choiceHint?: string}} options
 * @returns {Promise<null | {choice: boolean}>} null when the user cancels
 */
export function confirmBox(options) {
  return new Promise((resolve) => {
    const previous = document.activeElement;
    let box;
    const close = (answer) => {
      box.remove();
      previous?.focus?.();
      resolve(answer);
    };
    const choice = options.choice
      ? h("input", { type: "checkbox", id: `${options.id}-choice` })
      : null;
    const cancel = h("button", { type: "button", id: `${options.id}-cancel`,
      onclick: () => close(null) }, t("common.cancel"));
    const ok = h("button", { type: "button", id: `${options.id}-ok`,
      className: options.danger ? "primary danger-fill" : "primary",
      onclick: () => close({ choice: choice?.checked ?? false }) }, options.confirm);
    box = h("div", { className: "modal-back", id: options.id, onkeydown: (e) => {
      if (e.key === "Escape") close(null);
      if (e.key === "Tab") keepFocus(e, box);
    } },
      h("div", { className: "modal", role: "dialog", "aria-modal": "true",
        "aria-labelledby": `${options.id}-title` },
        h("h2", { id: `${options.id}-title` }, options.title),
        h("p", {}, options.body),
        choice ? h("label", { className: "check modal-choice" }, choice,
          h("span", {}, options.choice)) : null,
        options.choiceHint ? h("p", { className: "hint" }, options.choiceHint) : null,
        h("div", { className: "actions modal-actions" }, cancel, ok)));
    document.body.append(box);
    cancel.focus();
  });
}

function keepFocus(event, box) {
  const items = [...box.querySelectorAll("button, input")];
  const first = items[0];
  const last = items[items.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}
