/*
 * Identifies a state of the database file by its size and modification time, and moves a damaged
 * file out of the way. The backup gets a fresh name in the same folder, so the move is a plain
 * rename, and the companions take the same new name so that SQLite can still find them beside it.
 */
#include "app/startup/db_recovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/ids.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;

std::string local_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

std::optional<std::string> db_fingerprint(const fs::path& db_path) {
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // Seconds and nanoseconds joined as one decimal number, which may exceed 64 bits.
  std::string nanos;
  // Padding the fraction to nine digits makes the joined text equal seconds times 10^9 plus
  // nanoseconds: 1700000000 s and 5 ns give 1700000000000000005. At second 0 the padding would
  // leave leading zeros, so 42 ns is written as 42.
  if (st.st_mtim.tv_sec == 0) {
    nanos = std::to_string(st.st_mtim.tv_nsec);
  } else {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09ld", static_cast<long>(st.st_mtim.tv_nsec));
    nanos = std::to_string(st.st_mtim.tv_sec) + fraction;
  }
  return std::to_string(static_cast<unsigned long long>(st.st_size)) + ":" + nanos;
}

std::string corrupt_backup_name() {
  // The stamp tells only seconds apart; the UUID digits make a clash within one second unlikely.
  return "tessaloom.corrupt-" + local_stamp() + "-" + random_uuid().substr(0, 6) + ".db";
}

Result<fs::path> backup_corrupt_db(const fs::path& db_path) {
  const fs::path backup = db_path.parent_path() / corrupt_backup_name();
  std::error_code ec;
  fs::rename(db_path, backup, ec);
  if (ec) return Error::coded("backup_failed", ec.message());
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path companion = db_path.string() + suffix;
    if (!fs::exists(fs::status(companion, ec))) continue;
    fs::rename(companion, backup.string() + suffix, ec);
  }
  return backup;
}

bool sqlite_reports_damage(int code) {
  return code == sqlite::kResultCorrupt || code == sqlite::kResultNotADatabase;
}

}  // namespace tess::app
