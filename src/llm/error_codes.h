// The vocabulary of failed provider calls. Every failure is "code: detail"; callers take the
// code (the text before the first colon, trimmed) to decide on retries and degraded reasons.
// Classifiers turn a non-2xx reply of a direct provider, a transport failure of the HTTP
// client and a finished but unusable stream into codes. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "llm/provider_records.h"

namespace tess::llm {

// The text of a request whose response headers did not come within the header deadline.
inline constexpr std::string_view kHeaderTimeoutText =
    "header_timeout: no response headers within 8s; the connection stage (5s) reported no "
    "error, so DNS/TCP/TLS completed but the provider did not answer in time (check proxy or "
    "provider reachability)";

inline constexpr std::string_view kChatCancelled = "chat_cancelled";

// Word tests over a reply body: the English words are looked for in the lower-cased body,
// the Chinese phrases and the JSON member "code":"1211" in the body as received.
bool is_balance_text(std::string_view body);
bool is_model_unavailable_text(std::string_view body);
bool is_model_missing_text(std::string_view body);

// The error text of a direct provider's reply outside 200..299, e.g. "auth_401: {body}",
// "rate_limited: {body}", "provider_5xx: 503 {body}", "provider_http_418: {body}". The words
// are looked for in the whole body; the detail is the body cleaned for an error text (the key
// masked, control characters replaced, cut).
std::string classify_http_status(int status, std::string_view body, std::string_view api_key = {});

// "dns_failed", "tls_failed", "tcp_unreachable" or "connect_failed" for a failure of the HTTP
// client before any response (an "http_*" coded error).
std::string_view classify_transport_error(const Error& error);

// The send's failure text: "header_timeout: ..." for a missed header deadline, else the code
// of classify_transport_error, ": " and the client's description (cleaned).
std::string transport_error_text(const Error& error, std::string_view api_key = {});

// Passes a stopped outcome and one with a usable answer; otherwise "output_budget_exhausted:
// ...", "reasoning_only_completion: ..." or "empty_completion: ..." (gateway wording when
// `via_gateway`).
Status check_completion(const ProviderOutcome& outcome, int64_t output_budget, bool reasoning_model,
                        bool via_gateway);

// The record of an attempt whose stream failed: a fresh record, whose first_token_ms is the
// elapsed time when the text is a first-token timeout.
ProviderAttempt attempt_error_record(std::string error, Clock::time_point start,
                                     uint64_t connect_ms);

// Codes after which another attempt may be made (5xx, gateway 429/5xx, connect failures,
// interrupted streams, empty completions, and two codes only a provider's own message carries).
bool is_retryable_code(std::string_view code);

}  // namespace tess::llm
