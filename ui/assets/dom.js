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

// WebKit fires no click when the node a press went down on leaves the document before the
// press comes up. Bars and lists that are drawn again on every event or poll therefore keep
// the nodes that did not change: rewriting them would swallow a press that spans a redraw.

/** Sets the text of `el`, only when it differs from what it shows. */
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

/**
 * Replaces the children of `el` with `children`, leaving in place every old child whose
 * markup equals the new one's (their handlers may read only what the markup holds).
 */
export function redraw(el, children) {
  children.forEach((child, i) => {
    const current = el.childNodes[i];
    if (!current) el.append(child);
    else if (!current.isEqualNode(child)) current.replaceWith(child);
  });
  while (el.childNodes.length > children.length) el.lastChild.remove();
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
