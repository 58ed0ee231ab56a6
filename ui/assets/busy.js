// A button that shows its command is running: disabled and marked busy until the work ends,
// however it ends, and a second press meanwhile does nothing. A failure the work lets through
// is shown in the banner in words; the banner's error of the button's last use goes when the
// button is pressed again. The page that owns the button passes its own words (kbError,
// accountError, ...); without them only the rules every command shares apply.
import { clearErrorOf, showError } from "./banner.js";
import { explain } from "./errors.js";

/** Shows a command's error in the banner, in `words` (a function over the error). */
export function reportError(error, words = explain, source = null) {
  showError(words(error), source);
}

/**
 * Runs `work` with `button` (or null) disabled and marked busy, then puts the button back as
 * it was. Resolves to work's value, or undefined when the button was busy already or the
 * work failed; the failure goes to the banner as `words(error)`, words from explain().
 */
export async function withBusy(button, work, words = explain) {
  if (button?.getAttribute("aria-busy") === "true") return undefined;
  const wasDisabled = button?.disabled ?? false;
  if (button) {
    clearErrorOf(button);
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
  }
  try {
    return await work();
  } catch (e) {
    reportError(e, words, button);
    return undefined;
  } finally {
    if (button) {
      button.disabled = wasDisabled;
      button.removeAttribute("aria-busy");
    }
  }
}
