// The background integrity check of the database. One pass per start, on its own thread
// ("tsl-integrity") and its own connections, skipped while the file is the one that last
// passed. A failed check leaves "integrity-failed.txt" for the next start (which moves the
// file aside), stores a notice and emits "db:integrity-failed"; this run goes on with the
// damaged file. A check that cannot run at all (the database cannot be opened, or SQLite
// stops it for a reason other than damage) is reported on standard error and leaves no
// marker: only damage may cost the user the file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "platform/shell.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::app {

inline constexpr std::string_view kIntegrityFailedEvent = "db:integrity-failed";

// Lets the end of the process stop a check that is still reading the database, which on a
// large file takes seconds: the check's connection is interrupted, the check counts as not
// run (no marker, nothing recorded) and the next start checks again. Thread-safe.
class IntegrityCheckStop {
 public:
  // Ends the check running now; a check that has not begun does not run.
  void stop();
  bool stopped();

 private:
  friend class StopAttachment;
  std::mutex mu_;
  sqlite::Connection* running_ = nullptr;  // the check's connection while it is open
  bool stopped_ = false;
};

struct IntegrityOutcome {
  enum class Kind { kPassed, kFailed, kNotRun };
  Kind kind = Kind::kPassed;
  // kFailed: the first row of the check's report, or SQLite's message when it found the
  // file not a database or corrupt. kNotRun: why the check could not run.
  std::string detail;
};

// Whether the first row of an integrity or quick check reports no problem: "ok" in any
// letter case.
bool integrity_report_ok(std::string_view first_row);

// "PRAGMA integrity_check" on a connection of its own; "ok" in any letter case passes.
// Stopped through `stop`, it is not run ("interrupted"). The calling thread reads at the idle
// disk priority and has its own back when this returns.
IntegrityOutcome run_integrity_check(const std::filesystem::path& db_path,
                                     IntegrityCheckStop* stop = nullptr);

// True when "integrity-ok.txt" beside the database holds (white space trimmed) the
// database's current fingerprint.
bool integrity_ok_is_current(const std::filesystem::path& db_path);

// The notice of a failed check, stored in "db_recovery_notice" and sent with the event.
std::string integrity_failure_notice(std::string_view detail);

// One pass: skip, check, then record the pass or the failure as described above. Every
// error is swallowed; nothing here stops the application. A stopped pass ends silently.
void integrity_check_thread(platform::Shell& shell, const std::filesystem::path& db_path,
                            IntegrityCheckStop* stop = nullptr);

// Starts integrity_check_thread on a thread named "tsl-integrity". The caller keeps the
// thread and joins it before `shell` goes away; it does not wait for it otherwise, and calls
// `stop` when the process ends. No thread (one that is not joinable) when the file is the
// one that last passed. The error is the system's when no thread can be started.
Result<std::thread> spawn_integrity_check(platform::Shell& shell, std::filesystem::path db_path,
                                          std::shared_ptr<IntegrityCheckStop> stop = nullptr);

}  // namespace tess::app
