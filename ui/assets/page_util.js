// Small pieces the Audit page and the backup buttons share: a command's error split into
// its code and detail, a button that shows its command is running, a button that asks for
// a second click, and today's date for file names.

/** {code, detail} of a command's rejection: "code: detail", a bare code, or a sentence. */
export function splitError(error) {
  const text = typeof error === "string" ? error : (error?.message ?? String(error));
  const match = /^([a-z][a-z0-9_]*)(?::\s?([\s\S]*))?$/.exec(text);
  if (!match) return { code: "", detail: text };
  return { code: match[1], detail: match[2] ?? "" };
}

/** Runs `work` with `button` disabled and marked busy; a second press meanwhile is ignored. */
export async function busy(button, work) {
  if (button.disabled) return;
  button.disabled = true;
  button.setAttribute("aria-busy", "true");
  try {
    await work();
  } finally {
    button.disabled = false;
    button.removeAttribute("aria-busy");
  }
}

const armed = new WeakMap();

/**
 * The first press arms `button` for a few seconds and shows `confirmText`; the second runs
 * `action`. `disarm(button)` puts its label back.
 */
export function confirmPress(button, confirmText, action) {
  if (!armed.has(button)) {
    const label = button.textContent;
    armed.set(button, { label, timer: setTimeout(() => disarm(button), 4000) });
    button.dataset.armed = "1";
    button.textContent = confirmText;
    return;
  }
  disarm(button);
  return action();
}

export function disarm(button) {
  const state = armed.get(button);
  if (!state) return;
  clearTimeout(state.timer);
  armed.delete(button);
  delete button.dataset.armed;
  button.textContent = state.label;
}

/** Today's local date as YYYY-MM-DD. */
export function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
