#include "app/startup/integrity_check.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "app/startup/db_recovery.h"
#include "base/diag.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/file_io.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;

// The calling thread's disk priority, idle while this lives: the check reads the whole file,
// seconds of work on a large database, and its reads may wait for any other use of the disk.
// What it then records is a few small writes the user waits for, so they go at the thread's
// own priority: an idle write on a busy disk waits up to the scheduler's ten-second aging,
// each. A refusal leaves the priority as it was.
class IdleDiskTurn {
 public:
  IdleDiskTurn() : before_(static_cast<int>(::syscall(SYS_ioprio_get, kWhoThread, ::gettid()))) {
    if (before_ >= 0) (void)::syscall(SYS_ioprio_set, kWhoThread, ::gettid(), kIdleClass);
  }
  IdleDiskTurn(const IdleDiskTurn&) = delete;
  IdleDiskTurn& operator=(const IdleDiskTurn&) = delete;
  ~IdleDiskTurn() {
    if (before_ >= 0) (void)::syscall(SYS_ioprio_set, kWhoThread, ::gettid(), before_);
  }

 private:
  static constexpr int kWhoThread = 1;        // IOPRIO_WHO_PROCESS with a thread's id
  static constexpr int kIdleClass = 3 << 13;  // IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT
  const int before_;
};

void record_failure(platform::Shell& shell, const fs::path& db_path, const std::string& detail) {
  const fs::path dir = db_path.parent_path();
  (void)store::write_file_replacing(dir / kIntegrityFailedFile, detail);
  const std::string notice = integrity_failure_notice(detail);
  // The page reads the notice from the settings when it comes after the event; one that is
  // not written is shown only to a page already listening, so its loss is said.
  Result<sqlite::Connection> conn = store::open_connection(db_path.string());
  Status written =
      conn.ok() ? store::set_setting(*conn, "db_recovery_notice", notice) : Status(conn.error());
  if (written.ok()) written = store::set_setting(*conn, "db_integrity_failed", detail);
  if (!written.ok())
    diag("startup", "the integrity notice was not saved: " + written.error().message());
  (void)shell.emit_event(kIntegrityFailedEvent, Json(notice));
}

}  // namespace

// Registers the check's connection with its stop while the connection is open, so that a
// stop interrupts it and can never reach a connection already closed.
class StopAttachment {
 public:
  StopAttachment(IntegrityCheckStop* stop, sqlite::Connection& conn) : stop_(stop) {
    if (stop_ == nullptr) return;
    std::lock_guard lock(stop_->mu_);
    stop_->running_ = &conn;
  }
  StopAttachment(const StopAttachment&) = delete;
  StopAttachment& operator=(const StopAttachment&) = delete;
  ~StopAttachment() {
    if (stop_ == nullptr) return;
    std::lock_guard lock(stop_->mu_);
    stop_->running_ = nullptr;
  }

 private:
  IntegrityCheckStop* stop_;
};

void IntegrityCheckStop::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (running_ != nullptr) running_->interrupt();
}

bool IntegrityCheckStop::stopped() {
  std::lock_guard lock(mu_);
  return stopped_;
}

bool integrity_report_ok(std::string_view first_row) {
  return first_row.size() == 2 && (first_row[0] == 'o' || first_row[0] == 'O') &&
         (first_row[1] == 'k' || first_row[1] == 'K');
}

IntegrityOutcome run_integrity_check(const fs::path& db_path, IntegrityCheckStop* stop) {
  using Kind = IntegrityOutcome::Kind;
  const IdleDiskTurn idle_disk;
  Result<sqlite::Connection> conn = store::open_connection(db_path.string());
  if (!conn.ok()) return {Kind::kNotRun, "cannot open the database: " + conn.error().message()};
  const StopAttachment attached(stop, *conn);
  const auto engine_failure = [&](const Error& error) {
    const Kind kind =
        sqlite_reports_damage(conn->last_error_code()) ? Kind::kFailed : Kind::kNotRun;
    return IntegrityOutcome{kind, error.message()};
  };
  Result<sqlite::Statement> stmt = conn->prepare("PRAGMA integrity_check");
  if (!stmt.ok()) return engine_failure(stmt.error());
  // An interruption only reaches a statement that is running: a stop that came earlier is
  // looked at here. One in the instant between the look and the step lets the check finish.
  if (stop != nullptr && stop->stopped()) return {Kind::kNotRun, "interrupted"};
  Result<bool> row = stmt->step();
  if (!row.ok()) return engine_failure(row.error());
  if (!*row) return {Kind::kFailed, conn->last_error()};
  std::string first = stmt->text_or_empty(0);
  if (integrity_report_ok(first)) return {Kind::kPassed, {}};
  return {Kind::kFailed, std::move(first)};
}

bool integrity_ok_is_current(const fs::path& db_path) {
  const std::optional<std::string> fingerprint = db_fingerprint(db_path);
  if (!fingerprint) return false;
  Result<std::string> stored = store::read_whole_file(db_path.parent_path() / kIntegrityOkFile);
  return stored.ok() && trim_white_space(*stored) == *fingerprint;
}

std::string integrity_failure_notice(std::string_view detail) {
  return "本地数据库未通过完整性检查（" + std::string(detail) +
         "）。原文件会在下次启动时备份为 tessaloom.corrupt-<时间>.db "
         "并重建空库；本次运行仍可继续使用现有数据。";
}

void integrity_check_thread(platform::Shell& shell, const fs::path& db_path,
                            IntegrityCheckStop* stop) {
  try {
    if (integrity_ok_is_current(db_path)) return;
    const std::optional<std::string> fingerprint = db_fingerprint(db_path);
    if (!fingerprint) return;
    IntegrityOutcome outcome = run_integrity_check(db_path, stop);
    // The process is ending: a check cut short says nothing about the file.
    if (stop != nullptr && stop->stopped()) return;
    switch (outcome.kind) {
      case IntegrityOutcome::Kind::kPassed:
        (void)store::write_file_replacing(db_path.parent_path() / kIntegrityOkFile, *fingerprint);
        return;
      case IntegrityOutcome::Kind::kFailed:
        record_failure(shell, db_path, outcome.detail);
        return;
      case IntegrityOutcome::Kind::kNotRun:
        diag("startup", "integrity check not run: " + outcome.detail);
        return;
    }
  } catch (...) {
    // The check is advisory; nothing of it may end the process.
  }
}

namespace {

// The check runs while the first commands of the start are answered: its thread gets the
// lowest CPU share for good (a thread without the right to raise it again cannot take it
// back), so it takes only what the interface leaves; its disk turn is lowered only while it
// reads (IdleDiskTurn). A refusal leaves the default.
void yield_cpu_to_foreground_work() {
  constexpr int kLowestShare = 19;  // the nice value of the least favoured work
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestShare);
}

}  // namespace

Result<std::thread> spawn_integrity_check(platform::Shell& shell, fs::path db_path,
                                          std::shared_ptr<IntegrityCheckStop> stop) {
  // The thread's first step, taken here: on the file that last passed, which is most
  // starts, it would end at once, and starting a thread costs more than the look.
  if (integrity_ok_is_current(db_path)) return std::thread();
  try {
    return std::thread([&shell, path = std::move(db_path), stop = std::move(stop)] {
      ::pthread_setname_np(::pthread_self(), "tsl-integrity");
      yield_cpu_to_foreground_work();
      integrity_check_thread(shell, path, stop.get());
    });
  } catch (const std::system_error& e) {
    return Error::text(e.what());
  }
}

}  // namespace tess::app
