// The reader of a streamed chat reply (server-sent events) in the two event formats: the
// chunks of an OpenAI-compatible chat completion (also the gateway's) and the events of the
// Anthropic messages interface. The HTTP client pushes body chunks into it as they arrive
// and polls it while it waits; it gathers the answer text, hands every content piece to the
// delta handler once its line is complete, keeps the finish reason and token usage, enforces
// the first-token deadline and stops on the cancel flag. One reader serves one body on one
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "llm/provider_records.h"

namespace tess::llm {

enum class EventFormat { kOpenAi, kAnthropic };

// ceil(0.55 x characters) in double precision, saturated at the int64 maximum: 20 characters
// give 11, 100 give 56.
int64_t estimate_tokens(std::string_view text);

struct SseReaderConfig {
  EventFormat format = EventFormat::kOpenAi;
  Clock::time_point start;  // the deadline and first_token_ms count from here
  // The wait for the first content piece, and the seconds its failure text names (they
  // differ only when a test shortens the wait).
  std::chrono::milliseconds first_token_wait{45'000};
  int64_t first_token_timeout_seconds = 45;
  const DeltaHandler* on_delta = nullptr;     // may be null
  const std::atomic<bool>* cancel = nullptr;  // may be null; only read
};

class SseReader {
 public:
  explicit SseReader(SseReaderConfig config);

  // One chunk of the body. false when the read has ended: stopped by the cancel flag (the
  // chunk is then not looked at) or failed (see failure()).
  bool on_chunk(std::string_view bytes);
  // Called while waiting for the next chunk; false once the cancel flag is set (stopped, as
  // above) or the first-token deadline has passed without content, which fails the read.
  bool on_wait(Clock::time_point now);

  // The read's error text once it failed.
  const std::optional<std::string>& failure() const { return failure_; }
  bool stopped() const { return outcome_.stopped; }

  // The body ended: the gathered members, or "stream_interrupted: provider closed the stream
  // before completion" when neither "[DONE]", a finish reason nor "message_stop" came.
  Result<ProviderOutcome> finish();

 private:
  void handle_line(std::string_view line);
  void handle_openai(const Json& event);
  void handle_anthropic(const Json& event);
  void content_piece(const std::string& piece);
  void count_reasoning(const std::string& text);
  void fail(std::string text);
  bool deadline_passed(Clock::time_point now) const;

  SseReaderConfig config_;
  Clock::time_point deadline_;
  std::string line_buffer_;  // raw bytes after the last line feed
  bool done_ = false;
  bool first_content_ = false;
  uint64_t reasoning_chars_ = 0;
  std::optional<std::string> failure_;
  ProviderOutcome outcome_;
};

}  // namespace tess::llm
