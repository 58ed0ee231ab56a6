/*
 * Gathers what a folder walk needs from the database and offers a preview of the walk. The readers
 * take the lock themselves and give it back on return, so kb_scan_preview can walk the folder
 * without holding it. A rule list that cannot be read is replaced by the defaults, so callers need
 * no error path for it.
 */
#include "library/scan_commands.h"

#include <filesystem>
#include <system_error>

#include "library/core/ignore_rules.h"
#include "library/core/scan_preview.h"
#include "store/app_state.h"
#include "store/db/settings.h"

namespace tess::library {
namespace {

// Holds the caller's lock. An empty stored list is a list without rules, not a missing one.
std::string kb_rules(sqlite::Connection& conn, const std::string& kb_id) {
  auto stmt = conn.prepare("SELECT ignore_rules FROM kbs WHERE id=?1");
  if (!stmt.ok() || !stmt->bind_all(kb_id).ok()) return std::string(DEFAULT_IGNORE_RULES);
  Result<bool> row = stmt->step();
  // No row means an unknown id, which is treated like a failed read.
  if (!row.ok() || !*row) return std::string(DEFAULT_IGNORE_RULES);
  Result<std::string> rules = stmt->text(0);
  return rules.ok() ? std::move(rules).value() : std::string(DEFAULT_IGNORE_RULES);
}

bool names_directory(const std::string& path) {
  // The overload with an error code does not throw; a missing or unreadable path simply gives
  // false.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && !ec;
}

}  // namespace

MountRules read_mount_rules(store::AppState& state, const std::string& kb_id,
                            const std::string& folder) {
  auto db = state.db.lock();
  MountRules out;
  out.rules = kb_rules(*db, kb_id);
  out.is_dir = names_directory(folder);
  return out;
}

ScanSettings read_scan_settings(store::AppState& state, const std::string& kb_id) {
  auto db = state.db.lock();
  ScanSettings out;
  out.rules = kb_rules(*db, kb_id);
  // The comparison is exact: "1" or "TRUE" leaves OCR off, as does a setting that was never
  // stored.
  out.ocr_on = store::get_setting(*db, "ocr_enabled", "false") == "true";
  return out;
}

Result<ScanPreview> kb_scan_preview(store::AppState& state, const std::string& id,
                                    const std::string& path) {
  // Checked before the database is touched, so a bad path costs no lock.
  if (!names_directory(path)) return Error::coded("not_a_directory", path);
  const ScanSettings settings = read_scan_settings(state, id);
  ScanPreview preview = scan_kb_folder(path, settings.rules, settings.ocr_on);
  preview.root = path;
  return preview;
}

}  // namespace tess::library
