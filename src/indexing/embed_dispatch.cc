#include "indexing/embed_dispatch.h"

#include <exception>

#include "indexing/embed_engine.h"
#include "indexing/hash_embedder.h"
#include "indexing/text/utf8_text.h"
#include "wrap/http/http.h"

namespace tess::indexing {
namespace {

Result<Vectors> embed_local(store::AppState& state, std::span<const std::string> texts,
                            const EmbedProgress& progress) {
  if (texts.empty()) return Vectors{};
  const std::shared_ptr<EmbedEngine> engine = state.embedder;
  if (engine == nullptr) return Error::coded("embed_onnx_init", "model unavailable");
  if (engine->runner == nullptr) return local_model_unavailable(engine->model_dir);
  try {
    return engine->runner->embed(texts, progress);
  } catch (const std::exception& e) {
    return Error::coded("embed_onnx_join", e.what());
  } catch (...) {
    return Error::coded("embed_onnx_join", "the model call failed");
  }
}

}  // namespace

Result<Vectors> embed_texts(store::AppState& state, const EmbedConfig& config,
                            std::span<const std::string> texts, const EmbedProgress& progress,
                            const RemoteOptions& remote_options) {
  if (config.provider == kProviderLocal) return embed_local(state, texts, progress);
  if (is_remote_provider(config.provider)) {
    if (state.http == nullptr && !trim_white_space(config.url).empty()) {
      return Error::coded("embed_request", "no HTTP client is available");
    }
    if (state.http == nullptr) {
      return embed_remote(http::Client(), config, texts, progress, remote_options);
    }
    return embed_remote(*state.http, config, texts, progress, remote_options);
  }
  if (progress) progress(1, 1);
  return hash_embed_all(texts, config);
}

}  // namespace tess::indexing
