// The pre-tokeniser of a tokenizer file: splits a normalised segment into the words the
// subword model sees one at a time (white-space splitting, the "▁" word-start marker of
// Metaspace, regular-expression splits), in the file's order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess::indexing {

// Words as ranges of one buffer, so splitting a segment allocates nothing per word.
struct Words {
  struct Range {
    uint32_t begin = 0;
    uint32_t end = 0;
    // The word starts the whole input text (Metaspace's "first" prepend scheme).
    bool at_origin = false;
  };
  std::string text;
  std::vector<Range> ranges;

  void clear() {
    text.clear();
    ranges.clear();
  }
  std::string_view word(const Range& r) const {
    return std::string_view(text).substr(r.begin, r.end - r.begin);
  }
};

class PreTokenizer {
 public:
  // `def` is the file's "pre_tokenizer" value; null keeps each segment as one word.
  static Result<PreTokenizer> from_json(const Json& def);

  // Splits valid UTF-8 `segment` into `out` (replaced); `scratch` is reused across calls.
  Status split(std::string_view segment, bool at_origin, Words& out, Words& scratch) const;

  class Step;

 private:
  std::vector<std::shared_ptr<const Step>> steps_;
};

}  // namespace tess::indexing
