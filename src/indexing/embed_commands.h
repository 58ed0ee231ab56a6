// The two embedding commands: `embed_status` compares the live configuration's signature
// with the one recorded by the last index run and with the stored vectors; `probe_embed`
// embeds one probe text with a configuration given by the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "indexing/remote_embedder.h"
#include "store/app_state_fwd.h"

namespace tess::indexing {

// The text `probe_embed` embeds.
inline constexpr std::string_view kProbeText = "tessaloom connectivity probe";

// Synchronous; only reads. {current, stored, mismatch, expectedDim, storedDims, unknownRows,
// foreignRows, localModel: {folder, missing}}; mismatch is false while there are no vectors;
// `missing` names the local model's files that are not in `folder`. Errors: the poisoned-lock text
// of the configuration, the database's message of the guard.
Result<Json> embed_status(store::AppState& state);

// Asynchronous. Embeds kProbeText with a temporary configuration (provider as given, url
// and model trimmed, the key as given, dim or 384) without touching settings or vault, and
// answers {ok: true, provider, model (both as given), dim: the first vector's width, 0 when
// none came back}. A dim above 8192 is refused with "embed_dim_invalid: ..."; an embedding
// error is returned unchanged.
Result<Json> probe_embed(store::AppState& state, std::string provider, std::string url,
                         std::string model, std::optional<std::string> api_key,
                         std::optional<uint64_t> dim);

// probe_embed with the remote client's options, for tests that shorten the time-out.
Result<Json> probe_embed_with(store::AppState& state, std::string provider, std::string url,
                              std::string model, std::optional<std::string> api_key,
                              std::optional<uint64_t> dim, const RemoteOptions& options);

}  // namespace tess::indexing
