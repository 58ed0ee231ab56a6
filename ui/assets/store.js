// The interface's own preferences ("preferences.json" through load_preferences and
// save_preferences): one object, read once at start and written whole on each change.
// Secrets never go here: API keys live in the vault.
import { load_preferences, save_preferences } from "./commands.js";

let prefs = {};

export async function loadPrefs() {
  const value = await load_preferences();
  prefs = value && typeof value === "object" && !Array.isArray(value) ? value : {};
}

export function getPref(key, fallback = null) {
  return Object.hasOwn(prefs, key) ? prefs[key] : fallback;
}

export async function setPref(key, value) {
  prefs = { ...prefs, [key]: value };
  await save_preferences({ preferences: prefs });
}
