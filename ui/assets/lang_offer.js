// A first start on a system set to Chinese or Japanese: until a language is chosen, the
// window offers the system's language at once, in that language's own words, so that nobody
// has to find Preferences in a language they may not read. The stored language stays "en"
// until the person answers; either answer is a choice and the offer does not come again.
import * as commands from "./commands.js";
import { $, h } from "./dom.js";
import { onLanguageChange, setLanguage, tIn } from "./i18n.js";
import { getPref, setPref } from "./store.js";

// The preference that records that a language was chosen (in Preferences or here).
export const LANG_CHOSEN = "langChosen";
const OFFERED = new Set(["zh", "ja"]);

/** The interface language the system asks for first, when it is one offered, else null. */
function systemLanguage() {
  const first = (navigator.languages?.[0] ?? navigator.language ?? "").toLowerCase();
  const code = first.split(/[-_]/)[0];
  return OFFERED.has(code) ? code : null;
}

/** Records that the person chose a language; the offer goes. */
export async function languageChosen() {
  $("lang-offer")?.remove();
  if (getPref(LANG_CHOSEN) !== true) await setPref(LANG_CHOSEN, true);
}

/** Shows the offer above the pages when the stored language is the default one. */
export function offerLanguage(storedLang) {
  const lang = systemLanguage();
  if (!lang || (storedLang ?? "en") !== "en" || getPref(LANG_CHOSEN) === true) return;
  const answer = async (pick) => {
    if (pick) {
      await commands.settings_set({ key: "lang", value: lang });
      setLanguage(lang);
    }
    await languageChosen();
  };
  const offer = h("div", { className: "lang-offer", id: "lang-offer", lang: tIn(lang, "langOffer.tag"),
    role: "region", "aria-label": tIn(lang, "langOffer.text") },
  h("span", { id: "lang-offer-text" }, tIn(lang, "langOffer.text")),
  h("button", { type: "button", className: "primary", id: "lang-offer-use", dataset: { lang },
    onclick: () => answer(true).catch(() => {}) }, tIn(lang, "langOffer.use")),
  h("button", { type: "button", id: "lang-offer-keep", onclick: () => answer(false)
    .catch(() => {}) }, tIn(lang, "langOffer.keep")));
  $("banner").before(offer);
  // A language picked in Preferences meanwhile answers the offer too.
  onLanguageChange(() => $("lang-offer")?.remove());
}
