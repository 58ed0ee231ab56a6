/*
 * Runs the integrity check on real files in a temporary directory, both by direct call and on the
 * spawned thread. A typical test makes a sound database, may damage it on purpose, runs one of the
 * entry points and then looks at what was left behind: marker files, settings, events or text on
 * standard error. Expected report text is read from SQLite itself, so it need not be spelled out
 * here.
 */
#include "app/startup/integrity_check.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "app/startup/db_recovery.h"
#include "app/startup/testing/startup_fixture.h"
#include "base/json.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/recorded_event.h"
#include "store/db/database.h"

namespace tess::app {
namespace {

using namespace testing;
using Kind = IntegrityOutcome::Kind;

class IntegrityCheckTest : public ::testing::Test {
 protected:
  fs::path db() const { return dir_.path() / "tessaloom.db"; }
  // The check looks for its markers in the database's parent directory, so they share `dir_` with
  // `db()`.
  fs::path file(const char* name) const { return dir_.path() / name; }
  void make_sound_db() { ASSERT_TRUE(store::open_database(db().string()).ok()); }
  std::string setting(const char* key) {
    sqlite::Connection conn = open_raw(db());
    return query_text(conn, std::string("SELECT value FROM settings WHERE key='") + key + "'");
  }
  // What the check reports as the first row of a damaged file.
  std::string first_report_row() {
    // Asks SQLite directly, bypassing run_integrity_check, so the two results can be compared.
    sqlite::Connection conn = open_raw(db());
    return query_text(conn, "PRAGMA integrity_check");
  }

  TempDir dir_;
};

TEST_F(IntegrityCheckTest, TellsPassFailureAndACheckThatCouldNotRun) {
  make_sound_db();
  EXPECT_EQ(run_integrity_check(db()).kind, Kind::kPassed);

  orphan_index_pages(db());
  const IntegrityOutcome damaged = run_integrity_check(db());
  EXPECT_EQ(damaged.kind, Kind::kFailed);
  EXPECT_TRUE(damaged.detail.starts_with("*** in database main ***\nPage ")) << damaged.detail;
  EXPECT_EQ(damaged.detail, first_report_row());

  fs::create_directories(file("folder.db"));
  const IntegrityOutcome unopenable = run_integrity_check(file("folder.db"));
  EXPECT_EQ(unopenable.kind, Kind::kNotRun);
  EXPECT_TRUE(unopenable.detail.starts_with("cannot open the database: ")) << unopenable.detail;
}

TEST_F(IntegrityCheckTest, APassRecordsTheFingerprintAndTheNextPassIsSkipped) {
  make_sound_db();
  add_indexed_filler(db());
  platform::testing::FakeShell shell;
  integrity_check_thread(shell, db());
  ASSERT_TRUE(fs::exists(file(kIntegrityOkFile)));
  EXPECT_EQ(read_file(file(kIntegrityOkFile)), *db_fingerprint(db()));  // no line break
  EXPECT_TRUE(integrity_ok_is_current(db()));

  // A hand-edited file with a line break still matches.
  write_file(file(kIntegrityOkFile), *db_fingerprint(db()) + "\r\n");
  EXPECT_TRUE(integrity_ok_is_current(db()));

  // Damage that leaves the fingerprint as it was is not looked at again.
  const std::string before = *db_fingerprint(db());
  // The write time is put back after the damage, and the ASSERT on the fingerprint confirms the
  // premise: had it changed, the next pass would check the file instead of skipping it.
  const auto mtime = fs::last_write_time(db());
  drop_filler_index_record(db());
  fs::last_write_time(db(), mtime);
  ASSERT_EQ(*db_fingerprint(db()), before);
  integrity_check_thread(shell, db());
  EXPECT_FALSE(fs::exists(file(kIntegrityFailedFile)));
  EXPECT_TRUE(shell.events().empty());

  write_file(file(kIntegrityOkFile), "1:2");
  EXPECT_FALSE(integrity_ok_is_current(db()));
}

TEST_F(IntegrityCheckTest, AFailureLeavesTheMarkerTheNoticeAndTheEvent) {
  make_sound_db();
  orphan_index_pages(db());
  // Read before the pass, because recording a failure writes settings into this same database.
  const std::string row = first_report_row();
  platform::testing::FakeShell shell;
  integrity_check_thread(shell, db());

  EXPECT_EQ(read_file(file(kIntegrityFailedFile)), row);
  EXPECT_FALSE(fs::exists(file(kIntegrityOkFile)));
  const std::string notice = integrity_failure_notice(row);
  EXPECT_EQ(setting("db_recovery_notice"), notice);
  EXPECT_EQ(setting("db_integrity_failed"), row);
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "db:integrity-failed");
  EXPECT_EQ(events[0].payload, Json(notice));
}

// The fingerprint matters: without one integrity_check_thread returns before it tries to open
// anything, and nothing would be printed.
TEST_F(IntegrityCheckTest, ACheckThatCannotOpenItsConnectionIsNoFailure) {
  fs::create_directories(db());  // has a fingerprint, cannot be opened
  platform::testing::FakeShell shell;
  ::testing::internal::CaptureStderr();
  integrity_check_thread(shell, db());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("startup: integrity check not run: cannot open the database: "))
      << err;
  EXPECT_FALSE(fs::exists(file(kIntegrityFailedFile)));
  EXPECT_FALSE(fs::exists(file(kIntegrityOkFile)));
  EXPECT_TRUE(shell.events().empty());
}

// The length must be exactly two: "ok " has three characters and fails, and the empty row fails on
// its size before any character is read.
TEST(IntegrityReport, OkInAnyLetterCasePasses) {
  const std::pair<const char*, bool> cases[] = {
      {"ok", true},
      {"OK", true},
      {"Ok", true},
      {"ok ", false},
      {"okay", false},
      {"", false},
      {"*** in database main ***\nPage 4 is never used", false},
  };
  for (const auto& [row, want] : cases) {
    SCOPED_TRACE(row);
    EXPECT_EQ(integrity_report_ok(row), want);
  }
}

TEST_F(IntegrityCheckTest, ANoticeQuotesTheDetailInFullWidthParentheses) {
  EXPECT_EQ(integrity_failure_notice("row 3 missing from index idx_docs_kb"),
            "本地数据库未通过完整性检查（row 3 missing from index idx_docs_kb）。原文件会在下次启动"
            "时备份为 tessaloom.corrupt-<时间>.db 并重建空库；本次运行仍可继续使用现有数据。");
}

// The end of the process stops a check still running: cut short, it says nothing about
// the file, so even a damaged one is neither marked nor reported, and the next start checks.
TEST_F(IntegrityCheckTest, AStoppedCheckRecordsNothing) {
  make_sound_db();
  orphan_index_pages(db());
  IntegrityCheckStop stop;
  // No connection is registered yet, so this only sets the flag; the check finds it after
  // preparing its statement and before the first step, which keeps the test free of timing.
  stop.stop();
  const IntegrityOutcome stopped = run_integrity_check(db(), &stop);
  EXPECT_EQ(stopped.kind, Kind::kNotRun);
  EXPECT_EQ(stopped.detail, "interrupted");

  platform::testing::FakeShell shell;
  integrity_check_thread(shell, db(), &stop);
  EXPECT_FALSE(fs::exists(file(kIntegrityFailedFile)));
  EXPECT_FALSE(fs::exists(file(kIntegrityOkFile)));
  EXPECT_TRUE(shell.events().empty());
  // The same file without a stop does fail, so the silence above came from the stop and not from a
  // sound file.
  EXPECT_EQ(run_integrity_check(db()).kind, Kind::kFailed);
}

TEST_F(IntegrityCheckTest, RunsOnAThreadOfItsOwnUnlessTheFileIsTheOneThatPassed) {
  make_sound_db();
  platform::testing::FakeShell shell;
  Result<std::thread> thread = spawn_integrity_check(shell, db());
  ASSERT_TRUE(thread.ok());
  ASSERT_TRUE(thread->joinable());
  // The worker writes the pass marker, so it must have ended before the marker is read.
  thread->join();
  EXPECT_TRUE(integrity_ok_is_current(db()));

  // A skipped start is a success holding an empty thread, not an error, so there is nothing to
  // join.
  Result<std::thread> again = spawn_integrity_check(shell, db());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->joinable());
}

// The check reads at the idle disk priority, but what it finds is told at the usual one: an
// idle write on a busy disk may wait seconds, and the notice is written before it is sent.
TEST_F(IntegrityCheckTest, ADamagedFileIsToldAtTheUsualDiskPriority) {
  make_sound_db();
  orphan_index_pages(db());
  platform::testing::FakeShell shell;
  constexpr long kIdleClass = 3;
  // Stays negative if the hook never runs or the call fails, which the EXPECT_GE below catches.
  long class_when_told = -1;
  shell.set_event_hook([&](std::string_view, const Json&) {
    // The class sits above the low 13 bits: idle is set as 3 << 13 = 24576, and 24576 >> 13 gives
    // 3 again.
    class_when_told = ::syscall(SYS_ioprio_get, 1, ::gettid()) >> 13;
  });
  Result<std::thread> thread = spawn_integrity_check(shell, db());
  ASSERT_TRUE(thread.ok());
  // Joining first makes `class_when_told` safe to read and keeps `shell` alive for as long as the
  // thread uses it.
  thread->join();
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_GE(class_when_told, 0);
  EXPECT_NE(class_when_told, kIdleClass);
}

}  // namespace
}  // namespace tess::app
