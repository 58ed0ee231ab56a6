// The character dictionary of a recognition model and the greedy CTC decoding of its
// output: class 0 is the blank, class i (1..n) is the dictionary's line i.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tess::parsing::ocr {

class CtcDecoder {
 public:
  // One entry per line (LF or CR LF; a missing final line feed is fine). An empty file or
  // one with a duplicate entry is rejected.
  static Result<CtcDecoder> from_file(const std::filesystem::path& path, std::string placeholder,
                                      int64_t blank);
  static Result<CtcDecoder> from_entries(std::vector<std::string> entries, std::string placeholder,
                                         int64_t blank);

  // The text of one line from its scores, `steps` rows of `classes` each: per step the best
  // class (the first on ties); blanks and repeats of the class before emit nothing. Models
  // trained with a space class have one class more than blank + entries, the space, last.
  Result<std::string> decode(std::span<const float> scores, int64_t steps, int64_t classes) const;

  size_t size() const { return entries_.size(); }

 private:
  CtcDecoder(std::vector<std::string> entries, std::string placeholder, int64_t blank)
      : entries_(std::move(entries)), placeholder_(std::move(placeholder)), blank_(blank) {}

  // What class `c` stands for when the output has `classes` classes.
  const std::string& piece(int64_t c, int64_t classes) const;

  std::vector<std::string> entries_;
  std::string placeholder_;
  int64_t blank_ = 0;
  bool has_space_ = false;
};

}  // namespace tess::parsing::ocr
