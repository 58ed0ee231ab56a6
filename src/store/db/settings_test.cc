/*
 * Checks reads and writes of the settings table, the keyword index states kept in it, the outbound
 * log and the JSON text of a string list. Tests on the fixture run against a database file of
 * their own, opened through open_database, so they meet the layout that call creates. Where stored
 * rows matter, plain SQL reads them back, so a mistake shared by a writer and its reader would
 * still show. Failures are forced by dropping the table a call depends on.
 */
#include "store/db/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "store/db/database.h"
#include "store/db/testing/db_queries.h"

namespace tess::store {
namespace {

using tess::testing::TempDir;
using testing::column_texts;
using testing::exec_ok;
using ::testing::MatchesRegex;
using testing::scalar;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_database((dir_ / "tessaloom.db").string());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so db() is not reached with an
    // empty conn_.
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    conn_.emplace(std::move(conn).value());
  }
  sqlite::Connection& db() { return *conn_; }

  // Declared before conn_, so it is destroyed after it: the connection closes while the directory
  // object still exists.
  TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

// Sets TZ for the life of the object; localtime_r reads it only after tzset().
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string because the pointer from getenv may dangle once setenv
    // replaces the variable.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // A TZ that was unset has to become unset again; an empty string would select UTC instead of
    // the system's zone.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(SettingsTest, GetReturnsTheDefaultOnlyWithoutATextValue) {
  exec_ok(db(),
          "INSERT INTO settings(key, value) VALUES('empty', ''), ('blob', x'00'), "
          "('text', 'v')");
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"missing", "dflt"},
      {"empty", ""},     // an empty value is a value
      {"blob", "dflt"},  // not text
      {"text", "v"},
  };
  std::vector<SettingRead> reads;
  std::vector<std::string> wants;
  // Both lists grow in the order of the cases, since get_settings answers by position and not by
  // key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(get_setting(db(), c.key, "dflt"), c.want);
    reads.push_back({c.key, "dflt"});
    wants.push_back(c.want);
  }
  // Read together, each key gives what it gives alone.
  EXPECT_EQ(get_settings(db(), reads), wants);
}

TEST_F(SettingsTest, GetFallsBackWhenTheTableIsUnreadable) {
  exec_ok(db(), "DROP TABLE settings");
  EXPECT_EQ(get_setting(db(), "theme", "light"), "light");
  const SettingRead reads[] = {{"theme", "light"}, {"lang", "en"}};
  EXPECT_EQ(get_settings(db(), reads), (std::vector<std::string>{"light", "en"}));
  // A read hides the missing table behind its default, but a write has to report it, or the caller
  // would take a lost value for a stored one.
  Status status = set_setting(db(), "theme", "dark");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "no such table: settings");
}

TEST_F(SettingsTest, SetIsAnUpsert) {
  ASSERT_TRUE(set_setting(db(), "lang", "en").ok());
  ASSERT_TRUE(set_setting(db(), "lang", "ja").ok());
  EXPECT_EQ(column_texts(db(), "SELECT key || '=' || value FROM settings"),
            std::vector<std::string>{"lang=ja"});
  // Keys and values are bound, never spliced.
  const std::string odd = "x'); DROP TABLE settings; --";
  // The same text is used as key and value, so both parameters are tried. The read after it also
  // needs the table to exist, as a missing one would give the empty default.
  ASSERT_TRUE(set_setting(db(), odd, odd).ok());
  EXPECT_EQ(get_setting(db(), odd, ""), odd);
}

TEST_F(SettingsTest, DeleteHoldingRemovesOnlyTheValueItWasGiven) {
  ASSERT_TRUE(set_setting(db(), "secret", "newer").ok());
  // The stored value is "newer", so nothing matches "moved". That still counts as success, and the
  // row stays.
  ASSERT_TRUE(delete_setting_holding(db(), "secret", "moved").ok());
  EXPECT_EQ(get_setting(db(), "secret", "<unset>"), "newer");
  ASSERT_TRUE(delete_setting_holding(db(), "secret", "newer").ok());
  EXPECT_EQ(get_setting(db(), "secret", "<unset>"), "<unset>");
  EXPECT_TRUE(delete_setting_holding(db(), "secret", "newer").ok());  // gone already
}

TEST_F(SettingsTest, KeywordIndexStateUsesPrefixedKeys) {
  EXPECT_EQ(fts_kb_key("kb_1"), "fts_kb:kb_1");
  ASSERT_TRUE(set_fts_kb_state(db(), "kb_1", "ready").ok());
  ASSERT_TRUE(set_fts_kb_state(db(), "kb_2", "building:-1").ok());
  EXPECT_EQ(column_texts(db(), "SELECT key || '=' || value FROM settings ORDER BY key"),
            (std::vector<std::string>{"fts_kb:kb_1=ready", "fts_kb:kb_2=building:-1"}));

  ASSERT_TRUE(clear_fts_kb_state(db(), "kb_1").ok());
  // Clearing a state that was not set succeeds and leaves the row of kb_2 alone.
  ASSERT_TRUE(clear_fts_kb_state(db(), "kb_missing").ok());
  EXPECT_EQ(column_texts(db(), "SELECT key FROM settings"),
            std::vector<std::string>{"fts_kb:kb_2"});
}

TEST_F(SettingsTest, OnlyExactlyReadyCountsAsReady) {
  struct Case {
    const char* value;  // nullptr: no row
    bool want;
  };
  const Case cases[] = {
      {"ready", true},   {"building:-1", false}, {"building:500:1200", false},
      {"failed", false}, {"Ready", false},       {"ready ", false},
      {"", false},       {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(no row)");
    // The cases share one key, so the row of the case before is removed first; the nullptr case
    // would otherwise test that leftover and not a missing row.
    ASSERT_TRUE(clear_fts_kb_state(db(), "kb_x").ok());
    if (c.value) {
      ASSERT_TRUE(set_fts_kb_state(db(), "kb_x", c.value).ok());
    }
    EXPECT_EQ(fts_kb_ready(db(), "kb_x"), c.want);
  }
}

TEST_F(SettingsTest, StateWrittenInsideATransactionRollsBackWithIt) {
  {
    auto tx = sqlite::Transaction::begin(db());
    ASSERT_TRUE(tx.ok());
    // The write has to join the open transaction: a commit of its own would leave the row behind
    // when the scope ends without tx being committed.
    ASSERT_TRUE(set_fts_kb_state(db(), "kb_1", "building:500:1200").ok());
  }  // rolled back
  EXPECT_EQ(get_setting(db(), "fts_kb:kb_1", "none"), "none");
}

TEST_F(SettingsTest, OutboundRowCarriesTheOffsetWithoutColon) {
  struct Case {
    const char* tz;
    const char* outbound_offset;
    const char* iso_offset;
  };
  // A POSIX TZ value counts hours west of UTC as positive, so IST-5:30 lies east and gives +0530,
  // while 3:30 after the quoted name <-0330> gives -0330.
  const Case cases[] = {
      {"IST-5:30", "\\+0530", "\\+05:30"},
      {"UTC0", "\\+0000", "\\+00:00"},
      {"<-0330>3:30", "-0330", "-03:30"},
  };
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    // The queries below expect exactly one row, so the one of the previous zone has to go.
    exec_ok(db(), "DELETE FROM outbound");
    record_outbound(db(), "trace", "https://svc.test/api/v1/traces", 1234, "3 trace(s)");
    EXPECT_EQ(column_texts(db(),
                           "SELECT kind || '|' || endpoint || '|' || bytes || '|' || detail "
                           "FROM outbound"),
              std::vector<std::string>{"trace|https://svc.test/api/v1/traces|1234|3 trace(s)"});
    // column_texts returns the integer 1234 and the text '1234' alike, so the stored type is
    // checked separately.
    EXPECT_EQ(scalar(db(), "SELECT typeof(bytes) = 'integer' FROM outbound"), 1);
    const std::vector<std::string> at = column_texts(db(), "SELECT at FROM outbound");
    ASSERT_EQ(at.size(), 1u);
    EXPECT_THAT(at[0], MatchesRegex(stamp + c.outbound_offset));
    EXPECT_THAT(now_iso(), MatchesRegex(stamp + c.iso_offset));
  }
}

TEST_F(SettingsTest, OutboundFailureIsSwallowed) {
  exec_ok(db(), "DROP TABLE outbound");
  record_outbound(db(), "crash", "https://svc.test/api/v1/crash", 10, "anonymous crash report");
  // The failed insert must not harm the connection, so an unrelated read is tried on it
  // afterwards.
  EXPECT_EQ(get_setting(db(), "k", "still usable"), "still usable");
}

TEST(TraceChunkIds, RendersACompactArray) {
  struct Case {
    std::vector<std::string> ids;
    const char* want;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"doc_1_c0000"}, R"(["doc_1_c0000"])"},
      {{"a", "b"}, R"(["a","b"])"},
      {{"q\"b\\s", std::string("c\x01") + "\n"}, R"(["q\"b\\s","c\u0001\n"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json_value_to_string(c.ids), c.want);
  }
}

}  // namespace
}  // namespace tess::store
