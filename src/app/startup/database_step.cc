#include "app/startup/database_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "app/startup/integrity_check.h"
#include "base/diag.h"
#include "base/fd.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "store/db/database.h"
#include "store/file_io.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;

// Paths in messages; the files themselves are opened by their exact bytes.
std::string text(const fs::path& path) { return path_text(path); }

// Step 5: tell the user, keep the text where they can find it, fail the hook.
Error fatal(const fs::path& data_root, const fs::path& db_path, std::string_view message) {
  std::string full = fatal_database_text(message, db_path);
  diag("startup", full);
  (void)store::write_file_replacing(data_root / kStartupErrorFile, full);
  return Error::text(std::move(full));
}

// A plain read of a few bytes: a file stream would read a whole buffer of the database.
std::string leading_bytes(const fs::path& path, size_t n) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes(n, '\0');
  const ssize_t got = fd.get() < 0 ? -1 : ::pread(fd.get(), bytes.data(), n, 0);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

}  // namespace

bool header_rules_out_database(const fs::path& db_path) {
  static constexpr std::string_view kDbMagic("SQLite format 3\0", 16);
  const std::string head = leading_bytes(db_path, kDbMagic.size());
  if (head.empty() || head == kDbMagic) return false;
  std::error_code ec;
  const fs::path wal = db_path.string() + "-wal";
  if (!fs::exists(fs::status(wal, ec))) return true;
  const std::string wal_head = leading_bytes(wal, 4);
  // The log's magic number, big-endian, with either checksum byte order.
  return wal_head != std::string_view("\x37\x7f\x06\x82", 4) &&
         wal_head != std::string_view("\x37\x7f\x06\x83", 4);
}

std::string fatal_database_text(std::string_view message, const fs::path& db_path) {
  return std::string(message) + "\n\n数据库位置：" + text(db_path) +
         "\n请确认磁盘可写且文件未被其他程序占用。也可以手动把该文件改名后重新启动，应用会创建空库"
         "。";
}

bool database_is_damaged(const fs::path& db_path) {
  Result<sqlite::Connection> conn = sqlite::Connection::open(db_path.string());
  if (!conn.ok()) return false;
  Result<sqlite::Statement> stmt = conn->prepare("PRAGMA quick_check(1)");
  if (!stmt.ok()) return sqlite_reports_damage(conn->last_error_code());
  Result<bool> row = stmt->step();
  if (!row.ok()) return sqlite_reports_damage(conn->last_error_code());
  return *row && !integrity_report_ok(stmt->text_or_empty(0));
}

Result<OpenedDatabase> open_app_database(const fs::path& data_root, const BackupRoutine& backup) {
  const fs::path db_path = data_root / kDatabaseFile;
  const fs::path marker = data_root / kIntegrityFailedFile;
  std::error_code ec;

  if (!fs::exists(fs::status(db_path, ec))) {
    Result<sqlite::Connection> created = store::open_database(db_path.string());
    if (!created.ok()) {
      return fatal(data_root, db_path,
                   "无法创建本地数据库 " + text(db_path) + "：" + created.error().message());
    }
    return OpenedDatabase{std::move(created).value(), std::nullopt};
  }

  if (!fs::exists(fs::symlink_status(marker, ec))) {
    std::string e1;
    if (header_rules_out_database(db_path)) {
      e1 = sqlite::result_text(sqlite::kResultNotADatabase);
    } else {
      Result<sqlite::Connection> opened = store::open_database(db_path.string());
      if (opened.ok()) return OpenedDatabase{std::move(opened).value(), std::nullopt};
      e1 = opened.error().message();
      if (!database_is_damaged(db_path)) {
        return fatal(data_root, db_path, "无法打开本地数据库 " + text(db_path) + "：" + e1);
      }
    }
    Result<fs::path> moved = backup(db_path);
    if (!moved.ok()) return fatal(data_root, db_path, moved.error().message());
    const std::string b = text(*moved);
    Result<sqlite::Connection> rebuilt = store::open_database(db_path.string());
    if (!rebuilt.ok()) {
      return fatal(data_root, db_path,
                   "无法打开本地数据库 " + text(db_path) + "：" + e1 + "；重建也失败：" +
                       rebuilt.error().message() + "（原文件已备份到 " + b + "）");
    }
    return OpenedDatabase{
        std::move(rebuilt).value(),
        "本地数据库无法打开（" + e1 + "），原文件已备份到 " + b + "，并已重建空库。"};
  }

  // The previous run's check found the file damaged: move it aside without opening it.
  // The marker goes only once the file is safely moved, so a failed move is tried again at
  // the next start instead of the damaged file being taken for sound.
  Result<std::string> read = store::read_whole_file(marker);
  // The marker is a plain file the user may have edited: its text must not make the notice
  // unreadable as a setting.
  const std::string detail = read.ok() ? utf8_lossy(*read) : std::string();
  Result<fs::path> moved = backup(db_path);
  if (!moved.ok()) return fatal(data_root, db_path, moved.error().message());
  fs::remove(marker, ec);
  fs::remove(data_root / kIntegrityOkFile, ec);
  const std::string b = text(*moved);
  Result<sqlite::Connection> rebuilt = store::open_database(db_path.string());
  if (!rebuilt.ok()) {
    return fatal(data_root, db_path,
                 "无法重建本地数据库 " + text(db_path) + "：" + rebuilt.error().message() +
                     "（原文件已备份到 " + b + "）");
  }
  return OpenedDatabase{
      std::move(rebuilt).value(),
      "本地数据库未通过完整性检查（" + detail + "），原文件已备份到 " + b + "，并已重建空库。"};
}

}  // namespace tess::app
