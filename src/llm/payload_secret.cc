/*
 * Finds the payload secret in the vault, an older settings row or the build default, and moves a
 * usable row into the vault on the way. Loading and the status command share load_stored_secret,
 * so asking for the status can move a row too. The database lock is taken separately for reading
 * and for deleting the row, and is not held during vault calls.
 */
#include "llm/payload_secret.h"

#include <optional>

#include "base/diag.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "store/app_state.h"
#include "store/db/settings.h"

#ifndef TESS_DEFAULT_PAYLOAD_SECRET
#define TESS_DEFAULT_PAYLOAD_SECRET ""
#endif

namespace tess::llm {
namespace {

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// The row is read before the vault, so with kRefuse a marked lock ends the load even when the
// vault holds a secret.
Result<std::string> read_row(store::AppState& state, MarkedLock marked) {
  if (marked == MarkedLock::kRefuse) {
    TESS_ASSIGN_OR_RETURN(auto db, state.db.lock_unpoisoned());
    return store::get_setting(*db, kPayloadSecretKey, "");
  }
  auto db = state.db.lock();
  return store::get_setting(*db, kPayloadSecretKey, "");
}

// Takes the value read earlier because the lock was released in between. A failure is only logged:
// the vault already holds a secret, and the next load tries the deletion again.
void delete_row(store::AppState& state, std::string_view row) {
  auto db = state.db.lock();
  if (Status deleted = store::delete_setting_holding(*db, kPayloadSecretKey, row); !deleted.ok()) {
    diag("gateway",
         "removing the payload secret from the settings failed: " + deleted.error().message());
  }
}

// The vault's secret, or the older store's row (moved into the vault on the way); nothing
// when neither holds a non-blank secret.
Result<std::optional<std::string>> load_stored_secret(store::AppState& state, MarkedLock marked) {
  TESS_ASSIGN_OR_RETURN(std::string row, read_row(state, marked));
  Result<std::optional<std::string>> vaulted = store::vault_get(state.data_dir, kPayloadSecretKey);
  if (!vaulted.ok()) {
    diag("gateway",
         "reading the payload secret from the vault failed: " + vaulted.error().message());
    if (blank(row)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(row));
  }
  if (vaulted->has_value() && !blank(**vaulted)) {
    // Tests for empty, not blank, so a row of only spaces is removed here, though it stays when
    // the vault has no secret.
    if (!row.empty()) delete_row(state, row);
    return std::move(vaulted).value();
  }
  if (blank(row)) return std::optional<std::string>();
  if (Status moved = store::vault_set(state.data_dir, kPayloadSecretKey, row); !moved.ok()) {
    diag("gateway", "moving the payload secret into the vault failed: " + moved.error().message());
    // The row stays in place, so the next load tries the move again.
    return std::optional<std::string>(std::move(row));
  }
  delete_row(state, row);
  return std::optional<std::string>(std::move(row));
}

}  // namespace

std::string_view default_payload_secret() { return TESS_DEFAULT_PAYLOAD_SECRET; }

Result<std::string> load_payload_secret(store::AppState& state, MarkedLock marked) {
  TESS_ASSIGN_OR_RETURN(std::optional<std::string> stored, load_stored_secret(state, marked));
  return stored ? *std::move(stored) : std::string(default_payload_secret());
}

Result<Json> payload_secret_status(store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                        load_stored_secret(state, MarkedLock::kTakeOver));
  Json out = Json::object();
  out["buildDefault"] = !default_payload_secret().empty();
  // A build default does not count as set; it is reported separately.
  out["set"] = stored.has_value();
  return out;
}

}  // namespace tess::llm
