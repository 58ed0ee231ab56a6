/*
 * Runs the upload against a local HTTP server and a real database, then compares three views of
 * each run: the returned counts, the requests the server saw and the rows marked in the table.
 * Most cases fill the table with add_ratings or feedback_set, script the server's answers where
 * needed, and call sync once or several times. The last two tests check the wire form and the
 * batch selection as plain functions, without server or database.
 */
#include "telemetry/feedback_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"
#include "store/vault.h"
#include "telemetry/feedback.h"
#include "telemetry/testing/telemetry_fixture.h"

namespace tess::telemetry {
namespace {

using testing::SeenRequest;
using testing::TelemetryTest;
using testing::VendorServer;

class FeedbackSyncTest : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    // The port is checked before its URL becomes the gateway; a fatal failure in SetUp keeps the
    // test body from running.
    ASSERT_GT(server_.port(), 0);
    set_gateway(server_.base_url());
  }

  // `count` pending ratings "fb_0000".. whose updated_at grows with the number.
  void add_ratings(int count) {
    // The minutes are two digits wide, so text order equals number order for up to 100 rows. The
    // recursion starts with the row for 0, so even a count of 0 inserts one. `uploaded` is left to
    // the column's default, which the upload treats as pending.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
         std::to_string(count) +
         ") INSERT INTO answer_feedback(trace_id, rating, note, at, updated_at) "
         "SELECT printf('fb_%04d', i), 'down', 'private', 'a', printf('2025-01-01T00:%02d', i) "
         "FROM n");
  }
  Json sync(const ServiceOptions& options = ServiceOptions{kFeedbackTimeout}) {
    Result<Json> out = feedback_sync_with(*state_, options);
    EXPECT_TRUE(out.ok()) << out.error().message();
    // A failed run yields null, which equals no expected counts, so the caller's comparison fails
    // too.
    return out.ok() ? *out : Json();
  }
  int64_t uploaded() { return scalar("SELECT COUNT(*) FROM answer_feedback WHERE uploaded=1"); }

  VendorServer server_;
};

Json counts(bool endpoint, int pending, int synced) {
  return Json{{"endpoint", endpoint}, {"pending", pending}, {"synced", synced}};
}

TEST_F(FeedbackSyncTest, WithoutServerNothingIsRead) {
  set_gateway("");
  // With the table gone, success shows that the run returned before loading any rows.
  exec("DROP TABLE answer_feedback");  // a read would fail
  Result<Json> out = feedback_sync(*state_);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(json_text(*out), R"({"endpoint":false,"pending":0,"synced":0})");
}

TEST_F(FeedbackSyncTest, SendsFiftyNewestPerRun) {
  add_ratings(70);
  // Pending is 0 although 20 rows remain, because only the selected batch is counted.
  EXPECT_EQ(sync(), counts(true, 0, 50));
  std::vector<SeenRequest> seen = server_.seen();
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(Json::parse(seen.front().body)["traceId"], "fb_0069");
  // Newest first, the batch runs from number 69 down to 69 - 49 = 20; the next run takes 19 to 0.
  EXPECT_EQ(Json::parse(seen.back().body)["traceId"], "fb_0020");
  EXPECT_EQ(sync(), counts(true, 0, 20));
  EXPECT_EQ(uploaded(), 70);
  EXPECT_EQ(sync(), counts(true, 0, 0));
  EXPECT_EQ(server_.count(), 70u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM outbound"), 0);
}

TEST_F(FeedbackSyncTest, FirstRefusalEndsTheRun) {
  struct Case {
    const char* name;
    size_t refused_from;  // the first request the service refuses
    Json want;
    // One more than `refused_from`, since the refused request reaches the server as well.
    size_t requests;
  };
  const Case cases[] = {
      {"first request refused", 0, counts(true, 4, 0), 1},
      {"third request refused", 2, counts(true, 2, 2), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM answer_feedback");
    add_ratings(4);
    // The server numbers its requests across both cases, so the handler subtracts this start. In
    // the second case one request has gone before: indexes 1 and 2 get 200, and index 3 gets 500
    // because 3 - 1 = 2.
    const size_t before = server_.count();
    server_.respond([&, before](size_t index, const httplib::Request&, httplib::Response& res) {
      res.status = index - before >= c.refused_from ? 500 : 200;
    });
    EXPECT_EQ(sync(), c.want);
    EXPECT_EQ(server_.count() - before, c.requests);
    // Requests are numbered from 0, so `refused_from` is also the number of ratings accepted
    // before the refusal.
    EXPECT_EQ(uploaded(), static_cast<int64_t>(c.refused_from));
  }
}

TEST_F(FeedbackSyncTest, StalledServiceCountsAsRefused) {
  add_ratings(2);
  server_.stall();
  // A limit of 150 ms replaces the default of 8 s to keep the test short. The single request seen
  // below shows that the second rating is not tried after the timeout.
  EXPECT_EQ(sync(ServiceOptions{std::chrono::milliseconds(150)}), counts(true, 2, 0));
  EXPECT_EQ(server_.count(), 1u);
  EXPECT_EQ(uploaded(), 0);
}

TEST_F(FeedbackSyncTest, UnreachableServiceCountsAsRefused) {
  add_ratings(1);
  set_gateway("http://127.0.0.1:" + std::to_string(http::testing::refused_port()));
  // `endpoint` stays true: it tells that a URL is set, not that anything answered.
  EXPECT_EQ(sync(), counts(true, 1, 0));
}

TEST_F(FeedbackSyncTest, UploadedRowsAreSkippedUntilSavedAgain) {
  ASSERT_TRUE(feedback_set(*state_, {{"traceId", "tr_1"}, {"rating", "up"}}).ok());
  EXPECT_EQ(sync(), counts(true, 0, 1));
  EXPECT_EQ(sync(), counts(true, 0, 0));
  // The rating has to differ here, since a second "up" would withdraw the row instead of saving it
  // again.
  ASSERT_TRUE(feedback_set(*state_, {{"traceId", "tr_1"}, {"rating", "down"}}).ok());
  EXPECT_EQ(sync(), counts(true, 0, 1));
  EXPECT_EQ(server_.count(), 2u);
}

TEST_F(FeedbackSyncTest, BodyCarriesNoPrivateMembers) {
  ASSERT_TRUE(feedback_set(*state_, {{"traceId", "tr_1"},
                                     {"rating", "down"},
                                     {"reason", "wrong"},
                                     {"note", "my private note"},
                                     {"sessionId", "ses_1"},
                                     {"messageId", "m_1"},
                                     {"kbId", "kb_1"},
                                     {"model", "gpt"},
                                     {"version", "0.1.19"},
                                     {"at", "2025-01-01T00:00:00.000+00:00"}})
                  .ok());
  // The save takes this time from the clock, so it is read back to build the expected body.
  const std::string updated_at =
      column("SELECT updated_at FROM answer_feedback WHERE trace_id='tr_1'").at(0);
  EXPECT_EQ(sync(), counts(true, 0, 1));
  const std::vector<SeenRequest> seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Comparing the whole body proves that note, sessionId, messageId and kbId are absent, not
  // merely that the wanted members are there.
  EXPECT_EQ(seen[0].body, R"({"appVersion":"0.1.19","at":"2025-01-01T00:00:00.000+00:00",)"
                          R"("degraded":false,"model":"gpt","rating":"down","reason":"wrong",)"
                          R"("traceId":"tr_1","updatedAt":")" +
                              updated_at + R"("})");
  EXPECT_EQ(seen[0].authorization, "<none>");
  EXPECT_EQ(seen[0].product, "tessaloom");
  EXPECT_EQ(seen[0].content_type, "application/json");
}

TEST_F(FeedbackSyncTest, StoredAccessKeyIsSentAsBearer) {
  // The token is read once at the start of a run, so the key must be stored before sync is called.
  ASSERT_TRUE(store::vault_set(root(), "gateway_access_key", "gak-2").ok());
  add_ratings(1);
  EXPECT_EQ(sync(), counts(true, 0, 1));
  EXPECT_EQ(server_.seen().at(0).authorization, "Bearer gak-2");
}

TEST_F(FeedbackSyncTest, TrailingSlashesOfTheServerUrlCollapse) {
  set_gateway(server_.base_url() + "//");
  add_ratings(1);
  EXPECT_EQ(sync(), counts(true, 0, 1));
  EXPECT_EQ(server_.seen().at(0).target, "/api/v1/feedback");
}

// A rating changed while its upload is in flight is sent again by the next run.
TEST_F(FeedbackSyncTest, RatingChangedDuringItsUploadStaysPending) {
  ASSERT_TRUE(feedback_set(*state_, {{"traceId", "tr_1"}, {"rating", "up"}}).ok());
  // Moves the first save into the past, so its time differs from the one written in the handler
  // however coarse the clock is.
  exec("UPDATE answer_feedback SET updated_at='2020-01-01'");
  server_.respond([this](size_t index, const httplib::Request&, httplib::Response& res) {
    if (index == 0) {
      // This save runs while the client waits for the answer and needs the database lock, so it
      // also shows that the upload does not hold that lock during a request.
      EXPECT_TRUE(feedback_set(*state_, {{"traceId", "tr_1"}, {"rating", "down"}}).ok());
    }
    res.status = 200;
  });
  // The accepted request counts as synced even though the mark matched no row; the next check
  // shows the rating is still pending.
  EXPECT_EQ(sync(), counts(true, 0, 1));
  EXPECT_EQ(uploaded(), 0);
  EXPECT_EQ(sync(), counts(true, 0, 1));
  EXPECT_EQ(Json::parse(server_.seen().at(1).body)["rating"], "down");
  EXPECT_EQ(uploaded(), 1);
}

TEST_F(FeedbackSyncTest, FailureToMarkIsReported) {
  add_ratings(2);
  // The trigger fires only for updates that set `uploaded`, so loading and sending work and the
  // mark alone fails.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF uploaded ON answer_feedback BEGIN SELECT "
      "RAISE(ABORT, 'mark refused'); END");
  Result<Json> out = feedback_sync(*state_);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "mark refused");
  // Two ratings were pending, but the error returns before the second one is sent.
  EXPECT_EQ(server_.count(), 1u);
}

TEST_F(FeedbackSyncTest, RowWithoutTraceIdIsSkippedButCounted) {
  // 'z' sorts after the dates of add_ratings, so this row comes first in the batch. The other
  // rating is still sent, which shows that the loop skips the row rather than stopping at it. The
  // counts are 2 - 1 = 1 pending and 1 synced.
  exec("INSERT INTO answer_feedback(trace_id, rating, at, updated_at) VALUES('', 'up', 'a', 'z')");
  add_ratings(1);
  EXPECT_EQ(sync(), counts(true, 1, 1));
  EXPECT_EQ(server_.count(), 1u);
}

TEST(FeedbackUploadJson, MissingMembersAreNull) {
  // `degraded` is present with a number, so it is copied as 3; the default of false applies only
  // when the key is absent.
  EXPECT_EQ(json_text(feedback_upload_json(Json{{"traceId", "tr_1"}, {"degraded", 3}})),
            R"({"appVersion":null,"at":null,"degraded":3,"model":null,"rating":null,)"
            R"("reason":null,"traceId":"tr_1","updatedAt":null})");
}

TEST(SelectPendingFeedback, KeepsBooleanFalseInOrderUpToTheLimit) {
  // "b" is uploaded and "c" holds a number instead of a boolean, so both are passed over. "e"
  // would qualify, but the limit of 2 is reached with "d".
  const std::vector<Json> rows = {
      {{"traceId", "a"}, {"uploaded", false}}, {{"traceId", "b"}, {"uploaded", true}},
      {{"traceId", "c"}, {"uploaded", 0}},     {{"traceId", "d"}, {"uploaded", false}},
      {{"traceId", "e"}, {"uploaded", false}},
  };
  std::vector<std::string> ids;
  for (const Json& row : select_pending_feedback(rows, 2)) ids.push_back(row["traceId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "d"}));
}

}  // namespace
}  // namespace tess::telemetry
