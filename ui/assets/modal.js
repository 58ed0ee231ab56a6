// An in-page dialog over the current page: the shell grants the page no message, ask or
// confirm dialog, so confirmations and the sign-in code are shown here. Escape and the
// close button end it, except while one of its buttons runs a command; Tab stays inside
// it, and the focus goes back where it was once it closes. onClose runs once however it
// ends.
import { fill, h } from "./dom.js";
import { t } from "./i18n.js";

/**
 * @param {{id: string, title: string, onClose?: () => void}} options
 * @returns {{box: HTMLElement, body: HTMLElement, close: () => void, isOpen: () => boolean}}
 */
export function openModal({ id, title, onClose }) {
  let open = true;
  const previous = document.activeElement;
  const body = h("div", { className: "modal-body" });
  const box = h("div", { className: "modal", id, role: "dialog", "aria-modal": "true",
    "aria-labelledby": `${id}-title` },
  h("div", { className: "modal-head" }, h("h2", { id: `${id}-title` }, title),
    h("button", { type: "button", className: "wbtn modal-close", "aria-label": t("modal.close"),
      onclick: () => close() }, "\u2715")),
  body);
  const backdrop = h("div", { className: "modal-back" }, box);
  const working = () => box.querySelector('[aria-busy="true"]') !== null;
  // Only the topmost dialog answers the keys.
  const onKey = (event) => {
    if ([...document.querySelectorAll(".modal-back")].at(-1) !== backdrop) return;
    if (event.key === "Escape") close();
    if (event.key === "Tab") keepFocus(event, box);
  };
  document.body.append(backdrop);
  document.addEventListener("keydown", onKey);

  function close() {
    if (!open || working()) return;
    open = false;
    document.removeEventListener("keydown", onKey);
    backdrop.remove();
    if (previous?.isConnected) previous.focus?.();
    onClose?.();
  }
  return { box, body, close, isOpen: () => open };
}

/** Fills a modal's body; the first input or button gets the focus. */
export function fillModal(modal, ...children) {
  fill(modal.body, ...children);
  (modal.body.querySelector("input") ?? modal.body.querySelector("button.primary"))?.focus();
}

// Tab from the last control goes to the first, Shift+Tab from the first to the last.
function keepFocus(event, box) {
  const items = [...box.querySelectorAll("button, input, select, textarea, a[href], summary")]
    .filter((el) => !el.disabled && el.offsetParent !== null);
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  if (!box.contains(document.activeElement)) {
    event.preventDefault();
    first.focus();
  } else if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}
