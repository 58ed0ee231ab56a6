/*
 * Sends one short streamed request to a configured model and reports the outcome as a JSON object.
 * The gateway target and the HTTP client are prepared first, then the configuration is checked,
 * and only then is the probe sent. A bad configuration or a failed call is an ordinary result with
 * a code and a message, while a payload secret that cannot be loaded makes the command itself
 * return an error. The checks and the call measure time from the same start.
 */
#include "llm/model_test_command.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "llm/internal/text.h"
#include "llm/model_rules.h"
#include "llm/payload_secret.h"
#include "llm/wire_request.h"
#include "net/clients.h"
#include "store/app_state.h"

namespace tess::llm {
namespace {

// An absent code or message is written as null, so each result has the same nine keys.
Json result_object(const ModelTestRecord& r, const std::string& proxy, const ModelCfg& model) {
  Json out = Json::object();
  out["code"] = r.code ? Json(*r.code) : Json(nullptr);
  out["connectMs"] = r.connect_ms;
  out["firstTokenMs"] = r.first_token_ms;
  out["maxTokens"] = r.max_tokens;
  out["message"] = r.message ? Json(*r.message) : Json(nullptr);
  out["model"] = model.model;
  out["ok"] = r.ok;
  out["proxy"] = proxy;
  out["totalMs"] = r.total_ms;
  return out;
}

// The probe's gateway target; none in direct mode or without a gateway URL.
Result<std::optional<GatewayTarget>> probe_gateway_target(store::AppState& state,
                                                          const ModelCfg& model) {
  if (!is_gateway_mode(model)) return std::optional<GatewayTarget>();
  std::string base_url = store::gateway_base_url(state);
  // An empty target in gateway mode is no error yet: failed_check turns it into
  // "gateway_not_configured". Returning here also means that the secret is not loaded without a
  // URL to use it with.
  if (base_url.empty()) return std::optional<GatewayTarget>();
  TESS_ASSIGN_OR_RETURN(std::string secret, load_payload_secret(state, MarkedLock::kRefuse));
  return std::optional<GatewayTarget>(GatewayTarget{std::move(base_url), std::move(secret)});
}

// Gives the first problem that rules out a call, or nothing. The place to connect to is checked
// before the key, so a configuration lacking both reports the endpoint or the gateway. A blank key
// has its own code in each mode, since the user must do something different about it.
std::optional<ModelTestRecord> failed_check(const ModelCfg& model,
                                            const std::optional<GatewayTarget>& gateway,
                                            int64_t budget, Clock::time_point start) {
  const bool blank_key = trim_white_space(model.api_key).empty();
  if (!is_gateway_mode(model)) {
    if (trim_white_space(model.endpoint).empty()) {
      return model_test_failure("endpoint_missing",
                                "Enter the API endpoint in the model configuration", budget, start);
    }
    if (blank_key) return model_test_failure("api_key_missing", "Enter the API key", budget, start);
    return std::nullopt;
  }
  if (!gateway) {
    return model_test_failure("gateway_not_configured", "Gateway mode is not configured", budget,
                              start);
  }
  if (blank_key) {
    return model_test_failure("access_key_missing",
                              "Sign up or sign in to your gateway account to get an access key",
                              budget, start);
  }
  return std::nullopt;
}

}  // namespace

ModelTestRecord model_test_failure(std::string_view code, std::string_view text,
                                   int64_t output_budget, Clock::time_point start) {
  ModelTestRecord r;
  r.ok = false;
  r.code = std::string(code);
  // The code also leads the message, as in "api_key_missing: Enter the API key", the form from
  // which error_code_of can read it back.
  r.message = std::string(code) + ": " + std::string(text);
  r.max_tokens = output_budget;
  r.total_ms = internal::millis_since(start);
  return r;
}

Result<Json> model_test_body(store::AppState& state, const ModelCfg& model,
                             const ModelTestOptions& options) {
  net::ProxyResolver& resolver =
      options.resolver != nullptr ? *options.resolver : net::process_proxy_resolver();
  TESS_ASSIGN_OR_RETURN(const std::optional<GatewayTarget> gateway,
                        probe_gateway_target(state, model));
  // Taken before the client is built, so that the result can name the proxy even when it is the
  // proxy that fails.
  const std::string proxy = net::proxy_description(model.proxy, resolver);
  const int64_t budget = output_budget(model);

  // This comes before the key and endpoint checks, so an unusable proxy is reported first.
  Result<http::Client> client = net::build_llm_http_client(model.proxy, resolver);
  if (!client.ok()) {
    ModelTestRecord r;
    r.code = "proxy_invalid";
    r.message = client.error().message();
    r.max_tokens = budget;
    return result_object(r, proxy, model);
  }

  // Set after the client is built, so the reported times leave out that preparation.
  const Clock::time_point start = Clock::now();
  if (std::optional<ModelTestRecord> failed = failed_check(model, gateway, budget, start)) {
    return result_object(*failed, proxy, model);
  }

  // Constant and false, so this flag never asks the probe to stop.
  const std::atomic<bool> probe_cancel{false};
  ProviderCallInput call;
  call.start = start;
  call.first_token_timeout_seconds = effective_first_token_timeout(model);
  // The call input holds the addresses of the client, the model, the cancel flag and the gateway
  // target, so all of them must live until llm_call_stream has returned.
  call.client = &*client;
  call.model = &model;
  call.system_prompt = kProbeSystemPrompt;
  call.user_prompt = kProbeUserPrompt;
  call.cancel = &probe_cancel;
  call.gateway = gateway ? &*gateway : nullptr;
  call.limits = options.limits;
  const ProviderResult result = llm_call_stream(call);
  const uint64_t elapsed = internal::millis_since(start);

  ModelTestRecord r;
  if (const auto* outcome = std::get_if<ProviderOutcome>(&result)) {
    r.ok = true;
    // Counts characters, not bytes, so a reply in a non-Latin script is not overstated.
    r.message = std::to_string(count_chars(outcome->content)) + " chars received";
    r.max_tokens = outcome->max_tokens;
    r.connect_ms = outcome->connect_ms;
    r.first_token_ms = outcome->first_token_ms;
    // The larger value wins, so the total is never less than the time measured around the call.
    r.total_ms = std::max(outcome->total_ms, elapsed);
    return result_object(r, proxy, model);
  }
  const ProviderAttempt& attempt = std::get<ProviderAttempt>(result);
  const std::string code(internal::error_code_of(attempt.error));
  // An attempt without a budget of at least 1 has none to report, so the configured one is shown
  // instead.
  const int64_t sent_budget = attempt.max_tokens >= 1 ? attempt.max_tokens : budget;
  // The code stays set even where ok becomes true below, so success must be read from ok and not
  // from a null code.
  r.code = code;
  if (code == "output_budget_exhausted" || code == "reasoning_only_completion") {
    // The model was reached and streamed; only its budget went into reasoning.
    r.ok = true;
    r.message = "connected, but max_tokens=" + std::to_string(sent_budget) +
                " was consumed by model reasoning; increase Max Output Tokens above the "
                "reasoning cost";
  } else {
    r.ok = false;
    r.message = attempt.error;
  }
  r.max_tokens = sent_budget;
  r.connect_ms = attempt.connect_ms;
  r.first_token_ms = attempt.first_token_ms;
  r.total_ms = std::max(attempt.total_ms, elapsed);
  return result_object(r, proxy, model);
}

Result<Json> model_test(store::AppState& state, ModelCfg model) {
  return model_test_body(state, model, ModelTestOptions{});
}

}  // namespace tess::llm
