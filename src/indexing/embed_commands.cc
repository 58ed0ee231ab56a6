/*
 * Answers the interface's two questions about embeddings: do the stored vectors still match the
 * configuration, and does a proposed configuration work. The status call loads the configuration,
 * derives its signature and width, and compares both with the recorded signature and the stored
 * rows. The probe builds a separate configuration from its arguments and sends one text through
 * the same embed_texts dispatch that other callers use.
 */
#include "indexing/embed_commands.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/unicode_space.h"
#include "indexing/embed_config.h"
#include "indexing/embed_dispatch.h"
#include "indexing/embed_engine.h"
#include "indexing/embed_settings.h"
#include "store/app_state.h"
#include "store/db/settings.h"

namespace tess::indexing {
namespace {

// Where the local model's files go and which of them are not there, so the interface can
// tell a person what is missing before anything is indexed. Only looks at the folder.
Json local_model_report(const store::AppState& state) {
  Json report = Json::object();
  Json missing = Json::array();
  const std::filesystem::path dir =
      state.embedder != nullptr ? state.embedder->model_dir : std::filesystem::path();
  for (const char* name : kLocalModelFiles) {
    std::error_code ec;
    // An empty folder path, as when no engine is attached, lists each file as missing. With the
    // error code overload a file system error also counts as missing and does not throw.
    if (dir.empty() || !std::filesystem::is_regular_file(dir / name, ec)) missing.push_back(name);
  }
  report["folder"] = dir.string();
  report["missing"] = std::move(missing);
  return report;
}

}  // namespace

Result<Json> embed_status(store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(EmbedConfig config, load_embed_config(state));
  const std::string stored = read_embed_signature(state);
  const std::string current = compute_embed_signature(config);
  const uint64_t expected = expected_dim(config);
  // No knowledge base is named, so the rows of all of them are counted.
  TESS_ASSIGN_OR_RETURN(VectorSpaceCheck check,
                        check_vector_space(state, std::nullopt, space_fingerprint(current)));
  bool mismatch = false;
  if (check.rows > 0) {
    mismatch =
        stored.empty() || stored != current || check.zero_space > 0 || check.foreign_space > 0;
    for (int64_t d : check.dims) {
      // Widths are signed in the database, so a negative one is caught before the cast. With 384
      // expected, stored widths 384 and 768 give a mismatch.
      mismatch = mismatch || d < 0 || static_cast<uint64_t>(d) != expected;
    }
  }
  Json out = Json::object();
  out["current"] = current;
  out["stored"] = stored;
  out["mismatch"] = mismatch;
  out["expectedDim"] = expected;
  out["storedDims"] = check.dims;
  out["unknownRows"] = check.zero_space;
  out["foreignRows"] = check.foreign_space;
  out["localModel"] = local_model_report(state);
  return out;
}

Result<Json> probe_embed_with(store::AppState& state, std::string provider, std::string url,
                              std::string model, std::optional<std::string> api_key,
                              std::optional<uint64_t> dim, const RemoteOptions& options) {
  if (dim && *dim > kMaxEmbedDim) {
    return Error::coded("embed_dim_invalid", "dim must be at most " + std::to_string(kMaxEmbedDim) +
                                                 ", got " + std::to_string(*dim));
  }
  EmbedConfig config;
  // Copied, not moved, because the answer below returns the provider as it was given.
  config.provider = provider;
  config.url = std::string(trim_white_space(url));
  config.model = std::string(trim_white_space(model));
  config.api_key = api_key.value_or("");
  // Only an absent width becomes 384. A given 0 stays 0 here, and the hashing embedder raises it
  // to 64.
  config.dim = dim.value_or(kDefaultEmbedDim);
  const std::array<std::string, 1> texts = {std::string(kProbeText)};
  TESS_ASSIGN_OR_RETURN(Vectors vectors, embed_texts(state, config, texts, {}, options));
  Json out = Json::object();
  out["ok"] = true;
  out["provider"] = std::move(provider);
  out["model"] = std::move(model);
  // Taken from the vector and not from the request: the local model asked for 32 still reports
  // 384.
  out["dim"] = vectors.empty() ? 0 : vectors.front().size();
  return out;
}

Result<Json> probe_embed(store::AppState& state, std::string provider, std::string url,
                         std::string model, std::optional<std::string> api_key,
                         std::optional<uint64_t> dim) {
  return probe_embed_with(state, std::move(provider), std::move(url), std::move(model),
                          std::move(api_key), dim, RemoteOptions{});
}

}  // namespace tess::indexing
