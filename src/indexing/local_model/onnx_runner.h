// The model runner the program loads from the model folder: the tokenizer of tokenizer.json
// and an ONNX Runtime session of model_optimized.onnx on the shared environment.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "indexing/local_model/model_runner.h"
#include "wrap/onnx/session.h"

namespace tess::indexing {

// The contents of the model folder's files.
struct LocalModelFiles {
  std::string tokenizer_json;
  std::string config_json;
  std::string special_tokens_map_json;
  std::string tokenizer_config_json;
  std::string model;  // the ONNX model's bytes
};

// Padding uses the tokenizer's pad id; a tokenizer without one pads with the id of the
// "pad_token" of special_tokens_map.json among the added tokens of tokenizer.json, else 0
// (the attention mask hides padding, so the value only has to be a valid id). Errors are
// descriptions of what could not be built (the tokenizer's or the session's error).
Result<std::unique_ptr<ModelRunner>> build_onnx_runner(const LocalModelFiles& files,
                                                       const onnx::SessionOptions& options);

// The pad id rule above, on the two files' texts.
int64_t padding_id(const Tokenizer& tokenizer, std::string_view tokenizer_json,
                   std::string_view special_tokens_map_json);

}  // namespace tess::indexing
