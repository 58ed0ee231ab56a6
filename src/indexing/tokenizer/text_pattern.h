// The "pattern" of a Replace or Split step: {"String": literal} or {"Regex": Oniguruma
// pattern}, both searched for successive non-overlapping matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "wrap/onig/onig.h"

namespace tess::indexing {

class TextPattern {
 public:
  static Result<TextPattern> from_json(const Json& pattern, std::string_view where);

  // Matches in valid UTF-8 `text`, left to right; an empty literal matches nothing. Fails
  // with "tokenizer_regex: <Oniguruma's message>" when a search gives up.
  Result<std::vector<onig::Span>> find_all(std::string_view text) const;

 private:
  std::string literal_;
  std::shared_ptr<const onig::Regex> regex_;
};

}  // namespace tess::indexing
