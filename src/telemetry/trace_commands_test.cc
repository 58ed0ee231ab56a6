/*
 * Runs the trace commands against a test database and compares the records they return. Rows go in
 * through the fixture or raw SQL, which lets a test store values that the conversion must refuse
 * or replace. Listing, single lookup and clearing work on the same state behind state_, so tests
 * that insert inside a loop empty the table first. One plain test needs no database: it checks how
 * the limit argument is read from JSON.
 */
#include "telemetry/trace_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/args.h"
#include "base/json.h"
#include "records/record_json.h"
#include "telemetry/testing/telemetry_fixture.h"
#include "telemetry/trace_rows.h"

namespace tess::telemetry {
namespace {

using testing::TelemetryTest;

std::vector<std::string> ids_of(const std::vector<Trace>& traces) {
  std::vector<std::string> ids;
  for (const Trace& trace : traces) ids.push_back(trace.trace_id);
  return ids;
}

class TraceCommandsTest : public TelemetryTest {};

TEST_F(TraceCommandsTest, ListHonoursTheLimitNewestFirst) {
  // One row more than the default limit of 500, so the default and "all" give different sizes. The
  // ids run from tr_0000 to tr_0500, and the last has the latest time, 500 ms after the first.
  add_traces(501);
  struct Case {
    const char* name;
    std::optional<int64_t> limit;
    size_t want;
  };
  const Case cases[] = {
      {"no limit", std::nullopt, 500},
      {"zero", 0, 0},
      {"negative means all", -1, 501},
      {"three", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<Trace>> traces = trace_list(*state_, c.limit);
    ASSERT_TRUE(traces.ok()) << traces.error().message();
    ASSERT_EQ(traces->size(), c.want);
    // front() needs a row, and the zero case returns none.
    if (c.want > 0) {
      EXPECT_EQ(traces->front().trace_id, "tr_0500");
    }
    if (c.want == 3) {
      EXPECT_EQ(ids_of(*traces), (std::vector<std::string>{"tr_0500", "tr_0499", "tr_0498"}));
    }
  }
}

// The dispatcher reads "limit" with the optional signed 64-bit reader; null means none.
TEST(TraceListArgs, LimitMustBeAWholeNumber) {
  struct Case {
    Json args;
    bool ok;
  };
  // 2.5 and "10" are not JSON integers, and 18446744073709551615 is 2^64 - 1, above the signed
  // maximum of 2^63 - 1.
  const Case cases[] = {
      {Json::object(), true},     {{{"limit", nullptr}}, true},
      {{{"limit", -1}}, true},    {{{"limit", 2.5}}, false},
      {{{"limit", "10"}}, false}, {{{"limit", 18446744073709551615ull}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Result<std::optional<int64_t>> limit = ArgReader("trace_list", c.args).opt_i64("limit");
    EXPECT_EQ(limit.ok(), c.ok);
    if (!limit.ok()) {
      // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves
      // the rest of the message open.
      EXPECT_EQ(limit.error().message().rfind("invalid args `limit` for command `trace_list`: ", 0),
                0u)
          << limit.error().message();
    }
  }
}

// Rows written on both sides of a daylight-saving change sort by their text, not by instant.
TEST_F(TraceCommandsTest, ListOrdersByTheTimeText) {
  // The texts first differ at the minutes, 30 against 10, so tr_a leads although it is 40 minutes
  // earlier.
  add_trace("tr_a", "2025-10-26T02:30:00.000+02:00");  // 00:30 UTC
  add_trace("tr_b", "2025-10-26T02:10:00.000+01:00");  // 01:10 UTC, the later instant
  Result<std::vector<Trace>> traces = trace_list(*state_, std::nullopt);
  ASSERT_TRUE(traces.ok());
  EXPECT_EQ(ids_of(*traces), (std::vector<std::string>{"tr_a", "tr_b"}));
}

TEST_F(TraceCommandsTest, MinimalRowGetsTheColumnDefaults) {
  add_trace("tr_min", "2025-01-01T00:00:00.000+00:00");
  Result<std::optional<Trace>> trace = trace_get(*state_, "tr_min");
  ASSERT_TRUE(trace.ok());
  // The whole JSON text is compared, so a changed default, key name or member order fails here.
  EXPECT_EQ(record_to_json(*trace),
            R"({"traceId":"tr_min","at":"2025-01-01T00:00:00.000+00:00","sessionId":"",)"
            R"("kbId":"","model":"","tokensIn":0,"tokensOut":0,"latencyMs":0,"status":"ok",)"
            R"("chunkIds":[],"promptSummary":"","resultSummary":"","error":null,)"
            R"("requestJson":"{}","responseJson":"{}","uploaded":false})");
}

TEST_F(TraceCommandsTest, FullRowKeepsItsTextsAsStored) {
  // No column list is given, so the sixteen values must follow the table order.
  exec(
      "INSERT INTO traces VALUES('tr_1', 't', 'ses_1', 'kb_1', 'm', 10, 20, 30, 'degraded', "
      "'[\"c1\",\"c2\"]', 'p', 'r', 'boom', '{ \"model\" : \"m\" }', '{\"text\":\"a\"}', 2)");
  Result<std::optional<Trace>> trace = trace_get(*state_, "tr_1");
  ASSERT_TRUE(trace.ok());
  ASSERT_TRUE(trace->has_value());
  const Trace& t = **trace;
  EXPECT_EQ(t.chunk_ids, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(t.error, "boom");
  EXPECT_EQ(t.request_json, R"({ "model" : "m" })");  // not re-serialised
  EXPECT_EQ(t.response_json, R"({"text":"a"})");
  EXPECT_TRUE(t.uploaded);  // any value but 0
  EXPECT_EQ(t.tokens_in, 10);
  EXPECT_EQ(t.status, "degraded");
}

TEST_F(TraceCommandsTest, UnreadableChunkIdsGiveAnEmptyList) {
  // Each value fails differently: no JSON, numbers, an object, a number after a valid string, and
  // empty text. For ["a",1] the good "a" is dropped too, not kept as a partial list.
  const char* stored[] = {"not json", "[1,2]", "{\"a\":1}", "[\"a\",1]", ""};
  for (const char* text : stored) {
    SCOPED_TRACE(text);
    exec("DELETE FROM traces");
    exec(std::string("INSERT INTO traces(trace_id, at, chunk_ids) VALUES('tr_c', 't', '") + text +
         "')");
    Result<std::vector<Trace>> traces = trace_list(*state_, std::nullopt);
    ASSERT_TRUE(traces.ok());
    ASSERT_EQ(traces->size(), 1u);
    EXPECT_TRUE(traces->front().chunk_ids.empty());
  }
  // White space around a valid array does not count as damage.
  exec("UPDATE traces SET chunk_ids = '  [\"x\"]  '");
  EXPECT_EQ(trace_list(*state_, std::nullopt)->front().chunk_ids, std::vector<std::string>{"x"});
}

TEST_F(TraceCommandsTest, DamagedRowIsLeftOutOfTheListAndNamedByGet) {
  struct Case {
    const char* column;
    const char* value;
  };
  // The values are pasted into the statement as SQL, so the quotes and X'..' belong to them. X'61'
  // is a blob holding the letter a: the storage type decides, not whether the bytes would read as
  // text.
  const Case cases[] = {
      {"tokens_in", "'many'"}, {"model", "X'00ff'"},  {"uploaded", "'yes'"},
      {"error", "X'01'"},      {"latency_ms", "1.5"}, {"session_id", "X'61'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    exec("DELETE FROM traces");
    add_trace("tr_good", "2025-01-02");
    add_trace("tr_bad", "2025-01-01");
    exec(std::string("UPDATE traces SET ") + c.column + " = " + c.value +
         " WHERE trace_id='tr_bad'");
    Result<std::vector<Trace>> traces = trace_list(*state_, std::nullopt);
    ASSERT_TRUE(traces.ok());
    // The list succeeds without tr_bad, while trace_get on the same row fails and names the
    // column.
    EXPECT_EQ(ids_of(*traces), std::vector<std::string>{"tr_good"});
    Result<std::optional<Trace>> bad = trace_get(*state_, "tr_bad");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message().find(c.column), std::string::npos) << bad.error().message();
  }
}

TEST_F(TraceCommandsTest, GetOfAnUnknownIdIsNothing) {
  Result<std::optional<Trace>> trace = trace_get(*state_, "tr_none");
  ASSERT_TRUE(trace.ok());
  EXPECT_FALSE(trace->has_value());
}

TEST_F(TraceCommandsTest, ClearRemovesTracesOnly) {
  EXPECT_TRUE(trace_clear(*state_).ok());  // empty table
  add_traces(3);
  // These rows refer to tr_0001, one of the three ids tr_0000 to tr_0002, so they show that
  // clearing does not cascade.
  exec(
      "INSERT INTO answer_feedback(trace_id, rating, at, updated_at) VALUES('tr_0001', 'up', "
      "'t', 't')");
  exec(
      "INSERT INTO sessions(id, title, kb_id, created_at, updated_at) VALUES('s', 't', 'k', 't', "
      "'t')");
  exec(
      "INSERT INTO messages(id, session_id, role, content, trace_id, at) VALUES('m', 's', "
      "'assistant', 'x', 'tr_0001', 't')");
  ASSERT_TRUE(trace_clear(*state_).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces"), 0);
  EXPECT_EQ(column("SELECT trace_id FROM answer_feedback"), std::vector<std::string>{"tr_0001"});
  EXPECT_EQ(column("SELECT trace_id FROM messages"), std::vector<std::string>{"tr_0001"});
}

// A key given in a model endpoint or named in the request description is not shown.
TEST_F(TraceCommandsTest, CredentialsInTheRequestAreRedacted) {
  // Three secrets are stored: the user part of the URL, its api_key and the apiKey member. Model,
  // host, x=2, prompt and member order must come through unchanged.
  exec(
      "INSERT INTO traces(trace_id, at, request_json) VALUES('tr_k', 't', "
      "'{\"model\":\"m\",\"endpoint\":\"https://u:pw@llm.test/v1?api_key=sk-1&x=2\","
      "\"apiKey\":\"sk-2\",\"prompt\":\"hello\"}')");
  Result<std::optional<Trace>> trace = trace_get(*state_, "tr_k");
  ASSERT_TRUE(trace.ok());
  EXPECT_EQ((*trace)->request_json,
            R"({"model":"m","endpoint":"https://[redacted]@llm.test/v1?api_key=[redacted]&x=2",)"
            R"("apiKey":"[redacted]","prompt":"hello"})");
}

}  // namespace
}  // namespace tess::telemetry
