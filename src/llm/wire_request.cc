#include "llm/wire_request.h"

#include <chrono>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/unicode_space.h"
#include "llm/gateway_envelope.h"
#include "llm/internal/text.h"

namespace tess::llm {
namespace {

Json message(std::string_view role, std::string_view content) {
  Json m = Json::object();
  m["content"] = std::string(content);
  m["role"] = std::string(role);
  return m;
}

Json system_and_user(std::string_view system, std::string_view user) {
  return Json::array({message("system", system), message("user", user)});
}

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

http::Request post(std::string url, http::Headers headers, const Json& body, int64_t seconds) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(seconds);
  request.headers = std::move(headers);
  request.body = json_text(body);
  return request;
}

http::Headers bearer_headers(const ModelCfg& model) {
  return {{"Authorization", "Bearer " + model.api_key}, {"content-type", "application/json"}};
}

Result<WireRequest> gateway_request(const ModelCfg& model, std::string_view system,
                                    std::string_view user, const GatewayTarget* gateway) {
  if (gateway == nullptr) {
    return Error::coded("gateway_not_configured", "Gateway mode is not configured");
  }
  const std::string base = strip_trailing_slashes(trim_white_space(gateway->base_url));
  if (base.empty()) {
    return Error::coded("gateway_url_missing", "Configure the gateway URL in Settings");
  }
  if (trim_white_space(model.api_key).empty()) {
    return Error::coded("access_key_missing",
                        "Sign up or sign in to your gateway account to get an access key");
  }
  WireRequest wire;
  wire.mode = WireMode::kGateway;
  wire.output_budget = output_budget(model);
  wire.reasoning_model = is_reasoning_model(model.model);
  TESS_ASSIGN_OR_RETURN(
      Json envelope, seal_gateway_payload(gateway->payload_secret,
                                          gateway_body(model, system, user, wire.output_budget)));
  wire.request = post(base + std::string(kGatewayChatPath), bearer_headers(model), envelope,
                      effective_total_timeout(model));
  return wire;
}

}  // namespace

bool is_gateway_mode(const ModelCfg& model) { return model.mode == "gateway"; }

WireMode direct_wire_mode(const ModelCfg& model, std::string_view normalized_endpoint) {
  if (model.provider == "anthropic" || internal::contains(normalized_endpoint, kAnthropicApiHost) ||
      internal::contains(normalized_endpoint, ":anthropic")) {
    return WireMode::kAnthropic;
  }
  return WireMode::kOpenAi;
}

Json openai_body(const ModelCfg& model, std::string_view system, std::string_view user,
                 int64_t output_budget, ReasoningControl control) {
  Json body = Json::object();
  body["max_tokens"] = output_budget;
  body["messages"] = system_and_user(system, user);
  body["model"] = model.model;
  body["stream"] = true;
  body["stream_options"] = Json{{"include_usage", true}};
  body["temperature"] = model.temperature;
  body["top_p"] = model.top_p;
  if (uses_max_completion_tokens(model)) {
    body.erase("temperature");
    body.erase("top_p");
    body.erase("max_tokens");
    body["max_completion_tokens"] = output_budget;
  }
  if (control == ReasoningControl::kLow) body["reasoning_effort"] = "low";
  if (control == ReasoningControl::kDisabled) body["thinking"] = Json{{"type", "disabled"}};
  return body;
}

Json anthropic_body(const ModelCfg& model, std::string_view system, std::string_view user,
                    int64_t output_budget) {
  Json body = Json::object();
  body["max_tokens"] = output_budget;
  body["messages"] = Json::array({message("user", user)});
  body["model"] = model.model;
  body["stream"] = true;
  body["system"] = std::string(system);
  body["temperature"] = model.temperature;
  return body;
}

Json gateway_body(const ModelCfg& model, std::string_view system, std::string_view user,
                  int64_t output_budget) {
  Json body = Json::object();
  body["max_tokens"] = output_budget;
  body["messages"] = system_and_user(system, user);
  body["model"] = model.model;
  body["stream"] = true;
  body["temperature"] = model.temperature;
  return body;
}

Result<WireRequest> build_wire_request(const ModelCfg& model, std::string_view system,
                                       std::string_view user, const GatewayTarget* gateway) {
  if (is_gateway_mode(model)) return gateway_request(model, system, user, gateway);

  const std::string endpoint = normalize_endpoint(model.endpoint);
  if (endpoint.empty()) {
    return Error::coded("endpoint_missing", "Enter the API endpoint in the model configuration");
  }
  const int64_t total = effective_total_timeout(model);
  WireRequest wire;
  wire.mode = direct_wire_mode(model, endpoint);
  wire.control = wire.mode == WireMode::kOpenAi ? reasoning_control_kind(model, endpoint)
                                                : ReasoningControl::kNone;
  wire.output_budget = output_budget(model);
  wire.reasoning_model = is_reasoning_model(model.model);
  if (wire.mode == WireMode::kAnthropic) {
    http::Headers headers = {{"x-api-key", model.api_key},
                             {"anthropic-version", std::string(kAnthropicVersion)},
                             {"content-type", "application/json"}};
    wire.request = post(anthropic_messages_url(endpoint), std::move(headers),
                        anthropic_body(model, system, user, wire.output_budget), total);
  } else {
    wire.request = post(chat_completions_url(endpoint), bearer_headers(model),
                        openai_body(model, system, user, wire.output_budget, wire.control), total);
  }
  return wire;
}

}  // namespace tess::llm
