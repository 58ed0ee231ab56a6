/*
 * Builds and wraps the local embedding model: a tokenizer and an ONNX session behind the
 * ModelRunner interface. build_onnx_runner parses the tokenizer, settles the padding id from it
 * and the JSON files, opens the session on the model's bytes, then moves both parts into the
 * runner. The runner forwards its calls to them, and the first step that fails ends the build with
 * its error.
 */
#include "indexing/local_model/onnx_runner.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "base/json.h"
#include "indexing/local_model/embedding_session.h"

namespace tess::indexing {
namespace {

class OnnxModelRunner : public ModelRunner {
 public:
  OnnxModelRunner(Tokenizer tokenizer, EmbeddingSession session)
      : tokenizer_(std::move(tokenizer)), session_(std::move(session)) {}

  Result<Encoding> tokenize(std::string_view text) const override {
    return tokenizer_.encode(text, true);
  }
  Result<Vectors> run(std::span<const Encoding* const> batch) override {
    return session_.embed(batch);
  }
  Status release_memory() override { return session_.release_memory(); }

 private:
  Tokenizer tokenizer_;
  EmbeddingSession session_;
};

// "pad_token" is either the token text or an object whose "content" is.
std::optional<std::string> pad_token(std::string_view special_tokens_map_json) {
  Result<Json> map = parse_json(special_tokens_map_json);
  // A missing or malformed map counts as having no pad token, so it does not stop the model from
  // loading.
  if (!map.ok() || !map->is_object()) return std::nullopt;
  const auto it = map->find("pad_token");
  if (it == map->end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() && it->contains("content") && (*it)["content"].is_string()) {
    return (*it)["content"].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

int64_t padding_id(const Tokenizer& tokenizer, std::string_view tokenizer_json,
                   std::string_view special_tokens_map_json) {
  // An id of 0 from the tokenizer is a real answer here, since only an empty optional falls
  // through to the files.
  if (std::optional<int64_t> id = tokenizer.pad_id()) return *id;
  const std::optional<std::string> token = pad_token(special_tokens_map_json);
  if (!token) return 0;
  Result<Json> file = parse_json(tokenizer_json);
  if (!file.ok() || !file->is_object() || !file->contains("added_tokens")) return 0;
  // With the pad token "<pad>", an entry {"id": 1, "content": "<pad>"} gives 1. The first match
  // wins.
  for (const Json& added : (*file)["added_tokens"]) {
    // The is_object test must come first, because value() throws on anything but an object.
    if (added.is_object() && added.value("content", "") == *token && added.contains("id") &&
        added["id"].is_number_integer()) {
      return added["id"].get<int64_t>();
    }
  }
  return 0;
}

Result<std::unique_ptr<ModelRunner>> build_onnx_runner(const LocalModelFiles& files,
                                                       const onnx::SessionOptions& options) {
  TESS_ASSIGN_OR_RETURN(Tokenizer tokenizer, Tokenizer::from_json(files.tokenizer_json));
  // Has to run before the tokenizer is moved into the runner below.
  const int64_t pad = padding_id(tokenizer, files.tokenizer_json, files.special_tokens_map_json);
  const std::span<const std::byte> model(reinterpret_cast<const std::byte*>(files.model.data()),
                                         files.model.size());
  TESS_ASSIGN_OR_RETURN(onnx::Session session, onnx::Session::from_bytes(model, options));
  TESS_ASSIGN_OR_RETURN(EmbeddingSession embedding,
                        EmbeddingSession::create(std::move(session), pad));
  return std::unique_ptr<ModelRunner>(
      std::make_unique<OnnxModelRunner>(std::move(tokenizer), std::move(embedding)));
}

}  // namespace tess::indexing
