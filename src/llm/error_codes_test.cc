/*
 * Pins the codes and exact texts that failed provider calls turn into, mostly with tables of input
 * and expected result. Many rows sit on either side of a limit or put the words of two codes into
 * one body, so a moved limit or a changed order of tests fails a named row. Key masking, code
 * extraction and the retry policy built on these codes are covered too. Times are computed as
 * offsets from a clock reading, so no test has to wait.
 */
#include "llm/error_codes.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "llm/attempt_loop.h"
#include "llm/internal/text.h"
#include "llm/outside_text.h"

namespace tess::llm {
namespace {

TEST(ClassifyHttpStatus, StatusAndWordTable) {
  struct Case {
    int status;
    const char* body;
    const char* want;
  };
  // The 401 row shows that the body's words are ignored for that status, although they would give
  // other codes under 400 or 404. Rows with an empty body keep the separator, as in "auth_401: ".
  // 599 is the last status of the 5xx range, and 600 falls back to the generic code.
  const Case cases[] = {
      {429, "slow down", "rate_limited: slow down"},
      {429, R"({"error":{"code":"insufficient_quota"}})",
       R"(balance_exhausted: {"error":{"code":"insufficient_quota"}})"},
      {400, "insufficient_quota and max_tokens",
       "balance_exhausted: insufficient_quota and max_tokens"},
      {400, "INVALID PARAMETER x", "parameter_rejected: INVALID PARAMETER x"},
      {400, "MAX_TOKENS too big", "provider_http_400: MAX_TOKENS too big"},
      {400, "参数非法", "parameter_rejected: 参数非法"},
      {400, "不支持关闭思考", "reasoning_switch_unsupported: 不支持关闭思考"},
      {400, R"({"code":"1211"})", R"(model_not_found: {"code":"1211"})"},
      {400, R"({"code": "1211"})", R"(provider_http_400: {"code": "1211"})"},
      {404, "does not exist or permission denied",
       "model_unavailable: does not exist or permission denied"},
      {404, "model does not exist", "model_not_found: model does not exist"},
      {404, "nothing here", "provider_http_404: nothing here"},
      {404, "模型不存在，请检查权限", "model_unavailable: 模型不存在，请检查权限"},
      {404, "Billing issue", "balance_exhausted: Billing issue"},
      {403, "FORBIDDEN in your Country", "region_blocked: FORBIDDEN in your Country"},
      {403, "forbidden", "auth_403: forbidden"},
      {403, "Unsupported region", "region_blocked: Unsupported region"},
      {401, "model_not_found billing", "auth_401: model_not_found billing"},
      {401, "", "auth_401: "},
      {402, "pay", "balance_exhausted: pay"},
      {418, "teapot", "provider_http_418: teapot"},
      {503, "", "provider_5xx: 503 "},
      {599, "x", "provider_5xx: 599 x"},
      {600, "x", "provider_http_600: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // No key is passed, and the bodies are short and free of control characters, so the detail
    // equals the body and the whole text can be compared.
    EXPECT_EQ(classify_http_status(c.status, c.body), c.want);
  }
}

TEST(ClassifyHttpStatus, DetailMasksTheKeyAndIsCleanedButWordsUseTheWholeBody) {
  const std::string key = "sk-secret-123";
  std::string body = "bad key sk-secret-123\n\x1b[31m";
  // The padding pushes the quota word out of the detail, so a balance code can only come from
  // searching the full body.
  body += std::string(600, 'x');
  body += " insufficient_quota";  // beyond the cut, still classified
  const std::string text = classify_http_status(429, body, key);
  // The key is replaced by *** and the line break after it by a space.
  EXPECT_TRUE(text.starts_with("balance_exhausted: bad key *** "));
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(text.ends_with("…"));
  // The 501 are 500 kept characters and the ellipsis. The prefix is ASCII, so its size is also its
  // character count, 19, which makes 520 in all. The text's own size() would not do, because the
  // ellipsis takes three bytes in UTF-8.
  EXPECT_EQ(count_chars(text), std::string("balance_exhausted: ").size() + 501);
}

TEST(OutsideText, MasksTrimmedAndUntrimmedKeys) {
  // The key is given with two leading spaces. The first match includes them, hence "a***"; the
  // second has only one space before it and is found through the trimmed key. Masking the trimmed
  // form first would leave "a  ***".
  EXPECT_EQ(mask_key("a  key1 b key1", "  key1"), "a*** b ***");
  // A key of blanks trims to nothing and must leave the text alone.
  EXPECT_EQ(mask_key("nothing masked", "   "), "nothing masked");
  // The tab and the DEL byte each become one space, and the space at the end is not trimmed.
  EXPECT_EQ(clean_outside_text("tab\there\x7f", ""), "tab here ");
}

TEST(ClassifyTransportError, CodesOfTheHttpClientAndWords) {
  struct Case {
    Error error;
    const char* want;
  };
  // The first four rows are decided by the client's code. The others carry codes the classifier
  // does not map, so their words decide; "NO SUCH HOST" shows that the message is lower-cased
  // first, and the last two rows match no word and get the fallback.
  const Case cases[] = {
      {Error::coded("http_dns", "Could not resolve host: x.invalid"), "dns_failed"},
      {Error::coded("http_tls", "SSL certificate problem"), "tls_failed"},
      {Error::coded("http_timeout", "Connection timed out after 5000 ms"), "tcp_unreachable"},
      {Error::coded("http_connect", "Failed to connect to 127.0.0.1 port 9"), "tcp_unreachable"},
      {Error::coded("http_receive", "Recv failure: Connection reset by peer"), "tcp_unreachable"},
      {Error::coded("http_failed", "getaddrinfo() thread failed to start"), "dns_failed"},
      {Error::coded("http_proxy", "NO SUCH HOST"), "dns_failed"},
      {Error::coded("http_receive", "Empty reply from server"), "connect_failed"},
      {Error::coded("http_header_invalid", "header Authorization cannot be sent"),
       "connect_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(classify_transport_error(c.error), c.want);
  }
  // The client's http_dns prefix must be gone from the detail and not appear after dns_failed.
  EXPECT_EQ(transport_error_text(Error::coded("http_dns", "Could not resolve host: x.invalid")),
            "dns_failed: Could not resolve host: x.invalid");
  EXPECT_EQ(transport_error_text(Error::coded("http_header_timeout", "no response headers")),
            kHeaderTimeoutText);
}

// The fixed completion count of 7 shows up in the expected budget and reasoning messages. The
// default reasoning count of 0 is what makes the budget message print n/a.
ProviderOutcome outcome(std::string content, std::optional<std::string> finish,
                        int64_t reasoning = 0) {
  ProviderOutcome o;
  o.content = std::move(content);
  o.finish_reason = std::move(finish);
  o.completion_tokens = 7;
  o.reasoning_tokens = reasoning;
  return o;
}

TEST(CheckCompletion, TableOfUnusableStreams) {
  struct Case {
    ProviderOutcome outcome;
    bool gateway;
    const char* want;  // empty: passes
  };
  // Empty content without a finish reason would fail as an empty completion; the flag alone makes
  // this row pass.
  ProviderOutcome stopped = outcome("", std::nullopt);
  stopped.stopped = true;
  // The rows with 39 and 40 letters mark the two sides of the limit for a cut-off answer. The
  // white-space row counts as empty and, having no finish reason, gets no bracketed suffix, while
  // the reasoning row prints the absent reason as "-".
  const Case cases[] = {
      {outcome("ok", "length"), false,
       "output_budget_exhausted: output budget exhausted before any answer (finish_reason=length, "
       "max_tokens=64, completion_tokens=7, reasoning_tokens=n/a, content_chars=2, "
       "reasoning_model=true); increase maxTokens or disable reasoning"},
      {outcome(std::string(40, 'a'), "length"), false, ""},
      {outcome(std::string(39, 'a'), "length", 12), false,
       "output_budget_exhausted: output budget exhausted before any answer (finish_reason=length, "
       "max_tokens=64, completion_tokens=7, reasoning_tokens=12, content_chars=39, "
       "reasoning_model=true); increase maxTokens or disable reasoning"},
      {outcome("", "stop"), false,
       "empty_completion: The model returned empty content (finish_reason=stop)"},
      {outcome("  \n ", std::nullopt), true,
       "empty_completion: The gateway returned empty content"},
      {outcome("", std::nullopt, 300), false,
       "reasoning_only_completion: the model produced reasoning but no answer (finish_reason=-, "
       "max_tokens=64, completion_tokens=7, reasoning_tokens=300); lower reasoning effort or "
       "switch models"},
      {stopped, false, ""},
      {outcome("answer", "stop"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.content + " / " + c.outcome.finish_reason.value_or("-"));
    // The budget of 64 and the reasoning flag are the same for every row, which is why the
    // expected texts contain max_tokens=64 and reasoning_model=true.
    const Status status = check_completion(c.outcome, 64, true, c.gateway);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(status.ok()) << status.error().message();
    } else {
      // An assertion and not an expectation, because the next line reads the error, which a
      // passing status does not have. It ends the whole test, so later rows are not run.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), c.want);
    }
  }
}

TEST(RetryableCodes, ExactSet) {
  for (const char* code : {"provider_5xx", "gateway_http_429", "gateway_http_500",
                           "gateway_http_599", "connect_failed", "gateway_request_failed",
                           "stream_interrupted", "empty_completion", "quota_429", "stream_error"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(is_retryable_code(code));
  }
  // Near misses matter most here: "gateway_http_4" fits neither the 5xx prefix nor the 429 entry,
  // and "Provider_5xx" shows that case counts.
  for (const char* code :
       {"rate_limited", "tcp_unreachable", "dns_failed", "tls_failed", "auth_401",
        "gateway_http_404", "gateway_http_4", "header_timeout", "reasoning_only_completion",
        "output_budget_exhausted", "Provider_5xx", "chat_cancelled", ""}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(is_retryable_code(code));
  }
}

TEST(ErrorCode, TextBeforeTheFirstColonTrimmed) {
  // Without a colon the whole text is the code.
  EXPECT_EQ(internal::error_code_of("empty_completion"), "empty_completion");
  // Only the first colon splits, and spaces on both sides of the code are dropped.
  EXPECT_EQ(internal::error_code_of("  empty_completion  : x: y"), "empty_completion");
  EXPECT_EQ(internal::error_code_of(" x : y"), "x");
}

TEST(MayRetry, PolicyAtTheEdges) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(60);
  // Gives a time at a chosen distance from start, so the results do not depend on how fast the
  // test runs.
  const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
  const std::chrono::milliseconds step(500);
  struct Case {
    uint32_t attempt;
    const char* code;
    bool delta_sent;
    int now_ms;
    bool want;
  };
  // The wait is 0.5 s after attempt 1 and 1 s after attempt 2, and it must end before the 60 s
  // deadline: 59,499 + 500 = 59,999 ms is allowed, 59,500 + 500 = 60,000 ms is not. Attempt 3 is
  // refused even at 0 ms, so no fourth attempt follows.
  const Case cases[] = {
      {1, "provider_5xx", false, 0, true},
      {2, "stream_interrupted", false, 0, true},
      {3, "provider_5xx", false, 0, false},
      {2, "stream_interrupted", true, 0, false},  // content reached the user
      {1, "first_token_timeout", false, 0, false},
      {1, "header_timeout", false, 0, false},
      {1, "connect_timeout", false, 0, false},
      {1, "rate_limited", false, 0, false},
      {1, "provider_5xx", false, 59'800, false},  // 59.8 s + 0.5 s passes the deadline
      {2, "provider_5xx", false, 59'200, false},  // 59.2 s + 1 s passes it too
      {1, "provider_5xx", false, 59'499, true},
      {1, "provider_5xx", false, 59'500, false},  // strictly before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " attempt " + std::to_string(c.attempt) + " at " +
                 std::to_string(c.now_ms));
    EXPECT_EQ(may_retry(c.attempt, c.code, c.delta_sent, at(c.now_ms), deadline, step), c.want);
  }
}

TEST(AttemptErrorRecord, FirstTokenTimeoutCountsAsFirstTokenTime) {
  // Putting the start 1.5 s into the past gives a known minimum for the elapsed time; the exact
  // value is a little larger, so the check below uses "at least".
  const Clock::time_point start = Clock::now() - std::chrono::milliseconds(1500);
  const ProviderAttempt slow = attempt_error_record(
      "first_token_timeout: no content delta within 45s (headers received)", start, 20);
  EXPECT_GE(slow.first_token_ms, 1500u);
  EXPECT_EQ(slow.first_token_ms, slow.total_ms);
  EXPECT_EQ(slow.connect_ms, 20u);
  const ProviderAttempt broken = attempt_error_record("stream_interrupted: x", start, 20);
  // Any other failure leaves the first-token time at zero, even though 1.5 s have passed.
  EXPECT_EQ(broken.first_token_ms, 0u);
  EXPECT_EQ(broken.attempts, 1u);
}

}  // namespace
}  // namespace tess::llm
