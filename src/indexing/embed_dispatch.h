// The one entry point that turns texts into vectors: by the configured provider (compared
// byte for byte) the local model, a remote OpenAI-compatible endpoint, or the hashing
// embedder for every other value. Texts are embedded as given; callers add prefixes.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "indexing/embed_config.h"
#include "indexing/embed_types.h"
#include "indexing/remote_embedder.h"
#include "store/app_state_fwd.h"

namespace tess::indexing {

// Blocking; call it from a task, never with the database lock held. The remote path uses
// `state.http`, the local path `state.embedder` on a blocking worker of the engine's runtime.
// Errors: those of the remote client (remote_embedder.h), of the local model (passed through,
// local_model/local_model.h; "embed_onnx_join: ..." when its call fails abnormally). The
// hashing path cannot fail and reports progress (1, 1) once, before its work.
Result<Vectors> embed_texts(store::AppState& state, const EmbedConfig& config,
                            std::span<const std::string> texts, const EmbedProgress& progress,
                            const RemoteOptions& remote_options = {});

}  // namespace tess::indexing
