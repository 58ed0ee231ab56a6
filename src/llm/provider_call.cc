/*
 * Performs one streamed provider request and turns whatever happens into either an outcome or a
 * failure record. The handlers run during the blocking stream call and collect what they learn in
 * an Exchange; the code after it judges that in order: no headers, bad status, reader failure,
 * broken transfer, unfinished stream, unusable completion. The order matters, because the reader
 * exists only after a 2xx head. Durations count from the caller's start time, so they include
 * building the request.
 */
#include "llm/provider_call.h"

#include <optional>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "llm/error_codes.h"
#include "llm/outside_text.h"
#include "llm/sse_reader.h"
#include "llm/wire_request.h"

namespace tess::llm {
namespace {

// What the handlers of one transfer learn.
struct Exchange {
  // Tells a missing answer from an error status; while it is false, status and connect_ms mean
  // nothing.
  bool head = false;
  int status = 0;
  uint64_t connect_ms = 0;
  std::string error_body;
  // Filled only for a 2xx head. Its presence decides whether a chunk is parsed as events or kept
  // as error text.
  std::optional<SseReader> reader;
};

bool is_success(int status) { return status >= 200 && status <= 299; }

// Changes only a leading code and keeps the detail: "connect_failed: x" becomes
// "gateway_request_failed: x". Other texts pass through unchanged.
std::string gateway_transport_text(std::string text) {
  constexpr std::string_view kFrom = "connect_failed";
  if (std::string_view(text).starts_with(kFrom))
    text.replace(0, kFrom.size(), "gateway_request_failed");
  return text;
}

ProviderOutcome complete_outcome(ProviderOutcome outcome, const Exchange& ex,
                                 const WireRequest& wire, const ProviderCallInput& in) {
  outcome.connect_ms = ex.connect_ms;
  outcome.total_ms = internal::millis_since(in.start);
  outcome.attempts = 1;
  outcome.max_tokens = wire.output_budget;
  outcome.reasoning_control = std::string(reasoning_control_label(wire.control));
  // A count of zero is taken as not reported, and an estimate from both prompts replaces it.
  if (outcome.prompt_tokens == 0) {
    outcome.prompt_tokens = estimate_tokens(in.system_prompt) + estimate_tokens(in.user_prompt);
  }
  outcome.reasoning_model = wire.reasoning_model;
  return outcome;
}

// The stream was read to its end here, so the record keeps its token counts, finish reason and
// timings along with the error.
ProviderAttempt completion_failure(std::string error, const ProviderOutcome& outcome) {
  ProviderAttempt attempt;
  attempt.error = std::move(error);
  attempt.reasoning_control = outcome.reasoning_control;
  attempt.finish_reason = outcome.finish_reason;
  attempt.connect_ms = outcome.connect_ms;
  attempt.first_token_ms = outcome.first_token_ms;
  attempt.total_ms = outcome.total_ms;
  attempt.max_tokens = outcome.max_tokens;
  attempt.completion_tokens = outcome.completion_tokens;
  attempt.reasoning_tokens = outcome.reasoning_tokens;
  attempt.reasoning_model = outcome.reasoning_model;
  return attempt;
}

}  // namespace

ProviderResult llm_call_stream(const ProviderCallInput& in) {
  const ModelCfg& model = *in.model;
  Result<WireRequest> built =
      build_wire_request(model, in.system_prompt, in.user_prompt, in.gateway);
  // Nothing has been sent yet, so the connect time is 0.
  if (!built.ok()) return new_attempt_record(built.error().message(), in.start, 0);
  WireRequest wire = std::move(built).value();
  wire.request.head_timeout = in.limits.header_deadline;
  const bool gateway = wire.mode == WireMode::kGateway;

  SseReaderConfig reader_config;
  // Gateway replies are read in the OpenAI event format, like those of every mode other than
  // Anthropic.
  reader_config.format =
      wire.mode == WireMode::kAnthropic ? EventFormat::kAnthropic : EventFormat::kOpenAi;
  reader_config.start = in.start;
  reader_config.first_token_timeout_seconds = in.first_token_timeout_seconds;
  // Only the actual wait is replaced. With a first_token_wait of 50 ms and a setting of 45
  // seconds, the reader waits 50 ms but is still given 45 as the configured value.
  reader_config.first_token_wait =
      in.limits.first_token_wait.value_or(std::chrono::seconds(in.first_token_timeout_seconds));
  reader_config.on_delta = in.on_delta;
  reader_config.cancel = in.cancel;

  Exchange ex;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    ex.head = true;
    ex.status = head.status;
    ex.connect_ms = internal::millis_since(in.start);
    if (is_success(head.status)) ex.reader.emplace(reader_config);
    return true;
  };
  handlers.on_data = [&](std::string_view chunk) {
    // The reader's return value decides whether the transfer goes on, so it can end the stream
    // early.
    if (ex.reader) return ex.reader->on_chunk(chunk);
    ex.error_body.append(chunk);
    return true;
  };
  // Before the headers (and while an error reply is read) the wait ends on the cancel flag
  // too, as the stream reader's does: a Stop need not wait for the header deadline.
  const auto cancelled = [&] { return in.cancel != nullptr && in.cancel->load(); };
  handlers.keep_going = [&] { return ex.reader ? ex.reader->on_wait(Clock::now()) : !cancelled(); };

  const Result<http::StreamResult> sent = in.client->stream(wire.request, handlers);

  // All the conditions are needed: a transfer that failed by itself is reported as a connection
  // failure below, even if the cancel flag is set by then.
  if (!ex.head && sent.ok() && sent->stopped && cancelled()) {
    return new_attempt_record(std::string(kChatCancelled), in.start,
                              internal::millis_since(in.start));
  }
  if (!ex.head) {
    std::string text = sent.ok()
                           ? std::string(
                                 "connect_failed: the provider closed the connection without a "
                                 "response")
                           : transport_error_text(sent.error(), model.api_key);
    // Applies to both texts above, since each can start with connect_failed.
    if (gateway) text = gateway_transport_text(std::move(text));
    // No answer came: the whole attempt was spent connecting, so both times are one reading
    // of the clock (two readings can differ by a millisecond).
    const uint64_t at = internal::millis_since(in.start);
    ProviderAttempt attempt = new_attempt_record(std::move(text), in.start, at);
    attempt.total_ms = at;
    return attempt;
  }

  if (!is_success(ex.status)) {
    // If the transfer broke while the error reply was being read, the partial body is dropped and
    // the status alone describes the failure.
    const std::string body = sent.ok() ? utf8_lossy_per_byte(ex.error_body) : std::string();
    std::string text = gateway ? "gateway_http_" + std::to_string(ex.status) + ": " +
                                     clean_outside_text(body, model.api_key)
                               : classify_http_status(ex.status, body, model.api_key);
    return new_attempt_record(std::move(text), in.start, ex.connect_ms);
  }

  SseReader& reader = *ex.reader;
  // Checked before the transfer's result, so the reader's specific reason wins over a general
  // stream_interrupted.
  if (reader.failure()) {
    return attempt_error_record(clean_outside_text(*reader.failure(), model.api_key), in.start,
                                ex.connect_ms);
  }
  if (!sent.ok()) {
    return attempt_error_record(
        "stream_interrupted: " + clean_outside_text(sent.error().message(), model.api_key),
        in.start, ex.connect_ms);
  }
  // Reached only when the transfer ended without an error and the reader noted no failure; finish
  // can still reject what was read.
  Result<ProviderOutcome> read = reader.finish();
  if (!read.ok()) return attempt_error_record(read.error().message(), in.start, ex.connect_ms);

  // Must come before the completion check, because completion_failure copies the timings and the
  // budget that are filled in here.
  ProviderOutcome outcome = complete_outcome(std::move(read).value(), ex, wire, in);
  const Status usable =
      check_completion(outcome, wire.output_budget, wire.reasoning_model, gateway);
  if (!usable.ok()) return completion_failure(usable.error().message(), outcome);
  return outcome;
}

}  // namespace tess::llm
