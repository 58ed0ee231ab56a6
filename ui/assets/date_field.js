// A calendar date picked as year, month and day, each a menu, in the order and with the
// month names of the page's language. The web view's own date field writes its date the US
// way (mm/dd/yyyy) whatever the page's language, so the Audit page does not use it. A field
// with nothing chosen means "no date"; one with only some parts chosen is incomplete.
import { pageLocale } from "./dates.js";
import { h } from "./dom.js";
import { t } from "./i18n.js";

const YEARS_BACK = 10;

function daysIn(year, month) {
  return new Date(year || 2000, month, 0).getDate(); // month 1..12; a leap year by default
}

function option(value, text) {
  return h("option", { value: String(value) }, text);
}

/**
 * The field, its menus named `${id}-year`, `${id}-month` and `${id}-day`; `value` is
 * "YYYY-MM-DD" or "". Read it with dateFieldValue().
 */
export function dateField(id, value = "") {
  const locale = pageLocale();
  const now = new Date();
  const [y, m, d] = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value)?.slice(1).map(Number) ?? [0, 0, 0];
  const yearName = new Intl.DateTimeFormat(locale, { year: "numeric" });
  const monthName = new Intl.DateTimeFormat(locale, { month: "long" });
  const dayName = new Intl.DateTimeFormat(locale, { day: "numeric" });
  const years = [];
  for (let year = now.getFullYear() + 1; year >= now.getFullYear() - YEARS_BACK; year -= 1) {
    years.push(option(year, yearName.format(new Date(year, 0, 1))));
  }
  const menus = {
    year: h("select", { id: `${id}-year`, "aria-label": t("date.year") },
      option("", t("date.year")), years),
    month: h("select", { id: `${id}-month`, "aria-label": t("date.month") },
      option("", t("date.month")),
      Array.from({ length: 12 }, (_, i) => option(i + 1, monthName.format(new Date(2000, i, 1))))),
    day: h("select", { id: `${id}-day`, "aria-label": t("date.day") }),
  };
  const fillDays = () => {
    const chosen = Number(menus.day.value) || d;
    const last = daysIn(Number(menus.year.value), Number(menus.month.value) || 1);
    menus.day.replaceChildren(option("", t("date.day")),
      ...Array.from({ length: last }, (_, i) => option(i + 1, dayName.format(new Date(2000, 0,
        i + 1)))));
    menus.day.value = chosen && chosen <= last ? String(chosen) : "";
  };
  menus.year.value = y ? String(y) : "";
  menus.month.value = m ? String(m) : "";
  fillDays();
  menus.year.addEventListener("change", fillDays);
  menus.month.addEventListener("change", fillDays);
  // The language's own order of the parts ("2026年1月2日", "January 2, 2026").
  const order = new Intl.DateTimeFormat(locale, { year: "numeric", month: "long", day: "numeric" })
    .formatToParts(new Date(2000, 0, 2)).map((p) => p.type).filter((type) => type in menus);
  return h("span", { className: "date-field", id }, order.map((type) => menus[type]));
}

/** "YYYY-MM-DD", "" when nothing is chosen, or null when only some parts are. */
export function dateFieldValue(field) {
  const part = (name) => field.querySelector(`[id$="-${name}"]`).value;
  const [year, month, day] = [part("year"), part("month"), part("day")];
  if (!year && !month && !day) return "";
  if (!year || !month || !day) return null;
  return `${year}-${month.padStart(2, "0")}-${day.padStart(2, "0")}`;
}
