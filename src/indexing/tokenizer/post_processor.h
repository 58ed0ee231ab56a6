// The post-processor of a tokenizer file: the special tokens put around a single sequence
// (TemplateProcessing, or the fixed <s> ... </s> shape of RobertaProcessing and
// BertProcessing) with their type ids.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "indexing/tokenizer/tokenizer.h"

namespace tess::indexing {

class PostProcessor {
 public:
  // `def` is the file's "post_processor" value; null adds nothing.
  static Result<PostProcessor> from_json(const Json& def);

  // Number of ids the template adds around one sequence.
  size_t added_count() const { return added_count_; }

  // Writes the template filled with `ids` into `out` (replaced); with `with_special` false,
  // only `ids` (type id 0).
  void apply(const std::vector<int64_t>& ids, bool with_special, Encoding& out) const;

 private:
  struct Item {
    bool sequence = false;     // the text's own ids
    std::vector<int64_t> ids;  // the special token's ids otherwise
    int64_t type_id = 0;
  };
  std::vector<Item> single_;
  size_t added_count_ = 0;
};

}  // namespace tess::indexing
