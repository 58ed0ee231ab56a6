// One attempt at a streamed chat completion: builds the request of the configuration's wire
// mode, sends it with the response-header deadline, turns a non-2xx reply into an error text,
// reads a 2xx reply with the stream reader and checks the finished stream. Sends exactly one
// request and never retries; the chat answer, the starter questions and the model test call
// it with their own delta handler and cancel flag. Blocks the calling thread for the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "llm/provider_records.h"
#include "records/chat_records.h"
#include "wrap/http/http.h"

namespace tess::llm {

// How long the provider may keep the call waiting. Production uses the defaults; tests
// shorten the waits to exercise the deadlines quickly.
struct ProviderLimits {
  // Response headers must arrive within this time of the send, whatever the total timeout.
  std::chrono::milliseconds header_deadline{8'000};
  // Replaces the wait for the first content piece (the failure text still names the
  // configured seconds).
  std::optional<std::chrono::milliseconds> first_token_wait;
  // One step of the back-off between attempts (attempt n waits n steps).
  std::chrono::milliseconds backoff_step{500};
};

struct ProviderCallInput {
  Clock::time_point start;                   // every duration counts from here
  int64_t first_token_timeout_seconds = 45;  // effective_first_token_timeout
  const http::Client* client = nullptr;      // from build_llm_http_client
  const ModelCfg* model = nullptr;
  std::string_view system_prompt;
  std::string_view user_prompt;
  const std::atomic<bool>* cancel = nullptr;  // read by the stream reader; may be null
  const DeltaHandler* on_delta = nullptr;     // may be null
  const GatewayTarget* gateway = nullptr;     // gateway mode only; may be null
  ProviderLimits limits;
};

// The outcome of the stream, or the failure record whose error is "code: detail". Texts that
// come from the provider or the HTTP client have the API key masked and are cleaned.
ProviderResult llm_call_stream(const ProviderCallInput& input);

}  // namespace tess::llm
