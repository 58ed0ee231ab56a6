// The embedding configuration and signature as the application state holds them: the
// settings read under the database lock, the remote key from the secrets vault, and the
// vector-space guard on the shared connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "indexing/embed_config.h"
#include "indexing/vector_space.h"
#include "store/app_state_fwd.h"

namespace tess::indexing {

// The configuration read afresh (never cached): the four settings under the database lock,
// then the key from the vault entry "embed_api_key" (a missing entry or a vault failure
// leaves it empty). A key still found in the settings table, where older stores kept it, is
// moved into the vault and its row deleted, so the key lives in the vault alone.
// Fails only with "poisoned lock: another task failed inside".
Result<EmbedConfig> load_embed_config(store::AppState& state);

// load_embed_config for a caller that embeds at most once, as a search does: the vault is
// opened only when the configured provider is remote, since no other provider sends a key.
Result<EmbedConfig> load_embed_config_for_query(store::AppState& state);

// load_embed_config_for_query and read_embed_signature in one statement under one lock, as
// every search needs both. Fails only with "poisoned lock: another task failed inside".
struct QueryEmbedSettings {
  EmbedConfig config;
  std::string stored_signature;  // empty when missing or unreadable
};
Result<QueryEmbedSettings> load_query_embed_settings(store::AppState& state);

// The setting `embed_signature`, empty when missing or unreadable. Uses a marked lock.
std::string read_embed_signature(store::AppState& state);

// check_vector_space on the shared connection, under the database lock (a marked lock is
// used all the same), released before returning. The counts are kept in the vector cache
// until a write changes the knowledge base's vectors, so a repeated query reads nothing.
Result<VectorSpaceCheck> check_vector_space(store::AppState& state,
                                            std::optional<std::string_view> kb_id, uint64_t space);

}  // namespace tess::indexing
