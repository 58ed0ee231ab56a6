#include "app/startup/upkeep_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/testing/startup_fixture.h"
#include "store/db/database.h"

namespace tess::app {
namespace {

using namespace testing;

// The rows of `log` in insertion order, joined by spaces.
std::string logged(sqlite::Connection& conn) {
  return query_text(conn,
                    "SELECT coalesce(group_concat(what, ' '), '') FROM (SELECT what FROM "
                    "log ORDER BY rowid)");
}

UpkeepStep insert(std::string what) {
  return [what](sqlite::Connection& conn) {
    return conn.exec("INSERT INTO log(what) VALUES('" + what + "')");
  };
}

std::vector<std::string> messages(const std::vector<Status>& outcome) {
  std::vector<std::string> out;
  for (const Status& s : outcome) out.push_back(s.ok() ? "ok" : s.error().message());
  return out;
}

class UpkeepStepsTest : public ::testing::Test {
 protected:
  UpkeepStepsTest() {
    auto conn = store::open_connection(path());
    EXPECT_TRUE(conn.ok());
    conn_.emplace(std::move(conn).value());
    exec_ok(*conn_, "CREATE TABLE log(what TEXT NOT NULL)");
  }
  std::string path() const { return (dir_.path() / "upkeep.db").string(); }
  sqlite::Connection& conn() { return *conn_; }

  TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

// A failure that leaves the transaction alone, one that makes the engine roll all of it
// back (as an I/O error does), and a commit that fails: in each case every other step's
// writes are kept, and the step that failed writes nothing.
TEST_F(UpkeepStepsTest, AFailureTakesBackOnlyItsOwnStep) {
  struct Case {
    const char* name;
    const char* fault;  // SQL that makes the step "bad" fail
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the statement fails",
       "CREATE TRIGGER fault BEFORE INSERT ON log WHEN new.what = 'bad' BEGIN "
       "SELECT RAISE(ABORT, 'bad refused'); END;",
       {"ok", "ok", "bad refused", "ok"}},
      {"the engine rolls the transaction back",
       "CREATE TRIGGER fault BEFORE INSERT ON log WHEN new.what = 'bad' BEGIN "
       "SELECT RAISE(ROLLBACK, 'disk I/O error'); END;",
       {"ok", "ok", "disk I/O error", "ok"}},
      {"the commit fails",
       // A deferred key is checked at the commit; on its own the step fails at once.
       "CREATE TABLE parent(id TEXT PRIMARY KEY);"
       "CREATE TABLE child(id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
       "CREATE TRIGGER fault AFTER INSERT ON log WHEN new.what = 'bad' BEGIN "
       "INSERT INTO child VALUES('nobody'); END;",
       {"ok", "ok", "FOREIGN KEY constraint failed", "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec_ok(conn(),
            "DELETE FROM log; DROP TRIGGER IF EXISTS fault; DROP TABLE IF EXISTS child;"
            "DROP TABLE IF EXISTS parent;");
    exec_ok(conn(), c.fault);
    // The first step writes twice: its savepoint keeps both rows together.
    const UpkeepStep steps[] = {
        [](sqlite::Connection& conn) {
          return conn.exec(
              "INSERT INTO log(what) VALUES('a1'); INSERT INTO log(what) VALUES('a2')");
        },
        insert("b"), insert("bad"), insert("c")};
    EXPECT_EQ(messages(run_upkeep_steps(conn(), steps)), c.want);
    EXPECT_EQ(logged(conn()), "a1 a2 b c");
    // Nothing is left open: a write of its own commits.
    exec_ok(conn(), "INSERT INTO log(what) VALUES('after')");
  }
}

TEST_F(UpkeepStepsTest, AStepThatFailsPartWayWritesNothing) {
  exec_ok(conn(),
          "CREATE TRIGGER fault BEFORE INSERT ON log WHEN new.what = 'x2' BEGIN "
          "SELECT RAISE(ABORT, 'x2 refused'); END;");
  const UpkeepStep steps[] = {
      [](sqlite::Connection& conn) {
        return conn.exec("INSERT INTO log(what) VALUES('x1'); INSERT INTO log(what) VALUES('x2')");
      },
      insert("y")};
  EXPECT_EQ(messages(run_upkeep_steps(conn(), steps)),
            (std::vector<std::string>{"x2 refused", "ok"}));
  EXPECT_EQ(logged(conn()), "y");
}

// A database the process may only read: nothing can begin a write, each step fails on its
// own, and a step that only reads still does its work.
TEST_F(UpkeepStepsTest, OnAReadOnlyDatabaseEachStepFailsOnItsOwn) {
  exec_ok(conn(), "INSERT INTO log(what) VALUES('kept')");
  auto read_only = store::open_connection("file:" + path() + "?mode=ro");
  ASSERT_TRUE(read_only.ok()) << read_only.error().message();
  std::string seen;
  const UpkeepStep steps[] = {insert("lost"), [&seen](sqlite::Connection& conn) {
                                seen = logged(conn);
                                return ok_status();
                              }};
  EXPECT_EQ(messages(run_upkeep_steps(*read_only, steps)),
            (std::vector<std::string>{"attempt to write a readonly database", "ok"}));
  EXPECT_EQ(seen, "kept");
  EXPECT_EQ(logged(conn()), "kept");
}

}  // namespace
}  // namespace tess::app
