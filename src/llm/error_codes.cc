/*
 * Sorts failed provider calls into short codes, using the status number, words in the reply and
 * the HTTP client's own error code, and joins code and detail as "code: detail". One body can hold
 * the words of several codes, so the order of the tests decides the result. The retry test at the
 * end compares against the same strings, so renaming a code in a classifier also changes whether a
 * call is repeated.
 */
#include "llm/error_codes.h"

#include <algorithm>
#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "llm/internal/text.h"
#include "llm/outside_text.h"

namespace tess::llm {
namespace {

using internal::contains;

// A plain substring test without word boundaries. The parts are written in lower case, so the text
// must be lower-cased by the caller.
template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return contains(text, part); });
}

bool is_region_text(std::string_view lowered) {
  constexpr auto kPhrases = std::to_array<std::string_view>(
      {"request not allowed", "user location is not supported", "unsupported region",
       "not available in your region", "not available in your country",
       "country, region, or territory not supported"});
  constexpr auto kPlaces =
      std::to_array<std::string_view>({"region", "country", "location", "territory"});
  if (contains_any(lowered, kPhrases)) return true;
  // A place word counts only together with "forbidden": "forbidden in your country" is a region
  // block, while "forbidden" alone stays auth_403.
  return contains(lowered, "forbidden") && contains_any(lowered, kPlaces);
}

bool is_reasoning_switch_text(std::string_view body) { return contains(body, "不支持关闭思考"); }

bool is_parameter_text(std::string_view body, std::string_view lowered) {
  // max_tokens is a field name and is looked for as received, so "MAX_TOKENS too big" does not
  // match here and ends as provider_http_400.
  return contains(body, "max_tokens") || contains(body, "参数非法") ||
         contains(lowered, "invalid parameter");
}

std::string with_detail(std::string_view code, std::string_view detail) {
  std::string text(code);
  text += ": ";
  text += detail;
  return text;
}

}  // namespace

bool is_balance_text(std::string_view body) {
  constexpr auto kWords = std::to_array<std::string_view>(
      {"insufficient balance", "insufficient_quota", "insufficient quota", "credit balance",
       "credit_balance", "billing"});
  return contains_any(internal::lower(body), kWords) || contains(body, "余额不足");
}

bool is_model_unavailable_text(std::string_view body) {
  constexpr auto kWords = std::to_array<std::string_view>(
      {"resource_not_found_error", "or permission denied", "not found the model"});
  if (contains_any(internal::lower(body), kWords)) return true;
  // The first phrase alone means a missing model; only with the permission word beside it does it
  // mean an unavailable one. is_model_missing_text accepts the phrase alone, so callers must ask
  // this function first.
  return contains(body, "模型不存在") && contains(body, "权限");
}

bool is_model_missing_text(std::string_view body) {
  constexpr auto kWords = std::to_array<std::string_view>(
      {"model not found", "model_not_found", "no such model", "does not exist"});
  if (contains(body, "模型不存在") || contains(body, "模型代码")) return true;
  if (contains_any(internal::lower(body), kWords)) return true;
  // The bytes must match exactly: a space after the colon, as in {"code": "1211"}, is not
  // recognised.
  return contains(body, R"("code":"1211")");
}

std::string classify_http_status(int status, std::string_view body, std::string_view api_key) {
  const std::string lowered = internal::lower(body);
  const std::string detail = clean_outside_text(body, api_key);
  const std::string number = std::to_string(status);
  const std::string generic = with_detail("provider_http_" + number, detail);
  switch (status) {
    case 400:
      // Balance words win over all others, so "insufficient_quota and max_tokens" is
      // balance_exhausted and not parameter_rejected.
      if (is_balance_text(body)) return with_detail("balance_exhausted", detail);
      if (is_model_unavailable_text(body)) return with_detail("model_unavailable", detail);
      if (is_model_missing_text(body)) return with_detail("model_not_found", detail);
      if (is_reasoning_switch_text(body)) {
        return with_detail("reasoning_switch_unsupported", detail);
      }
      if (is_parameter_text(body, lowered)) return with_detail("parameter_rejected", detail);
      return generic;
    case 401:
      return with_detail("auth_401", detail);
    case 402:
      return with_detail("balance_exhausted", detail);
    case 403:
      if (is_region_text(lowered)) return with_detail("region_blocked", detail);
      return with_detail("auth_403", detail);
    case 404:
      if (is_balance_text(body)) return with_detail("balance_exhausted", detail);
      // "does not exist or permission denied" satisfies this test and the next one; asking this
      // one first makes it model_unavailable.
      if (is_model_unavailable_text(body)) return with_detail("model_unavailable", detail);
      if (is_model_missing_text(body)) return with_detail("model_not_found", detail);
      return generic;
    case 429:
      if (is_balance_text(body)) return with_detail("balance_exhausted", detail);
      return with_detail("rate_limited", detail);
    default:
      break;
  }
  // The number moves into the detail so that the whole range shares one code the retry list can
  // name. An empty 503 body gives "provider_5xx: 503 " with the space kept.
  if (status >= 500 && status <= 599) return with_detail("provider_5xx", number + " " + detail);
  return generic;
}

std::string_view classify_transport_error(const Error& error) {
  // The HTTP client names the class of most failures itself; its descriptions are libcurl's
  // and differ from other clients' wording, so the words below only sort the rest.
  const std::string_view code = error.code();
  if (code == "http_dns") return "dns_failed";
  if (code == "http_tls") return "tls_failed";
  if (code == "http_timeout" || code == "http_connect") return "tcp_unreachable";

  const std::string text = internal::lower(error.message());
  constexpr auto kDns =
      std::to_array<std::string_view>({"dns error", "failed to lookup address", "no such host",
                                       "getaddrinfo", "name or service not known"});
  constexpr auto kTls = std::to_array<std::string_view>({"certificate", "tls", "ssl", "handshake"});
  constexpr auto kTcp = std::to_array<std::string_view>(
      {"connection refused", "connection reset", "network is unreachable", "no route to host",
       "tcp connect error", "connection timed out"});
  // Checked in this order, so a message with both DNS and TLS words is dns_failed.
  if (contains_any(text, kDns)) return "dns_failed";
  if (contains_any(text, kTls)) return "tls_failed";
  if (contains_any(text, kTcp)) return "tcp_unreachable";
  // Of the four codes only this one is retryable, so adding a word to the lists above also stops
  // retries for the messages it matches.
  return "connect_failed";
}

std::string transport_error_text(const Error& error, std::string_view api_key) {
  // Must come before the classifier, which does not know this code and would sort it by its words;
  // with no match it would become connect_failed and be retried, while header_timeout is not.
  if (error.code() == "http_header_timeout") return std::string(kHeaderTimeoutText);
  std::string_view detail = error.message();
  if (const std::string_view code = error.code(); !code.empty()) {
    // The message starts with the client's code and a colon, which would otherwise follow the new
    // code. For http_dns nine characters go and the trim takes the space. The minimum matters
    // because removing more than the view holds is undefined.
    detail.remove_prefix(std::min(detail.size(), code.size() + 1));
    detail = trim_white_space(detail);
  }
  return with_detail(classify_transport_error(error), clean_outside_text(detail, api_key));
}

Status check_completion(const ProviderOutcome& outcome, int64_t output_budget, bool reasoning_model,
                        bool via_gateway) {
  if (outcome.stopped) return ok_status();
  // Counts characters and not bytes, so the limit below is the same for Chinese and English text;
  // an answer of white space alone counts as 0.
  const uint64_t chars = count_chars(trim_white_space(outcome.content));
  const std::string finish = outcome.finish_reason.value_or("-");
  // An answer cut off by the budget with at most 39 characters is treated as no answer: "ok" fails
  // and 40 letters pass. This has to precede the chars > 0 test, which would accept "ok".
  if (outcome.finish_reason == "length" && chars <= 39) {
    const std::string reasoning =
        outcome.reasoning_tokens <= 0 ? "n/a" : std::to_string(outcome.reasoning_tokens);
    return Error::text(
        "output_budget_exhausted: output budget exhausted before any answer (finish_reason=length, "
        "max_tokens=" +
        std::to_string(output_budget) +
        ", completion_tokens=" + std::to_string(outcome.completion_tokens) +
        ", reasoning_tokens=" + reasoning + ", content_chars=" + std::to_string(chars) +
        ", reasoning_model=" + (reasoning_model ? "true" : "false") +
        "); increase maxTokens or disable reasoning");
  }
  if (chars > 0) return ok_status();
  // Reached only when there is no visible text and the finish reason is not "length".
  if (outcome.reasoning_tokens > 0) {
    return Error::text(
        "reasoning_only_completion: the model produced reasoning but no answer (finish_reason=" +
        finish + ", max_tokens=" + std::to_string(output_budget) +
        ", completion_tokens=" + std::to_string(outcome.completion_tokens) + ", reasoning_tokens=" +
        std::to_string(outcome.reasoning_tokens) + "); lower reasoning effort or switch models");
  }
  std::string text = via_gateway ? "empty_completion: The gateway returned empty content"
                                 : "empty_completion: The model returned empty content";
  if (outcome.finish_reason) text += " (finish_reason=" + *outcome.finish_reason + ")";
  return Error::text(std::move(text));
}

ProviderAttempt attempt_error_record(std::string error, Clock::time_point start,
                                     uint64_t connect_ms) {
  // Must be read before the next line moves the text away.
  const bool first_token = std::string_view(error).starts_with("first_token_timeout");
  ProviderAttempt attempt = new_attempt_record(std::move(error), start, connect_ms);
  if (first_token) attempt.first_token_ms = attempt.total_ms;
  return attempt;
}

bool is_retryable_code(std::string_view code) {
  constexpr auto kCodes = std::to_array<std::string_view>(
      {"provider_5xx", "gateway_http_429", "connect_failed", "gateway_request_failed",
       "stream_interrupted", "empty_completion", "quota_429", "stream_error"});
  if (code.starts_with("gateway_http_5")) return true;
  // The whole string must be equal, so callers pass the bare code: "provider_5xx: 503 x" would not
  // be found.
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

}  // namespace tess::llm
