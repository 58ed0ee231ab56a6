// The ONNX part of the local model: pads one batch of tokenised texts into the model's
// inputs, runs the session and mean-pools the token vectors over the attention mask into one
// L2-normalised vector per text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "indexing/embed_types.h"
#include "indexing/tokenizer/tokenizer.h"
#include "wrap/onnx/session.h"

namespace tess::indexing {

class EmbeddingSession {
 public:
  // The model must take "input_ids" and "attention_mask" (int64 [batch, seq]), may take
  // "token_type_ids", and must give "last_hidden_state" (else its first output is taken) as
  // float32 [batch, seq, width]. Padding uses `pad_id` with mask 0.
  static Result<EmbeddingSession> create(onnx::Session session, int64_t pad_id);

  // One vector per encoding, in order. Errors: "run: <runtime message>", or what did not
  // fit in the model's output. One thread at a time: the padded inputs and the token vectors
  // live in buffers kept from one batch to the next.
  Result<Vectors> embed(std::span<const Encoding* const> batch);

  // Frees the buffers kept from one batch for the next and has the runtime give back its
  // arena, through a run of one token (the runtime shrinks an arena only at the end of a
  // run). Error: "run: <runtime message>".
  Status release_memory();

  bool takes_token_type_ids() const { return token_type_ids_; }

 private:
  EmbeddingSession(onnx::Session session, int64_t pad_id, bool token_type_ids, size_t output);

  onnx::Session session_;
  int64_t pad_id_;
  bool token_type_ids_;
  size_t output_;     // index of the token vectors among the session's outputs
  size_t width_ = 0;  // values per token vector, known after the first batch
  std::vector<int64_t> ids_, mask_, types_;
  std::vector<float> hidden_;
};

// Mean of the rows of `hidden` ([seq, width], row-major) whose mask value is not 0, divided by
// (its L2 length + 1e-12). A text without any unmasked token gives a zero vector.
std::vector<float> mean_pool_normalized(std::span<const float> hidden,
                                        std::span<const int64_t> mask, size_t width);

}  // namespace tess::indexing
