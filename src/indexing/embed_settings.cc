#include "indexing/embed_settings.h"

#include "base/diag.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "store/vault.h"

namespace tess::indexing {
namespace {

// Moves a key that an older store kept in the settings table into the vault. The row is
// deleted only when it still holds the value that was moved, and only once the vault holds
// it, so a failure loses nothing. Returns the key to use for this call.
std::string move_settings_key_to_vault(store::AppState& state, const std::string& key) {
  Status stored = store::vault_set(state.data_dir, kEmbedApiKeyEntry, key);
  if (!stored.ok()) {
    diag("embedding", "moving the API key into the vault failed: " + stored.error().message());
    return key;
  }
  auto db = state.db.lock();
  if (Status deleted = store::delete_setting_holding(*db, kEmbedApiKeyEntry, key); !deleted.ok()) {
    diag("embedding",
         "removing the moved API key from the settings failed: " + deleted.error().message());
  }
  return key;
}

// The settings, then the vault's key when `always_key` or the provider is remote.
Result<EmbedConfig> read_embed_config(store::AppState& state, bool always_key) {
  EmbedConfig config;
  std::string legacy_key;
  {
    TESS_ASSIGN_OR_RETURN(auto db, state.db.lock_unpoisoned());
    config = read_embed_settings(*db);
    legacy_key = store::get_setting(*db, kEmbedApiKeyEntry, "");
  }
  if (!legacy_key.empty()) {
    config.api_key = move_settings_key_to_vault(state, legacy_key);
    return config;
  }
  if (!always_key && !is_remote_provider(config.provider)) return config;
  Result<std::optional<std::string>> key = store::vault_get(state.data_dir, kEmbedApiKeyEntry);
  if (key.ok() && key->has_value()) config.api_key = **key;
  return config;
}

}  // namespace

Result<EmbedConfig> load_embed_config(store::AppState& state) {
  return read_embed_config(state, true);
}

Result<EmbedConfig> load_embed_config_for_query(store::AppState& state) {
  return read_embed_config(state, false);
}

std::string read_embed_signature(store::AppState& state) {
  auto db = state.db.lock();
  return store::get_setting(*db, "embed_signature", "");
}

Result<VectorSpaceCheck> check_vector_space(store::AppState& state,
                                            std::optional<std::string_view> kb_id, uint64_t space) {
  // Read before the counts are taken: an invalidation that overlaps them makes them stale.
  const uint64_t generation = state.vector_cache.generation();
  if (std::optional<VectorSpaceCheck> cached =
          retrieval::cached_space_counts(state.vector_cache, kb_id, space)) {
    return *std::move(cached);
  }
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(VectorSpaceCheck check, check_vector_space(*db, kb_id, space));
  retrieval::put_space_counts(state.vector_cache, kb_id, space, generation, check);
  return check;
}

}  // namespace tess::indexing
