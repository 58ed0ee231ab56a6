#include "indexing/tokenizer/tokenizer.h"

namespace tess::indexing {

struct Tokenizer::State {
  size_t max_length = 512;
  std::optional<int64_t> pad_id;
};

Tokenizer::Tokenizer(std::shared_ptr<const State> state) : state_(std::move(state)) {}

Result<Tokenizer> Tokenizer::from_json(std::string_view) {
  return Error::coded("tokenizer_unsupported", "tokenizer.json loading is not built yet");
}

Result<Encoding> Tokenizer::encode(std::string_view, bool) const {
  return Error::coded("tokenizer_unsupported", "tokenizer.json loading is not built yet");
}

size_t Tokenizer::max_length() const { return state_->max_length; }
std::optional<int64_t> Tokenizer::pad_id() const { return state_->pad_id; }

}  // namespace tess::indexing
