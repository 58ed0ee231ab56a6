// Building the page from data without HTML text: h() makes an element with its
// properties, attributes and children (texts become text nodes, never markup).

// Keys set as attributes because their DOM property is read-only or named differently.
const ATTRIBUTES = new Set(["role", "for", "list", "form"]);

/**
 * h("button", {className: "primary", onclick: fn, dataset: {id: "x"}}, "Save")
 * Keys: className, dataset (object), on<event> (handler), hidden/disabled/checked/value and
 * other DOM properties; role, for, list, form and any key with a dash are attributes.
 */
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "dataset") Object.assign(el.dataset, value);
    else if (key.startsWith("on") && typeof value === "function") {
      el.addEventListener(key.slice(2), value);
    } else if (key.includes("-") || ATTRIBUTES.has(key)) el.setAttribute(key, value);
    else el[key] = value;
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : String(child));
  }
}

/** Replaces the children of `el`. */
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

export function $(id) {
  return document.getElementById(id);
}

/** A labelled form field: <label class="field"><span>label</span>control hint</label>. */
export function field(label, control, hint = null) {
  return h("label", { className: "field" }, h("span", { className: "field-label" }, label), control,
    hint ? h("span", { className: "hint" }, hint) : null);
}

/** A <select> of [value, text] pairs with `value` chosen. */
export function select(options, value, props = {}) {
  const el = h("select", props);
  for (const [v, text] of options) el.append(h("option", { value: v }, text));
  el.value = value;
  return el;
}
