// The command channel to the backend: a call is a command name with one JSON object of
// arguments (or raw bytes) and settles once, with the command's JSON result or its error
// (for the program's commands always a string). Events arrive through deliver() below.

// The window's shell keeps the channel out of the page's reach and hands this page, and no
// frame inside it, a bridge that listens on the document: a cancelable "tessaloom:call"
// carries the call, the bridge cancels it to say it took it, and a "tessaloom:reply" with
// the same id carries the answer (the call's detail is JSON text, the reply's the id as JSON
// text, a line feed and the answer's text, which is read once, as it settles).
let lastCall = 0;
const waiting = new Map();

document.addEventListener("tessaloom:reply", (event) => {
  const detail = event.detail;
  if (typeof detail !== "string") return;
  const cut = detail.indexOf("\n");
  if (cut === -1) return;
  let id;
  try {
    id = JSON.parse(detail.slice(0, cut));
  } catch {
    return;
  }
  const resolve = waiting.get(id);
  if (!resolve) return;
  waiting.delete(id);
  resolve(detail.slice(cut + 1));
});

/** Calls a command of the program or an operation of the shell ("window:minimize"). */
export async function invoke(cmd, args = {}) {
  return settle(await post({ cmd, args }));
}

/** Calls a command whose argument is a raw byte payload. */
export async function invokeBytes(cmd, bytes) {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return settle(await post({ cmd, bytes: btoa(text) }));
}

function post(message) {
  return new Promise((resolve, reject) => {
    const id = ++lastCall;
    waiting.set(id, resolve);
    const call = new CustomEvent("tessaloom:call", {
      cancelable: true,
      detail: JSON.stringify({ id, text: JSON.stringify(message) }),
    });
    if (document.dispatchEvent(call)) {
      waiting.delete(id);
      reject("The command channel is not available outside the Tessaloom window.");
    }
  });
}

function settle(reply) {
  const answer = JSON.parse(reply);
  if (Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
  throw answer.err;
}

const handlers = new Map();

/** Registers a page-side handler for an event name; returns true for the first one. */
export function addHandler(name, handler) {
  let set = handlers.get(name);
  const first = !set;
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler);
  return first;
}

/** Removes a handler; returns true when the name has none left. */
export function removeHandler(name, handler) {
  const set = handlers.get(name);
  if (!set) return false;
  set.delete(handler);
  if (set.size > 0) return false;
  handlers.delete(name);
  return true;
}

function deliver(name, payload) {
  for (const handler of [...(handlers.get(name) ?? [])]) {
    try {
      handler({ event: name, payload });
    } catch (e) {
      console.error(`handler of ${name} failed`, e);
    }
  }
}

// The shell calls window.__tessaloomEvents.deliver(name, payload) for each event the page
// listens for.
Object.defineProperty(window, "__tessaloomEvents", {
  value: Object.freeze({ deliver }),
  writable: false,
  configurable: false,
});
