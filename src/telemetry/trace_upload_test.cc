/*
 * Runs the trace upload and delete commands against a local server that records the requests it
 * gets, and compares those requests with the rows left in the database. The fixture gives each
 * test a reachable server URL and exact consent, so a test that needs either one missing takes it
 * away itself. Commands go through the same state that the SQL helpers read, which lets a test
 * check the answer, the uploaded flag and the outbound log together. The server answers with
 * success until a test gives it another answer, a handler or a stall.
 */
#include "telemetry/trace_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/vault.h"
#include "telemetry/testing/telemetry_fixture.h"
#include "telemetry/trace_commands.h"

namespace tess::telemetry {
namespace {

using testing::SeenRequest;
using testing::TelemetryTest;
using testing::VendorServer;

// Short enough that the stalled request ends quickly instead of waiting out the default limit.
constexpr ServiceOptions kShort{std::chrono::milliseconds(150)};

// The port is asserted first because the base URL stored as the gateway is useless if the server
// could not listen.
class TraceUploadTest : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    ASSERT_GT(server_.port(), 0);
    set_gateway(server_.base_url());
    set_setting("trace_consent", "true");
  }

  int64_t uploaded_count() { return scalar("SELECT COUNT(*) FROM traces WHERE uploaded=1"); }
  int64_t outbound_count() { return scalar("SELECT COUNT(*) FROM outbound"); }

  VendorServer server_;
};

// Both the server URL and the consent are unusable here, so a result of 0 instead of an error
// shows that the pending traces are looked up before either is checked.
TEST_F(TraceUploadTest, BatchWithNothingPendingSendsNothingAndChecksNothing) {
  set_gateway("");
  set_setting("trace_consent", "false");
  add_trace("tr_done", "2025-01-01", /*uploaded=*/1);
  Result<int64_t> sent = trace_batch_upload(*state_);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(*sent, 0);
  EXPECT_EQ(server_.count(), 0u);
}

// With 150 pending traces the first call takes tr_0000 to tr_0099 and the second takes the other
// 50, from tr_0100 on. The second call can move on only because the first one marked what it sent.
TEST_F(TraceUploadTest, BatchSendsTheOldestHundredThenTheRest) {
  add_traces(150);
  Result<int64_t> first = trace_batch_upload(*state_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, 100);
  Result<int64_t> second = trace_batch_upload(*state_);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*second, 50);

  const std::vector<SeenRequest> seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/v1/traces/batch-submit");
  const Json batch = Json::parse(seen[0].body);
  ASSERT_EQ(batch.size(), 1u);  // only the "traces" member
  ASSERT_EQ(batch.at("traces").size(), 100u);
  EXPECT_EQ(batch["traces"][0]["traceId"], "tr_0000");
  EXPECT_EQ(batch["traces"][99]["traceId"], "tr_0099");
  EXPECT_EQ(Json::parse(seen[1].body)["traces"][0]["traceId"], "tr_0100");
  EXPECT_EQ(uploaded_count(), 150);
  // The fallback of -1 keeps a failed call from passing as "nothing pending", which is 0.
  EXPECT_EQ(trace_batch_upload(*state_).value_or(-1), 0);
  EXPECT_EQ(server_.count(), 2u);
}

// The body is compared as exact text, so a member that is added, renamed or reordered fails the
// test. The numbers 10, 20 and 30 in the row come out as tokensIn, tokensOut and latencyMs, while
// the provider error and the two JSON texts at the end of the row must not appear.
TEST_F(TraceUploadTest, SingleTraceIsSentUnwrappedWithoutPrivateMembers) {
  exec(
      "INSERT INTO traces VALUES('tr_1', '2025-01-01T10:00:00.000+08:00', 'ses_1', 'kb_1', 'm', "
      "10, 20, 30, 'ok', '[\"c1\"]', 'prompt', 'result', 'raw provider error', "
      "'{\"endpoint\":\"https://llm.test\"}', '{\"text\":\"answer\"}', 0)");
  // The batch command is used on purpose: with one pending trace it must choose the single-trace
  // path and send the object without the "traces" wrapper.
  Result<int64_t> sent = trace_batch_upload(*state_);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(*sent, 1);
  const std::vector<SeenRequest> seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/traces/submit");
  EXPECT_EQ(seen[0].body,
            R"({"chunkIds":["c1"],"kbId":"kb_1","latencyMs":30,"model":"m",)"
            R"("promptSummary":"prompt","resultSummary":"result","sessionId":"ses_1",)"
            R"("status":"ok","timestamp":"2025-01-01T10:00:00.000+08:00","tokensIn":10,)"
            R"("tokensOut":20,"traceId":"tr_1"})");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].product, "tessaloom");
  EXPECT_EQ(seen[0].authorization, "<none>");
}

// Comparing the whole column with a one-element list also proves that three traces in one request
// make one log row, not three. The logged byte count is the size of the body as the server
// received it.
TEST_F(TraceUploadTest, AcceptedBatchIsMarkedAndLoggedOnce) {
  add_traces(3);
  ASSERT_EQ(trace_batch_upload(*state_).value_or(-1), 3);
  EXPECT_EQ(uploaded_count(), 3);
  const std::vector<SeenRequest> seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(
      column("SELECT kind || '|' || endpoint || '|' || bytes || '|' || detail FROM outbound"),
      std::vector<std::string>{"trace|" + server_.base_url() + "/api/v1/traces/batch-submit|" +
                               std::to_string(seen[0].body.size()) + "|3 trace(s)"});
  // The log's time has an offset without a colon.
  EXPECT_EQ(scalar("SELECT at GLOB '*[+-][0-9][0-9][0-9][0-9]' FROM outbound"), 1);
}

// Sending twice leaves one row with its flag still set but adds two log rows, since the log counts
// requests and not traces.
TEST_F(TraceUploadTest, UploadOfAnUploadedTraceSendsItAgain) {
  add_trace("tr_1", "2025-01-01", /*uploaded=*/1);
  ASSERT_TRUE(trace_upload(*state_, "tr_1").ok());
  ASSERT_TRUE(trace_upload(*state_, "tr_1").ok());
  EXPECT_EQ(server_.count(), 2u);
  EXPECT_EQ(uploaded_count(), 1);
  EXPECT_EQ(outbound_count(), 2);
}

// Server URL and consent are both unusable as well, so the message shows that the lookup of the id
// comes before those checks.
TEST_F(TraceUploadTest, UploadOfAnUnknownIdFailsFirst) {
  set_gateway("");
  set_setting("trace_consent", "false");
  Status status = trace_upload(*state_, "tr_none");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Query returned no rows");
}

// Differences in case, surrounding spaces and other "true-like" values all count as no consent,
// and so does a missing row, for which the null entry stands. One trace serves every round because
// a refused upload leaves it pending.
TEST_F(TraceUploadTest, WithoutExactConsentNothingIsSent) {
  add_trace("tr_1", "2025-01-01");
  const char* values[] = {"TRUE", " true", "true ", "false", "1", nullptr};
  for (const char* value : values) {
    SCOPED_TRACE(value ? value : "missing row");
    if (value) {
      set_setting("trace_consent", value);
    } else {
      exec("DELETE FROM settings WHERE key='trace_consent'");
    }
    Status single = trace_upload(*state_, "tr_1");
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(single.error().message(), "trace_upload_requires_explicit_consent");
    Result<int64_t> batch = trace_batch_upload(*state_);
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().message(), "trace_upload_requires_explicit_consent");
  }
  EXPECT_EQ(server_.count(), 0u);
  EXPECT_EQ(uploaded_count(), 0);
}

// A URL of spaces counts as none. Consent is missing too, so the error received tells which of the
// two is checked first.
TEST_F(TraceUploadTest, WithoutServerTheBaseIsCheckedBeforeConsent) {
  add_trace("tr_1", "2025-01-01");
  set_setting("trace_consent", "false");
  set_gateway("   ");
  Status status = trace_upload(*state_, "tr_1");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "gateway_not_configured");
}

TEST_F(TraceUploadTest, ServerUrlWithApiSuffixIsNotDoubled) {
  set_gateway(server_.base_url() + "/api/v1/");
  add_trace("tr_1", "2025-01-01");
  ASSERT_TRUE(trace_upload(*state_, "tr_1").ok());
  ASSERT_EQ(server_.count(), 1u);
  EXPECT_EQ(server_.seen()[0].target, "/api/v1/traces/submit");
}

// Any answer outside 2xx must leave both the flags and the log untouched. The wide body has 300
// characters in 600 bytes; the error keeps 200 characters, which are 400 bytes, where a cut at 200
// bytes would leave only 100 of them. The 429 case has a fixed message, so its body "slow down" is
// not quoted.
TEST_F(TraceUploadTest, RefusedAnswersLeaveTracesPending) {
  const std::string long_body(1000, 'x');
  std::string wide_body;
  for (int i = 0; i < 300; ++i) wide_body += "\xc3\xa9";  // é, two bytes each
  std::string wide_want;
  for (int i = 0; i < 200; ++i) wide_want += "\xc3\xa9";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty 500", 500, "", "trace_upload_http_500: "},
      {"long 500", 500, long_body, "trace_upload_http_500: " + std::string(200, 'x')},
      {"characters, not bytes", 403, wide_body, "trace_upload_http_403: " + wide_want},
      {"rate limited", 429, "slow down",
       "trace_upload_rate_limited: Too many requests, please try again later"},
      {"redirect is no success", 302, "", "trace_upload_http_302: "},
  };
  // The two traces are added once for all cases. If a refused answer marked them, the next batch
  // would find nothing pending and succeed with 0, failing the assertion in the loop.
  add_traces(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer(c.status, c.body);
    Result<int64_t> sent = trace_batch_upload(*state_);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message(), c.want);
    EXPECT_EQ(uploaded_count(), 0);
    EXPECT_EQ(outbound_count(), 0);
  }
}

// Covers the two ways of getting no answer at all: a connection that is refused and a server that
// accepts but stays silent.
TEST_F(TraceUploadTest, TransportFailuresAreReportedAndNothingIsMarked) {
  add_trace("tr_1", "2025-01-01");
  {
    SCOPED_TRACE("refused");
    set_gateway("http://127.0.0.1:" + std::to_string(http::testing::refused_port()));
    Status status = trace_upload(*state_, "tr_1");
    ASSERT_FALSE(status.ok());
    // A search with rfind from position 0 matches only at the start, so the prefix is fixed while
    // the client's own wording after it stays free.
    EXPECT_EQ(status.error().message().rfind("trace_upload_failed: http_connect: ", 0), 0u)
        << status.error().message();
  }
  {
    SCOPED_TRACE("stalled past the time limit");
    set_gateway(server_.base_url());
    server_.stall();
    Status status = trace_upload_with(*state_, "tr_1", kShort);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message().rfind("trace_upload_failed: http_timeout: ", 0), 0u)
        << status.error().message();
  }
  EXPECT_EQ(uploaded_count(), 0);
  EXPECT_EQ(outbound_count(), 0);
}

// Upload and delete both carry the key in the authorization header. The test also looks for it in
// the places where it must not turn up, the request body and the outbound log.
TEST_F(TraceUploadTest, StoredAccessKeyIsSentAsBearerOnly) {
  ASSERT_TRUE(store::vault_set(root(), "gateway_access_key", "gak-secret-1").ok());
  add_trace("tr_1", "2025-01-01");
  ASSERT_TRUE(trace_upload(*state_, "tr_1").ok());
  ASSERT_TRUE(trace_delete(*state_, "tr_1").ok());
  const std::vector<SeenRequest> seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const SeenRequest& request : seen) {
    SCOPED_TRACE(request.method);
    EXPECT_EQ(request.authorization, "Bearer gak-secret-1");
    EXPECT_EQ(request.body.find("gak-secret-1"), std::string::npos);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM outbound WHERE endpoint || detail LIKE '%gak-secret%'"),
            0);
}

TEST_F(TraceUploadTest, AnAccessKeyTheServiceEchoesIsMaskedInTheError) {
  ASSERT_TRUE(store::vault_set(root(), "gateway_access_key", "gak-secret-1").ok());
  // The raw string needs the delimiter x because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  server_.answer(401, R"x({"error":"key gak-secret-1 is not valid (Bearer gak-secret-1)"})x");
  add_traces(2);
  Result<int64_t> batch = trace_batch_upload(*state_);
  ASSERT_FALSE(batch.ok());
  // Both occurrences of the key are replaced, and the rest of the body, including the word Bearer,
  // is kept.
  EXPECT_EQ(batch.error().message(),
            R"x(trace_upload_http_401: {"error":"key *** is not valid (Bearer ***)"})x");
  const Status single = trace_upload(*state_, "tr_0000");
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error().message().find("gak-secret"), std::string::npos)
      << single.error().message();
}

// Clearing the traces while their upload is in flight does not bring them back.
TEST_F(TraceUploadTest, TracesClearedDuringTheUploadStayGone) {
  add_traces(2);
  // The handler runs while the client is waiting for its answer, so the rows vanish after they
  // were read for sending and before they are marked.
  server_.respond([this](size_t, const httplib::Request&, httplib::Response& res) {
    EXPECT_TRUE(trace_clear(*state_).ok());
    res.status = 200;
  });
  // The result counts the traces the service accepted, not the rows marked, so it is 2 although no
  // row is left. The request is logged all the same.
  EXPECT_EQ(trace_batch_upload(*state_).value_or(-1), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces"), 0);
  EXPECT_EQ(outbound_count(), 1);
}

// "TRUE" is not exact consent, yet the command succeeds: consent governs only the request to the
// service, not the deletion of the local row.
TEST_F(TraceUploadTest, DeleteWithoutConsentIsLocalOnly) {
  add_trace("tr_1", "2025-01-01");
  set_setting("trace_consent", "TRUE");
  ASSERT_TRUE(trace_delete(*state_, "tr_1").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces"), 0);
  EXPECT_EQ(server_.count(), 0u);
}

// A 404, a 500 and a refused connection must look the same to the caller as a success. Three of
// the four cases reach the server, hence the final count of 3, and deletions add nothing to the
// outbound log.
TEST_F(TraceUploadTest, DeleteIgnoresWhatTheServiceAnswers) {
  struct Case {
    const char* name;
    bool reachable;
    int status;
  };
  const Case cases[] = {{"accepted", true, 204},
                        {"not found", true, 404},
                        {"server error", true, 500},
                        {"unreachable", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_trace("tr_1", "2025-01-01");
    server_.answer(c.status);
    set_gateway(c.reachable ? server_.base_url()
                            : "http://127.0.0.1:" + std::to_string(http::testing::refused_port()));
    ASSERT_TRUE(trace_delete(*state_, "tr_1").ok());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces"), 0);
  }
  EXPECT_EQ(server_.count(), 3u);
  EXPECT_EQ(outbound_count(), 0);
}

// The id must stay one path segment. Sent as it is, "a/b?c" would become two segments and a query,
// and ".." could be resolved to the parent path, so its dots are escaped, while the dot in "v1.2"
// stays. None of these ids has a local row, which stops neither success nor the request.
TEST_F(TraceUploadTest, DeleteAddressesExactlyOneSegment) {
  struct Case {
    const char* id;
    const char* target;
  };
  const Case cases[] = {
      {"tr_0123456789ab", "/api/v1/traces/tr_0123456789ab"},  // unknown here, still sent
      {"a/b?c", "/api/v1/traces/a%2Fb%3Fc"},
      {"a b#%", "/api/v1/traces/a%20b%23%25"},
      {"..", "/api/v1/traces/%2E%2E"},
      {"v1.2", "/api/v1/traces/v1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t before = server_.count();
    ASSERT_TRUE(trace_delete(*state_, c.id).ok());
    // Asserted before the last request is read, so that a request left over from the previous case
    // is not taken for this one.
    ASSERT_EQ(server_.count(), before + 1);
    const SeenRequest request = server_.seen().back();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, "");
  }
}

// An empty id would name the collection, not a trace.
TEST_F(TraceUploadTest, DeleteOfAnEmptyIdSendsNothing) {
  ASSERT_TRUE(trace_delete(*state_, "").ok());
  EXPECT_EQ(server_.count(), 0u);
}

}  // namespace
}  // namespace tess::telemetry
