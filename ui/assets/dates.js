// Dates and times in the page's language. The backend's timestamps are local times in ISO
// form ("2026-12-16T11:48:02+01:00"); a person reads them the way their language writes
// them, never in the web view's own default (a US form whatever the page's language).
import { language } from "./i18n.js";

const LOCALES = { en: "en", zh: "zh-CN", ja: "ja" };

/** The locale of the page's language for Intl: "en", "zh-CN" or "ja". */
export function pageLocale() {
  return LOCALES[language()] ?? "en";
}

function parse(value) {
  if (value === null || value === undefined || value === "") return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

// Formatters are made once per language and kind.
const cache = new Map();
function formatter(kind, options) {
  const id = `${pageLocale()}|${kind}`;
  if (!cache.has(id)) cache.set(id, new Intl.DateTimeFormat(pageLocale(), options));
  return cache.get(id);
}

/** Date and time ("Dec 16, 2026, 11:48:02 AM", "2026年12月16日 11:48:02"); "" when empty. */
export function dateTimeText(value) {
  const date = parse(value);
  if (!date) return value ? String(value) : "";
  return formatter("datetime", { dateStyle: "medium", timeStyle: "medium" }).format(date);
}

/** The date alone ("Dec 16, 2026", "2026年12月16日"). */
export function dateText(value) {
  const date = parse(value);
  if (!date) return value ? String(value) : "";
  return formatter("date", { dateStyle: "medium" }).format(date);
}

/**
 * A short form for table columns: the date with the time to the minute, also for today, so
 * that a row read tomorrow (or a screenshot) still says when it was.
 */
export function shortDateTimeText(value) {
  const date = parse(value);
  if (!date) return value ? String(value) : "";
  return formatter("short", { year: "numeric", month: "short", day: "numeric", hour: "2-digit",
    minute: "2-digit" }).format(date);
}

/** A calendar date "YYYY-MM-DD" (a day, no time zone) in the page's language. */
export function calendarDateText(day) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day ?? "");
  if (!m) return day ?? "";
  return dateText(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
}
