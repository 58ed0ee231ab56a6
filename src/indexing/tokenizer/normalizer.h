// The normaliser of a tokenizer file: the steps that rewrite each text segment before it is
// split into words (the model's character map, Unicode normal forms, replacements, strip,
// lower-casing), in the file's order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess::indexing {

class Normalizer {
 public:
  // `def` is the file's "normalizer" value; null means no normalisation. Fails with
  // "tokenizer_unsupported: normalizer <type>" or "tokenizer_json: ..." for bad fields.
  static Result<Normalizer> from_json(const Json& def);

  // Rewrites `text` in place into valid UTF-8; `scratch` is reused across calls to save
  // allocations. Bytes of malformed UTF-8 become U+FFFD (the character map does so itself,
  // after its own rules). Fails only when a regular expression gives up.
  Status apply(std::string& text, std::string& scratch) const;

  class Step;

 private:
  std::vector<std::shared_ptr<const Step>> steps_;
};

}  // namespace tess::indexing
