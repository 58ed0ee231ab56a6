// The degraded-reason codes that an answer not written by the configured model carries in
// `messages.degraded_reason` and in the chat result. The interface localises the code; the
// raw provider error stays in the trace row and the diagnostics.
#pragma once

#include <string_view>

namespace tess::conversations {

// Codes the chat flow sets itself, without a provider error to map.
inline constexpr std::string_view kReasonOffline = "offline";
inline constexpr std::string_view kReasonNoApiKey = "no_api_key";
inline constexpr std::string_view kReasonGatewayUnconfigured = "gateway_unconfigured";
inline constexpr std::string_view kReasonProxyInvalid = "proxy_invalid";
// The keyword search stopped at its time budget; the model still answered.
inline constexpr std::string_view kReasonKeywordPartial = "keyword_partial";

// The code for the error text of a provider call that still failed after its retries: the
// text before the first colon, trimmed and lower-cased, looked up exactly, then by the
// "gateway_" and "provider_http_5" prefixes; "provider_error" for anything else.
std::string_view degraded_reason_for(std::string_view error_text);

}  // namespace tess::conversations
