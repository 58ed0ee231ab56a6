/*
 * Checks saving, changing, withdrawing and listing ratings against a real database. Tests send a
 * payload through `set`, then compare the returned JSON with the stored row, because the two
 * differ on purpose for reason and note. Loops that reuse the id tr_1 empty the table before each
 * pass, since a repeated rating would withdraw the row left by the pass before.
 */
#include "telemetry/feedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"
#include "telemetry/testing/telemetry_fixture.h"

namespace tess::telemetry {
namespace {

using testing::TelemetryTest;

class FeedbackTest : public TelemetryTest {
 protected:
  Result<Json> set(const Json& payload) { return feedback_set(*state_, payload); }
  // One column of the row of tr_1, as text ("NULL" for NULL).
  std::string stored(const std::string& name) {
    // `name` is pasted into the SQL, so it must be a column name or expression written in the test
    // itself.
    std::vector<std::string> values =
        column("SELECT " + name + " FROM answer_feedback WHERE trace_id='tr_1'");
    // A missing row gets its own text, so it cannot be mistaken for a column that is NULL.
    return values.empty() ? "<no row>" : values[0];
  }
};

TEST_F(FeedbackTest, TraceIdIsTrimmed) {
  // U+3000 is the ideographic space: trimming covers Unicode white space, not just blanks and
  // tabs.
  Result<Json> out = set({{"traceId", " \t tr_1\u3000 "}, {"rating", "up"}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ((*out)["traceId"], "tr_1");
  EXPECT_EQ(stored("trace_id"), "tr_1");
}

TEST_F(FeedbackTest, TraceIdIsCheckedBeforeTheRating) {
  // The third payload has two faults, no trace id and a bad rating, and must report the trace id.
  // The last three are not objects and so count as having no keys at all.
  const Json payloads[] = {
      {{"traceId", "   "}, {"rating", "up"}},
      {{"traceId", 5}, {"rating", "up"}},
      {{"rating", "sideways"}},
      Json("tr_1"),
      Json::array({"tr_1", "up"}),
      Json(nullptr),
  };
  for (const Json& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    Result<Json> out = set(payload);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "feedback_trace_id_required");
  }
  // Rejected payloads must leave no row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM answer_feedback"), 0);
}

TEST_F(FeedbackTest, RatingMustBeExactlyUpOrDown) {
  // The rating is compared as sent, without trimming or folding case, unlike the trace id, which
  // is trimmed. A number or null counts as missing.
  const Json ratings[] = {Json("UP"), Json(" up"), Json("down "), Json(1), Json(nullptr)};
  for (const Json& rating : ratings) {
    SCOPED_TRACE(rating.dump());
    Result<Json> out = set({{"traceId", "tr_1"}, {"rating", rating}});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "feedback_rating_invalid");
  }
  Result<Json> missing = set({{"traceId", "tr_1"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "feedback_rating_invalid");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM answer_feedback"), 0);
}

TEST_F(FeedbackTest, FirstDownStoresReasonAndNote) {
  Result<Json> out = set({{"traceId", "tr_1"},
                          {"rating", "down"},
                          {"reason", "wrong"},
                          {"note", "see page 3"},
                          {"sessionId", "ses_1"},
                          {"messageId", "m_1"},
                          {"kbId", "kb_1"},
                          {"model", "gpt"},
                          {"version", "0.1.19"},
                          {"degraded", true},
                          {"extra", "ignored"}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  // Set from the clock during the save, so the expected text takes it from the row.
  const std::string updated_at = stored("updated_at");
  EXPECT_EQ(json_text(*out), R"({"note":"see page 3","rating":"down","reason":"wrong",)"
                             R"("traceId":"tr_1","updatedAt":")" +
                                 updated_at + R"(","uploaded":false})");
  // In SQL, || gives NULL as soon as one part is NULL, so this single text also proves that each
  // of the ten columns holds a value. The boolean true appears as 1, and the fresh row has
  // `uploaded` 0.
  EXPECT_EQ(column("SELECT session_id||'|'||message_id||'|'||kb_id||'|'||rating||'|'||reason||'|'||"
                   "note||'|'||model||'|'||degraded||'|'||app_version||'|'||uploaded "
                   "FROM answer_feedback"),
            std::vector<std::string>{"ses_1|m_1|kb_1|down|wrong|see page 3|gpt|1|0.1.19|0"});
}

TEST_F(FeedbackTest, SameRatingAgainWithdrawsIt) {
  ASSERT_TRUE(set({{"traceId", "tr_1"}, {"rating", "down"}, {"reason", "a"}}).ok());
  // Only the rating decides: the different reason "b" does not turn this call into an edit.
  Result<Json> out = set({{"traceId", "tr_1"}, {"rating", "down"}, {"reason", "b"}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->is_null());
  Result<std::vector<Json>> rows = feedback_list(*state_);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST_F(FeedbackTest, ChangedRatingKeepsTheFirstTimeAndClearsDownFields) {
  ASSERT_TRUE(set({{"traceId", "tr_1"},
                   {"rating", "down"},
                   {"reason", "a"},
                   {"note", "n"},
                   {"at", "2020-01-01T00:00:00.000+00:00"}})
                  .ok());
  // Ages the row and marks it as uploaded, so that the second save has to change both columns
  // visibly.
  exec("UPDATE answer_feedback SET updated_at='2020-01-01T00:00:00.000+00:00', uploaded=1");
  Result<Json> out =
      set({{"traceId", "tr_1"}, {"rating", "up"}, {"at", "2024-06-01T00:00:00.000+00:00"}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM answer_feedback"), 1);
  EXPECT_EQ(stored("rating"), "up");
  EXPECT_EQ(stored("reason"), "NULL");
  EXPECT_EQ(stored("note"), "NULL");
  // The conflict branch of the upsert leaves `at` alone, so the time sent with the "up" is
  // dropped.
  EXPECT_EQ(stored("at"), "2020-01-01T00:00:00.000+00:00");  // a later "at" changes nothing
  // A text comparison works here because ISO times of this form sort in order of time.
  EXPECT_GT(stored("updated_at"), std::string("2020-01-01T00:00:00.000+00:00"));
  EXPECT_EQ(stored("uploaded"), "0");  // saved again: sent again
  EXPECT_EQ((*out)["uploaded"], false);
}

TEST_F(FeedbackTest, ResultRepeatsThePayloadWhileTheRowFollowsTheRules) {
  struct Case {
    const char* name;
    Json payload;
    const char* stored_reason;
    // The reason in the returned JSON, which follows the payload; `stored_reason` is what the
    // column holds.
    Json shown_reason;
  };
  // For example, an empty reason is stored as NULL but returned as "", while the number 3 is no
  // string and gives NULL in the row and null in the result.
  const std::vector<Case> cases = {
      {"up drops the reason", {{"rating", "up"}, {"reason", "r"}}, "NULL", "r"},
      {"empty reason is none", {{"rating", "down"}, {"reason", ""}}, "NULL", ""},
      {"reason of another type", {{"rating", "down"}, {"reason", 3}}, "NULL", nullptr},
      {"reason kept untrimmed", {{"rating", "down"}, {"reason", " r "}}, " r ", " r "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three cases in a row send "down" for tr_1; without the delete the second of them would
    // withdraw the rating and leave no row to inspect.
    exec("DELETE FROM answer_feedback");
    Json payload = c.payload;
    payload["traceId"] = "tr_1";
    Result<Json> out = set(payload);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(stored("reason"), c.stored_reason);
    EXPECT_EQ((*out)["reason"], c.shown_reason);
  }
}

TEST_F(FeedbackTest, OnlyBooleanTrueMarksDegraded) {
  struct Case {
    Json degraded;
    const char* want;
  };
  // 1 and "true" are not JSON booleans and therefore store 0.
  const Case cases[] = {{Json(1), "0"}, {Json("true"), "0"}, {Json(true), "1"}, {Json(false), "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degraded.dump());
    exec("DELETE FROM answer_feedback");
    ASSERT_TRUE(set({{"traceId", "tr_1"}, {"rating", "up"}, {"degraded", c.degraded}}).ok());
    EXPECT_EQ(stored("degraded"), c.want);
  }
}

TEST_F(FeedbackTest, SuppliedTimeIsStoredAsGiven) {
  ASSERT_TRUE(set({{"traceId", "tr_1"}, {"rating", "up"}, {"at", "yesterday"}}).ok());
  // The supplied time is not parsed, so any non-empty text is kept.
  EXPECT_EQ(stored("at"), "yesterday");
  // Without this the second "up" would count as a withdrawal and no time would be stored.
  exec("DELETE FROM answer_feedback");
  ASSERT_TRUE(set({{"traceId", "tr_1"}, {"rating", "up"}, {"at", ""}}).ok());
  // An empty `at` falls back to the clock. Each underscore matches one character: the six after
  // the dot cover three digits of fraction, the sign and the offset hours, as in ".000+00:00".
  EXPECT_EQ(scalar("SELECT at LIKE '____-__-__T__:__:__.______:__' FROM answer_feedback"), 1);
}

TEST_F(FeedbackTest, ListGivesEveryRowNewestChangeFirst) {
  // An empty table gives an empty list, not an error.
  Result<std::vector<Json>> empty = feedback_list(*state_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Without a column list the thirteen values follow the table's column order, so a change to the
  // schema must be repeated here. The `degraded` value of 2 is read back as true.
  exec(
      "INSERT INTO answer_feedback VALUES('tr_old', 's', 'm', 'k', 'down', NULL, 'n', 'gpt', 2, "
      "'0.1.18', 'a1', '2025-01-01', 1)");
  exec(
      "INSERT INTO answer_feedback(trace_id, rating, at, updated_at) VALUES('tr_new', 'up', 'a2', "
      "'2025-02-01')");
  // This row has the newest time and would come first, so finding tr_new in front shows that one
  // unreadable row is dropped without failing the list.
  exec(
      "INSERT INTO answer_feedback(trace_id, rating, at, updated_at) VALUES('tr_bad', X'00', "
      "'a3', '2025-03-01')");  // cannot be read: left out
  Result<std::vector<Json>> rows = feedback_list(*state_);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["traceId"], "tr_new");
  EXPECT_EQ(json_text((*rows)[1]),
            R"({"at":"a1","degraded":true,"kbId":"k","messageId":"m","model":"gpt","note":"n",)"
            R"("rating":"down","reason":null,"sessionId":"s","traceId":"tr_old",)"
            R"("updatedAt":"2025-01-01","uploaded":true,"version":"0.1.18"})");
}

TEST_F(FeedbackTest, DatabaseFailureOfTheUpsertIsReported) {
  // The trigger does not touch reads, so the lookup of the stored rating works and the error comes
  // from the upsert, whose message is passed on unchanged.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON answer_feedback BEGIN SELECT RAISE(ABORT, "
      "'disk says no'); END");
  Result<Json> out = set({{"traceId", "tr_1"}, {"rating", "up"}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "disk says no");
}

}  // namespace
}  // namespace tess::telemetry
