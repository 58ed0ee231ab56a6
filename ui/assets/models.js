// The Model Settings page. Chat model: mode, provider and its wire, endpoint, model (with
// the provider's list, the catalogue and prices), sampling and time limits, proxy, the API
// key (kept in the vault, shown masked) and a connectivity test. Embedding: provider, URL,
// model, width, a probe, the status of the stored vectors and the local model, and the
// re-index a changed embedding space needs. Server URL with the gateway payload secret
// (kept in the vault, written only), OCR and the proxy in effect.
import { showError, showInfo } from "./banner.js";
import { reportError, withBusy } from "./busy.js";
import * as commands from "./commands.js";
import { $, field, fill, h, select } from "./dom.js";
import { errorView, explain } from "./errors.js";
import { t, tParts } from "./i18n.js";
import { kbError } from "./kb_errors.js";
import { knowledgeBases, loadKnowledgeBases } from "./kbs.js";
import {
  CHAT_KEY_NAME, EMBED_KEY_NAME, PAYLOAD_SECRET_NAME, chatModel, hasSecret, modelForCall,
  saveChatModel, storeSecret,
} from "./model_config.js";
import { embedError, providerError, proxyError } from "./model_errors.js";
import { registerPage } from "./router.js";

// How long "Saved." stays beside its button.
const SAVED_MS = 5000;

let section;
let catalog = [];
let prices = [];
let fetched = [];
let settings = {};
let embedStatus = null;
let chatKeyStored = false;
let embedKeyStored = false;
let payloadSecret = { set: false, buildDefault: false };
let lastTest = null;
let lastFetch = null; // {models}: the provider's list of the last "Fetch model list"
let lastProbe = null;
let lastProxy = null;

export async function initModels() {
  section = registerPage({ id: "models", navKey: "nav.models", show: onShow, render });
  render();
}

async function onShow() {
  const [list, pricing, all, status, chatKey, embedKey, secret] = await Promise.all([
    commands.models_list().catch(() => null),
    commands.pricing_get().catch(() => null),
    commands.settings_get_all().catch(() => ({})),
    commands.embed_status().catch(() => null),
    hasSecret(CHAT_KEY_NAME).catch(() => false),
    hasSecret(EMBED_KEY_NAME).catch(() => false),
    commands.payload_secret_status().catch(() => null),
  ]);
  catalog = Array.isArray(list?.models) ? list.models : [];
  prices = Array.isArray(pricing?.models) ? pricing.models : [];
  settings = all;
  embedStatus = status;
  chatKeyStored = chatKey;
  embedKeyStored = embedKey;
  payloadSecret = secret ?? { set: false, buildDefault: false };
  render();
}

// A field whose texts run long in some languages (a key's placeholder, the embedders' names)
// takes two columns of the grid, so that they are not cut off.
function wide(el) {
  el.classList.add("wide");
  return el;
}

const num = (id) => Number($(id).value);
const int = (id) => Math.trunc(Number($(id).value) || 0);

function formChatModel() {
  return {
    provider: $("m-provider").value,
    mode: $("m-mode").value,
    endpoint: $("m-endpoint").value.trim(),
    model: $("m-model").value.trim(),
    temperature: num("m-temperature"),
    topP: num("m-topP"),
    maxTokens: int("m-maxTokens"),
    timeout: int("m-timeout"),
    firstTokenTimeout: int("m-firstTokenTimeout"),
    proxy: $("m-proxy").value.trim(),
  };
}

function render() {
  const cfg = chatModel();
  const providers = [["openai", t("models.provider.openai")],
    ["anthropic", t("models.provider.anthropic")], ["compatible", t("models.provider.compatible")]];
  const modelNames = new Set(fetched);
  for (const entry of catalog) {
    if (entry.provider === cfg.provider) for (const m of entry.models ?? []) modelNames.add(m);
  }
  const keyInput = h("input", { id: "m-apiKey", type: "password", autocomplete: "off",
    dataset: { stored: chatKeyStored ? "1" : "" },
    // An empty field says by itself that no key is set; the hint below says it is required.
    placeholder: chatKeyStored ? t("models.keyStored") : "" });
  fill(section, h("div", { className: "settings" },
    h("h1", {}, t("models.title")),
    h("section", { className: "card" },
      h("h2", {}, t("models.chat")),
      h("div", { className: "grid" },
        field(t("models.provider"), select(providers, cfg.provider, { id: "m-provider",
          onchange: onProvider })),
        field(t("models.endpoint"), h("input", { id: "m-endpoint", type: "url",
          value: cfg.endpoint, spellcheck: false })),
        field(t("models.model"), h("input", { id: "m-model", value: cfg.model, list: "m-models",
          spellcheck: false, oninput: renderPrice }), h("span", { id: "m-price" })),
        h("datalist", { id: "m-models" }, [...modelNames].map((m) => h("option", { value: m }))),
        wide(field(t("models.apiKey"), keyInput, t("models.keyHint")))),
      // Provider, address, model and key are what a first answer needs; the way requests go
      // out, the sampling and the time limits wait behind Advanced.
      advanced("m-advanced", h("div", { className: "grid" },
        field(t("models.mode"), select([["", t("models.mode.direct")],
          ["gateway", t("models.mode.gateway")]], cfg.mode, { id: "m-mode" })),
        field(t("models.temperature"), h("input", { id: "m-temperature", type: "number",
          min: 0, max: 2, step: 0.1, value: cfg.temperature })),
        field(t("models.topP"), h("input", { id: "m-topP", type: "number", min: 0, max: 1,
          step: 0.05, value: cfg.topP })),
        field(t("models.maxTokens"), h("input", { id: "m-maxTokens", type: "number", min: 0,
          step: 1, value: cfg.maxTokens }), t("models.autoHint")),
        field(t("models.timeout"), h("input", { id: "m-timeout", type: "number", min: 0,
          step: 1, value: cfg.timeout }), t("models.autoHint")),
        field(t("models.firstTokenTimeout"), h("input", { id: "m-firstTokenTimeout",
          type: "number", min: 0, step: 1, value: cfg.firstTokenTimeout }), t("models.autoHint")),
        field(t("models.proxy"), h("input", { id: "m-proxy", value: cfg.proxy,
          placeholder: "http://proxy:8080", spellcheck: false })))),
      h("div", { className: "actions" },
        h("button", { type: "button", className: "primary", id: "m-save", onclick: saveChat },
          t("models.saveChat")),
        h("button", { type: "button", id: "m-test", onclick: testModel }, t("models.test")),
        h("button", { type: "button", id: "m-fetch", onclick: fetchModels }, t("models.fetch")),
        chatKeyStored ? h("button", { type: "button", className: "danger", id: "m-key-remove",
          onclick: removeChatKey }, t("models.keyRemove")) : null),
      h("div", { id: "m-test-box" }, testResult()),
      h("div", { id: "m-fetch-box" }, fetchResult())),
    embeddingCard(),
    serverCard(
      h("div", { className: "grid" },
        field(t("models.gatewayUrl"), h("input", { id: "s-gateway", type: "url",
          value: settings.gateway_url ?? "", spellcheck: false }))),
      advanced("s-advanced", h("div", { className: "grid" },
        field(t("models.payloadSecret"), payloadSecretInput(), t("models.payloadSecretHint")))),
      // Reading images concerns the documents, not the server: a line of its own.
      h("div", { className: "settings-line", id: "s-ocr-line" },
        h("label", { className: "check" }, h("input", { id: "s-ocr", type: "checkbox",
          checked: settings.ocr_enabled === "true" }), h("span", {}, t("models.ocr"))),
        h("p", { className: "hint" }, t("models.ocrHint"))),
      h("div", { className: "actions" },
        h("button", { type: "button", className: "primary", id: "s-save", onclick: saveServer },
          t("models.saveServer")),
        h("button", { type: "button", id: "s-proxy", onclick: checkProxy }, t("models.proxyCheck")),
        payloadSecret.set ? h("button", { type: "button", className: "danger",
          id: "s-secret-clear", onclick: clearPayloadSecret }, t("models.payloadSecretClear"))
          : null),
      h("div", { id: "s-proxy-box" }, proxyResult()))));
  renderPrice();
}

// The server and image reading concern nobody on the way to a first answer: the card is one
// line until it is opened, and opens by itself once a gateway or a payload secret is set, or a
// proxy check has spoken.
function serverCard(...body) {
  const inUse = Boolean(settings.gateway_url) || payloadSecret.set || lastProxy !== null;
  return h("details", { className: "card fold", id: "s-card",
    open: inUse || openParts.has("s-card"),
    ontoggle: (e) => (e.currentTarget.open ? openParts.add("s-card") : openParts.delete("s-card")) },
  h("summary", {}, h("h2", {}, t("models.server"))), ...body);
}

// "Saved." stands in the row of the button that saved, where the eye already is, rather than
// in the passing notice at the window's foot, which covers what lies under it there.
let savedTimer = 0;
function showSaved(buttonId) {
  clearTimeout(savedTimer);
  $("m-saved")?.remove();
  const row = $(buttonId)?.closest(".actions");
  if (!row) return;
  row.append(h("span", { className: "saved-note", id: "m-saved", role: "status",
    dataset: { of: buttonId } }, t("models.saved")));
  savedTimer = setTimeout(() => $("m-saved")?.remove(), SAVED_MS);
}

// Which Advanced parts are open: the page is drawn anew after each save, and a part the
// person opened stays open.
const openParts = new Set();

function advanced(id, body) {
  return h("details", { className: "advanced", id, open: openParts.has(id),
    ontoggle: (e) => (e.currentTarget.open ? openParts.add(id) : openParts.delete(id)) },
  h("summary", {}, t("models.advanced")), body);
}

function onProvider() {
  const entry = catalog.find((c) => c.provider === $("m-provider").value);
  if (entry?.endpoint) $("m-endpoint").value = entry.endpoint;
  if (entry?.models?.length) $("m-model").value = entry.models[0];
  fill($("m-models"), (entry?.models ?? []).map((m) => h("option", { value: m })));
  renderPrice();
  // Another provider answers at another address: the endpoint is what comes next, chosen
  // whole so that typing replaces it.
  $("m-endpoint").focus();
  $("m-endpoint").select();
}

function renderPrice() {
  const el = $("m-price");
  if (!el) return;
  const row = prices.find((p) => p.model === $("m-model").value.trim());
  el.className = "hint";
  el.textContent = row ? t("models.price", { input: row.inputPer1k, output: row.outputPer1k,
    currency: row.currency }) : "";
}

async function saveChat() {
  try {
    await saveChatModel(formChatModel());
    const key = $("m-apiKey").value;
    if (key) {
      await storeSecret(CHAT_KEY_NAME, key);
      chatKeyStored = true;
    }
    clearChatFailures();
    render();
    showSaved("m-save");
  } catch (e) {
    reportError(e);
  }
}

async function removeChatKey() {
  try {
    await storeSecret(CHAT_KEY_NAME, "");
    chatKeyStored = false;
    render();
  } catch (e) {
    reportError(e);
  }
}

async function testModel(event) {
  const button = event.currentTarget;
  await withBusy(button, async () => {
    try {
      await saveChatModel(formChatModel());
      if ($("m-apiKey").value) {
        await storeSecret(CHAT_KEY_NAME, $("m-apiKey").value);
        chatKeyStored = true;
      }
      lastTest = await commands.model_test({ model: await modelForCall() });
    } catch (e) {
      // Nothing reached the provider: the settings could not be saved or the test not run.
      lastTest = { ok: false, failure: explain(e) };
    }
    if (lastTest.ok) clearChatFailures();
    fill($("m-test-box"), testResult());
  });
}

// The proxy the test went through: "none", an unusable proxy's error text, or the source's
// label, for the environment the variable's name, then the proxy's address.
function proxyText(description) {
  if (!description || description === "none") return t("models.proxyDirect");
  const m = /^(user|environment|windows-registry|windows-winhttp)(?::([A-Za-z_]+))?:(.+)$/
    .exec(description);
  if (!m) return t("models.proxyUnusable");
  return t("models.proxyVia", { url: m[3], source: t(`models.proxySource.${m[1]}`) });
}

function testResult() {
  if (!lastTest) return null;
  const r = lastTest;
  const times = t("models.times", { connect: r.connectMs ?? 0, first: r.firstTokenMs ?? 0,
    total: r.totalMs ?? 0, max: r.maxTokens ?? 0 });
  // In words from the code; the status and the provider's own message only behind "Details".
  const words = r.failure ?? (r.ok && !r.code ? null
    : providerError(r.code, r.ok ? r.code : r.message));
  const sent = !r.failure && !words?.notSent;
  const received = r.ok ? /^(\d+) chars received$/.exec(r.message ?? "") : null;
  return h("div", { className: r.ok ? "result ok" : "result bad", id: "m-test-result" },
    h("strong", {}, t(r.ok ? "models.testOk" : sent ? "models.testFailed" : "models.testNotRun")),
    words ? [" ", errorView(r.ok ? { ...words, detail: null } : words, null, "m-test-detail")]
      : null,
    received ? ` ${t("models.received", { n: received[1] })}` : null,
    sent ? h("p", { className: "hint" }, times, " · ",
      t("models.proxyUsed", { proxy: proxyText(r.proxy) })) : null);
}

async function fetchModels(event) {
  await withBusy(event.currentTarget, async () => {
    fill($("m-fetch-box"), h("p", { className: "hint", id: "m-fetching" }, t("models.fetching")));
    try {
      const model = await modelForCall(formChatModel());
      const typed = $("m-apiKey").value;
      if (typed) model.apiKey = typed;
      fetched = await commands.models_fetch({ model });
      // The list comes back empty also when nothing was sent: that is said as the test says it.
      lastFetch = { models: fetched, notSent: fetched.length === 0 ? notSentReason(model) : null };
      fill($("m-models"), fetched.map((m) => h("option", { value: m })));
      if (fetched.length > 0) clearChatFailures();
    } finally {
      fill($("m-fetch-box"), fetchResult());
    }
  });
}

// Why the model list was not asked for, by the checks it makes before sending: the list is
// fetched in direct mode only, with a key, from an http:// or https:// address. Null when a
// request went out.
function notSentReason(model) {
  if (model.mode === "gateway") return "models.fetchGateway";
  if (!(model.apiKey ?? "").trim()) return "models.err.noKey";
  const endpoint = (model.endpoint ?? "").trim().replace(/\/+$/, "");
  if (!endpoint) return "models.err.noEndpoint";
  if (endpoint.length < 7 || !/^https?:\/\//.test(endpoint)) return "models.fetchBadEndpoint";
  return null;
}

// A later action that worked takes away the failures shown before it, so that the card
// never shows a mended problem as if it still stood.
function clearChatFailures() {
  if (lastTest && !lastTest.ok) lastTest = null;
  if (lastFetch && lastFetch.models.length === 0) lastFetch = null;
  fill($("m-test-box"), testResult());
  fill($("m-fetch-box"), fetchResult());
}

// The provider's list, open under the buttons: a click takes the model into the field.
function fetchResult() {
  if (!lastFetch) return null;
  const { models } = lastFetch;
  if (models.length === 0) {
    return h("div", { className: "result bad", id: "m-fetch-result",
      dataset: { sent: lastFetch.notSent ? "false" : "true" } },
    t(lastFetch.notSent ?? "models.fetchedNone"));
  }
  const current = $("m-model")?.value.trim() ?? chatModel().model;
  return h("div", { className: "result ok", id: "m-fetch-result" },
    h("p", { id: "m-fetch-count" }, t(models.length === 1 ? "models.fetchedOne" : "models.fetched",
      { n: models.length }), " ", t("models.fetchedPick")),
    h("ul", { className: "model-choices", id: "m-fetch-list" }, models.map((m) =>
      h("li", {}, h("button", { type: "button", className: m === current ? "chip active" : "chip",
        dataset: { model: m }, "aria-pressed": String(m === current), onclick: () => {
          $("m-model").value = m;
          renderPrice();
          fill($("m-fetch-box"), fetchResult());
        } }, h("span", { className: "model-name" }, m))))));
}

// ---- embedding ----

function embeddingCard() {
  const provider = settings.embed_provider ?? "local-onnx";
  const known = ["local-onnx", "openai-compatible", "http"].includes(provider) ? provider : "hash";
  const remote = known === "openai-compatible" || known === "http";
  // The embedder in use is one line while nothing about it needs the person: the card opens
  // by itself when the local model is missing, the vectors no longer match or a probe spoke.
  const attention = (known === "local-onnx" && (embedStatus?.localModel?.missing?.length ?? 0) > 0) ||
    Boolean(embedStatus?.mismatch) || lastProbe !== null;
  return h("details", { className: "card fold", id: "e-card",
    open: attention || openParts.has("e-card"),
    ontoggle: (e) => (e.currentTarget.open ? openParts.add("e-card") : openParts.delete("e-card")) },
  h("summary", {}, h("h2", {}, t("models.embedding")),
    embedStatus?.current ? h("span", { className: "hint fold-state" },
      spaceText(embedStatus.current, "name")) : null),
  h("div", { className: "grid" },
      wide(field(t("models.embedProvider"), select([["local-onnx", t("models.embed.local")],
        ["openai-compatible", t("models.embed.remote")], ["hash", t("models.embed.hash")]],
      known === "http" ? "openai-compatible" : known, { id: "e-provider",
        onchange: () => { settings.embed_provider = $("e-provider").value; render(); } }))),
      remote ? field(t("models.embedUrl"), h("input", { id: "e-url", type: "url",
        value: settings.embed_url ?? "", spellcheck: false })) : null,
      remote ? field(t("models.embedModel"), h("input", { id: "e-model",
        value: settings.embed_model ?? "", spellcheck: false })) : null,
      remote ? field(t("models.apiKey"), h("input", { id: "e-apiKey", type: "password",
        autocomplete: "off", placeholder: embedKeyStored ? t("models.keyStored")
          : t("models.keyNone") })) : null,
      known === "hash" ? field(t("models.embedDim"), h("input", { id: "e-dim", type: "number",
        min: 64, step: 1, value: settings.embed_dim ?? "384" })) : null),
    localModelNote(known),
    h("div", { className: "actions" },
      h("button", { type: "button", className: "primary", id: "e-save", onclick: saveEmbedding },
        t("models.saveEmbedding")),
      h("button", { type: "button", id: "e-probe", onclick: probe }, t("models.probe"))),
    h("div", { id: "e-probe-box" }, probeResult()),
    embedStatusBlock());
}

function localModelNote(provider) {
  const lm = embedStatus?.localModel;
  if (provider !== "local-onnx" || !lm) return null;
  const folder = h("span", { className: "path" }, lm.folder);
  if (!lm.missing?.length) return h("p", { className: "hint" }, tParts("models.localReady",
    { folder }));
  return h("div", { className: "result bad", id: "e-local-missing" },
    h("p", {}, h("strong", {}, t("firstRun.title")), " ",
      tParts("firstRun.folder", { folder, files: h("span", { className: "path" },
        lm.missing.join(", ")) })),
    h("p", { className: "hint", id: "e-local-get" }, t("firstRun.getModel")));
}

function embedForm() {
  const provider = $("e-provider").value;
  return {
    provider,
    url: $("e-url")?.value.trim() ?? settings.embed_url ?? "",
    model: $("e-model")?.value.trim() ?? settings.embed_model ?? "",
    dim: $("e-dim") ? String(Math.max(64, int("e-dim"))) : (settings.embed_dim ?? "384"),
  };
}

async function saveEmbedding() {
  try {
    const f = embedForm();
    await commands.settings_set({ key: "embed_provider", value: f.provider });
    await commands.settings_set({ key: "embed_url", value: f.url });
    await commands.settings_set({ key: "embed_model", value: f.model });
    await commands.settings_set({ key: "embed_dim", value: f.dim });
    const key = $("e-apiKey")?.value;
    if (key) await storeSecret(EMBED_KEY_NAME, key);
    if (lastProbe && !lastProbe.ok) lastProbe = null;
    await onShow();
    showSaved("e-save");
  } catch (e) {
    reportError(e);
  }
}

async function probe(event) {
  const f = embedForm();
  await withBusy(event.currentTarget, async () => {
    try {
      const typed = $("e-apiKey")?.value;
      const apiKey = typed || (await commands.secret_get({ name: EMBED_KEY_NAME })) || null;
      const r = await commands.probe_embed({ provider: f.provider, url: f.url, model: f.model,
        apiKey, dim: Number(f.dim) });
      lastProbe = { ok: true,
        words: { message: t("models.probeOk", { dim: r.dim }), detail: null } };
    } catch (e) {
      lastProbe = { ok: false, words: embedError(e) };
    }
    fill($("e-probe-box"), probeResult());
  });
}

function probeResult() {
  if (!lastProbe) return null;
  return h("div", { className: lastProbe.ok ? "result ok" : "result bad", id: "e-probe-result" },
    errorView(lastProbe.words, null, "e-probe-detail"));
}

/**
 * What an embedding signature names, in words: the hashing embedder and its width, the local
 * model, or the remote model by its name (set apart as the user's own value).
 */
// `kind` "name": the embedder alone, as the folded card's line says it; the width of its
// vectors is told inside the card.
function spaceText(signature, kind = "space") {
  if (!signature) return "";
  const hash = /^hash:(\d+)$/.exec(signature);
  if (hash) return t(`models.${kind}.hash`, { n: hash[1] });
  const local = /^onnx:[^:]+:(\d+)(?::|$)/.exec(signature);
  if (local) return t(`models.${kind}.local`, { n: local[1] });
  const remote = /^http:(.*)$/.exec(signature);
  if (remote) {
    return tParts("models.space.remote", { model: h("span", { className: "model-name" },
      remote[1]) });
  }
  return h("span", { className: "model-name" }, signature);
}

function embedStatusBlock() {
  const s = embedStatus;
  if (!s) return null;
  const rows = [h("p", { className: "hint", id: "e-space", dataset: { current: s.current,
    stored: s.stored } }, tParts(s.stored ? "models.embedSpace" : "models.embedSpaceNew",
    { current: h("span", {}, spaceText(s.current)), stored: h("span", {}, spaceText(s.stored)) }))];
  if (s.mismatch) {
    const stale = knowledgeBases().filter((kb) => kb.chunkCount > 0);
    rows.push(h("div", { className: "result bad", id: "e-mismatch" },
      h("p", {}, t("models.mismatch")),
      h("ul", {}, stale.map((kb) => h("li", {}, kb.name, " ",
        h("button", { type: "button", className: "link", onclick: () => reindex(kb) },
          t("models.reindex")))))));
  }
  return h("div", { className: "embed-status" }, rows);
}

async function reindex(kb) {
  try {
    showInfo(t("models.reindexing", { name: kb.name }));
    await commands.doc_reindex({ kbId: kb.id, docIds: null });
    await loadKnowledgeBases();
    await onShow();
  } catch (e) {
    showError(kbError(e));
  }
}

// ---- server, OCR, proxy ----

// The secret is written only; the field shows whether one is stored, never what it is.
function payloadSecretInput() {
  const { set, buildDefault } = payloadSecret;
  const placeholder = set ? t("models.keyStored")
    : buildDefault ? t("models.payloadSecretDefault") : t("models.keyNone");
  return h("input", { id: "s-payloadSecret", type: "password", autocomplete: "off",
    spellcheck: false, dataset: { stored: set ? "1" : "" }, placeholder });
}

async function clearPayloadSecret() {
  try {
    await storeSecret(PAYLOAD_SECRET_NAME, "");
    await onShow();
  } catch (e) {
    reportError(e);
  }
}

async function saveServer() {
  try {
    await commands.settings_set({ key: "gateway_url", value: $("s-gateway").value.trim() });
    const secret = $("s-payloadSecret").value;
    // Kept exactly as typed; a blank field leaves the stored secret as it is.
    if (secret.trim()) await storeSecret(PAYLOAD_SECRET_NAME, secret);
    await commands.settings_set({ key: "ocr_enabled", value: $("s-ocr").checked ? "true" : "false" });
    if (lastProxy?.error) lastProxy = null;
    await onShow();
    showSaved("s-save");
  } catch (e) {
    reportError(e);
  }
}

async function checkProxy(event) {
  await withBusy(event.currentTarget, async () => {
    try {
      lastProxy = await commands.proxy_status({ userProxy: $("m-proxy").value.trim() || null });
    } catch (e) {
      lastProxy = { error: proxyError(e) };
    }
    fill($("s-proxy-box"), proxyResult());
  });
}

function proxyResult() {
  const p = lastProxy;
  if (!p) return null;
  if (p.error) {
    return h("div", { className: "result bad", id: "s-proxy-result" }, errorView(p.error));
  }
  const sourceKey = `models.proxySource.${p.source}`;
  const source = t(sourceKey) === sourceKey ? p.source : t(sourceKey);
  const text = p.enabled ? t("models.proxyOn", { url: p.url ?? "", source }) : t("models.proxyOff");
  return h("div", { className: "result ok", id: "s-proxy-result" }, text);
}
