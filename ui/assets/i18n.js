// Every visible text of the interface in English, Simplified Chinese and Japanese, gathered
// from one file per page under texts/ (a page adds its keys to its own file, in all three
// languages). Static elements carry their key in data-i18n (text), data-i18n-placeholder or
// data-i18n-aria; pages take their texts from t() and draw again when the language changes.

import accountTexts from "./texts/account.js";
import commonTexts from "./texts/common.js";
import chatTexts from "./texts/chat.js";
import libraryTexts from "./texts/library.js";
import modelsTexts from "./texts/models.js";
import noticesTexts from "./texts/notices.js";
import prefsTexts from "./texts/prefs.js";
import auditTexts from "./texts/audit.js";
import backupTexts from "./texts/backup.js";

const texts = {};
for (const part of [commonTexts, chatTexts, libraryTexts, modelsTexts, prefsTexts, auditTexts,
  backupTexts, accountTexts, noticesTexts]) {
  for (const [code, table] of Object.entries(part)) Object.assign((texts[code] ??= {}), table);
}

export const LANGUAGES = Object.freeze(Object.keys(texts));

let lang = "en";
const listeners = new Set();

export function setLanguage(code) {
  const next = Object.hasOwn(texts, code) ? code : "en";
  const changed = next !== lang;
  lang = next;
  document.documentElement.lang = lang === "zh" ? "zh-CN" : lang;
  applyStatic(document);
  if (changed) for (const fn of listeners) fn(lang);
}

export function language() {
  return lang;
}

/** Runs `fn(lang)` after every change of the language. */
export function onLanguageChange(fn) {
  listeners.add(fn);
}

/** Fills the static texts below `root` from their data-i18n keys. */
export function applyStatic(root) {
  for (const el of root.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll("[data-i18n-placeholder]")) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of root.querySelectorAll("[data-i18n-aria]")) {
    el.setAttribute("aria-label", t(el.dataset.i18nAria));
  }
}

/**
 * The text of `key` as a list of pieces for h(): the values may be elements (a name set in
 * its own element), which take the place of their {name} in the sentence.
 */
export function tParts(key, values = {}) {
  const text = texts[lang][key] ?? texts.en[key] ?? key;
  return text.split(/(\{\w+\})/).filter(Boolean).map((piece) => {
    const name = /^\{(\w+)\}$/.exec(piece)?.[1];
    if (!name) return piece;
    const value = values[name];
    return value instanceof Node ? value : String(value ?? "");
  });
}

/** The text of `key` in language `code`, whatever the page's language is. */
export function tIn(code, key) {
  return texts[code]?.[key] ?? texts.en[key] ?? key;
}

/** The text of `key` in the current language with {name} replaced from `values`. */
export function t(key, values = {}) {
  const text = texts[lang][key] ?? texts.en[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ""));
}
