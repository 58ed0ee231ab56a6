/*
 * Reads and writes the settings table under the database lock, and sends the payload secret to the
 * vault instead.
 */
#include "store/commands/settings_commands.h"

#include "store/app_state.h"
#include "store/db/settings.h"
#include "store/vault.h"

namespace tess::store {

Result<std::map<std::string, std::string>> settings_get_all(AppState& state) {
  TESS_ASSIGN_OR_RETURN(auto db, state.db.lock_unpoisoned());
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare_cached("SELECT key, value FROM settings"));
  std::map<std::string, std::string> settings;
  while (true) {
    TESS_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    TESS_ASSIGN_OR_RETURN(std::string key, stmt.text(0));
    // Skipped before its value is read, so an unreadable value in this row cannot fail the list.
    if (key == kPayloadSecretEntry) continue;  // an older store's row, not to be shown
    TESS_ASSIGN_OR_RETURN(std::string value, stmt.text(1));
    settings.insert_or_assign(std::move(key), std::move(value));
  }
  return settings;
}

Status settings_set(AppState& state, std::string key, std::string value) {
  TESS_ASSIGN_OR_RETURN(auto db, state.db.lock_unpoisoned());
  if (key == kPayloadSecretEntry) {
    // A secret is kept in the vault, never in the table in the clear.
    TESS_TRY(vault_set(state.data_dir, key, value));
    // Reached only once the vault holds the new value. An absent row reads as empty and needs no
    // delete.
    const std::string left = get_setting(*db, key, "");
    return left.empty() ? ok_status() : delete_setting_holding(*db, key, left);
  }
  TESS_TRY(set_setting(*db, key, value));
  if (key == "gateway_url") {
    // Taken while the database lock is held; code that takes both in the opposite order could
    // deadlock.
    auto gateway = state.gateway_url.lock();
    if (!gateway.poisoned()) *gateway = std::move(value);
  }
  return ok_status();
}

}  // namespace tess::store
