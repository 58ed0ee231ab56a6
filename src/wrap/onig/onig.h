// Oniguruma regular expressions (Ruby syntax over UTF-8), for the patterns that tokenizer
// files carry: those are written for a backtracking engine (look-around, possessive
// quantifiers), which the linear-time engine of wrap/regex does not accept. Every search has
// a bounded backtracking budget, so a pathological pattern fails instead of running on.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::onig {

// Byte offsets of one match in the searched text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

// A compiled pattern; immutable, so one Regex may be searched from many threads at once.
class Regex {
 public:
  // Fails with Oniguruma's message for a pattern it cannot compile, or with
  // "regex_unavailable: libonig.so.5 could not be loaded: ..." on a system without Oniguruma.
  static Result<Regex> compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The leftmost match starting at or after byte `from`, or nullopt. Fails when the engine
  // gives up (backtracking budget spent) or the text is not valid UTF-8.
  Result<std::optional<Span>> search(std::string_view text, size_t from = 0) const;
  // Successive non-overlapping matches, left to right; after an empty match the next search
  // starts one character further, so the walk always ends.
  Result<std::vector<Span>> find_all(std::string_view text) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  // Oniguruma leaves malformed UTF-8 undefined, so the public calls check the text first.
  Result<std::optional<Span>> search_valid(std::string_view text, size_t from) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::onig
