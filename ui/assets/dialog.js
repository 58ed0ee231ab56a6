// Native open and save dialogs. Each resolves to the chosen path (a list when `multiple`
// is set) or null when the user cancels.
import { invoke } from "./core.js";

/**
 * @param {{title?: string, directory?: boolean, multiple?: boolean, defaultPath?: string,
 *          filters?: {name: string, extensions: string[]}[]}} options
 */
export function open(options = {}) {
  return invoke("dialog:open", options);
}

/** @param {{title?: string, defaultPath?: string, filters?: object[]}} options */
export function save(options = {}) {
  return invoke("dialog:save", options);
}
