#include "indexing/local_model/embedding_session.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace tess::indexing {
namespace {

constexpr const char* kInputIds = "input_ids";
constexpr const char* kAttentionMask = "attention_mask";
constexpr const char* kTokenTypeIds = "token_type_ids";
constexpr const char* kHiddenState = "last_hidden_state";

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// acc += row, in fixed blocks of 8 so the compiler turns each block into vector adds (a loop
// of unknown length over two pointers stays scalar at -O2).
void add_row(float* __restrict acc, const float* __restrict row, size_t width) {
  size_t d = 0;
  for (; d + 8 <= width; d += 8) {
    for (size_t k = 0; k < 8; ++k) acc[d + k] += row[d + k];
  }
  for (; d < width; ++d) acc[d] += row[d];
}

}  // namespace

std::vector<float> mean_pool_normalized(std::span<const float> hidden,
                                        std::span<const int64_t> mask, size_t width) {
  std::vector<float> sum(width, 0.0f);
  size_t kept = 0;
  for (size_t t = 0; t < mask.size(); ++t) {
    if (mask[t] == 0) continue;
    add_row(sum.data(), hidden.data() + t * width, width);
    ++kept;
  }
  if (kept == 0) return sum;
  double norm_sq = 0.0;
  for (float& v : sum) {
    v /= static_cast<float>(kept);
    norm_sq += static_cast<double>(v) * v;
  }
  const float scale = static_cast<float>(1.0 / (std::sqrt(norm_sq) + 1e-12));
  for (float& v : sum) v *= scale;
  return sum;
}

EmbeddingSession::EmbeddingSession(onnx::Session session, int64_t pad_id, bool token_type_ids,
                                   size_t output)
    : session_(std::move(session)),
      pad_id_(pad_id),
      token_type_ids_(token_type_ids),
      output_(output) {}

Result<EmbeddingSession> EmbeddingSession::create(onnx::Session session, int64_t pad_id) {
  const std::vector<std::string>& inputs = session.input_names();
  for (const std::string& name : inputs) {
    if (name != kInputIds && name != kAttentionMask && name != kTokenTypeIds) {
      return Error::text("the model asks for the unknown input " + name);
    }
  }
  for (const char* name : {kInputIds, kAttentionMask}) {
    if (!contains(inputs, name)) return Error::text(std::string("the model has no input ") + name);
  }
  const std::vector<std::string>& outputs = session.output_names();
  if (outputs.empty()) return Error::text("the model has no output");
  const auto hidden = std::find(outputs.begin(), outputs.end(), kHiddenState);
  const size_t output = hidden == outputs.end() ? 0 : hidden - outputs.begin();
  const bool types = contains(inputs, kTokenTypeIds);
  return EmbeddingSession(std::move(session), pad_id, types, output);
}

Result<Vectors> EmbeddingSession::embed(std::span<const Encoding* const> batch) {
  if (batch.empty()) return Vectors{};
  size_t seq = 1;
  for (const Encoding* e : batch) seq = std::max(seq, e->ids.size());
  const size_t rows = batch.size();
  ids_.assign(rows * seq, pad_id_);
  mask_.assign(rows * seq, 0);
  types_.assign(token_type_ids_ ? rows * seq : 0, 0);
  for (size_t r = 0; r < rows; ++r) {
    const Encoding& e = *batch[r];
    const size_t n = e.ids.size();
    std::copy(e.ids.begin(), e.ids.end(), ids_.begin() + r * seq);
    if (e.attention_mask.size() == n) {
      std::copy(e.attention_mask.begin(), e.attention_mask.end(), mask_.begin() + r * seq);
    } else {
      std::fill_n(mask_.begin() + r * seq, n, 1);
    }
    if (token_type_ids_ && e.type_ids.size() == n) {
      std::copy(e.type_ids.begin(), e.type_ids.end(), types_.begin() + r * seq);
    }
  }
  const std::vector<int64_t> shape = {static_cast<int64_t>(rows), static_cast<int64_t>(seq)};
  std::vector<onnx::Input> inputs = {
      {kInputIds, shape, std::span<const int64_t>(ids_)},
      {kAttentionMask, shape, std::span<const int64_t>(mask_)},
  };
  if (token_type_ids_) inputs.push_back({kTokenTypeIds, shape, std::span<const int64_t>(types_)});

  // Pooled straight from the token vectors, the largest data here.
  Vectors out;
  const auto pool = [&](std::span<const onnx::FloatTensorView> outputs) {
    const onnx::FloatTensorView& hidden = outputs[output_];
    if (hidden.shape.size() != 3 || hidden.shape[0] != shape[0] || hidden.shape[1] != shape[1] ||
        hidden.shape[2] <= 0) {
      return Status(
          Error::text("the model answered token vectors of shape " +
                      shape_text(std::vector<int64_t>(hidden.shape.begin(), hidden.shape.end())) +
                      " for inputs of shape " + shape_text(shape)));
    }
    const size_t width = static_cast<size_t>(hidden.shape[2]);
    width_ = width;
    out.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
      out.push_back(mean_pool_normalized(hidden.data.subspan(r * seq * width, seq * width),
                                         std::span<const int64_t>(mask_).subspan(r * seq, seq),
                                         width));
    }
    return ok_status();
  };
  if (width_ == 0 || session_.keeps_arena()) {
    // With the arena the runtime's own block is reused from one batch to the next.
    TESS_TRY(session_.run_in_place(inputs, pool));
  } else {
    // Without the arena the runtime writes into the buffer of the batches before, so the
    // token vectors of each batch do not cost a fresh allocation and its page faults.
    hidden_.resize(rows * seq * width_);
    const onnx::OutputBuffer into{{shape[0], shape[1], static_cast<int64_t>(width_)}, hidden_};
    TESS_TRY(session_.run_in_place(inputs, output_, into, pool));
  }
  return out;
}

Status EmbeddingSession::release_memory() {
  // Swapped with empty vectors: clear() would keep the capacity.
  std::vector<int64_t>().swap(ids_);
  std::vector<int64_t>().swap(mask_);
  std::vector<int64_t>().swap(types_);
  std::vector<float>().swap(hidden_);
  // Before the first batch the arena holds nothing of a run.
  if (!session_.keeps_arena() || width_ == 0) return ok_status();
  const std::vector<int64_t> shape = {1, 1};
  const std::vector<int64_t> id = {pad_id_}, mask = {1}, type = {0};
  std::vector<onnx::Input> inputs = {
      {kInputIds, shape, std::span<const int64_t>(id)},
      {kAttentionMask, shape, std::span<const int64_t>(mask)},
  };
  if (token_type_ids_) inputs.push_back({kTokenTypeIds, shape, std::span<const int64_t>(type)});
  // The token vector goes to memory of our own: an output in the arena would keep its block
  // when the run shrinks it.
  std::vector<float> token(width_);
  const onnx::OutputBuffer into{{1, 1, static_cast<int64_t>(width_)}, token};
  return session_.run_in_place(inputs, output_, into,
                               [](std::span<const onnx::FloatTensorView>) { return ok_status(); },
                               {.release_arena = true});
}

}  // namespace tess::indexing
