// The text-embedding model runner of the local model: its tokenizer, and one model call per
// batch of tokenised texts. The loaded runner (onnx_runner.h) is the one the program uses;
// tests put their own in a model slot.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "indexing/embed_types.h"
#include "indexing/tokenizer/tokenizer.h"

namespace tess::indexing {

class ModelRunner {
 public:
  virtual ~ModelRunner() = default;

  // The text's tokens with the model's special tokens, truncated to its sequence length.
  // Thread-safe.
  virtual Result<Encoding> tokenize(std::string_view text) const = 0;

  // One model batch: one mean-pooled, L2-normalised vector per encoding, in order. One
  // thread at a time (the model slot's lock is held).
  virtual Result<Vectors> run(std::span<const Encoding* const> batch) = 0;

  // Gives back the memory the runner and the runtime keep from one batch for the next, so
  // that an idle program holds none of it; the next batch takes it again. One thread at a
  // time (the model slot's lock is held).
  virtual Status release_memory() { return ok_status(); }
};

}  // namespace tess::indexing
