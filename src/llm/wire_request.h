// The request of one provider call in each wire mode: the vendor gateway (sealed body), the
// Anthropic messages interface, or an OpenAI-compatible chat-completions endpoint. Selects the
// mode, checks what must be present, and builds URL, headers and JSON body. Bodies are
// written compactly with their keys in ascending byte order. Nothing is sent here.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "llm/model_rules.h"
#include "llm/provider_records.h"
#include "records/chat_records.h"
#include "wrap/http/http.h"

namespace tess::llm {

enum class WireMode { kGateway, kAnthropic, kOpenAi };

// The gateway's chat path below its base URL.
inline constexpr std::string_view kGatewayChatPath = "/v1/chat/completions";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

struct WireRequest {
  WireMode mode = WireMode::kOpenAi;
  http::Request request;  // POST with URL, headers, body and the overall timeout
  int64_t output_budget = 0;
  ReasoningControl control = ReasoningControl::kNone;
  bool reasoning_model = false;
};

// `mode` exactly "gateway" (byte for byte).
bool is_gateway_mode(const ModelCfg& model);

// Anthropic for the provider "anthropic" (exact) or an endpoint naming Anthropic's API host
// or holding ":anthropic"; else OpenAI-compatible. For direct mode only.
WireMode direct_wire_mode(const ModelCfg& model, std::string_view normalized_endpoint);

Json openai_body(const ModelCfg& model, std::string_view system, std::string_view user,
                 int64_t output_budget, ReasoningControl control);
Json anthropic_body(const ModelCfg& model, std::string_view system, std::string_view user,
                    int64_t output_budget);
Json gateway_body(const ModelCfg& model, std::string_view system, std::string_view user,
                  int64_t output_budget);

// The request, or the failure text of a configuration that cannot be sent:
// "gateway_not_configured: ...", "gateway_url_missing: ...", "access_key_missing: ...",
// "endpoint_missing: ..." or "envelope_encrypt_failed: ...".
Result<WireRequest> build_wire_request(const ModelCfg& model, std::string_view system,
                                       std::string_view user, const GatewayTarget* gateway);

}  // namespace tess::llm
