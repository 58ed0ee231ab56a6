// Events of the backend ("index:progress", "index:done", ...) and of the page itself.
import { addHandler, invoke, removeHandler } from "./core.js";

/** Calls handler({event, payload}) for every event of that name; resolves to an unlisten. */
export async function listen(name, handler) {
  if (addHandler(name, handler)) await invoke("event:listen", { event: name });
  return async () => {
    if (removeHandler(name, handler)) await invoke("event:unlisten", { event: name });
  };
}

/** Sends an event to every listener of the page. */
export function emit(name, payload = null) {
  return invoke("event:emit", { event: name, payload });
}
