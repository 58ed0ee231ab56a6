// The chat provider's and the embedders' errors in words, for the Model Settings page and
// the Audit page. A failed provider call is "code: detail", the detail often the provider's
// whole reply body (JSON): the sentence comes from the code, and the "Details" line holds the
// HTTP status and the provider's own message, never the raw body.
import { errorParts, errorText, explain } from "./errors.js";
import { t } from "./i18n.js";

// The code of a failed call to the reason the chat flow gives for it (its degraded reason),
// whose sentences the page has under "reason.".
const REASON_OF = {
  provider_401: "auth_401", provider_403: "auth_403", quota_429: "rate_limited",
  provider_429: "rate_limited", connect_timeout: "tcp_unreachable",
  first_byte_timeout: "header_timeout", stream_error: "stream_interrupted",
};
const REASONS = new Set(["offline", "no_api_key", "gateway_unconfigured", "payload_secret_missing",
  "proxy_invalid", "auth_401", "auth_403", "region_blocked", "rate_limited", "balance_exhausted",
  "model_unavailable", "model_not_found", "parameter_rejected", "reasoning_switch_unsupported",
  "provider_5xx", "dns_failed", "tcp_unreachable", "tls_failed", "connect_failed",
  "header_timeout", "first_token_timeout", "stream_interrupted", "empty_completion",
  "output_budget_exhausted", "reasoning_only_completion", "keyword_partial"]);

/** The degraded reason of a provider error code ("gateway_http_503" → "gateway_error"). */
export function reasonOf(code) {
  const c = (code ?? "").toLowerCase();
  const mapped = REASON_OF[c] ?? c;
  if (REASONS.has(mapped)) return mapped;
  if (c.startsWith("gateway_")) return "gateway_error";
  if (c.startsWith("provider_http_5")) return "provider_5xx";
  return "provider_error";
}

// The status a code stands for, where the code fixes it.
const STATUS_OF = { auth_401: "401", auth_403: "403", rate_limited: "429" };

/**
 * The provider's own message in a reply body: the message member of a JSON error reply
 * ({"error": {"message": ...}} and its usual variants), or a short line of plain text. A
 * markup page or a long text gives "".
 */
export function providerMessage(body) {
  const text = (body ?? "").trim();
  if (!text) return "";
  try {
    const reply = JSON.parse(text);
    const found = [reply?.error?.message, reply?.error, reply?.message, reply?.detail, reply?.msg,
      reply?.error_msg, reply?.errors?.[0]?.message].find((v) => typeof v === "string" && v.trim());
    return found ? found.trim().slice(0, 300) : "";
  } catch {
    const line = text.split("\n", 1)[0].trim();
    return line.length <= 200 && !line.startsWith("<") && !/^[[{]/.test(line) ? line : "";
  }
}

/** "HTTP 401 · Incorrect API key provided" from a provider error text, or null. */
export function providerDetail(error) {
  const { code, detail, text } = errorParts(error);
  let status = STATUS_OF[code] ?? /_(\d{3})$/.exec(code)?.[1] ?? null;
  let body = detail;
  if (code === "provider_5xx") {
    const m = /^(\d{3}) ?([\s\S]*)$/.exec(detail);
    if (m) [status, body] = [m[1], m[2]];
  }
  const bodyLike = /^\s*[{[<]/.test(body) || status !== null;
  if (!bodyLike) return text || null;
  const message = providerMessage(body);
  const parts = [status ? `HTTP ${status}` : null, message || null].filter(Boolean);
  return parts.length ? parts.join(" · ") : null;
}

// What the model test checks before it sends anything; nothing was sent for these.
const NOT_SENT = [
  { code: "api_key_missing", key: "models.err.noKey" },
  { code: "endpoint_missing", key: "models.err.noEndpoint" },
  { code: "gateway_not_configured", key: "models.err.noGateway" },
  { code: "gateway_url_missing", key: "models.err.noGateway" },
  { code: "access_key_missing", key: "models.err.noAccessKey" },
  { code: "payload_secret_missing", key: "reason.payload_secret_missing" },
  { code: "proxy_invalid", key: "models.err.proxy" },
  { code: "envelope_encrypt_failed", key: "models.err.envelope" },
];

/**
 * Words for the failure of a provider call, from its code (null to take it from the text)
 * and its error text; the detail is the status and the provider's message. `notSent` marks
 * the failures of the checks made before anything is sent.
 */
export function providerError(code, error) {
  const text = errorText(error ?? code ?? "").trim();
  const c = code || errorParts(text).code;
  const notSent = NOT_SENT.find((r) => r.code === c);
  if (notSent) {
    return { message: t(notSent.key), detail: text || null, code: c, key: notSent.key,
      notSent: true };
  }
  const key = `reason.${reasonOf(c)}`;
  return { message: t(key), detail: providerDetail(text), code: c, key };
}

// Errors of the embedders: "embed_<what>: detail".
const EMBED = [
  { code: "embed_onnx_file", key: "models.localFileMissing",
    values: (m, p) => ({ detail: p.detail }), detail: () => null },
  { code: "embed_http", key: "models.embedErr.noUrl" },
  { code: "embed_request", key: "models.embedErr.unreachable" },
  { code: "embed_decode", key: "models.embedErr.badAnswer" },
  { code: "embed_dim_invalid", key: "models.embedErr.dim" },
  { pattern: /^embed_http_(\d{3})/, key: "models.embedErr.refused",
    values: (m) => ({ status: m[1] }), detail: (m, p) => providerDetail(p.text) },
  { codePrefix: "embed_onnx", key: "models.embedErr.local" },
  { code: "proxy_invalid", key: "models.err.proxy" },
];

/** Words for a failed probe_embed or a failed embedding. */
export function embedError(error) {
  return explain(error, EMBED, "models.embedErr.other");
}

/** Words for a failed proxy_status: an unusable proxy address. */
export function proxyError(error) {
  return explain(error, [{ code: "proxy_invalid", key: "models.err.proxy" }], "models.err.proxy");
}
