// The chat model configuration (`ModelCfg`) the user set on the Model Settings page. The
// settings without the key are kept in the interface's preferences; the API key is kept in
// the vault under its own name and read only to send it with a call.
import { secret_delete, secret_get, secret_set } from "./commands.js";
import { getPref, setPref } from "./store.js";

export const CHAT_KEY_NAME = "chat_api_key";
export const EMBED_KEY_NAME = "embed_api_key";
// Set and cleared from the page, never read back: secret_get refuses it.
export const PAYLOAD_SECRET_NAME = "payload_secret";

const defaults = Object.freeze({
  provider: "openai",
  mode: "",
  endpoint: "https://api.openai.com/v1",
  model: "gpt-4o-mini",
  temperature: 0.3,
  topP: 1,
  maxTokens: 0,
  timeout: 0,
  firstTokenTimeout: 0,
  proxy: "",
});

/** The stored configuration, without the key. */
export function chatModel() {
  const saved = getPref("chatModel", {});
  const cfg = { ...defaults };
  for (const key of Object.keys(defaults)) {
    if (saved && typeof saved[key] === typeof defaults[key]) cfg[key] = saved[key];
  }
  return cfg;
}

export function saveChatModel(cfg) {
  const clean = {};
  for (const key of Object.keys(defaults)) clean[key] = cfg[key] ?? defaults[key];
  return setPref("chatModel", clean);
}

/** The full `ModelCfg` for one command call, the key read from the vault just now. */
export async function modelForCall(cfg = chatModel()) {
  const key = await secret_get({ name: CHAT_KEY_NAME });
  return { ...cfg, apiKey: typeof key === "string" ? key : "" };
}

export async function hasSecret(name) {
  const key = await secret_get({ name });
  return typeof key === "string" && key.length > 0;
}

export function storeSecret(name, value) {
  return value ? secret_set({ name, value }) : secret_delete({ name });
}
