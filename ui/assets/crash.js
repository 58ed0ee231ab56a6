// Crash reports of the page's own uncaught errors and unhandled promise rejections, sent
// with crash_report only while the user's crash consent is on. The decision is taken when
// the error happens, from the consent the page holds (read at start, changed by the
// Preferences switch), so an error raised with consent off is never sent later.
import { crash_report } from "./commands.js";

const MAX_CHARS = 1000;
// A page stuck in an error loop sends a handful, not thousands.
const MAX_REPORTS = 20;

let consent = false;
let sent = 0;
let installed = false;

export function initCrashReports(settings) {
  consent = settings?.crash_consent === "true";
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event) => {
    const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : "";
    report("window.error", `${event.message ?? ""}${where}${stackOf(event.error)}`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    report("unhandledrejection", `${describe(event.reason)}${stackOf(event.reason)}`);
  });
}

export function setCrashConsent(on) {
  consent = on === true;
}

function describe(reason) {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  if (typeof reason === "string") return reason;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

function stackOf(error) {
  return error instanceof Error && error.stack ? `\n${error.stack}` : "";
}

function report(kind, text) {
  if (!consent || sent >= MAX_REPORTS) return;
  sent += 1;
  // Cut by characters, not UTF-16 units, so no half of a surrogate pair is sent.
  const message = Array.from(`${kind}: ${text}`).slice(0, MAX_CHARS).join("");
  crash_report({ message }).catch(() => {});
}
