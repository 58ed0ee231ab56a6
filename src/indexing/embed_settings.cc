#include "indexing/embed_settings.h"

#include "base/diag.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "store/vault.h"

namespace tess::indexing {
namespace {

constexpr std::string_view kEmbedSignatureKey = "embed_signature";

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

// The settings (and the stored signature when `with_signature`), then the vault's key when
// `always_key` or the provider is remote.
Result<QueryEmbedSettings> read_embed_config(store::AppState& state, bool always_key,
                                             bool with_signature) {
  QueryEmbedSettings out;
  std::string legacy_key;
  {
    TESS_ASSIGN_OR_RETURN(auto db, state.db.lock_unpoisoned());
    db.reads_only();
    const std::string_view more[] = {kEmbedApiKeyEntry, kEmbedSignatureKey};
    EmbedSettingsAnd read =
        read_embed_settings_and(*db, std::span(more).first(with_signature ? 2 : 1));
    out.config = std::move(read.config);
    legacy_key = std::move(read.more[0]);
    if (with_signature) out.stored_signature = std::move(read.more[1]);
  }
  if (!legacy_key.empty()) {
    out.config.api_key = move_settings_key_to_vault(state, legacy_key);
    return out;
  }
  if (!always_key && !is_remote_provider(out.config.provider)) return out;
  Result<std::optional<std::string>> key = store::vault_get(state.data_dir, kEmbedApiKeyEntry);
  if (key.ok() && key->has_value()) out.config.api_key = **key;
  return out;
}

}  // namespace

Result<EmbedConfig> load_embed_config(store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(QueryEmbedSettings read, read_embed_config(state, true, false));
  return std::move(read.config);
}

Result<EmbedConfig> load_embed_config_for_query(store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(QueryEmbedSettings read, read_embed_config(state, false, false));
  return std::move(read.config);
}

Result<QueryEmbedSettings> load_query_embed_settings(store::AppState& state) {
  return read_embed_config(state, false, true);
}

std::string read_embed_signature(store::AppState& state) {
  auto db = state.db.lock();
  return store::get_setting(*db, kEmbedSignatureKey, "");
}

Result<VectorSpaceCheck> check_vector_space(store::AppState& state,
                                            std::optional<std::string_view> kb_id, uint64_t space) {
  // Read before the counts are taken: an invalidation that overlaps them makes them stale.
  const uint64_t generation = state.vector_cache.generation();
  if (std::optional<VectorSpaceCheck> cached =
          retrieval::cached_space_counts(state.vector_cache, kb_id, space)) {
    return *std::move(cached);
  }
  auto db = state.db.lock_reading();
  TESS_ASSIGN_OR_RETURN(VectorSpaceCheck check, check_vector_space(*db, kb_id, space));
  retrieval::put_space_counts(state.vector_cache, kb_id, space, generation, check);
  return check;
}

}  // namespace tess::indexing
