// An in-page dialog over the current page: the shell grants the page no message, ask or
// confirm dialog, so confirmations and the sign-in code are shown here. Escape and the
// close button end it; onClose runs once however it ends.
import { fill, h } from "./dom.js";
import { t } from "./i18n.js";

/**
 * @param {{id: string, title: string, onClose?: () => void}} options
 * @returns {{body: HTMLElement, close: () => void, isOpen: () => boolean}}
 */
export function openModal({ id, title, onClose }) {
  let open = true;
  const body = h("div", { className: "modal-body" });
  const onKey = (event) => {
    if (event.key === "Escape") close();
  };
  const box = h("div", { className: "modal", id, role: "dialog", "aria-modal": "true",
    "aria-label": title },
  h("div", { className: "modal-head" }, h("h2", {}, title),
    h("button", { type: "button", className: "wbtn modal-close", "aria-label": t("modal.close"),
      onclick: () => close() }, "\u2715")),
  body);
  const backdrop = h("div", { className: "modal-back" }, box);
  document.body.append(backdrop);
  document.addEventListener("keydown", onKey);

  function close() {
    if (!open) return;
    open = false;
    document.removeEventListener("keydown", onKey);
    backdrop.remove();
    onClose?.();
  }
  return { body, close, isOpen: () => open };
}

/** Fills a modal's body; the first input or button gets the focus. */
export function fillModal(modal, ...children) {
  fill(modal.body, ...children);
  (modal.body.querySelector("input") ?? modal.body.querySelector("button.primary"))?.focus();
}
