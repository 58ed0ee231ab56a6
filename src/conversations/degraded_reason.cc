/*
 * Reduces a provider's error text to one of a small set of codes. The part before the first colon
 * is normalised and looked up in a table; what the table lacks goes through two prefix rules and
 * then a general fallback, so there is a result for empty input too.
 */
#include "conversations/degraded_reason.h"

#include <array>
#include <string>
#include <utility>

#include "base/unicode_space.h"
#include "wrap/icu/icu.h"

namespace tess::conversations {
namespace {

// Several inputs share a reason, such as "quota_429" and "provider_429". The views refer to string
// literals, so a returned reason stays valid after the call.
constexpr auto kExact = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"offline", "offline"},
    {"no_api_key", "no_api_key"},
    {"proxy_invalid", "proxy_invalid"},
    {"payload_secret_missing", "payload_secret_missing"},
    {"auth_401", "auth_401"},
    {"provider_401", "auth_401"},
    {"auth_403", "auth_403"},
    {"provider_403", "auth_403"},
    {"region_blocked", "region_blocked"},
    {"rate_limited", "rate_limited"},
    {"quota_429", "rate_limited"},
    {"provider_429", "rate_limited"},
    {"balance_exhausted", "balance_exhausted"},
    {"model_unavailable", "model_unavailable"},
    {"model_not_found", "model_not_found"},
    {"parameter_rejected", "parameter_rejected"},
    {"reasoning_switch_unsupported", "reasoning_switch_unsupported"},
    {"provider_5xx", "provider_5xx"},
    {"dns_failed", "dns_failed"},
    {"tcp_unreachable", "tcp_unreachable"},
    {"connect_timeout", "tcp_unreachable"},
    {"tls_failed", "tls_failed"},
    {"connect_failed", "connect_failed"},
    {"header_timeout", "header_timeout"},
    {"first_byte_timeout", "header_timeout"},
    {"first_token_timeout", "first_token_timeout"},
    {"stream_interrupted", "stream_interrupted"},
    {"stream_error", "stream_interrupted"},
    {"empty_completion", "empty_completion"},
    {"output_budget_exhausted", "output_budget_exhausted"},
    {"reasoning_only_completion", "reasoning_only_completion"},
});

}  // namespace

std::string_view degraded_reason_for(std::string_view error_text) {
  // Without a colon, find gives npos and substr keeps the whole text. " Provider_429 : slow down"
  // becomes "provider_429" and then "rate_limited".
  const std::string code =
      icu::to_lower(trim_white_space(error_text.substr(0, error_text.find(':'))));
  for (const auto& [input, reason] : kExact) {
    if (code == input) return reason;
  }
  if (code.starts_with("gateway_")) return "gateway_error";
  // "provider_http_503" matches here, while "provider_http_404" falls through to "provider_error".
  if (code.starts_with("provider_http_5")) return "provider_5xx";
  return "provider_error";
}

}  // namespace tess::conversations
