/*
 * Feeds hand-written chunks to `SseReader` with no network and checks the outcome, the pieces and
 * the failure text. `Read` owns the handler, the cancel flag and the received pieces, and its
 * `run()` plays the client: it pushes chunks until the reader refuses one, then calls `finish()`.
 * Tests about deadlines or cancelling build the reader themselves from `config()`, because they
 * need to act between two chunks. The last test covers the token estimate alone.
 */
#include "llm/sse_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/testing/cpu_time.h"
#include "llm/testing/fake_provider.h"

namespace tess::llm {
namespace {

using testing::openai_delta;
using testing::openai_finish;
using testing::sse;

// A reader over chunks given up front, with the pieces its delta handler received.
struct Read {
  std::vector<std::string> pieces;
  std::atomic<bool> cancel{false};
  // Captures `this`, and the config points at members, so a `Read` has to stay in place and
  // outlive its reader.
  DeltaHandler handler = [this](std::string_view p) { pieces.emplace_back(p); };

  SseReaderConfig config(EventFormat format = EventFormat::kOpenAi) {
    SseReaderConfig c;
    c.format = format;
    c.start = Clock::now();
    // Long enough that the deadline does not interfere in tests about other things.
    c.first_token_wait = std::chrono::seconds(30);
    c.first_token_timeout_seconds = 30;
    c.on_delta = &handler;
    c.cancel = &cancel;
    return c;
  }
  Result<ProviderOutcome> run(const std::vector<std::string>& chunks,
                              EventFormat format = EventFormat::kOpenAi) {
    SseReader reader(config(format));
    for (const std::string& chunk : chunks) {
      // Stopping is not an error in itself; `finish()` tells a failed read from a cancelled one.
      if (!reader.on_chunk(chunk)) break;
    }
    return reader.finish();
  }
};

TEST(SseReader, CarriageReturnsAndDataPrefixRules) {
  Read r;
  auto out = r.run({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\r\n",
                    "data:{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n",
                    "data:    {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}   \n",
                    "DATA: {\"choices\":[{\"delta\":{\"content\":\"X\"}}]}\n",
                    " data: {\"choices\":[{\"delta\":{\"content\":\"Y\"}}]}\n",
                    "event: message\nid: 4\nretry: 10\n: comment\n\n", "data: not json\n",
                    "data: [DONE]\n"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The first three lines pass: repeated carriage returns, no space after the colon, and extra
  // spaces are accepted. "DATA:" and the line with a leading space are not data lines, and the
  // payload that is not JSON is skipped without failing the read.
  EXPECT_EQ(out->content, "abc");
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SseReader, ACharacterSplitBetweenChunksArrivesWhole) {
  Read r;
  const std::string line = openai_delta("€");  // three bytes
  // Splits after the first of the three bytes. Decoding each chunk separately would give
  // replacement characters here.
  const size_t at = line.find("€") + 1;
  auto out = r.run({line.substr(0, at), line.substr(at), testing::sse_done()});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->content, "€");
}

TEST(SseReader, EndOfStreamRules) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    const char* error;  // empty: success
  };
  // A finish reason completes the read even without "[DONE]", but content alone does not. A
  // "[DONE]" with no line feed stays in the buffer and is not seen. An error event ends the read
  // with the provider's own text, unless its message is not a string, as with the number 5.
  const Case cases[] = {
      {"finish reason without [DONE]", {openai_delta("x"), openai_finish("stop")}, ""},
      {"content only",
       {openai_delta("x")},
       "stream_interrupted: provider closed the stream before completion"},
      {"[DONE] without its line feed",
       {openai_delta("x"), "data: [DONE]"},
       "stream_interrupted: provider closed the stream before completion"},
      {"provider error event",
       {openai_delta("x"), sse({{"error", {{"message", "stream_error: boom"}}}})},
       "stream_error: boom"},
      {"error without a message string",
       {sse({{"error", {{"message", 5}}}}), openai_finish("stop")},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r;
    auto out = r.run(c.chunks);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(out.ok()) << out.error().message();
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().message(), c.error);
    }
  }
}

// The usage event comes after "[DONE]" and must still be counted.
TEST(SseReader, UsageAfterDoneAndReasoningCounts) {
  Read r;
  auto out = r.run(
      {sse({{"choices", Json::array({{{"delta",
                                       {{"reasoning_content", std::string(100, 'r')},
                                        {"reasoning", std::string(7, 'q')}}}}})}}),
       openai_delta("0123456789"), openai_finish("stop"), testing::sse_done(),
       sse({{"usage",
             {{"prompt_tokens", 12}, {"completion_tokens", 0}, {"reasoning_tokens", 1.5}}}})});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->prompt_tokens, 12);
  // ceil(5.5) = 6.
  EXPECT_EQ(out->completion_tokens, 6);  // 0 reported: estimated from 10 characters
  // The reported 1.5 is not an integer, so the estimate is used. Both reasoning members are in one
  // event and only `reasoning_content` counts.
  EXPECT_EQ(out->reasoning_tokens, 56);  // 100 reasoning characters, not 107
  EXPECT_EQ(out->finish_reason, "stop");
}

TEST(SseReader, ReportedReasoningTokensPreferTheDetails) {
  Read r;
  auto out = r.run({openai_delta("hi"),
                    sse({{"usage",
                          {{"completion_tokens", 9},
                           {"completion_tokens_details", {{"reasoning_tokens", 4}}},
                           {"reasoning_tokens", 99}}}}),
                    openai_finish("stop")});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->completion_tokens, 9);
  // The two reported counts disagree on purpose: 4 comes from the details and 99 from the flat
  // member.
  EXPECT_EQ(out->reasoning_tokens, 4);
}

TEST(SseReader, EmptyFirstContentStartsTheAnswer) {
  Read r;
  SseReaderConfig config = r.config();
  // The deadline has passed before the chunk arrives. The read survives because a chunk's lines
  // are handled before the deadline is checked.
  config.first_token_wait = std::chrono::milliseconds(0);
  SseReader reader(config);
  EXPECT_TRUE(reader.on_chunk(
      sse({{"choices", Json::array({{{"delta", {{"role", "assistant"}, {"content", ""}}}}})}})));
  // Even an hour later the wait goes on, since the empty piece has switched the deadline off.
  EXPECT_TRUE(reader.on_wait(Clock::now() + std::chrono::hours(1)));
  EXPECT_EQ(r.pieces, std::vector<std::string>{""});
}

TEST(SseReader, FirstTokenDeadlineIgnoresReasoningChunks) {
  Read r;
  SseReaderConfig config = r.config();
  config.first_token_wait = std::chrono::milliseconds(50);
  config.first_token_timeout_seconds = 45;
  SseReader reader(config);
  const std::string thinking =
      sse({{"choices", Json::array({{{"delta", {{"reasoning_content", "hmm"}}}}})}});
  EXPECT_TRUE(reader.on_chunk(thinking));
  // The times are passed in, so both sides of the limit are tested without sleeping: 49 ms is
  // still in time, 50 ms is not.
  EXPECT_TRUE(reader.on_wait(config.start + std::chrono::milliseconds(49)));
  EXPECT_FALSE(reader.on_wait(config.start + std::chrono::milliseconds(50)));
  ASSERT_TRUE(reader.failure());
  // The text names the configured 45 seconds, not the 50 ms really waited.
  EXPECT_EQ(*reader.failure(),
            "first_token_timeout: no content delta within 45s (headers received)");
  auto out = reader.finish();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), *reader.failure());
}

TEST(SseReader, DeadlinePassedWhileAChunkWasHandledFailsBeforeTheNext) {
  Read r;
  SseReaderConfig config = r.config();
  // A start two seconds back with a wait of one second puts the deadline a second in the past.
  config.start = Clock::now() - std::chrono::seconds(2);
  config.first_token_wait = std::chrono::seconds(1);
  SseReader reader(config);
  // The comment line brings no content, so the check at the end of the chunk fails the read.
  EXPECT_FALSE(reader.on_chunk(": keep-alive\n"));
  // Content that comes after the failure is refused and never reaches the handler.
  EXPECT_FALSE(reader.on_chunk(openai_delta("late")));
  EXPECT_TRUE(r.pieces.empty());
  EXPECT_TRUE(reader.failure()->starts_with("first_token_timeout: "));
}

TEST(SseReader, CancelDropsTheArrivingChunkAndSucceeds) {
  Read r;
  SseReader reader(r.config());
  EXPECT_TRUE(reader.on_chunk(openai_delta("Hel")));
  // Set between two chunks, so the second is dropped unread and the missing finish reason is not
  // taken for an interrupted stream.
  r.cancel = true;
  EXPECT_FALSE(reader.on_chunk(openai_delta("lo")));
  auto out = reader.finish();
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->stopped);
  EXPECT_EQ(out->content, "Hel");
}

// A stop while the model sends nothing ends the read at the next wait, keeping what came.
TEST(SseReader, CancelWhileNothingArrivesStopsTheWait) {
  Read r;
  SseReader reader(r.config());
  EXPECT_TRUE(reader.on_chunk(openai_delta("Hel")));
  // Content has arrived and no stop was asked for, so waiting may continue.
  EXPECT_TRUE(reader.on_wait(Clock::now()));
  r.cancel = true;
  EXPECT_FALSE(reader.on_wait(Clock::now()));
  // A stop is not a failure, so there is no error text.
  EXPECT_FALSE(reader.failure().has_value());
  auto out = reader.finish();
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->stopped);
  EXPECT_EQ(out->content, "Hel");
}

TEST(SseReader, AnthropicEvents) {
  // Puts an "event:" line with a meaningless name before each payload, to show that only the JSON
  // decides the kind.
  const auto event = [](const Json& e) { return "event: x\n" + sse(e); };
  Read r;
  auto out =
      r.run({event({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 25}}}}}}),
             event({{"type", "content_block_delta"}, {"delta", {{"thinking", "abcd"}}}}),
             event({{"type", "content_block_delta"},
                    {"delta", {{"type", "text_delta"}, {"text", "Hi "}}}}),
             event({{"type", "content_block_delta"}, {"delta", {{"text", "there"}}}}),
             event({{"type", "message_delta"},
                    {"delta", {{"stop_reason", "max_tokens"}}},
                    {"usage", {{"output_tokens", 2}}}}),
             event({{"type", "message_stop"}})},
            EventFormat::kAnthropic);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->content, "Hi there");
  // "max_tokens" from the stream is reported as "length".
  EXPECT_EQ(out->finish_reason, "length");
  EXPECT_EQ(out->prompt_tokens, 25);
  EXPECT_EQ(out->completion_tokens, 2);
  EXPECT_EQ(out->reasoning_tokens, 3);  // ceil(4 x 0.55)
  // The thinking text appears neither here nor in the content; it only feeds the reasoning count.
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"Hi ", "there"}));
}

TEST(SseReader, AnthropicEndsAndErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    const char* error;
  };
  // The first case has a stop reason but no closing event, so it still counts as interrupted. An
  // error event always fails the read, with a fixed text when it has no message. In the last case
  // the events have no "type" member, so nothing in them is taken.
  const Case cases[] = {
      {"no message_stop",
       {sse({{"type", "content_block_delta"}, {"delta", {{"text", "x"}}}}),
        sse({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}})},
       "stream_interrupted: provider closed the stream before completion"},
      {"error without message",
       {sse({{"type", "error"}, {"error", {{"type", "overloaded"}}}})},
       "unknown anthropic error"},
      {"error with message",
       {sse({{"type", "error"}, {"error", {{"message", "Overloaded"}}}})},
       "Overloaded"},
      {"openai members are not read",
       {openai_delta("x"), openai_finish("stop")},
       "stream_interrupted: provider closed the stream before completion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r;
    auto out = r.run(c.chunks, EventFormat::kAnthropic);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), c.error);
  }
}

TEST(SseReader, DeeplyNestedPayloadIsSkipped) {
  Read r;
  std::string deep = "data: ";
  // 200 levels are more than the parser's limit of 128, so this event is dropped like any other
  // that does not parse, and the next ones are read normally.
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  auto out = r.run({deep + "\n", openai_delta("ok"), openai_finish("stop")});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->content, "ok");
}

// An event of a megabyte whose object holds empty objects costs about what one holding
// numbers does: the event parse is in proportion to its size.
TEST(SseReader, AMegabyteEventOfObjectsCostsInProportionToItsSize) {
  const auto event = [](std::string_view inner) {
    std::string text = R"(data: {"x":{)";
    // Adds members until the text reaches 2^20 bytes. The counter gives each member its own key,
    // so the object really holds them all: {"0":{},"1":{}, and so on.
    for (int i = 0; text.size() < (1 << 20); ++i) {
      if (i > 0) text += ',';
      text += '"' + std::to_string(i) + "\":";
      text += inner;
    }
    return text + "}}\n\n";
  };
  const std::string objects = event("{}");
  const std::string numbers = event("0");
  const auto read = [](const std::string& chunk) {
    Read r;
    // The finish reason after the large event proves that the reader got past it.
    auto out = r.run({chunk, openai_delta("ok"), openai_finish("stop")});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->content, "ok");
  };
  // Compares CPU time between two inputs of nearly equal size, so the result does not depend on
  // how fast the machine is. The bound of 8 leaves room for objects costing more than numbers,
  // while a cost growing with the square of the size would go far beyond it.
  EXPECT_LT(tess::testing::least_cpu_ratio(
                3, [&] { read(objects); }, [&] { read(numbers); }),
            8.0);
}

TEST(EstimateTokens, DoublePrecisionCeiling) {
  struct Case {
    size_t chars;
    int64_t want;
  };
  // 0.55 has no exact binary form: 100 x 0.55 comes out just above 55 and rounds up to 56, while
  // 20 x 0.55 gives exactly 11. Integer arithmetic would give 55 for the former.
  const Case cases[] = {{0, 0}, {2, 2}, {10, 6}, {20, 11}, {100, 56}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    EXPECT_EQ(estimate_tokens(std::string(c.chars, 'a')), c.want);
  }
  // Three characters in nine bytes: ceil(1.65) = 2, where counting bytes would give ceil(4.95) =
  // 5.
  EXPECT_EQ(estimate_tokens("日本語"), 2);  // characters, not bytes
}

}  // namespace
}  // namespace tess::llm
