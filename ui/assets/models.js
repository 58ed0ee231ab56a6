// The Model Settings page. Chat model: mode, provider and its wire, endpoint, model (with
// the provider's list, the catalogue and prices), sampling and time limits, proxy, the API
// key (kept in the vault, shown masked) and a connectivity test. Embedding: provider, URL,
// model, width, a probe, the status of the stored vectors and the local model, and the
// re-index a changed embedding space needs. Server URL with the gateway payload secret
// (kept in the vault, written only), OCR and the proxy in effect.
import { showError, showInfo } from "./banner.js";
import * as commands from "./commands.js";
import { $, field, fill, h, select } from "./dom.js";
import { t } from "./i18n.js";
import { errorSentence } from "./kb_errors.js";
import { knowledgeBases, loadKbs } from "./library.js";
import {
  CHAT_KEY_NAME, EMBED_KEY_NAME, PAYLOAD_SECRET_NAME, chatModel, hasSecret, modelForCall,
  saveChatModel, storeSecret,
} from "./model_config.js";
import { splitError } from "./page_util.js";
import { registerPage } from "./router.js";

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
    placeholder: chatKeyStored ? t("models.keyStored") : t("models.keyNone") });
  fill(section, h("div", { className: "settings" },
    h("h1", {}, t("models.title")),
    h("section", { className: "card" },
      h("h2", {}, t("models.chat")),
      h("div", { className: "grid" },
        field(t("models.mode"), select([["", t("models.mode.direct")],
          ["gateway", t("models.mode.gateway")]], cfg.mode, { id: "m-mode" })),
        field(t("models.provider"), select(providers, cfg.provider, { id: "m-provider",
          onchange: onProvider })),
        field(t("models.endpoint"), h("input", { id: "m-endpoint", type: "url",
          value: cfg.endpoint, spellcheck: false })),
        field(t("models.model"), h("input", { id: "m-model", value: cfg.model, list: "m-models",
          spellcheck: false, oninput: renderPrice }), h("span", { id: "m-price" })),
        h("datalist", { id: "m-models" }, [...modelNames].map((m) => h("option", { value: m }))),
        field(t("models.apiKey"), keyInput, t("models.keyHint")),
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
          placeholder: "http://proxy:8080", spellcheck: false }))),
      h("div", { className: "actions" },
        h("button", { type: "button", className: "primary", id: "m-save", onclick: saveChat },
          t("common.save")),
        h("button", { type: "button", id: "m-test", onclick: testModel }, t("models.test")),
        h("button", { type: "button", id: "m-fetch", onclick: fetchModels }, t("models.fetch")),
        chatKeyStored ? h("button", { type: "button", className: "danger", id: "m-key-remove",
          onclick: removeChatKey }, t("models.keyRemove")) : null),
      h("div", { id: "m-test-box" }, testResult())),
    embeddingCard(),
    h("section", { className: "card" },
      h("h2", {}, t("models.server")),
      h("div", { className: "grid" },
        field(t("models.gatewayUrl"), h("input", { id: "s-gateway", type: "url",
          value: settings.gateway_url ?? "", spellcheck: false })),
        field(t("models.payloadSecret"), payloadSecretInput(), t("models.payloadSecretHint")),
        h("label", { className: "check" }, h("input", { id: "s-ocr", type: "checkbox",
          checked: settings.ocr_enabled === "true" }), h("span", {}, t("models.ocr")))),
      h("div", { className: "actions" },
        h("button", { type: "button", className: "primary", id: "s-save", onclick: saveServer },
          t("common.save")),
        h("button", { type: "button", id: "s-proxy", onclick: checkProxy }, t("models.proxyCheck")),
        payloadSecret.set ? h("button", { type: "button", className: "danger",
          id: "s-secret-clear", onclick: clearPayloadSecret }, t("models.payloadSecretClear"))
          : null),
      h("div", { id: "s-proxy-box" }, proxyResult()))));
  renderPrice();
}

function onProvider() {
  const entry = catalog.find((c) => c.provider === $("m-provider").value);
  if (entry?.endpoint) $("m-endpoint").value = entry.endpoint;
  if (entry?.models?.length) $("m-model").value = entry.models[0];
  fill($("m-models"), (entry?.models ?? []).map((m) => h("option", { value: m })));
  renderPrice();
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
    showInfo(t("models.saved"));
    render();
  } catch (e) {
    showError(errorSentence(e));
  }
}

async function removeChatKey() {
  try {
    await storeSecret(CHAT_KEY_NAME, "");
    chatKeyStored = false;
    render();
  } catch (e) {
    showError(errorSentence(e));
  }
}

async function testModel() {
  $("m-test").disabled = true;
  try {
    await saveChatModel(formChatModel());
    if ($("m-apiKey").value) {
      await storeSecret(CHAT_KEY_NAME, $("m-apiKey").value);
      chatKeyStored = true;
    }
    lastTest = await commands.model_test({ model: await modelForCall() });
  } catch (e) {
    lastTest = { ok: false, code: null, message: String(e) };
  }
  $("m-test").disabled = false;
  fill($("m-test-box"), testResult());
}

function testResult() {
  if (!lastTest) return null;
  const r = lastTest;
  const times = t("models.times", { connect: r.connectMs ?? 0, first: r.firstTokenMs ?? 0,
    total: r.totalMs ?? 0, max: r.maxTokens ?? 0 });
  const proxy = !r.proxy || r.proxy === "none" ? t("models.proxyDirect") : r.proxy;
  // A failure in words from its code; the provider's own text only as the detail under it.
  const failure = r.ok ? null : reasonText(r.code ?? splitError(r.message ?? "").code);
  const received = r.ok ? /^(\d+) chars received$/.exec(r.message ?? "") : null;
  return h("div", { className: r.ok ? "result ok" : "result bad", id: "m-test-result" },
    h("strong", {}, r.ok ? t("models.testOk") : t("models.testFailed")),
    failure ? ` ${failure}` : null,
    received ? ` ${t("models.received", { n: received[1] })}` : null,
    h("p", { className: "hint" }, times, " · ", t("models.proxyUsed", { proxy })),
    !r.ok && r.message ? h("p", { className: "hint", id: "m-test-detail" },
      t("models.errDetail", { detail: r.message })) : null);
}

function reasonText(code) {
  const key = `reason.${code}`;
  return code && t(key) !== key ? t(key) : t("reason.provider_error");
}

async function fetchModels() {
  try {
    fetched = await commands.models_fetch({ model: await modelForCall(formChatModel()) });
    showInfo(fetched.length ? t("models.fetched", { n: fetched.length }) : t("models.fetchedNone"));
    fill($("m-models"), fetched.map((m) => h("option", { value: m })));
  } catch (e) {
    showError(errorSentence(e));
  }
}

// ---- embedding ----

function embeddingCard() {
  const provider = settings.embed_provider ?? "local-onnx";
  const known = ["local-onnx", "openai-compatible", "http"].includes(provider) ? provider : "hash";
  const remote = known === "openai-compatible" || known === "http";
  return h("section", { className: "card" },
    h("h2", {}, t("models.embedding")),
    h("div", { className: "grid" },
      field(t("models.embedProvider"), select([["local-onnx", t("models.embed.local")],
        ["openai-compatible", t("models.embed.remote")], ["hash", t("models.embed.hash")]],
      known === "http" ? "openai-compatible" : known, { id: "e-provider",
        onchange: () => { settings.embed_provider = $("e-provider").value; render(); } })),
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
        t("common.save")),
      h("button", { type: "button", id: "e-probe", onclick: probe }, t("models.probe"))),
    h("div", { id: "e-probe-box" }, probeResult()),
    embedStatusBlock());
}

function localModelNote(provider) {
  const lm = embedStatus?.localModel;
  if (provider !== "local-onnx" || !lm) return null;
  if (!lm.missing?.length) return h("p", { className: "hint" }, t("models.localReady",
    { folder: lm.folder }));
  return h("div", { className: "result bad", id: "e-local-missing" },
    h("strong", {}, t("firstRun.title")), " ",
    t("firstRun.folder", { folder: lm.folder, files: lm.missing.join(", ") }));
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
    showInfo(t("models.saved"));
    await onShow();
  } catch (e) {
    showError(errorSentence(e));
  }
}

async function probe() {
  const f = embedForm();
  try {
    const typed = $("e-apiKey")?.value;
    const apiKey = typed || (await commands.secret_get({ name: EMBED_KEY_NAME })) || null;
    const r = await commands.probe_embed({ provider: f.provider, url: f.url, model: f.model,
      apiKey, dim: Number(f.dim) });
    lastProbe = { ok: true, text: t("models.probeOk", { dim: r.dim }) };
  } catch (e) {
    lastProbe = { ok: false, text: explainEmbedError(String(e)), detail: String(e) };
  }
  fill($("e-probe-box"), probeResult());
}

// The embedders' errors are "embed_<what>: detail"; the sentence comes from the code.
function explainEmbedError(text) {
  const { code, detail } = splitError(text);
  if (code === "embed_onnx_file") return t("models.localFileMissing", { detail });
  if (code === "embed_http") return t("models.embedErr.noUrl");
  if (code === "embed_request") return t("models.embedErr.unreachable");
  if (code === "embed_decode") return t("models.embedErr.badAnswer");
  if (code === "embed_dim_invalid") return t("models.embedErr.dim");
  const status = /^embed_http_(\d{3})/.exec(text);
  if (status) return t("models.embedErr.refused", { status: status[1] });
  if (code.startsWith("embed_onnx")) return t("models.embedErr.local");
  return t("models.embedErr.other");
}

function probeResult() {
  if (!lastProbe) return null;
  const showDetail = !lastProbe.ok && lastProbe.detail &&
    !lastProbe.detail.startsWith("embed_onnx_file:");
  return h("div", { className: lastProbe.ok ? "result ok" : "result bad", id: "e-probe-result" },
    lastProbe.text, showDetail ? h("p", { className: "hint" },
      t("models.errDetail", { detail: lastProbe.detail })) : null);
}

function embedStatusBlock() {
  const s = embedStatus;
  if (!s) return null;
  const rows = [h("p", { className: "hint" }, t("models.embedSpace", { current: s.current,
    stored: s.stored || t("models.none") }))];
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
    await loadKbs();
    await onShow();
  } catch (e) {
    showError(errorSentence(e));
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
    showError(e);
  }
}

async function saveServer() {
  try {
    await commands.settings_set({ key: "gateway_url", value: $("s-gateway").value.trim() });
    const secret = $("s-payloadSecret").value;
    // Kept exactly as typed; a blank field leaves the stored secret as it is.
    if (secret.trim()) await storeSecret(PAYLOAD_SECRET_NAME, secret);
    await commands.settings_set({ key: "ocr_enabled", value: $("s-ocr").checked ? "true" : "false" });
    showInfo(t("models.saved"));
    await onShow();
  } catch (e) {
    showError(errorSentence(e));
  }
}

async function checkProxy() {
  try {
    lastProxy = await commands.proxy_status({ userProxy: $("m-proxy").value.trim() || null });
  } catch (e) {
    lastProxy = { error: String(e) };
  }
  fill($("s-proxy-box"), proxyResult());
}

function proxyResult() {
  const p = lastProxy;
  if (!p) return null;
  if (p.error) return h("div", { className: "result bad", id: "s-proxy-result" }, p.error);
  const sourceKey = `models.proxySource.${p.source}`;
  const source = t(sourceKey) === sourceKey ? p.source : t(sourceKey);
  const text = p.enabled ? t("models.proxyOn", { url: p.url ?? "", source }) : t("models.proxyOff");
  return h("div", { className: "result ok", id: "s-proxy-result" }, text);
}
